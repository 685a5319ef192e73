/*
 * Starts a test client process and talks to it in lines of text over its input and output. The
 * constructor spawns it and waits for its first "ready"; after that each command is one line, and
 * WaitForReady reads the answers up to the next "ready", an error, the end of the output or the
 * time limit. Values the client reports arrive on lines before "ready" and are stored in fields on
 * the way. Commands therefore have to run one at a time.
 */
#include "KWinTestClient.h"

#include <cstdio>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace TestKWin {

namespace {

using TClock = std::chrono::steady_clock;

// Qt starts slowly on a busy machine where KWin composites in software.
constexpr std::chrono::seconds StartLimit(30);
constexpr std::chrono::seconds CommandLimit(10);

std::string Hex(std::uint32_t Colour) {
    // Six digits and the terminator fit, because the mask drops any alpha: 0xff808080 becomes
    // "808080".
    char Text[8];
    std::snprintf(Text, sizeof Text, "%06x", Colour & 0xffffff);
    return Text;
}

} // namespace

TKWinTestClient::TKWinTestClient(TestWayland::TWaylandDesktop& Desktop, const TClientRecipe& Recipe)
    : FDesktop(Desktop) {
    FPid = FDesktop.Spawn({TWINPANE_WAYLAND_TEST_CLIENT, "--app-id", Recipe.AppId, "--title",
                           Recipe.Title, "--colour", Hex(Recipe.Colour), "--size",
                           std::to_string(Recipe.Width) + "x" + std::to_string(Recipe.Height)},
                          {{"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}}, &FPipes);
    if (!WaitForReady(StartLimit)) {
        // A constructor that throws gets no destructor call, so the process and the pipes are
        // cleaned up here.
        const std::string Why = FError;
        Close();
        throw std::runtime_error("the Wayland test client did not show its window: " + Why + "\n" +
                                 FDesktop.LogTail());
    }
}

TKWinTestClient::~TKWinTestClient() {
    Close();
}

// Runs twice after Quit(), there and in the destructor; the -1 left behind marks what has already
// been stopped or closed.
void TKWinTestClient::Close() {
    if (FPid > 0)
        FDesktop.Stop(FPid);
    FPid = -1;
    for (int* Fd : {&FPipes.In, &FPipes.Out})
        if (*Fd >= 0) {
            ::close(*Fd);
            *Fd = -1;
        }
}

bool TKWinTestClient::Send(const std::string& Command) {
    FError.clear();
    // A newline ends a command, so one inside would send two while only one answer is awaited.
    if (Command.find('\n') != std::string::npos) {
        FError = "a command is one line";
        return false;
    }
    const std::string Line = Command + "\n";
    // A socket: a client that died makes this fail rather than raise SIGPIPE.
    if (FPipes.In < 0 ||
        ::send(FPipes.In, Line.data(), Line.size(), MSG_NOSIGNAL) != ssize_t(Line.size())) {
        FError = "the client is gone";
        return false;
    }
    return WaitForReady(CommandLimit);
}

bool TKWinTestClient::SetColour(std::uint32_t Colour) {
    return Send("colour " + Hex(Colour));
}

bool TKWinTestClient::SetCursor(std::uint32_t Colour, int Size, int HotX, int HotY) {
    return Send("cursor " + Hex(Colour) + " " + std::to_string(Size) + " " + std::to_string(HotX) +
                " " + std::to_string(HotY));
}

std::pair<int, int> TKWinTestClient::Pointer() {
    // Reset first, so that an old position is not returned when the client reports none. Send()
    // stores a reported one before FPointer is read.
    FPointer = {-1, -1};
    return Send("where") ? FPointer : std::pair{-1, -1};
}

bool TKWinTestClient::Active() {
    // Cleared for the same reason: only an "active 1" in this answer makes the result true.
    FActive = false;
    return Send("active") && FActive;
}

bool TKWinTestClient::DrawBlocks(int Columns, int Rows, int Shift) {
    return Send("blocks " + std::to_string(Columns) + " " + std::to_string(Rows) + " " +
                std::to_string(Shift));
}

bool TKWinTestClient::Resize(int Width, int Height) {
    return Send("resize " + std::to_string(Width) + " " + std::to_string(Height));
}

bool TKWinTestClient::Quit() {
    if (FPid <= 0)
        return false;
    ::send(FPipes.In, "quit\n", 5, MSG_NOSIGNAL);
    // It closes its end of stdout when it exits.
    WaitForReady(CommandLimit);
    // The end of the output, a failure for other commands, is what counts as success here; a
    // client that is still running is stopped by Close() and gives false.
    const bool Ended = FClosed;
    Close();
    return Ended;
}

// Handles the lines already buffered before it reads more, and sets FError whenever it returns
// false.
bool TKWinTestClient::WaitForReady(std::chrono::milliseconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    for (;;) {
        // A read may end anywhere: "pointer 12 34\nrea" stores the pointer and leaves "rea" until
        // "dy\n" arrives. Text after a "ready" stays in FBuffer for the next call.
        for (std::size_t End; (End = FBuffer.find('\n')) != std::string::npos;) {
            const std::string Line = FBuffer.substr(0, End);
            FBuffer.erase(0, End + 1);
            if (Line == "ready")
                return true;
            if (int X = 0, Y = 0; std::sscanf(Line.c_str(), "pointer %d %d", &X, &Y) == 2)
                FPointer = {X, Y};
            if (int Active = 0; std::sscanf(Line.c_str(), "active %d", &Active) == 1)
                FActive = Active == 1;
            if (Line.starts_with("error ")) {
                FError = Line.substr(6);
                return false;
            }
        }
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
        if (Left.count() <= 0) {
            FError = "no answer in time";
            return false;
        }
        pollfd P{FPipes.Out, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, where the deadline decides.
        if (::poll(&P, 1, static_cast<int>(Left.count())) <= 0)
            continue;
        char Chunk[1024];
        const ssize_t N = ::read(FPipes.Out, Chunk, sizeof Chunk);
        // A client that has exited ends up here at once: the hang-up wakes poll, and read returns
        // 0.
        if (N <= 0) {
            FClosed = true;
            FError = "the client closed its output";
            return false;
        }
        FBuffer.append(Chunk, N);
    }
}

} // namespace TestKWin
