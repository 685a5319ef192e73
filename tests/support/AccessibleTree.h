// A program's windows as a screen reader sees them: its accessible objects
// read through AT-SPI on the session's accessibility bus. The tests read the
// program's texts and buttons this way where the compositor gives no pictures
// of windows (KWin 6 without OpenGL).
#pragma once

#include <QDBusConnection>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

struct TAccessible {
    std::string Role; // AT-SPI's role name: "label", "push button", "toggle button", ...
    std::string Name;
    std::string Description;
    std::uint64_t States = 0; // bit N is AT-SPI's state N
    // Where it is in its window, in the window's logical pixels.
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::vector<TAccessible> Children;

    bool Checked() const;
    bool Showing() const;
    // Every object of the tree, this one first, for which Match holds.
    std::vector<const TAccessible*>
    FindAll(const std::function<bool(const TAccessible&)>& Match) const;
};

// The accessible objects of the program with process id Pid, its application
// at the root; nullopt while it has none on the bus. The program must run with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in a session whose accessibility bus
// runs (TWaylandDesktop does both).
std::optional<TAccessible> AccessibleTreeOf(pid_t Pid);

// The session bus that DBUS_SESSION_BUS_ADDRESS names now: Qt's own session
// bus stays on the first one the process used, and a test may start another
// desktop.
QDBusConnection CurrentSessionBus();

// The tree as indented lines, for failure messages.
std::string Describe(const TAccessible& Tree);

} // namespace TestSupport
