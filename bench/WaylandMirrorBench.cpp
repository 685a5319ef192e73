// The Wayland mirror on KWin, GNOME Shell or sway: a 1280x720 source at 60
// frames per second, cloned fitted onto a 1920x1080 virtual monitor by the
// program's own clone form and desktop layer (KDE, GNOME or the standard
// protocols'), in this process. Per run: the frames the compositor delivered
// to the mirror and the share of them shown, the process's CPU time per shown
// frame against the compositor's per delivered frame, and the wake-ups of the
// process with the source still. Then the medians against their goals, and
// the memory that each further clone of the same source takes, apart from
// the frames it holds, and what the black under it takes in the program and
// in the compositor. Each run also measures the clone shaped (a region of
// the source, turned a quarter and filling the monitor) against itself
// plain, and a frozen clone of the animating source against none: its
// wake-ups and the compositor's CPU. Exits 1 when a goal is missed. On sway, wl-mirror
// then mirrors the region of the output that holds the source, for
// comparison.
//
//   bench_wayland_mirror [--desktop kwin|gnome|sway] [--runs N] [--seconds S] [--still S]
#include "../src/display/WindowCloneUnit.h"
#include "../src/platform/Platform.h"
#include "../src/platform/gnome/GnomeLayer.h"
#include "../src/platform/kde/KdeLayer.h"
#include "../src/platform/wayland/MirrorStatistics.h"
#include "../src/platform/wayland/MirrorSurface.h"
#include "../tests/support/GnomeDesktop.h"
#include "../tests/support/KWinDesktop.h"
#include "../tests/support/KWinTestClient.h"
#include "CpuSeconds.h"
#ifdef TWINPANE_WLROOTS_LAYER
#include "../src/platform/wlroots/WlrootsLayer.h"
#include "../tests/support/WlrootsUser.h"
#endif

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace {

using namespace TestKWin;

// Context switches of every thread of this process but the calling one and
// Qt's D-Bus thread, which answers a peer's Ping by itself (the session's
// accessibility registry pings the applications it knows, at times of its
// own), as the suites count them. A message the program acts on wakes its
// main thread too.
long Switches() {
    long Total = 0;
    const std::string Self = "/proc/self/task/" + std::to_string(::gettid());
    for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string Name;
        std::getline(std::ifstream(Task.path() / "comm"), Name);
        if (Task.path() == Self || Name == "QDBusConnection")
            continue;
        std::ifstream Status(Task.path() / "status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                Line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                Total += std::atol(Line.c_str() + Line.find(':') + 1);
    }
    return Total;
}

// The wake-ups of this process's threads (Switches) while its event loop
// runs for Seconds, and the compositor's CPU seconds meanwhile.
long WakeUpsWhileRunning(double Seconds, pid_t Compositor, double& CompositorSeconds);

// Runs the event loop, with the layer's events, for a while.
void Run(double Seconds) {
    QEventLoop Loop;
    QTimer::singleShot(static_cast<int>(Seconds * 1000), &Loop, &QEventLoop::quit);
    Loop.exec();
}

long WakeUpsWhileRunning(double Seconds, pid_t Compositor, double& CompositorSeconds) {
    QEventLoop Loop;
    long WakeUps = 0;
    const double Before = CpuSeconds(Compositor);
    std::thread Counter([&] {
        const long From = Switches();
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(Seconds * 1000)));
        WakeUps = Switches() - From;
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Loop.exec();
    Counter.join();
    CompositorSeconds = CpuSeconds(Compositor) - Before;
    return WakeUps;
}

Platform::NativeUInt WindowTitled(const std::u16string& Title) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < 10000) {
        for (const auto W : Platform::EnumTopLevelWindows())
            if (Platform::WindowTitle(W) == Title)
                return W;
        Run(0.05);
    }
    return 0;
}

// The memory files of the black under the clones (on GNOME as large as a
// clone window; elsewhere a pixel, where the compositor has no single-pixel
// buffers).
constexpr const char* BackgroundFile = "/memfd:twinpane-background";

// Resident kB of a process: in all, in the shared memory that holds frames
// (the streams' buffers and the mirrors' copies of them: every memfd and
// POSIX shared memory but Qt's own window buffers and the clones' black),
// and in the clones' black, with the size of the files that hold it.
struct TMemory {
    long Total = 0;
    long Frames = 0;
    long Background = 0;
    long BackgroundFiles = 0;
};

