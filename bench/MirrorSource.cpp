// A video-like source for the mirror benchmark and the probe that reads its
// mirror back from the screen.
//
// The source is a window (1280 x 720 unless --size WxH says otherwise) redrawn
// at a fixed rate: whole, or with --square N only an N x N square in its
// middle (with --rows 1 drawn one row per request). Every frame carries its
// number as a row of black and white blocks (16 bits, then their complement,
// so that a half-drawn or blended stamp never decodes), of 24 pixels unless
// --block N says otherwise. The time of each draw is kept.
//
// After "ready X Y WINDOW" (the source's client area on the screen and its
// window id) the program reads commands from stdin:
//   redraw
// draws the next frame whole (a window that a mirror redirected keeps what
// was on the screen, with whatever covered it then), and
//   probe WARMUP SECONDS LEFT,TOP,SCALE[,TURN][;LEFT,TOP,SCALE[,TURN]...] [PID...]
// reads one pixel row through the stamp of each mirror shown at LEFT,TOP with
// SCALE every half millisecond (a column where the mirror turns the source
// clockwise by TURN 90; LEFT,TOP is then where the source's top left corner
// shows, the top right of the turned image), and prints one line of results:
// frames drawn and shown on every mirror in the measured span, latency
// quantiles (until the last mirror shows a frame), and the CPU seconds each
// PID used meanwhile.
//   cpu SECONDS [PID...]
// prints the frames drawn in SECONDS and the CPU seconds each PID used
// meanwhile, with nothing reading the screen: the probe's own reads cost the
// X server more than a mirror of a small change does.
//   pointer SECONDS RATE [PID...]
// moves the pointer as a mouse would (XTest), RATE times a second in a circle
// over the source, and prints the same as cpu plus the moves made. With
// --fps 0 the source draws once and then stays still.
#include "CpuSeconds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using TClock = std::chrono::steady_clock;

int SourceWidth = 1280, SourceHeight = 720;
int SourceLeft = 100, SourceTop = 150;
int Square = 0; // 0: the whole window changes
// With --rows 1 the square is drawn one row per request, as a program that
// paints in many small pieces does: each row is a damage event of its own.
bool SquareByRows = false;
constexpr int StampLeft = 16, StampTop = 16, Bits = 16;
int Block = 24;
constexpr int MaxFrames = 1 << Bits;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
        .count();
}

// Draw time of each frame number, 0 until drawn.
std::vector<std::atomic<std::int64_t>> DrawTimes(MaxFrames);
std::atomic<bool> Stop{false};
// Asks for one whole redraw of the next frame.
std::atomic<bool> DrawWhole{false};

template <typename T> struct TOwned {
    T* P;
    ~TOwned() { std::free(P); }
};

xcb_atom_t Intern(xcb_connection_t* C, const char* Name) {
    TOwned<xcb_intern_atom_reply_t> R{
        xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, std::strlen(Name), Name), nullptr)};
    return R.P ? R.P->atom : xcb_atom_t{XCB_ATOM_NONE};
}

