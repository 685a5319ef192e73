// What the Wayland layers take from Qt: the monitors are Qt's screens, named
// by their connectors, and the program's own windows are Qt's windows.
#pragma once

#include "../Platform.h"

#include <map>
#include <string>
#include <vector>

class QScreen;
class QWindow;

namespace Platform::Wayland {

class TQtScreens {
public:
    // In Qt's order; bounds keep Qt's top-left corner and have the size in
    // device pixels, as the program's placing expects.
    std::vector<TMonitor> Monitors();
    bool MonitorBounds(TMonitorId Id, TRect32& Bounds);
    QScreen* Screen(TMonitorId Id);
    // Shows the window full-screen on the monitor. A Wayland client cannot
    // move its window, so a shown window is shown anew there: true when it
    // was (it has a new surface then).
    bool Cover(QWindow* Window, TMonitorId Id);

private:
    TMonitorId IdOf(const QScreen* Screen);

    // A monitor keeps its id by its name for the whole run.
    std::map<std::string, TMonitorId> FIds;
    TMonitorId FNextId = 1;
};

// The device pixels per logical pixel of the monitor that holds most of a
// rectangle given in the compositor's logical pixels; 1 where none does.
double RatioAt(const TRect32& Logical);
// The device pixel ratio of the screen of that name; 1 for none.
double RatioOf(const std::string& ScreenName);

// Names the session's Wayland display for the instance marker.
std::string SessionKey();

// One of the program's own windows by its handle (its QWindow); null when it
// is gone.
QWindow* OwnWindow(NativeUInt Wnd);
bool OwnWindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height);

} // namespace Platform::Wayland