TMemory Memory(const std::string& Process = "self") {
    TMemory M;
    std::ifstream Maps("/proc/" + Process + "/smaps");
    bool InFrames = false, InBackground = false;
    for (std::string Line; std::getline(Maps, Line);) {
        // A mapping's first line starts with its address range, in hex.
        if (!Line.empty() && std::isxdigit(static_cast<unsigned char>(Line[0])) &&
            Line.find('-') < Line.find(' ')) {
            InBackground = Line.find(BackgroundFile) != std::string::npos;
            InFrames = (Line.find("/memfd:") != std::string::npos ||
                        Line.find("/dev/shm/") != std::string::npos) &&
                       Line.find("/memfd:wayland-shm") == std::string::npos && !InBackground;
            continue;
        }
        if (Line.rfind("Size:", 0) == 0 && InBackground)
            M.BackgroundFiles += std::atol(Line.c_str() + 5);
        if (Line.rfind("Rss:", 0) == 0) {
            const long Kb = std::atol(Line.c_str() + 4);
            M.Total += Kb;
            if (InFrames)
                M.Frames += Kb;
            if (InBackground)
                M.Background += Kb;
        }
    }
    return M;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

struct TRun {
    double DeliveredFps = 0; // frames the compositor delivered to the mirror per second
    double Shown = 0;        // the share of them shown
    double ProgramMs = 0;    // this process's CPU per shown frame
    double CompositorMs = 0; // the compositor's CPU per delivered frame
    long StillWakeUps = 0;
    double Copied = 0; // the share of shown frames that were copied
};

#ifdef TWINPANE_WLROOTS_LAYER
// Moves the window titled Title to the first output, where the clones on the
// second leave it uncovered.
void MoveToTheFirstOutput(TestWlroots::TWlrootsDesktop& Desktop, const std::string& Title) {
    Desktop.SwayCommand("[title=\"" + Title + "\"] move container to output HEADLESS-1");
}

// wl-mirror, full screen on the other output, mirroring the region of the
// output that holds the animated source, for as long as each run of the program's mirror:
// its CPU per frame it showed, and the compositor's. Its frames are counted
// by a capture of its window, which the program's layer makes onto a small
// window of this process: every frame that wl-mirror presents changes it.
void ComparePeer(TestWlroots::TWlrootsDesktop& Desktop, TKWinTestClient& Source, int Runs,
                 double Seconds, double ProgramFps, double ProgramMs, double CompositorMs) {
    TestWlroots::TWlrootsUser User(Desktop);
    QRect Region;
    std::string Output;
    for (const auto& W : User.Windows())
        if (W.Title == "Bench source") {
            Region = W.Geometry;
            Output = W.Output;
        }
    if (Region.isEmpty()) {
        std::printf("\nwl-mirror: the source's place is unknown\n");
        return;
    }
    const std::string Area = std::to_string(Region.x()) + "," + std::to_string(Region.y()) + " " +
                             std::to_string(Region.width()) + "x" + std::to_string(Region.height());
    const std::string Other = Output == "HEADLESS-1" ? "HEADLESS-2" : "HEADLESS-1";
    const pid_t Peer = Desktop.Spawn({"wl-mirror", "--fullscreen-output", Other, "--title",
                                      "Bench peer", "--region", Area, Output});
    const auto Window = WindowTitled(u"Bench peer");
    if (!Window) {
        std::printf("\nwl-mirror did not show a window\n%s\n", Desktop.LogTail(10).c_str());
        Desktop.Stop(Peer);
        return;
    }
    QWindow Counter;
    Counter.resize(64, 64);
    Counter.show();
    Run(1);
    const auto Thumbnail =
        Platform::RegisterThumbnail(reinterpret_cast<Platform::NativeUInt>(&Counter), Window);
    Platform::UpdateThumbnailProperties(Thumbnail, {.Right = 64, .Bottom = 64, .Visible = true});
    auto& Statistics = Platform::Wayland::MirrorStatistics();
    std::vector<double> Fps, PeerMs, PeerCompositorMs;
    for (int R = 0; R < Runs; ++R) {
        Source.Send("animate 60");
        Run(1);
        const auto Frames = Statistics.FramesDelivered;
        const double Cpu = CpuSeconds(Peer), CompositorCpu = CpuSeconds(Desktop.Pid());
        Run(Seconds);
        const double Shown = static_cast<double>(Statistics.FramesDelivered - Frames);
        Fps.push_back(Shown / Seconds);
        PeerMs.push_back(Shown > 0 ? (CpuSeconds(Peer) - Cpu) * 1000 / Shown : 0);
        PeerCompositorMs.push_back(
            Shown > 0 ? (CpuSeconds(Desktop.Pid()) - CompositorCpu) * 1000 / Shown : 0);
        Source.Send("animate 0");
        Run(1);
    }
    Platform::UnregisterThumbnail(Thumbnail);
    Desktop.Stop(Peer);
    std::printf("\nBeside it, wl-mirror of %s on %s, full screen on %s; medians of %d "
                "runs of %.0f s (its frames are counted by a capture of its window, which the "
                "compositor's figure includes)\n\n",
                Area.c_str(), Output.c_str(), Other.c_str(), Runs, Seconds);
    std::printf("| figure | Twinpane | wl-mirror |\n|---|---|---|\n");
    std::printf("| frames shown | %.1f per s | %.1f per s |\n", ProgramFps, Median(Fps));
    std::printf("| CPU per shown frame | %.3f ms | %.3f ms |\n", ProgramMs, Median(PeerMs));
    std::printf("| sway's CPU per frame | %.3f ms | %.3f ms |\n", CompositorMs,
                Median(PeerCompositorMs));
}
#endif

// The floor under any mirror drawn by a Qt program: at 60 frames per second,
// a frame that costs nothing to make (four buffers, filled once) is shown as
// the clones show theirs, on a subsurface of a Qt window of this process,
// each buffer used again only once the compositor releases it, with a small
// area damaged. Its CPU per shown frame is what a timer's wake-up, the
// commit and Qt's handling of the release cost, with nothing captured.
double ShowingFloor(double Seconds) {
    constexpr std::int32_t Width = 1280, Height = 720, Stride = Width * 4;
    constexpr std::int32_t Size = Stride * Height;
    QWindow Window;
    Window.resize(Width, Height);
    Window.show();
    Run(1);
    struct TFloorBuffer {
        wl_buffer* Buffer = nullptr;
        Platform::Wayland::TMirrorSurface::TShareRelease Release;
    };
    std::vector<TFloorBuffer> Buffers(4);
    double Ms = 0;
    {
        Platform::Wayland::TMirrorSurface Surface(&Window);
        Surface.Place(0, 0, Width, Height, true);
        for (std::size_t I = 0; I < Buffers.size(); ++I) {
            const int Fd = ::memfd_create("bench-floor", MFD_CLOEXEC);
            if (Fd < 0 || ::ftruncate(Fd, Size) != 0)
                return 0;
            if (void* Data = ::mmap(nullptr, Size, PROT_WRITE, MAP_SHARED, Fd, 0);
                Data != MAP_FAILED) {
                std::memset(Data, static_cast<int>(0x40 * I), Size);
                ::munmap(Data, Size);
            }
            Buffers[I].Buffer = Surface.ShareMemory(Fd, Size, Width, Height, Stride,
                                                    WL_SHM_FORMAT_XRGB8888, Buffers[I].Release);
            ::close(Fd);
        }
        std::size_t Next = 0;
        const auto ShowNext = [&] {
            for (std::size_t Tried = 0; Tried < Buffers.size(); ++Tried, ++Next)
                if (!Buffers[Next % Buffers.size()].Release.Busy) {
                    TFloorBuffer& B = Buffers[Next++ % Buffers.size()];
                    if (B.Buffer)
                        Surface.ShowShared(B.Buffer, nullptr, &B.Release.Busy, Width, Height,
                                           {{600, 320, 64, 64}});
                    return;
                }
        };
        QTimer Ticks;
        Ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Ticks, &QTimer::timeout, ShowNext);
        Ticks.start(1000 / 60);
        Run(1);
        auto& Statistics = Platform::Wayland::MirrorStatistics();
        const auto Shown = Statistics.FramesShown;
        const double Cpu = CpuSeconds(::getpid());
        Run(Seconds);
        const double Frames = static_cast<double>(Statistics.FramesShown - Shown);
        Ms = Frames > 0 ? (CpuSeconds(::getpid()) - Cpu) * 1000 / Frames : 0;
        Ticks.stop();
    }
    for (const TFloorBuffer& B : Buffers)
        if (B.Buffer)
            wl_buffer_destroy(B.Buffer);
    return Ms;
}

} // namespace

