/*
 * Sends pointer and key events to KWin over a Wayland connection of its own. The constructor
 * connects, looks for the fake input global in the registry and binds it; without a display or a
 * recent enough global FInput stays null, and the methods that send input return at once. A
 * roundtrip follows each event, so that KWin has handled it before the next one goes out and
 * before the caller goes on.
 */
#include "KWinFakeInput.h"

#include "fake-input-client-protocol.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <wayland-client.h>

namespace TestKWin {

namespace {

constexpr std::uint32_t LeftButton = 0x110;  // BTN_LEFT
constexpr std::uint32_t RightButton = 0x111; // BTN_RIGHT
constexpr std::uint32_t Pressed = 1, Released = 0;
// Absolute motion came with version 3, keys with version 4.
constexpr std::uint32_t LeastVersion = 3;

struct TFound {
    std::uint32_t Name = 0;
    std::uint32_t Version = 0;
};

} // namespace

TKWinFakeInput::TKWinFakeInput() {
    FDisplay = wl_display_connect(nullptr);
    if (!FDisplay)
        return;
    // The listener fills this during the roundtrip below. A Name still 0 afterwards means that the
    // global was not announced.
    TFound Found;
    wl_registry* Registry = wl_display_get_registry(FDisplay);
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry*, std::uint32_t Name, const char* Interface,
           std::uint32_t Version) {
            if (std::strcmp(Interface, org_kde_kwin_fake_input_interface.name) == 0)
                *static_cast<TFound*>(Data) = {Name, Version};
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, &Found);
    wl_display_roundtrip(FDisplay);
    if (Found.Name != 0 && Found.Version >= LeastVersion) {
        // The lower of both sides' versions, since a client must not bind above what the
        // compositor offers or its own header knows: 6 offered and 4 known binds 4. HasKeyboard()
        // reads the result.
        FVersion =
            std::min<std::uint32_t>(Found.Version, org_kde_kwin_fake_input_interface.version);
        FInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(Registry, Found.Name, &org_kde_kwin_fake_input_interface, FVersion));
        org_kde_kwin_fake_input_authenticate(FInput, "Twinpane tests", "clicks of a test user");
        Sync();
    }
    wl_registry_destroy(Registry);
}

TKWinFakeInput::~TKWinFakeInput() {
    // The proxy belongs to the connection, so it goes before the disconnect.
    if (FInput)
        org_kde_kwin_fake_input_destroy(FInput);
    if (FDisplay)
        wl_display_disconnect(FDisplay);
}

// Callers check FInput first: a set FInput implies a set FDisplay, which is null when there was no
// session to connect to.
void TKWinFakeInput::Sync() {
    wl_display_roundtrip(FDisplay);
}

void TKWinFakeInput::MoveTo(int X, int Y) {
    if (!FInput)
        return;
    // The pixel's middle, so that no rounding moves it to a neighbour.
    org_kde_kwin_fake_input_pointer_motion_absolute(FInput, wl_fixed_from_double(X + 0.5),
                                                    wl_fixed_from_double(Y + 0.5));
    Sync();
}

void TKWinFakeInput::Click(int X, int Y) {
    if (!FInput)
        return;
    MoveTo(X, Y);
    org_kde_kwin_fake_input_button(FInput, LeftButton, Pressed);
    Sync();
    org_kde_kwin_fake_input_button(FInput, LeftButton, Released);
    Sync();
}

void TKWinFakeInput::RightClick(int X, int Y) {
    if (!FInput)
        return;
    MoveTo(X, Y);
    org_kde_kwin_fake_input_button(FInput, RightButton, Pressed);
    Sync();
    org_kde_kwin_fake_input_button(FInput, RightButton, Released);
    Sync();
}

void TKWinFakeInput::Drag(int FromX, int FromY, int ToX, int ToY) {
    if (!FInput)
        return;
    MoveTo(FromX, FromY);
    org_kde_kwin_fake_input_button(FInput, LeftButton, Pressed);
    Sync();
    // A stop halfway gives the target two motions with the button held: from (100,100) to
    // (300,200) the pointer passes (200,150).
    MoveTo((FromX + ToX) / 2, (FromY + ToY) / 2);
    MoveTo(ToX, ToY);
    org_kde_kwin_fake_input_button(FInput, LeftButton, Released);
    Sync();
}

void TKWinFakeInput::PressKeys(std::initializer_list<std::uint32_t> Codes) {
    if (!FInput || !HasKeyboard())
        return;
    for (const std::uint32_t Code : Codes) {
        org_kde_kwin_fake_input_keyboard_key(FInput, Code, Pressed);
        Sync();
    }
    // The last key pressed comes up first: Ctrl, Alt, 2 is released as 2, Alt, Ctrl, so the
    // modifiers hold for the whole of the last key.
    for (auto It = std::rbegin(Codes); It != std::rend(Codes); ++It) {
        org_kde_kwin_fake_input_keyboard_key(FInput, *It, Released);
        Sync();
    }
}

} // namespace TestKWin