class TSource {
public:
    TSource(const std::string& Title) {
        FConn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConn)) {
            std::cerr << "no X server\n";
            std::exit(1);
        }
        const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data;
        FRoot = Screen->root;
        FWindow = xcb_generate_id(FConn);
        const std::uint32_t Values[] = {Screen->black_pixel,
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(FConn, XCB_COPY_FROM_PARENT, FWindow, FRoot, SourceLeft, SourceTop,
                          SourceWidth, SourceHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, FWindow, Intern(FConn, "_NET_WM_NAME"),
                            Intern(FConn, "UTF8_STRING"), 8, Title.size(), Title.data());
        const char Class[] = "benchsource\0BenchSource";
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, FWindow, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof Class, Class);
        // Program-specified position, so that the window manager keeps it.
        std::uint32_t Hints[18] = {};
        // PPosition | PSize | PMinSize: no smaller than asked, even where a
        // panel leaves less room on the monitor.
        Hints[0] = 4 | 8 | 16;
        Hints[5] = SourceWidth, Hints[6] = SourceHeight;
        Hints[1] = SourceLeft, Hints[2] = SourceTop, Hints[3] = SourceWidth,
        Hints[4] = SourceHeight;
        xcb_change_property(FConn, XCB_PROP_MODE_REPLACE, FWindow, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, Hints);
        FGc = xcb_generate_id(FConn);
        xcb_create_gc(FConn, FGc, FWindow, 0, nullptr);
        xcb_map_window(FConn, FWindow);
        xcb_flush(FConn);
    }
    ~TSource() { xcb_disconnect(FConn); }
    xcb_window_t Window() const { return FWindow; }

    // Waits until the window is shown and returns where its client area is.
    std::pair<int, int> WaitShown() {
        for (int Try = 0; Try < 500; ++Try) {
            while (xcb_generic_event_t* E = xcb_poll_for_event(FConn))
                std::free(E);
            TOwned<xcb_get_window_attributes_reply_t> A{xcb_get_window_attributes_reply(
                FConn, xcb_get_window_attributes(FConn, FWindow), nullptr)};
            if (A.P && A.P->map_state == XCB_MAP_STATE_VIEWABLE) {
                // The window manager places it shortly after mapping.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                TOwned<xcb_translate_coordinates_reply_t> T{xcb_translate_coordinates_reply(
                    FConn, xcb_translate_coordinates(FConn, FWindow, FRoot, 0, 0), nullptr)};
                return {T.P->dst_x, T.P->dst_y};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::cerr << "source not shown\n";
        std::exit(1);
    }

    void Run(int Fps) {
        if (Fps <= 0) {
            Draw(1);
            xcb_flush(FConn);
            RunStill();
            return;
        }
        const auto Period = std::chrono::nanoseconds(1'000'000'000LL / Fps);
        auto Next = TClock::now();
        for (int Frame = 1; Frame < MaxFrames && !Stop; ++Frame) {
            while (xcb_generic_event_t* E = xcb_poll_for_event(FConn)) {
                // What was hidden before the mirror redirected the window
                // is drawn anew, as any program does.
                FExposed = FExposed || (E->response_type & 0x7f) == XCB_EXPOSE;
                std::free(E);
            }
            DrawTimes[Frame] = NowNs();
            Draw(Frame);
            // Wait until the server has drawn it, as a player waits for vsync.
            std::free(xcb_get_input_focus_reply(FConn, xcb_get_input_focus(FConn), nullptr));
            Next += Period;
            std::this_thread::sleep_until(Next);
        }
    }

private:
    // Still: only what was lost before a mirror redirected the window, or a
    // whole redraw asked for, is drawn again.
    void RunStill() {
        while (!Stop) {
            bool Exposed = false;
            while (xcb_generic_event_t* E = xcb_poll_for_event(FConn)) {
                Exposed = Exposed || (E->response_type & 0x7f) == XCB_EXPOSE;
                std::free(E);
            }
            if (Exposed || DrawWhole.exchange(false)) {
                FExposed = true;
                Draw(1);
                xcb_flush(FConn);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void Fill(std::uint32_t Colour, const std::vector<xcb_rectangle_t>& Rects) {
        xcb_change_gc(FConn, FGc, XCB_GC_FOREGROUND, &Colour);
        xcb_poly_fill_rectangle(FConn, FWindow, FGc, Rects.size(), Rects.data());
    }

    // The whole window or the square changes each frame; the stamp goes
    // last, so a stamp that decodes belongs to a frame drawn completely.
    void Draw(int Frame) {
        const std::uint32_t Colour = 0x204060 + (Frame % 64) * 0x020301;
        const auto Short = [](int V) { return static_cast<std::int16_t>(V); };
        const auto Size = [](int V) { return static_cast<std::uint16_t>(V); };
        if (Square == 0 || Frame == 1 || FExposed || DrawWhole.exchange(false))
            Fill(Square ? 0x406080 : Colour, {{0, 0, Size(SourceWidth), Size(SourceHeight)}});
        FExposed = false;
        const int SquareLeft = (SourceWidth - Square) / 2, SquareTop = (SourceHeight - Square) / 2;
        if (Square && SquareByRows)
            for (int Row = 0; Row < Square; ++Row)
                Fill(Colour, {{Short(SquareLeft), Short(SquareTop + Row), Size(Square), 1}});
        else if (Square)
            Fill(Colour, {{Short(SquareLeft), Short(SquareTop), Size(Square), Size(Square)}});
        Fill(0x000000, {{StampLeft, StampTop, Size(2 * Bits * Block), Size(Block)}});
        std::vector<xcb_rectangle_t> Ones;
        for (int I = 0; I < 2 * Bits; ++I) {
            const bool Bit = ((Frame >> (I % Bits)) & 1) != (I >= Bits);
            if (Bit)
                Ones.push_back({Short(StampLeft + I * Block), StampTop, Size(Block), Size(Block)});
        }
        Fill(0xffffff, Ones);
        xcb_flush(FConn);
    }

    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = 0, FWindow = 0;
    xcb_gcontext_t FGc = 0;
    bool FExposed = false;
};

double Quantile(std::vector<double> Values, double Q) {
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<std::size_t>(Q * double(Values.size() - 1) + 0.5)];
}

struct TTarget {
    int Left = 0, Top = 0;
    double Scale = 1;
    int Turn = 0;
};

class TProbe {
public:
    explicit TProbe(const std::vector<TTarget>& Targets) {
        FConn = xcb_connect(nullptr, nullptr);
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data->root;
        for (const TTarget& T : Targets) {
            // One row of pixels through the middle of the stamp: a few kilobytes.
            TRow R;
            R.Left = T.Left + int(StampLeft * T.Scale);
            R.Top = T.Top + int((StampTop + Block / 2.0) * T.Scale);
            R.Width = int(2 * Bits * Block * T.Scale);
            if (T.Turn == 90) {
                R.Column = true;
                R.Left = T.Left - int((StampTop + Block / 2.0) * T.Scale);
                R.Top = T.Top + int(StampLeft * T.Scale);
            }
            for (int I = 0; I < 2 * Bits; ++I)
                R.Centres.push_back(int((I + 0.5) * Block * T.Scale));
            FRows.push_back(R);
        }
    }
    ~TProbe() { xcb_disconnect(FConn); }

    void Measure(double Warmup, double Seconds, const std::vector<int>& Pids) {
        // When each frame was first seen on each mirror.
        std::vector<std::vector<std::int64_t>> Seen(FRows.size(),
                                                    std::vector<std::int64_t>(MaxFrames, 0));
        const auto Period = std::chrono::microseconds(500);
        auto Next = TClock::now();
        auto Poll = [&] {
            bool All = true;
            for (std::size_t T = 0; T < FRows.size(); ++T) {
                const int Frame = Read(FRows[T]);
                if (Frame > 0 && !Seen[T][Frame])
                    Seen[T][Frame] = NowNs();
                All = All && Frame > 0;
            }
            Next += Period;
            std::this_thread::sleep_until(Next);
            return All;
        };
        // The mirrors have to show something first.
        const auto Limit = TClock::now() + std::chrono::seconds(20);
        bool Showing = false;
        while (!Showing && TClock::now() < Limit)
            Showing = Poll();
        const auto WarmEnd = TClock::now() + std::chrono::duration<double>(Warmup);
        while (TClock::now() < WarmEnd)
            Poll();
        std::vector<double> CpuBefore;
        for (const int Pid : Pids)
            CpuBefore.push_back(CpuSeconds(Pid));
        const std::int64_t Start = NowNs();
        const auto End = TClock::now() + std::chrono::duration<double>(Seconds);
        while (TClock::now() < End)
            Poll();
        const std::int64_t Stopped = NowNs();
        std::vector<double> CpuAfter;
        for (const int Pid : Pids)
            CpuAfter.push_back(CpuSeconds(Pid));
        // Late frames of the span still count when they show soon after.
        const auto Tail = TClock::now() + std::chrono::milliseconds(300);
        while (TClock::now() < Tail)
            Poll();

        int Drawn = 0, Shown = 0;
        std::vector<double> Latencies;
        for (int F = 1; F < MaxFrames; ++F) {
            const std::int64_t D = DrawTimes[F];
            if (D < Start || D >= Stopped)
                continue;
            ++Drawn;
            std::int64_t Last = 0;
            for (const auto& OnMirror : Seen)
                Last = OnMirror[F] && Last >= 0 ? std::max(Last, OnMirror[F]) : -1;
            if (Last > 0) {
                ++Shown;
                Latencies.push_back(double(Last - D) / 1e6);
            }
        }
        const double Span = double(Stopped - Start) / 1e9;
        std::ostringstream Out;
        Out << "result showing=" << Showing << " seconds=" << Span << " drawn=" << Drawn
            << " shown=" << Shown << " latency_median_ms=" << Quantile(Latencies, 0.5)
            << " latency_p90_ms=" << Quantile(Latencies, 0.9);
        for (std::size_t I = 0; I < Pids.size(); ++I)
            Out << " cpu_" << Pids[I] << "=" << CpuAfter[I] - CpuBefore[I];
        std::cout << Out.str() << std::endl;
    }

private:
    struct TRow {
        int Left = 0, Top = 0, Width = 0; // Width: the length, down a column
        bool Column = false;
        std::vector<int> Centres;
    };

    // The frame number a mirror shows now, or -1 when no whole stamp is there.
    int Read(const TRow& Row) {
        TOwned<xcb_get_image_reply_t> R{xcb_get_image_reply(
            FConn,
            xcb_get_image(FConn, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, Row.Left, Row.Top,
                          Row.Column ? 1 : Row.Width, Row.Column ? Row.Width : 1, ~0u),
            nullptr)};
        if (!R.P)
            return -1;
        const auto* Pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(R.P));
        int Value = 0, Complement = 0;
        for (int I = 0; I < 2 * Bits; ++I) {
            const std::uint32_t P = Pixels[Row.Centres[I]];
            const int Grey = ((P >> 16 & 0xff) + (P >> 8 & 0xff) + (P & 0xff)) / 3;
            if (Grey > 200)
                (I < Bits ? Value : Complement) |= 1 << (I % Bits);
            else if (Grey > 55)
                return -1;
        }
        return (Value ^ Complement) == MaxFrames - 1 ? Value : -1;
    }

    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = 0;
    std::vector<TRow> FRows;
};

void MeasureCpu(double Seconds, const std::vector<int>& Pids) {
    std::vector<double> Before;
    for (const int Pid : Pids)
        Before.push_back(CpuSeconds(Pid));
    const std::int64_t Start = NowNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    const std::int64_t Stopped = NowNs();
    std::ostringstream Out;
    Out << "result seconds=" << double(Stopped - Start) / 1e9
        << " drawn=" << std::count_if(DrawTimes.begin(), DrawTimes.end(), [&](const auto& D) {
               return D >= Start && D < Stopped;
           });
    for (std::size_t I = 0; I < Pids.size(); ++I)
        Out << " cpu_" << Pids[I] << "=" << CpuSeconds(Pids[I]) - Before[I];
    std::cout << Out.str() << std::endl;
}

// Moves the pointer Rate times a second for Seconds, in a circle of radius
// 100 around the source's middle, and reports as MeasureCpu does.
void MovePointer(double Seconds, double Rate, int Left, int Top, const std::vector<int>& Pids) {
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    std::vector<double> Before;
    for (const int Pid : Pids)
        Before.push_back(CpuSeconds(Pid));
    const std::int64_t Start = NowNs();
    const auto Period = std::chrono::duration<double>(1 / Rate);
    auto Next = TClock::now();
    const int Moves = static_cast<int>(Seconds * Rate);
    for (int I = 0; I < Moves; ++I) {
        const double Angle = I * 0.05;
        const int X = Left + SourceWidth / 2 + static_cast<int>(100 * std::cos(Angle));
        const int Y = Top + SourceHeight / 2 + static_cast<int>(100 * std::sin(Angle));
        xcb_test_fake_input(C, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, Root,
                            static_cast<std::int16_t>(X), static_cast<std::int16_t>(Y), 0);
        xcb_flush(C);
        Next += std::chrono::duration_cast<TClock::duration>(Period);
        std::this_thread::sleep_until(Next);
    }
    std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
    const std::int64_t Stopped = NowNs();
    xcb_disconnect(C);
    std::ostringstream Out;
    Out << "result seconds=" << double(Stopped - Start) / 1e9 << " moves=" << Moves;
    for (std::size_t I = 0; I < Pids.size(); ++I)
        Out << " cpu_" << Pids[I] << "=" << CpuSeconds(Pids[I]) - Before[I];
    std::cout << Out.str() << std::endl;
}

} // namespace

