/*
 * Turns textual key combinations into passive grabs on the root window and collects the presses
 * they bring. Text is parsed to a keysym and modifiers, the keysym is looked up in the server's
 * keymap, and each matching keycode is grabbed once per lock state. The grabs held and the presses
 * not yet fetched live in one static state, which event handling fills and the caller empties.
 * Grabbing uses the layer's connection without a test, so it must already be open.
 */
#include "X11Keys.h"

#include "../Logging.h"
#include "X11Connection.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace Platform::X11 {

namespace {

// Replies and errors from xcb are allocated with malloc, so they go back through free, not delete.
struct TFree {
    void operator()(void* P) const { std::free(P); }
};

// One keycode held for an action; an action has several when its symbol is on several keys.
// Modifiers leaves out the lock bits, which Grab and Ungrab add themselves.
struct TGrab {
    std::string Action;
    xcb_keycode_t Keycode = 0;
    std::uint16_t Modifiers = 0;
};

struct TKeys {
    std::vector<TGrab> Grabs;
    std::vector<std::string> Pressed;
};

TKeys& Keys() {
    static TKeys K;
    return K;
}

// Qt's names of keys that are not a single character, and their keysyms.
constexpr std::pair<std::string_view, std::uint32_t> Named[] = {
    {"Esc", 0xff1b},    {"Tab", 0xff09},   {"Backspace", 0xff08}, {"Return", 0xff0d},
    {"Enter", 0xff8d},  {"Ins", 0xff63},   {"Del", 0xffff},       {"Pause", 0xff13},
    {"Print", 0xff61},  {"Home", 0xff50},  {"End", 0xff57},       {"Left", 0xff51},
    {"Up", 0xff52},     {"Right", 0xff53}, {"Down", 0xff54},      {"PgUp", 0xff55},
    {"PgDown", 0xff56}, {"Space", 0x20},   {"Menu", 0xff67},
};

// The lock modifiers a grab must not depend on: Caps Lock and Num Lock (Mod2
// on every common keymap).
constexpr std::uint16_t Locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The keymap is one flat table with PerCode symbols for each keycode: with First 8, K = 30 is
// keycode 38 and its symbols start at 30 * PerCode. Empty when the keymap cannot be read or no key
// has the symbol.
std::vector<xcb_keycode_t> KeycodesOf(std::uint32_t Keysym) {
    xcb_connection_t* Conn = Connection()->Conn;
    const xcb_setup_t* Setup = xcb_get_setup(Conn);
    const std::uint8_t First = Setup->min_keycode;
    const int Count = Setup->max_keycode - First + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, TFree> Map(xcb_get_keyboard_mapping_reply(
        Conn, xcb_get_keyboard_mapping(Conn, First, static_cast<std::uint8_t>(Count)), nullptr));
    std::vector<xcb_keycode_t> Codes;
    if (!Map)
        return Codes;
    const xcb_keysym_t* Syms = xcb_get_keyboard_mapping_keysyms(Map.get());
    const int PerCode = Map->keysyms_per_keycode;
    for (int K = 0; K < Count; ++K)
        // The key's own symbol and its shifted one: Qt names a key by either.
        for (int L = 0; L < PerCode && L < 2; ++L)
            if (Syms[K * PerCode + L] == Keysym) {
                // Leaving the inner loop here lists a key once even if both its symbols match.
                Codes.push_back(static_cast<xcb_keycode_t>(First + K));
                break;
            }
    return Codes;
}

// Releases only this client's grabs, so it may also be called for variants that were refused.
void Ungrab(const TGrab& G) {
    for (const std::uint16_t Lock : Locks)
        xcb_ungrab_key(Connection()->Conn, G.Keycode, Connection()->Root, G.Modifiers | Lock);
}

// False when another client holds any of its lock variants; then none is
// kept.
bool Grab(const TGrab& G) {
    xcb_connection_t* Conn = Connection()->Conn;
    std::vector<xcb_void_cookie_t> Cookies;
    for (const std::uint16_t Lock : Locks)
        Cookies.push_back(xcb_grab_key_checked(Conn, 1, Connection()->Root, G.Modifiers | Lock,
                                               G.Keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool Held = true;
    // All requests are sent before the first wait, and the loop goes on after a failure so that
    // the error of each cookie is collected and freed.
    for (const auto Cookie : Cookies)
        if (std::unique_ptr<xcb_generic_error_t, TFree> Error(xcb_request_check(Conn, Cookie));
            Error)
            Held = false;
    if (!Held)
        Ungrab(G);
    return Held;
}

} // namespace

// On false, Modifiers may hold what was read before the failure. Empty text gives false, as does
// "Ctrl+", which names no key.
bool ParseCombination(const std::string& Text, std::uint32_t& Keysym, std::uint16_t& Modifiers) {
    Modifiers = 0;
    Keysym = 0;
    std::string_view Rest = Text;
    while (!Rest.empty()) {
        // "Ctrl++" names the plus key: a part is never empty.
        size_t Plus = Rest.find('+', 1);
        const std::string_view Part = Rest.substr(0, Plus);
        Rest = Plus == std::string_view::npos ? std::string_view() : Rest.substr(Plus + 1);
        // A part followed by a plus must be a modifier; only the last is the key. "Ctrl++" splits
        // at index 4 into "Ctrl" and "+", and the second has no further plus.
        if (!Rest.empty() || Plus != std::string_view::npos) {
            if (Part == "Ctrl")
                Modifiers |= XCB_MOD_MASK_CONTROL;
            else if (Part == "Alt")
                Modifiers |= XCB_MOD_MASK_1;
            else if (Part == "Shift")
                Modifiers |= XCB_MOD_MASK_SHIFT;
            else if (Part == "Meta")
                Modifiers |= XCB_MOD_MASK_4;
            else
                return false;
            continue;
        }
        // Latin-1 keysyms equal the character codes, and a letter key's own symbol is the small
        // one: "A" becomes 0x61.
        if (Part.size() == 1 && std::isprint(static_cast<unsigned char>(Part[0])))
            Keysym = static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(Part[0])));
        else if (Part.size() >= 2 && Part.size() <= 3 && Part[0] == 'F' &&
                 std::isdigit(static_cast<unsigned char>(Part[1]))) {
            const int N = std::atoi(std::string(Part.substr(1)).c_str());
            if (N < 1 || N > 35)
                return false;
            // Function keys have consecutive keysyms from F1 at 0xffbe, so "F5" gives 0xffc2.
            Keysym = 0xffbe + static_cast<std::uint32_t>(N - 1);
        } else {
            // An unknown name leaves Keysym at 0, which the return reports as failure.
            for (const auto& [Name, Sym] : Named)
                if (Part == Name)
                    Keysym = Sym;
        }
    }
    return Keysym != 0;
}

