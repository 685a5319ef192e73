// Global shortcuts on X11: passive grabs of key combinations on the root
// window, with and without Num Lock and Caps Lock, and the presses they bring.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace Platform::X11 {

// A combination in Qt's portable text ("Ctrl+Alt+2", "Meta+F5") as a keysym
// and X modifiers; false for one the layer cannot grab.
bool ParseCombination(const std::string& Text, std::uint32_t& Keysym, std::uint16_t& Modifiers);

// Grabs each action's combination, after letting go of those grabbed
// before; returns the actions whose combination another client holds, or
// that cannot be grabbed.
std::vector<std::string>
GrabShortcuts(const std::vector<std::pair<std::string, std::string>>& Keys);
// The actions whose keys were pressed since the last call.
std::vector<std::string> TakeShortcutPresses();
// True when the event was a press of a grabbed combination.
bool KeysHandleEvent(const xcb_generic_event_t* Event);

} // namespace Platform::X11
