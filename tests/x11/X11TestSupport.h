// Shared by the X11 test suites: the server of the run and event pumping.
#pragma once

#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/XServer.h"

#include <functional>

namespace TestX11 {

// The server every suite of this executable shares.
TXServer& Server();
// Lets the layer take every event the server produced so far, then again
// until Done holds (or a generous deadline passes). True when Done held.
bool PumpUntil(const std::function<bool()>& Done);
// The layer's handle of a test window: its id, unless a window with that id
// closed before (an earlier test's), which makes it a new life.
inline std::uintptr_t Handle(std::uint32_t Window) {
    return Platform::X11Diagnostics::HandleOf(Window);
}

} // namespace TestX11