int main(int Argc, char** Argv) {
    int Runs = 3;
    double Seconds = 8, Still = 10;
    std::string Kind = "kwin";
    for (int I = 1; I + 1 < Argc; I += 2) {
        const std::string Name = Argv[I];
        if (Name == "--desktop")
            Kind = Argv[I + 1];
        else if (Name == "--runs")
            Runs = std::atoi(Argv[I + 1]);
        else if (Name == "--seconds")
            Seconds = std::atof(Argv[I + 1]);
        else if (Name == "--still")
            Still = std::atof(Argv[I + 1]);
    }

#ifdef TWINPANE_WLROOTS_LAYER
    const bool Known = Kind == "kwin" || Kind == "gnome" || Kind == "sway";
#else
    const bool Known = Kind == "kwin" || Kind == "gnome";
#endif
    if (!Known) {
        std::fprintf(stderr, "--desktop is kwin, gnome or (where built) sway\n");
        return 2;
    }
    const bool OnKWin = Kind == "kwin", OnSway = Kind == "sway";
    const char* Compositor = OnKWin ? "KWin" : OnSway ? "sway" : "GNOME Shell";
    std::unique_ptr<TestWayland::TWaylandDesktop> Session;
    Platform::TDesktopRefusal Refusal = Platform::TDesktopRefusal::None;
    std::string WhyNot;
    if (OnKWin) {
        auto KWin = std::make_unique<TKWinDesktop>(1920, 1080);
        KWin->GrantWindowAccess("twinpane-bench",
                                std::filesystem::read_symlink("/proc/self/exe").string());
        KWin->UseInThisProcess();
        Platform::UseDesktopLayer(Platform::MakeKdeLayer(Refusal, WhyNot));
        Session = std::move(KWin);
    } else if (!OnSway) {
        Session = std::make_unique<TestGnome::TGnomeDesktop>(1920, 1080);
        Session->UseInThisProcess();
        Platform::UseDesktopLayer(Platform::MakeGnomeLayer(WhyNot));
    }
#ifdef TWINPANE_WLROOTS_LAYER
    else {
        Session = std::make_unique<TestWlroots::TWlrootsDesktop>(TestWlroots::TCompositor::Sway,
                                                                 1920, 1080);
        Session->UseInThisProcess();
        Platform::UseDesktopLayer(Platform::MakeWlrootsLayer(WhyNot));
    }
#endif
    TestWayland::TWaylandDesktop& Desktop = *Session;
    if (!Platform::DesktopLayer()) {
        std::fprintf(stderr, "no layer: %s\n", WhyNot.c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    QApplication App(Argc, Argv);
    std::u16string Message;
    if (!Platform::DesktopLayer()->Start(Message, Refusal)) {
        std::fprintf(stderr, "the layer did not start (refusal %d)\n%s\n", int(Refusal),
                     Desktop.LogTail().c_str());
        return 1;
    }
    std::unique_ptr<QSocketNotifier> Events;
    if (Platform::EventDescriptor() >= 0) {
        Events =
            std::make_unique<QSocketNotifier>(Platform::EventDescriptor(), QSocketNotifier::Read);
        QObject::connect(Events.get(), &QSocketNotifier::activated,
                         [] { Platform::DispatchEvents(); });
    }
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] { Platform::FlushEvents(); });

    // sway floats the test programs' windows, at the size they ask for.
    TKWinTestClient Source(Desktop, {.AppId = "org.twinpane.BenchSource",
                                     .Title = "Bench source",
                                     .Colour = 0x336699,
                                     .Width = 1280,
                                     .Height = 720});
    const auto Window = WindowTitled(u"Bench source");
    if (!Window) {
        std::fprintf(stderr, "the source is not listed\n%s\n", Desktop.LogTail().c_str());
        return 1;
    }
    TCloneForm Clone;
    Clone.show();
    Clone.Initialize(Window, 1);
    Source.Send("animate 60");
    Run(2);
    // As the program's idle refresh does, for a desktop that tells the
    // window's size only with its first image.
    Clone.FollowSourceSize();

    auto& Statistics = Platform::Wayland::MirrorStatistics();
    // The source animates meanwhile.
    // What a while of the mirror adds up to, the source animating meanwhile.
    struct TSums {
        double Seconds = 0, Delivered = 0, Shown = 0, Copied = 0, Cpu = 0, CompositorCpu = 0;
        TRun Figures() const {
            TRun Result;
            Result.DeliveredFps = Seconds > 0 ? Delivered / Seconds : 0;
            Result.Shown = Delivered > 0 ? Shown / Delivered : 0;
            Result.ProgramMs = Shown > 0 ? Cpu * 1000 / Shown : 0;
            Result.CompositorMs = Delivered > 0 ? CompositorCpu * 1000 / Delivered : 0;
            Result.Copied = Shown > 0 ? Copied / Shown : 0;
            return Result;
        }
    };
    const auto Add = [&](TSums& Sums, double Time) {
        const auto Delivered = Statistics.FramesDelivered, Shown = Statistics.FramesShown,
                   Copied = Statistics.FramesCopied;
        const double Cpu = CpuSeconds(::getpid()), CompositorCpu = CpuSeconds(Desktop.Pid());
        Run(Time);
        Sums.Seconds += Time;
        Sums.Delivered += static_cast<double>(Statistics.FramesDelivered - Delivered);
        Sums.Shown += static_cast<double>(Statistics.FramesShown - Shown);
        Sums.Copied += static_cast<double>(Statistics.FramesCopied - Copied);
        Sums.Cpu += CpuSeconds(::getpid()) - Cpu;
        Sums.CompositorCpu += CpuSeconds(Desktop.Pid()) - CompositorCpu;
    };
    const auto Measure = [&] {
        TSums Sums;
        Add(Sums, Seconds);
        return Sums.Figures();
    };
    // Streams' frames are shown from the streams' memory; each run measures
    // the copy that was made of each before, right after, for comparison.
    const bool Compare = !OnSway;
    std::vector<TRun> Results, Copying, Shaped;
    std::vector<double> ShapedRatios;
    // A quarter of the source in its middle, turned right, filling the
    // monitor: the compositor crops, turns and scales it.
    TCloneShape Shape;
    Shape.Scaling = TScaling::Fill;
    Shape.Rotation = 90;
    Shape.Region = {320, 180, 640, 360};
    // The clone plain and shaped in turn, a second of each at a time, so that
    // the machine's drift weighs on both alike.
    const auto PlainAndShaped = [&](bool ShapedFirst, TRun& Plain) {
        TSums PlainSums, ShapedSums;
        for (int Slice = 0; Slice < 2 * std::max(1, static_cast<int>(Seconds)); ++Slice) {
            const bool Shaping = (Slice % 2 == 0) == ShapedFirst;
            Clone.SetShape(Shaping ? Shape : TCloneShape{});
            Run(0.25);
            Add(Shaping ? ShapedSums : PlainSums, 1);
        }
        Clone.SetShape({});
        Plain = PlainSums.Figures();
        return ShapedSums.Figures();
    };
    for (int R = 0; R < Runs; ++R) {
        Source.Send("animate 60");
        Run(1);
        TRun Result = Measure();
        TRun Plain;
        const TRun ShapedRun = Shaped.emplace_back(PlainAndShaped(R % 2 != 0, Plain));
        ShapedRatios.push_back(Plain.ProgramMs > 0 ? ShapedRun.ProgramMs / Plain.ProgramMs : 0);
        // Still: the loop sleeps while another thread counts its wake-ups.
        Source.Send("animate 0");
        Run(2);
        QEventLoop Loop;
        std::thread Counter([&] {
            const long Before = Switches();
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(Still * 1000)));
            Result.StillWakeUps = Switches() - Before;
            QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        Loop.exec();
        Counter.join();
        std::printf("run %d: %.1f frames/s delivered, %.1f %% shown (%.1f %% copied), %.3f ms CPU "
                    "per shown frame, %s %.3f ms per frame, still wake-ups %ld\n",
                    R + 1, Result.DeliveredFps, Result.Shown * 100, Result.Copied * 100,
                    Result.ProgramMs, Compositor, Result.CompositorMs, Result.StillWakeUps);
        std::printf("run %d, plain and shaped in turn: %.1f and %.1f frames/s delivered, %.1f and "
                    "%.1f %% shown, %.3f and %.3f ms CPU per shown frame (%.3f times), %s %.3f "
                    "and %.3f ms per frame\n",
                    R + 1, Plain.DeliveredFps, ShapedRun.DeliveredFps, Plain.Shown * 100,
                    ShapedRun.Shown * 100, Plain.ProgramMs, ShapedRun.ProgramMs,
                    ShapedRatios.back(), Compositor, Plain.CompositorMs, ShapedRun.CompositorMs);
        std::fflush(stdout);
        Results.push_back(Result);
        if (Compare) {
            Platform::Wayland::TMirrorSurface::CopyEveryFrame(true);
            Source.Send("animate 60");
            Run(1);
            const TRun Copy = Copying.emplace_back(Measure());
            Platform::Wayland::TMirrorSurface::CopyEveryFrame(false);
            Source.Send("animate 0");
            Run(1);
            std::printf("run %d, copying: %.1f frames/s delivered, %.1f %% shown, %.3f ms CPU per "
                        "shown frame, %s %.3f ms per frame\n",
                        R + 1, Copy.DeliveredFps, Copy.Shown * 100, Copy.ProgramMs, Compositor,
                        Copy.CompositorMs);
            std::fflush(stdout);
        }
    }
    // Memory: one clone, then eight, of the still source, once each has shown
    // frames.
    constexpr int ManyClones = 8;
    TMemory CompositorOne, CompositorMany;
    const auto Settled = [&](TMemory& InCompositor) {
        Source.Send("animate 60");
        Run(2);
        Source.Send("animate 0");
        Run(2);
        InCompositor = Memory(std::to_string(Desktop.Pid()));
        return Memory();
    };
    const TMemory One = Settled(CompositorOne);
    std::vector<std::unique_ptr<TCloneForm>> More;
    for (int I = 1; I < ManyClones; ++I) {
        More.push_back(std::make_unique<TCloneForm>());
        More.back()->show();
        More.back()->Initialize(Window, 1);
    }
    Run(1);
    for (auto& C : More)
        C->FollowSourceSize();
    const TMemory Many = Settled(CompositorMany);
    for (auto& C : More)
        C->Shutdown();
    Clone.Shutdown();
    More.clear();

    // A frozen clone of the source animating at 60 frames per second, and no
    // clone at all: the program wakes for nothing, the compositor draws the
    // source alone.
    std::vector<double> NoCloneCpu, FrozenCpu, FrozenRatios;
    long FrozenWakeUps = 0;
#ifdef TWINPANE_WLROOTS_LAYER
    // sway opened the source on the clones' output: neither draws nor
    // animates a window under a clone without a capture, which would leave
    // nothing to compare.
    if (OnSway)
        MoveToTheFirstOutput(static_cast<TestWlroots::TWlrootsDesktop&>(Desktop), "Bench source");
#endif
    Source.Send("animate 60");
    const auto NoClone = [&] {
        double Cpu = 0;
        WakeUpsWhileRunning(Seconds, Desktop.Pid(), Cpu);
        return Cpu;
    };
    const auto FrozenClone = [&](long& WakeUps) {
        TCloneForm Frozen;
        Frozen.show();
        Frozen.Initialize(Window, 1);
        Run(2);
        Frozen.FollowSourceSize();
        Frozen.SetState(Platform::TThumbnailState::Frozen);
        Run(1);

        double Cpu = 0;
        WakeUps = WakeUpsWhileRunning(Seconds, Desktop.Pid(), Cpu);
        Frozen.Shutdown();
        Run(1);
        return Cpu;
    };
    for (int R = 0; R < Runs; ++R) {
        Run(1);
        // Each run the other first.
        long WakeUps = 0;
        const double First = R % 2 ? FrozenClone(WakeUps) : NoClone();
        const double Alone = R % 2 ? NoClone() : First;
        const double WithFrozen = R % 2 ? First : FrozenClone(WakeUps);
        FrozenWakeUps = std::max(FrozenWakeUps, WakeUps);
        NoCloneCpu.push_back(Alone * 1000 / Seconds);
        FrozenCpu.push_back(WithFrozen * 1000 / Seconds);
        FrozenRatios.push_back(Alone > 0 ? WithFrozen / Alone : 0);
        std::printf("run %d, frozen: %ld wake-ups, %s %.2f ms CPU per s (%.3f times its %.2f ms "
                    "per s with no clone)\n",
                    R + 1, WakeUps, Compositor, FrozenCpu.back(), FrozenRatios.back(),
                    NoCloneCpu.back());
        std::fflush(stdout);
    }
    Source.Send("animate 0");
    const double PerCloneMb = (Many.Total - One.Total) / 1024.0 / (ManyClones - 1);
    const double FramesPerCloneMb = (Many.Frames - One.Frames) / 1024.0 / (ManyClones - 1);
    const double OwnPerCloneMb = PerCloneMb - FramesPerCloneMb;
    const auto PerClone = [](long OneKb, long ManyKb) {
        return (ManyKb - OneKb) / 1024.0 / (ManyClones - 1);
    };
    std::vector<double> Floors;
    for (int R = 0; R < Runs; ++R)
        Floors.push_back(ShowingFloor(Seconds));

    const auto Of = [&](auto Field, const std::vector<TRun>& From = {}) {
        std::vector<double> V;
        for (const auto& R : From.empty() ? Results : From)
            V.push_back(static_cast<double>(R.*Field));
        return Median(V);
    };
    const double Fps = Of(&TRun::DeliveredFps), Shown = Of(&TRun::Shown),
                 ProgramMs = Of(&TRun::ProgramMs), CompositorMs = Of(&TRun::CompositorMs);
    long MostWakeUps = 0;
    for (const auto& R : Results)
        MostWakeUps = std::max(MostWakeUps, R.StillWakeUps);
    const bool ShownMet = Fps > 0 && Shown >= 0.99;
    // No pixel passes through the program: its part is a fixed amount of
    // protocol work per frame.
    constexpr double GoalProgramMs = 0.15;
    const bool CpuMet = ProgramMs > 0 && ProgramMs <= GoalProgramMs;
    const bool StillMet = MostWakeUps == 0;
    constexpr double GoalShapedRatio = 1.05, GoalFrozenRatio = 1.1;
    const double ShapedRatio = Median(ShapedRatios), FrozenRatio = Median(FrozenRatios);
    const bool ShapedMet = ShapedRatio > 0 && ShapedRatio <= GoalShapedRatio;
    const bool FrozenMet = FrozenWakeUps == 0 && FrozenRatio > 0 && FrozenRatio <= GoalFrozenRatio;
    std::printf("\nWayland mirror on %s: 1280x720 at 60 frames/s, fitted onto 1920x1080; "
                "medians of %d runs of %.0f s\n\n",
                Compositor, Runs, Seconds);
    std::printf("| figure | result | goal | met |\n|---|---|---|---|\n");
    std::printf("| frames %s delivered | %.1f per s | | |\n", Compositor, Fps);
    std::printf("| shown of those | %.1f %% | at least 99 %% | %s |\n", Shown * 100,
                ShownMet ? "yes" : "NO");
    std::printf("| program CPU per shown frame | %.3f ms | at most %.2f ms | %s |\n", ProgramMs,
                GoalProgramMs, CpuMet ? "yes" : "NO");
    std::printf("| the floor: a ready frame shown per 60th of a second by a Qt window, "
                "nothing captured | %.3f ms | | |\n",
                Median(Floors));
    if (Compare)
        std::printf("| shown frames copied | %.1f %% | | |\n", Of(&TRun::Copied) * 100);
    std::printf("| %s CPU per frame | %.3f ms | | |\n", Compositor, CompositorMs);
    std::printf("| still clone, %.0f s: wake-ups (most of any run) | %ld | 0 | %s |\n", Still,
                MostWakeUps, StillMet ? "yes" : "NO");
    std::printf("| shaped clone (a quarter of the source, turned right, filling the monitor): "
                "program CPU per shown frame | %.3f ms, %.3f times the plain clone's in the same "
                "seconds, taken in turn (median of the runs' ratios) | at most %.2f times | %s |\n",
                Of(&TRun::ProgramMs, Shaped), ShapedRatio, GoalShapedRatio,
                ShapedMet ? "yes" : "NO");
    std::printf("| shaped clone: shown of the frames delivered | %.1f %% | | |\n",
                Of(&TRun::Shown, Shaped) * 100);
    std::printf("| frozen clone of the source at 60 frames/s, %.0f s: program wake-ups (most of "
                "any run) | %ld | 0 | %s |\n",
                Seconds, FrozenWakeUps, FrozenWakeUps == 0 ? "yes" : "NO");
    std::printf("| frozen clone: %s CPU | %.2f ms per s, %.3f times its %.2f ms per s with no "
                "clone (median of the runs' ratios) | at most %.1f times | %s |\n",
                Compositor, Median(FrozenCpu), FrozenRatio, Median(NoCloneCpu), GoalFrozenRatio,
                FrozenRatio > 0 && FrozenRatio <= GoalFrozenRatio ? "yes" : "NO");
    const bool MemoryMet = OwnPerCloneMb < 1;
    std::printf("| RSS with 1 clone | %.1f MB, of which frames %.1f MB | | |\n", One.Total / 1024.0,
                One.Frames / 1024.0);
    std::printf("| RSS with %d clones | %.1f MB, of which frames %.1f MB | | |\n", ManyClones,
                Many.Total / 1024.0, Many.Frames / 1024.0);
    std::printf("| RSS per further clone | %.2f MB, of which frames %.2f MB | | |\n", PerCloneMb,
                FramesPerCloneMb);
    std::printf("| RSS per further clone beside its frames | %.2f MB | under 1 MB | %s |\n",
                OwnPerCloneMb, MemoryMet ? "yes" : "NO");
    // The black under a further clone: a memory file of the clone window's
    // size, which the program never maps and the compositor maps and copies
    // into a texture (in its own memory with llvmpipe, on the GPU where
    // there is one); a single pixel costs nothing here.
    const double BackgroundFileMb =
        PerClone(CompositorOne.BackgroundFiles, CompositorMany.BackgroundFiles);
    std::printf("| the black under a further clone, in the program | %.2f MB resident, of a "
                "memory file of %.2f MB | | |\n",
                PerClone(One.Background, Many.Background), BackgroundFileMb);
    std::printf("| the black under a further clone, in %s | %.2f MB of that file resident%s | | "
                "|\n",
                Compositor, PerClone(CompositorOne.Background, CompositorMany.Background),
                BackgroundFileMb >= 0.01 ? ", beside its copy in a texture" : " (one pixel)");
    std::printf("| %s RSS per further clone | %.2f MB | | |\n", Compositor,
                PerClone(CompositorOne.Total, CompositorMany.Total));
    if (Compare) {
        std::printf("\nBeside it, each frame copied into a buffer of the program's own, as "
                    "before; medians of %d runs of %.0f s, each right after a run above\n\n",
                    Runs, Seconds);
        std::printf("| figure | shown from the stream's memory | copied |\n|---|---|---|\n");
        std::printf("| shown of the frames delivered | %.1f %% | %.1f %% |\n", Shown * 100,
                    Of(&TRun::Shown, Copying) * 100);
        std::printf("| program CPU per shown frame | %.3f ms | %.3f ms |\n", ProgramMs,
                    Of(&TRun::ProgramMs, Copying));
        std::printf("| %s CPU per frame | %.3f ms | %.3f ms |\n", Compositor, CompositorMs,
                    Of(&TRun::CompositorMs, Copying));
    }
#ifdef TWINPANE_WLROOTS_LAYER
    if (OnSway)
        ComparePeer(static_cast<TestWlroots::TWlrootsDesktop&>(Desktop), Source, Runs, Seconds, Fps,
                    ProgramMs, CompositorMs);
#endif
    return ShownMet && CpuMet && StillMet && MemoryMet && ShapedMet && FrozenMet ? 0 : 1;
}
