// A user's pointer and keyboard on a KWin desktop, through KWin's fake input
// protocol: there is no XTest on Wayland. KWin hands the protocol only to
// programs granted org_kde_kwin_fake_input (TKWinDesktop::GrantWindowAccess).
#pragma once

#include <cstdint>
#include <initializer_list>

struct wl_display;
struct org_kde_kwin_fake_input;

namespace TestKWin {

class TKWinFakeInput {
public:
    // Connects to the session of WAYLAND_DISPLAY.
    TKWinFakeInput();
    ~TKWinFakeInput();
    TKWinFakeInput(const TKWinFakeInput&) = delete;
    TKWinFakeInput& operator=(const TKWinFakeInput&) = delete;

    // False when KWin did not hand out the protocol, or one too old for
    // absolute pointer motion.
    bool Available() const { return FInput != nullptr; }
    bool HasKeyboard() const { return FVersion >= 4; }
    // The pointer to a point of the desktop, in global compositor coordinates.
    // Each returns once KWin has taken it.
    void MoveTo(int X, int Y);
    // A left click there.
    void Click(int X, int Y);
    // A right click there.
    void RightClick(int X, int Y);
    // The left button pressed at one point, the pointer moved to another
    // on the way, and released there.
    void Drag(int FromX, int FromY, int ToX, int ToY);
    // A press and release of a Linux input key code (KEY_ENTER is 28).
    void PressKey(std::uint32_t Code) { PressKeys({Code}); }
    // Presses the keys in turn and releases them the other way round, as a
    // shortcut is typed (KEY_LEFTCTRL, KEY_LEFTALT, KEY_2: Ctrl+Alt+2).
    void PressKeys(std::initializer_list<std::uint32_t> Codes);

private:
    void Sync();

    wl_display* FDisplay = nullptr;
    org_kde_kwin_fake_input* FInput = nullptr;
    std::uint32_t FVersion = 0;
};

} // namespace TestKWin