std::vector<std::string>
GrabShortcuts(const std::vector<std::pair<std::string, std::string>>& Wanted) {
    TKeys& K = Keys();
    // The old grabs go first, so an empty list simply unbinds everything.
    for (const TGrab& G : K.Grabs)
        Ungrab(G);
    K.Grabs.clear();
    std::vector<std::string> Refused;
    for (const auto& [Action, Text] : Wanted) {
        std::uint32_t Keysym = 0;
        std::uint16_t Modifiers = 0;
        const std::vector<xcb_keycode_t> Codes = ParseCombination(Text, Keysym, Modifiers)
                                                     ? KeycodesOf(Keysym)
                                                     : std::vector<xcb_keycode_t>{};
        // Text that does not parse and a symbol on no key both end here with no codes, and count
        // as refused.
        bool Held = !Codes.empty();
        std::vector<TGrab> Taken;
        for (const xcb_keycode_t Code : Codes) {
            const TGrab G{Action, Code, Modifiers};
            if (!Grab(G)) {
                Held = false;
                break;
            }
            Taken.push_back(G);
        }
        // An action gets all of its keys or none: those taken before the failure are let go.
        if (!Held) {
            for (const TGrab& G : Taken)
                Ungrab(G);
            Refused.push_back(Action);
            qCInfo(X11Log).noquote() << "cannot grab" << QString::fromStdString(Text) << "for"
                                     << QString::fromStdString(Action);
            continue;
        }
        qCInfo(X11Log).noquote() << "grabbed" << QString::fromStdString(Text) << "for"
                                 << QString::fromStdString(Action);
        K.Grabs.insert(K.Grabs.end(), Taken.begin(), Taken.end());
    }
    // Ungrab waits for no answer, so without the flush its requests could stay in the buffer.
    xcb_flush(Connection()->Conn);
    return Refused;
}

std::vector<std::string> TakeShortcutPresses() {
    return std::exchange(Keys().Pressed, {});
}

bool KeysHandleEvent(const xcb_generic_event_t* Event) {
    if ((Event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* E = reinterpret_cast<const xcb_key_press_event_t*>(Event);
    // Keeps the eight modifier bits without the locks, dropping mouse buttons and keyboard group:
    // Ctrl with Num Lock is 0x14 and becomes 0x04, as stored in the grab.
    const std::uint16_t Held = E->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) & 0xff;
    // The first match ends the search, so one press reports one action.
    for (const TGrab& G : Keys().Grabs)
        if (G.Keycode == E->detail && G.Modifiers == Held) {
            Keys().Pressed.push_back(G.Action);
            return true;
        }
    return false;
}

} // namespace Platform::X11
