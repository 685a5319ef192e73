/*
 * A thread of its own reads the Wayland socket, which sorts events into their queues without
 * dispatching them, and signals each read through the eventfd FReady. Take resets that signal.
 * FQueue stays empty and only lets the thread join libwayland's reading protocol.
 */
#include "DisplayReader.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

TDisplayReader::TDisplayReader(wl_display* Display)
    : FDisplay(Display), FQueue(wl_display_create_queue(Display)),
      FReady(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FStop(::eventfd(0, EFD_CLOEXEC)) {
    FThread = std::thread([this] { Run(); });
}

TDisplayReader::~TDisplayReader() {
    // Wakes the poll in Run; the thread must have ended before the descriptors and the queue it
    // uses go.
    const std::uint64_t One = 1;
    (void)!::write(FStop, &One, sizeof One);
    FThread.join();
    ::close(FStop);
    ::close(FReady);
    wl_event_queue_destroy(FQueue);
}

void TDisplayReader::Take() {
    std::uint64_t Count = 0;
    (void)!::read(FReady, &Count, sizeof Count);
}

void TDisplayReader::Run() {
    const std::uint64_t One = 1;
    for (;;) {
        if (wl_display_prepare_read_queue(FDisplay, FQueue) != 0)
            return; // cannot happen: nothing is ever queued on FQueue
        pollfd Fds[2] = {{wl_display_get_fd(FDisplay), POLLIN, 0}, {FStop, POLLIN, 0}};
        int Ready;
        do
            Ready = ::poll(Fds, 2, -1);
        while (Ready < 0 && errno == EINTR);
        if (Ready < 0 || (Fds[1].revents & POLLIN)) {
            // A prepared read must be finished or cancelled, or other threads reading this display
            // would wait forever.
            wl_display_cancel_read(FDisplay);
            return;
        }
        const bool Broken = wl_display_read_events(FDisplay) < 0;
        (void)!::write(FReady, &One, sizeof One);
        if (Broken)
            return;
    }
}

} // namespace Platform::Wayland
