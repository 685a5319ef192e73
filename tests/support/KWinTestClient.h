// Drives one twinpane_wayland_test_client on a Wayland test desktop (KWin or
// GNOME): a Wayland window with a known title, app id and picture that the
// tests change on demand.
#pragma once

#include "KWinDesktop.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace TestKWin {

struct TClientRecipe {
    std::string AppId = "org.twinpane.TestClient";
    std::string Title = "Test client";
    std::uint32_t Colour = 0x808080; // 0xRRGGBB
    int Width = 200, Height = 100;
};

class TKWinTestClient {
public:
    // Returns once the window shows; throws when it does not.
    explicit TKWinTestClient(TestWayland::TWaylandDesktop& Desktop,
                             const TClientRecipe& Recipe = {});
    ~TKWinTestClient();
    TKWinTestClient(const TKWinTestClient&) = delete;
    TKWinTestClient& operator=(const TKWinTestClient&) = delete;

    pid_t Pid() const { return FPid; }
    // Each returns once the window shows the change and KWin has it; false
    // when the client refused, died or took too long (see Error()).
    bool Send(const std::string& Command);
    bool SetTitle(const std::string& Title) { return Send("title " + Title); }
    bool SetColour(std::uint32_t Colour);
    // Columns x Rows blocks of TestSupport::BlockColour, rotated by Shift.
    bool DrawBlocks(int Columns, int Rows, int Shift = 0);
    bool Resize(int Width, int Height);
    bool Minimize() { return Send("minimize"); }
    // The pointer over the window becomes a Size x Size square of Colour,
    // its hotspot at (HotX, HotY).
    bool SetCursor(std::uint32_t Colour, int Size, int HotX, int HotY);
    // Where the pointer last moved over the window, in its own pixels;
    // (-1, -1) when it has not since it last came in.
    std::pair<int, int> Pointer();
    // Whether the desktop has shown the window and focused it.
    bool Active();
    // Closes the window the way a user's quit would and waits for the exit.
    bool Quit();
    const std::string& Error() const { return FError; }

private:
    bool WaitForReady(std::chrono::milliseconds Limit);
    void Close();

    TestWayland::TWaylandDesktop& FDesktop;
    pid_t FPid = -1;
    TChildPipes FPipes;
    std::string FBuffer;
    std::pair<int, int> FPointer{-1, -1};
    bool FActive = false;
    std::string FError;
    bool FClosed = false;
};

} // namespace TestKWin
