// Monitors, read anew at each call.
#include "../Platform.h"
#include "X11Connection.h"

#include "X11Diagnostics.h"
#include <cstdlib>
#include <map>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xinerama.h>

namespace Platform::X11 {

namespace {

template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> TReply<T> Own(T* Reply) {
    return TReply<T>(Reply, &std::free);
}

// Identities of monitors found by the older ways: apart from name atoms
// (below 2^29) and from each other.
constexpr TMonitorId CrtcMonitor = TMonitorId{1} << 32;
constexpr TMonitorId XineramaMonitor = TMonitorId{2} << 32;
constexpr TMonitorId RootMonitor = TMonitorId{3} << 32;

int SkippedSources = 0; // tests force the older ways with it

// RandR 1.5 monitors, which may split or join outputs ("xrandr --setmonitor").
std::vector<TMonitor> RandrMonitors(TConnection& C) {
    auto Reply = Own(
        xcb_randr_get_monitors_reply(C.Conn, xcb_randr_get_monitors(C.Conn, C.Root, 1), nullptr));
    std::vector<TMonitor> Result;
    if (!Reply)
        return Result;
    for (auto It = xcb_randr_get_monitors_monitors_iterator(Reply.get()); It.rem;
         xcb_randr_monitor_info_next(&It))
        // The name atom: atoms live as long as the server, so it is never
        // reused for another monitor.
        Result.push_back(
            {It.data->name, {It.data->x, It.data->y, It.data->width, It.data->height}});
    return Result;
}

// RandR 1.2: every CRTC that shows something, by its id.
std::vector<TMonitor> RandrCrtcs(TConnection& C) {
    auto Resources = Own(xcb_randr_get_screen_resources_current_reply(
        C.Conn, xcb_randr_get_screen_resources_current(C.Conn, C.Root), nullptr));
    std::vector<TMonitor> Result;
    if (!Resources)
        return Result;
    const auto* Crtcs = xcb_randr_get_screen_resources_current_crtcs(Resources.get());
    const int Count = xcb_randr_get_screen_resources_current_crtcs_length(Resources.get());
    std::vector<xcb_randr_get_crtc_info_cookie_t> Cookies;
    for (int I = 0; I < Count; ++I)
        Cookies.push_back(xcb_randr_get_crtc_info(C.Conn, Crtcs[I], Resources->config_timestamp));
    for (int I = 0; I < Count; ++I) {
        auto Info =
            Own(xcb_randr_get_crtc_info_reply(C.Conn, Cookies[static_cast<size_t>(I)], nullptr));
        if (Info && Info->mode != XCB_NONE && Info->width > 0 && Info->height > 0)
            Result.push_back(
                {CrtcMonitor | Crtcs[I], {Info->x, Info->y, Info->width, Info->height}});
    }
    return Result;
}

std::vector<TMonitor> XineramaScreens(TConnection& C) {
    auto Reply =
        Own(xcb_xinerama_query_screens_reply(C.Conn, xcb_xinerama_query_screens(C.Conn), nullptr));
    std::vector<TMonitor> Result;
    if (!Reply)
        return Result;
    const auto* Screens = xcb_xinerama_query_screens_screen_info(Reply.get());
    const int Count = xcb_xinerama_query_screens_screen_info_length(Reply.get());
    for (int I = 0; I < Count; ++I)
        Result.push_back(
            {XineramaMonitor | static_cast<TMonitorId>(I),
             {Screens[I].x_org, Screens[I].y_org, Screens[I].width, Screens[I].height}});
    return Result;
}

std::vector<TMonitor> WholeRoot(TConnection& C) {
    auto Geometry = Own(xcb_get_geometry_reply(C.Conn, xcb_get_geometry(C.Conn, C.Root), nullptr));
    if (!Geometry)
        return {};
    return {{RootMonitor, {0, 0, Geometry->width, Geometry->height}}};
}

// The best way the server offers, read anew at each call: one round trip with
// RandR 1.5. Older servers fall back to CRTCs, then Xinerama, and at last the
// root window counts as one monitor.
std::vector<TMonitor> ReadMonitors() {
    TConnection* C = Connection();
    if (!C)
        return {};
    std::vector<TMonitor> Result;
    if (C->HaveRandrMonitors && SkippedSources < 1)
        Result = RandrMonitors(*C);
    if (Result.empty() && C->HaveRandr && SkippedSources < 2)
        Result = RandrCrtcs(*C);
    if (Result.empty() && C->HaveXinerama && SkippedSources < 3)
        Result = XineramaScreens(*C);
    if (Result.empty())
        Result = WholeRoot(*C);
    return Result;
}

// Windows to make full-screen once they are mapped, with the Xinerama index
// of their monitor. A window manager takes a window on where it is when the
// map request reaches it, and one that has no _NET_WM_FULLSCREEN_MONITORS
// (openbox) makes it full-screen on that monitor: a state set before the map,
// which the manager may read before the window has moved, can put it on the
// wrong one.
struct TPendingCover {
    std::uint32_t Index = 0;
    // Events from before this request are of a window that had the id before.
    std::uint32_t Since = 0;
};

std::map<xcb_window_t, TPendingCover>& PendingFullscreen() {
    static std::map<xcb_window_t, TPendingCover> Pending;
    return Pending;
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

// Asks the window manager to make Window full-screen on the monitor of
// that index; the request after the move reaches it after the move.
void RequestFullscreen(xcb_window_t Window, std::uint32_t Index) {
    constexpr std::uint32_t Add = 1, SourceApplication = 1;
    SendRootMessage(Window, Atom(A_NET_WM_STATE),
                    {Add, Atom(A_NET_WM_STATE_FULLSCREEN), 0, SourceApplication, 0});
    SendRootMessage(Window, Atom(A_NET_WM_FULLSCREEN_MONITORS),
                    {Index, Index, Index, Index, SourceApplication});
}

} // namespace

} // namespace Platform::X11

namespace Platform::X11 {

void MonitorsHandleEvent(const xcb_generic_event_t* Event) {
    const std::uint8_t Type = Event->response_type & 0x7f;
    if (Type != XCB_MAP_NOTIFY && Type != XCB_DESTROY_NOTIFY)
        return;
    // Both events name the window in the same place.
    const auto* E = reinterpret_cast<const xcb_map_notify_event_t*>(Event);
    const auto It = PendingFullscreen().find(E->window);
    if (It == PendingFullscreen().end() || Older(Event, It->second.Since))
        return;
    if (Type == XCB_MAP_NOTIFY)
        RequestFullscreen(It->first, It->second.Index);
    PendingFullscreen().erase(It);
}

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
    // Its map state is read after its mapping is watched, so that a map
    // that comes later is seen.
    const std::uint32_t Since = Watch(Window);
    const auto AttributesCookie = xcb_get_window_attributes(C->Conn, Window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> Attributes(
        xcb_get_window_attributes_reply(C->Conn, AttributesCookie, nullptr), &std::free);
    if (!Attributes)
        return;
    // Exact device pixels: the toolkit's rectangle comes from its logical
    // pixels and may be a pixel off on a scaled desktop. A manager takes
    // this as a request; without one it is the geometry.
    const TRect32& B = All[Index].Bounds;
    const std::uint32_t Geometry[] = {
        static_cast<std::uint32_t>(B.Left), static_cast<std::uint32_t>(B.Top),
        static_cast<std::uint32_t>(B.Width), static_cast<std::uint32_t>(B.Height)};
    xcb_configure_window(C->Conn, Window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         Geometry);
    // Xinerama indices follow the order of RandR's active monitors on Xorg.
    if (Attributes->map_state == XCB_MAP_STATE_UNMAPPED)
        PendingFullscreen()[Window] = {.Index = Index, .Since = Since};
    else {
        PendingFullscreen().erase(Window);
        RequestFullscreen(Window, Index);
    }
    xcb_flush(C->Conn);
}

} // namespace Platform::X11

namespace Platform {

void X11Diagnostics::SkipMonitorSources(int Count) {
    X11::SkippedSources = Count;
}

} // namespace Platform
