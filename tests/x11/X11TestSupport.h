// Shared by the X11 test suites: the server of the run and event pumping.
#pragma once

#include "XServer.h"

#include <functional>

namespace TestX11 {

// The server every suite of this executable shares.
TXServer& Server();
// Lets the layer take every event the server produced so far, then again
// until Done holds (or a generous deadline passes). True when Done held.
bool PumpUntil(const std::function<bool()>& Done);

} // namespace TestX11
