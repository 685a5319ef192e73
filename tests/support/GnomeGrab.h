// Reads pictures back from a GNOME session through Mutter's screen casts: a
// monitor's, as the tests on a GNOME desktop see the screen (the monitor on a
// connector: Meta-0, Meta-1, ...), and a window's, as a screen-sharing
// program that shares "a window" sees it. Mutter sends one frame as a stream
// starts.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

namespace TestGnome {

// The first frame of the monitor, as Mutter draws it now; a null image when
// none came within the time limit. Needs a QCoreApplication.
QImage GrabMonitor(const QString& Connector, int TimeoutMs = 5000);

// The first frame of the window (its id as the shell extension tells it),
// cut to the rectangle that Mutter's crop gives, as a program that shares
// the window shows it; null as above.
QImage GrabWindow(std::uint64_t WindowId, int TimeoutMs = 5000);

} // namespace TestGnome
