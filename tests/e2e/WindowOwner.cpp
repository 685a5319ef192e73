// A process with one window, for tests that need windows of other programs.
// Arguments: the title, and optionally the id the window must have: it then
// connects again and again, keeping every connection, until the server hands
// it the id range that holds that id (the range of a client that has left).
// Prints the window's id once the server has it, then waits to be killed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* ConnectionFor(xcb_window_t Id) {
    std::vector<xcb_connection_t*> Held;
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
        xcb_connection_t* Conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(Conn))
            return nullptr;
        const xcb_setup_t* Setup = xcb_get_setup(Conn);
        if ((Id & ~Setup->resource_id_mask) == Setup->resource_id_base)
            return Conn;
        Held.push_back(Conn); // so that the next connection gets another range
    }
    return nullptr;
}

} // namespace

int main(int Argc, char** Argv) {
    if (Argc < 2)
        return 2;
    xcb_window_t Id = Argc > 2 ? static_cast<xcb_window_t>(std::strtoul(Argv[2], nullptr, 0)) : 0;
    xcb_connection_t* Conn = Id ? ConnectionFor(Id) : xcb_connect(nullptr, nullptr);
    if (!Conn || xcb_connection_has_error(Conn))
        return 3;
    if (!Id)
        Id = xcb_generate_id(Conn);
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(Conn)).data;
    const std::uint32_t Values[] = {Screen->white_pixel};
    xcb_create_window(Conn, XCB_COPY_FROM_PARENT, Id, Screen->root, 60, 60, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      Values);
    const char* Title = Argv[1];
    auto* Utf8 = xcb_intern_atom_reply(Conn, xcb_intern_atom(Conn, 0, 11, "UTF8_STRING"), nullptr);
    auto* NetName =
        xcb_intern_atom_reply(Conn, xcb_intern_atom(Conn, 0, 12, "_NET_WM_NAME"), nullptr);
    if (Utf8 && NetName)
        xcb_change_property(Conn, XCB_PROP_MODE_REPLACE, Id, NetName->atom, Utf8->atom, 8,
                            std::strlen(Title), Title);
    std::free(Utf8);
    std::free(NetName);
    xcb_map_window(Conn, Id);
    std::free(xcb_get_input_focus_reply(Conn, xcb_get_input_focus(Conn), nullptr));
    std::printf("%u\n", Id);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
