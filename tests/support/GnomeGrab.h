// Reads a monitor's picture back from a GNOME session, as the tests on a
// GNOME desktop see the screen: Mutter's screen cast of the monitor on a
// connector (Meta-0, Meta-1, ...). Mutter sends one frame as a stream starts.
#pragma once

#include <QImage>
#include <QString>

namespace TestGnome {

// The first frame of the monitor, as Mutter draws it now; a null image when
// none came within the time limit. Needs a QCoreApplication.
QImage GrabMonitor(const QString& Connector, int TimeoutMs = 5000);

} // namespace TestGnome
