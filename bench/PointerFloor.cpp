// The floor under any clone that follows the pointer by the X server's
// events: a client that asks for the same input events on the source window
// (entering, leaving and motion) and does nothing with them but read them.
// What a move costs it and the X server is what learning of each move costs
// at all; the program's drawing of the pointer comes on top. With --qt the
// events are read where Qt's event loop says the connection has some, as a
// Qt program reads them, for what Qt's loop adds to each wake-up.
// Usage: bench_pointer_floor [--qt] WINDOW
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

int main(int Argc, char** Argv) {
    const bool InQt = Argc == 3 && std::strcmp(Argv[1], "--qt") == 0;
    if (Argc != 2 && !InQt)
        return 2;
    const auto Window = static_cast<xcb_window_t>(std::strtoul(Argv[Argc - 1], nullptr, 0));
    xcb_connection_t* Conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(Conn))
        return 1;
    // The server sends XI 2 events only to a client that told its version.
    std::free(xcb_input_xi_query_version_reply(Conn, xcb_input_xi_query_version(Conn, 2, 2),
                                               nullptr));
    const struct {
        xcb_input_event_mask_t Head;
        std::uint32_t Bits;
    } Mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE |
               XCB_INPUT_XI_EVENT_MASK_MOTION};
    if (xcb_generic_error_t* Error =
            xcb_request_check(Conn, xcb_input_xi_select_events_checked(Conn, Window, 1, &Mask.Head))) {
        std::free(Error);
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    const auto Drain = [Conn] {
        while (xcb_generic_event_t* Event = xcb_poll_for_event(Conn))
            std::free(Event);
    };
    if (InQt) {
        QCoreApplication App(Argc, Argv);
        QSocketNotifier Events(xcb_get_file_descriptor(Conn), QSocketNotifier::Read);
        QObject::connect(&Events, &QSocketNotifier::activated, Drain);
        return App.exec();
    }
    pollfd Fd{xcb_get_file_descriptor(Conn), POLLIN, 0};
    while (::poll(&Fd, 1, -1) >= 0 && !xcb_connection_has_error(Conn))
        Drain();
    xcb_disconnect(Conn);
    return 0;
}
