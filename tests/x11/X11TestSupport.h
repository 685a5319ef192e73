// Shared by the X11 test suites: the server of the run, event pumping, and
// reading pictures back from the screen.
#pragma once

#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/TestClient.h"
#include "../support/XServer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A colour expected at a point of the screen.
struct TSample {
    int X, Y;
    TColour Colour;
};
// Each channel within Tolerance.
bool Near(TColour A, TColour B, int Tolerance = 24);
// The samples the screen does not show, one "(x,y) got, expected; " each;
// empty when it shows them all.
std::string Mismatches(TTestClient& Client, const std::vector<TSample>& Samples);
// The resources the layer holds in the server, apart from its selections of
// other clients' events.
std::uint32_t ResourceCount(TTestClient& Client);

} // namespace TestX11