int main(int Argc, char** Argv) {
    int Fps = 60;
    std::string Title = "Bench source";
    for (int I = 1; I + 1 < Argc; I += 2) {
        if (std::strcmp(Argv[I], "--fps") == 0)
            Fps = std::atoi(Argv[I + 1]);
        else if (std::strcmp(Argv[I], "--size") == 0)
            std::sscanf(Argv[I + 1], "%dx%d", &SourceWidth, &SourceHeight);
        else if (std::strcmp(Argv[I], "--at") == 0)
            std::sscanf(Argv[I + 1], "%d,%d", &SourceLeft, &SourceTop);
        else if (std::strcmp(Argv[I], "--square") == 0)
            Square = std::atoi(Argv[I + 1]);
        else if (std::strcmp(Argv[I], "--rows") == 0)
            SquareByRows = std::atoi(Argv[I + 1]) != 0;
        else if (std::strcmp(Argv[I], "--title") == 0)
            Title = Argv[I + 1];
        else if (std::strcmp(Argv[I], "--block") == 0)
            Block = std::atoi(Argv[I + 1]);
    }
    TSource Source(Title);
    const auto [X, Y] = Source.WaitShown();
    std::thread Drawer([&] { Source.Run(Fps); });
    std::cout << "ready " << X << " " << Y << " " << Source.Window() << std::endl;
    for (std::string Line; std::getline(std::cin, Line);) {
        std::istringstream In(Line);
        std::string Command;
        In >> Command;
        if (Command == "redraw")
            DrawWhole = true;
        if (Command == "cpu") {
            double Seconds = 5;
            In >> Seconds;
            std::vector<int> Pids;
            for (int Pid; In >> Pid;)
                Pids.push_back(Pid);
            MeasureCpu(Seconds, Pids);
        }
        if (Command == "pointer") {
            double Seconds = 5, Rate = 125;
            In >> Seconds >> Rate;
            std::vector<int> Pids;
            for (int Pid; In >> Pid;)
                Pids.push_back(Pid);
            MovePointer(Seconds, Rate, X, Y, Pids);
        }
        if (Command != "probe")
            continue;
        double Warmup = 1, Seconds = 5;
        std::string Where;
        In >> Warmup >> Seconds >> Where;
        std::vector<TTarget> Targets;
        std::istringstream Places(Where);
        for (std::string Place; std::getline(Places, Place, ';');) {
            TTarget T;
            if (std::sscanf(Place.c_str(), "%d,%d,%lf,%d", &T.Left, &T.Top, &T.Scale, &T.Turn) >= 3)
                Targets.push_back(T);
        }
        std::vector<int> Pids;
        for (int Pid; In >> Pid;)
            Pids.push_back(Pid);
        TProbe(Targets).Measure(Warmup, Seconds, Pids);
    }
    Stop = true;
    Drawer.join();
    return 0;
}
