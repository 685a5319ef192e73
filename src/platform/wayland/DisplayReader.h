// Reads a Wayland connection of the program's own on a thread of its own, so
// that the compositor can always hand its events over: a compositor drops a
// client whose socket stays full (KWin does while windows come and go by the
// hundred and the program is busy drawing). The thread only moves events
// from the socket into their queues; they are dispatched on the program's
// thread, when the descriptor says there are some.
#pragma once

#include <thread>

struct wl_display;
struct wl_event_queue;

namespace Platform::Wayland {

class TDisplayReader {
public:
    explicit TDisplayReader(wl_display* Display);
    ~TDisplayReader();
    TDisplayReader(const TDisplayReader&) = delete;
    TDisplayReader& operator=(const TDisplayReader&) = delete;

    // Readable once events were read (or the connection broke); Take() makes
    // it quiet again.
    int Descriptor() const { return FReady; }
    void Take();

private:
    void Run();

    wl_display* FDisplay;
    // Always empty: reading for it never waits for the program's thread to
    // dispatch what it has.
    wl_event_queue* FQueue;
    int FReady = -1;
    int FStop = -1;
    std::thread FThread;
};

} // namespace Platform::Wayland
