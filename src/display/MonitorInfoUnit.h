// Monitor numbering: number 0 is the monitor at the desktop origin, the others
// follow in the platform's order. The order is taken at first use and kept for
// the whole run; rectangles and the count are always read live.
#pragma once

#include "platform/Platform.h"

#include <cstdint>

// The number of monitors the platform knows now.
int MonitorCount();

// The current full rectangle of monitor MonitorNum. A number that names no
// monitor (out of range, or a monitor that has gone away) leaves the outputs
// as they were.
void GetMonitorRect(int MonitorNum, std::int32_t& Left, std::int32_t& Top, std::int32_t& Width,
                    std::int32_t& Height);

// The platform's identity of monitor MonitorNum; false when it names none.
bool GetMonitorId(int MonitorNum, Platform::TMonitorId& Id);

class QRect;
class QWidget;
// A rectangle of the display's device pixels in Qt's logical pixels, through
// the scale of the screen that holds its top-left corner.
QRect DeviceToLogical(const QRect& Device);
// Puts a borderless form over the whole of monitor MonitorNum, above panels;
// a number that names no monitor leaves it where it is.
void PlaceOnMonitor(QWidget* Form, int MonitorNum);
// Gives a form that is not shown yet the rectangle of monitor MonitorNum, so
// that a window manager that places it as it maps it (and makes it
// full-screen on the monitor it is on) finds it there.
void MoveOntoMonitor(QWidget* Form, int MonitorNum);

// Forgets the order, so that the next use takes it anew (unit finalisation).
void FinalizeMonitorInfoUnit();
