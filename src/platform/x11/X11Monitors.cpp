// Monitors from RandR 1.5, read anew at each call: one round trip.
#include "../Platform.h"
#include "X11Connection.h"

#include <cstdlib>
#include <memory>
#include <xcb/randr.h>

namespace Platform::X11 {

namespace {

std::vector<TMonitor> ReadMonitors() {
    TConnection* C = Connection();
    if (!C || !C->HaveRandr)
        return {};
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> Reply(
        xcb_randr_get_monitors_reply(C->Conn, xcb_randr_get_monitors(C->Conn, C->Root, 1), nullptr),
        &std::free);
    if (!Reply)
        return {};
    std::vector<TMonitor> Result;
    for (auto It = xcb_randr_get_monitors_monitors_iterator(Reply.get()); It.rem;
         xcb_randr_monitor_info_next(&It)) {
        // The name atom: atoms live as long as the server, so it is never
        // reused for another monitor.
        TMonitor M;
        M.Id = It.data->name;
        M.Bounds = {It.data->x, It.data->y, It.data->width, It.data->height};
        Result.push_back(M);
    }
    return Result;
}

void SendRootMessage(xcb_window_t Window, xcb_atom_t Type, const std::uint32_t (&Data)[5]) {
    TConnection* C = Connection();
    xcb_client_message_event_t Event{};
    Event.response_type = XCB_CLIENT_MESSAGE;
    Event.format = 32;
    Event.window = Window;
    Event.type = Type;
    for (int I = 0; I < 5; ++I)
        Event.data.data32[I] = Data[I];
    xcb_send_event(C->Conn, 0, C->Root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&Event));
}

} // namespace

} // namespace Platform::X11

namespace Platform {

using namespace X11;

std::vector<TMonitor> Monitors() {
    return ReadMonitors();
}

bool MonitorBounds(TMonitorId Id, TRect32& Bounds) {
    for (const auto& M : ReadMonitors())
        if (M.Id == Id) {
            Bounds = M.Bounds;
            return true;
        }
    return false;
}

void CoverMonitor(NativeUInt Wnd, TMonitorId Id) {
    TConnection* C = Connection();
    if (!C || Wnd == 0 || Wnd > 0xffffffffu)
        return;
    const auto Window = static_cast<xcb_window_t>(Wnd);
    const auto All = ReadMonitors();
    std::uint32_t Index = 0;
    while (Index < All.size() && All[Index].Id != Id)
        ++Index;
    if (Index == All.size())
        return;
    const auto AttributesCookie = xcb_get_window_attributes(C->Conn, Window);
    const auto StateCookie =
        xcb_get_property(C->Conn, 0, Window, Atom(A_NET_WM_STATE), XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> Attributes(
        xcb_get_window_attributes_reply(C->Conn, AttributesCookie, nullptr), &std::free);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> State(
        xcb_get_property_reply(C->Conn, StateCookie, nullptr), &std::free);
    if (!Attributes)
        return;
    bool Fullscreen = false;
    if (State && State->format == 32) {
        const auto* Atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(State.get()));
        for (int I = 0; I < xcb_get_property_value_length(State.get()) / 4; ++I)
            Fullscreen = Fullscreen || Atoms[I] == Atom(A_NET_WM_STATE_FULLSCREEN);
    }
    // Xinerama indices follow the order of RandR's active monitors on Xorg.
    const std::uint32_t Edges[4] = {Index, Index, Index, Index};
    if (Attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        // A manager reads both when it takes the window on.
        const xcb_atom_t Add = Atom(A_NET_WM_STATE_FULLSCREEN);
        if (!Fullscreen)
            xcb_change_property(C->Conn, XCB_PROP_MODE_APPEND, Window, Atom(A_NET_WM_STATE),
                                XCB_ATOM_ATOM, 32, 1, &Add);
        xcb_change_property(C->Conn, XCB_PROP_MODE_REPLACE, Window,
                            Atom(A_NET_WM_FULLSCREEN_MONITORS), XCB_ATOM_CARDINAL, 32, 4, Edges);
    } else {
        constexpr std::uint32_t Add = 1, SourceApplication = 1;
        SendRootMessage(Window, Atom(A_NET_WM_STATE),
                        {Add, Atom(A_NET_WM_STATE_FULLSCREEN), 0, SourceApplication, 0});
        SendRootMessage(Window, Atom(A_NET_WM_FULLSCREEN_MONITORS),
                        {Edges[0], Edges[1], Edges[2], Edges[3], SourceApplication});
    }
    xcb_flush(C->Conn);
}

} // namespace Platform
