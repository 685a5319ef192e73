// Windows that never change, for the still-desktop and start-up benchmarks:
// COUNT small windows titled "PREFIX n", drawn once and then only on Expose.
// Prints "ready" once every window is shown.
// Usage: bench_windows COUNT PREFIX
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

int main(int Argc, char** Argv) {
    const int Count = Argc > 1 ? std::atoi(Argv[1]) : 1;
    const std::string Prefix = Argc > 2 ? Argv[2] : "Still window";
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C))
        return 1;
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    auto* NameReply = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, 12, "_NET_WM_NAME"), nullptr);
    auto* Utf8Reply = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, 11, "UTF8_STRING"), nullptr);
    const xcb_atom_t NetName = NameReply->atom, Utf8 = Utf8Reply->atom;
    std::free(NameReply);
    std::free(Utf8Reply);
    const xcb_gcontext_t Gc = xcb_generate_id(C);
    xcb_create_gc(C, Gc, Screen->root, 0, nullptr);
    std::vector<xcb_window_t> Windows;
    for (int I = 0; I < Count; ++I) {
        const xcb_window_t W = xcb_generate_id(C);
        const std::uint32_t Values[] = {0x30a050u + std::uint32_t(I) * 0x010203u,
                                        XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(C, XCB_COPY_FROM_PARENT, W, Screen->root, 40 + (I % 20) * 40,
                          40 + (I / 20) * 30, 320, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
        const std::string Title = Prefix + " " + std::to_string(I);
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, W, NetName, Utf8, 8, Title.size(),
                            Title.data());
        const char Class[] = "benchwindows\0BenchWindows";
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, W, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof Class, Class);
        xcb_map_window(C, W);
        Windows.push_back(W);
    }
    xcb_flush(C);
    // Shown once every window is viewable.
    for (bool All = false; !All;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (xcb_generic_event_t* E = xcb_poll_for_event(C))
            std::free(E);
        All = true;
        for (const auto W : Windows) {
            auto* A = xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, W), nullptr);
            All = All && A && A->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(A);
        }
    }
    std::cout << "ready" << std::endl;
    // The background pixel is the whole picture; the server repaints it on
    // exposure itself. Events are read only so that none pile up.
    pollfd Fd{xcb_get_file_descriptor(C), POLLIN, 0};
    while (!xcb_connection_has_error(C)) {
        ::poll(&Fd, 1, -1);
        while (xcb_generic_event_t* E = xcb_poll_for_event(C))
            std::free(E);
    }
    return 0;
}
