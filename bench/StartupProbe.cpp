// Start-up of a program: from the moment it is started until its window with
// the given title is mapped and then first drawn into (its first frame with
// content on the screen), then its resident memory once it has settled.
// Prints "startup_ms=… map_ms=… rss_kb=…" (startup_ms is the first frame)
// and ends the program.
// Usage: bench_startup TITLE SETTLE_MS PROGRAM [ARGS...]
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace {

std::string Title(xcb_connection_t* C, xcb_window_t W, xcb_atom_t NetName) {
    auto* R = xcb_get_property_reply(C, xcb_get_property(C, 0, W, NetName, XCB_ATOM_ANY, 0, 256),
                                     nullptr);
    std::string Text;
    if (R)
        Text.assign(static_cast<const char*>(xcb_get_property_value(R)),
                    static_cast<std::size_t>(xcb_get_property_value_length(R)));
    std::free(R);
    return Text;
}

long StatusField(pid_t Pid, const std::string& Name) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind(Name + ":", 0) == 0)
            return std::atol(Line.c_str() + Name.size() + 1);
    return -1;
}

} // namespace

int main(int Argc, char** Argv) {
    if (Argc < 4)
        return 2;
    const std::string Wanted = Argv[1];
    const int SettleMs = std::atoi(Argv[2]);
    xcb_connection_t* C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C))
        return 1;
    const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    auto* Atom = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, 12, "_NET_WM_NAME"), nullptr);
    const xcb_atom_t NetName = Atom->atom;
    std::free(Atom);
    // The first drawing into the mapped window shows as damage; the toolkits
    // give their windows no background for the server to paint first.
    const auto* DamageData = xcb_get_extension_data(C, &xcb_damage_id);
    if (!DamageData || !DamageData->present)
        return 1;
    std::free(xcb_damage_query_version_reply(C, xcb_damage_query_version(C, 1, 1), nullptr));
    // Top-level windows are made as children of the root: each new one is
    // watched for its own MapNotify, which comes wherever the manager puts it.
    const std::uint32_t RootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(C, Root, XCB_CW_EVENT_MASK, &RootMask);
    std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));

    const auto Start = std::chrono::steady_clock::now();
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::execv(Argv[3], Argv + 3);
        ::_exit(127);
    }
    std::unordered_set<xcb_window_t> Ours;
    const std::uint32_t Mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    double MapMs = -1, Ms = -1;
    xcb_window_t Main = 0;
    pollfd Fd{xcb_get_file_descriptor(C), POLLIN, 0};
    while (Ms < 0 && std::chrono::steady_clock::now() - Start < std::chrono::seconds(30)) {
        xcb_generic_event_t* E = xcb_poll_for_event(C);
        if (!E) {
            ::poll(&Fd, 1, 100);
            continue;
        }
        const auto Now = std::chrono::steady_clock::now();
        const auto Type = E->response_type & 0x7f;
        if (Type == XCB_CREATE_NOTIFY) {
            const auto W = reinterpret_cast<xcb_create_notify_event_t*>(E)->window;
            xcb_change_window_attributes(C, W, XCB_CW_EVENT_MASK, &Mask);
            xcb_flush(C);
            Ours.insert(W);
        } else if (Type == XCB_MAP_NOTIFY && Main == 0) {
            const auto W = reinterpret_cast<xcb_map_notify_event_t*>(E)->window;
            if (Ours.contains(W) && Title(C, W, NetName) == Wanted) {
                MapMs = std::chrono::duration<double, std::milli>(Now - Start).count();
                Main = W;
                xcb_damage_create(C, xcb_generate_id(C), W, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(C);
            }
        } else if (Type == DamageData->first_event + XCB_DAMAGE_NOTIFY &&
                   reinterpret_cast<xcb_damage_notify_event_t*>(E)->drawable == Main) {
            Ms = std::chrono::duration<double, std::milli>(Now - Start).count();
        }
        std::free(E);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
    const long Rss = StatusField(Pid, "VmRSS");
    std::cout << "startup_ms=" << Ms << " map_ms=" << MapMs << " rss_kb=" << Rss << std::endl;
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
    xcb_disconnect(C);
    return Ms < 0 ? 1 : 0;
}
