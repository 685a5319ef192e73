// A Wayland connection of the program's own whose socket a thread of its own
// always empties: a compositor drops a client whose socket stays full, and
// KWin does while windows come and go by the hundred and the program is busy.
// The thread relays the bytes, and any descriptors with them, between the
// compositor's socket and one end of a socket pair, keeping in memory what
// the other side has not taken yet; libwayland runs on the other end, on the
// program's thread, as on any connection. (Reading with libwayland itself on
// a thread does not do: it reads a few kB at a time under the display's lock,
// which the program's thread holds while it dispatches a backlog.)
#pragma once

#include <string>
#include <thread>

struct wl_display;

namespace Platform::Wayland {

class TDisplayRelay {
public:
    TDisplayRelay() = default;
    ~TDisplayRelay();
    TDisplayRelay(const TDisplayRelay&) = delete;
    TDisplayRelay& operator=(const TDisplayRelay&) = delete;

    // Connects to the session's compositor; null when it cannot be reached.
    // The display is the caller's, who disconnects it.
    wl_display* Connect();
    // The same, saying why in WhyNot when there is no session's compositor
    // to connect to.
    wl_display* Connect(std::string& WhyNot);

private:
    void Run();

    int FCompositor = -1;
    // Our end of the pair; libwayland has the other.
    int FLocal = -1;
    int FStop = -1;
    std::thread FThread;
};

// A plain connection to the session's compositor, read on the program's
// thread, for compositors that let a client's backlog grow instead of
// dropping the client (sway and labwc raise libwayland's limit to a
// megabyte): no thread then wakes for each message in either direction.
// Null, saying why in WhyNot, when there is none to connect to.
wl_display* ConnectDirectly(std::string& WhyNot);

} // namespace Platform::Wayland
