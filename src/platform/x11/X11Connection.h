// The layer's own connection to the X server, shared by its units.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "../Platform.h"

namespace Platform::X11 {

struct TThumbnails;

enum TAtom : int {
    A_WM_STATE,
    A_WM_CLASS,
    A_WM_NAME,
    A_WM_TRANSIENT_FOR,
    A_WM_CLIENT_MACHINE,
    A_UTF8_STRING,
    A_COMPOUND_TEXT,
    A_NET_WM_NAME,
    A_NET_WM_PID,
    A_NET_WM_STATE,
    A_NET_WM_STATE_HIDDEN,
    A_NET_WM_STATE_FULLSCREEN,
    A_NET_WM_FULLSCREEN_MONITORS,
    A_NET_WM_WINDOW_TYPE,
    A_NET_WM_WINDOW_TYPE_DESKTOP,
    A_NET_WM_WINDOW_TYPE_DOCK,
    A_NET_CLIENT_LIST_STACKING,
    A_NET_ACTIVE_WINDOW,
    A_NET_SUPPORTING_WM_CHECK,
    A_GTK_FRAME_EXTENTS,
    A_NET_SYSTEM_TRAY, // of the connection's screen
    A_COUNT
};

struct TConnection {
    TConnection() = default;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    // Closed when the program ends, so that nothing of it stays unaccounted for.
    ~TConnection();

    xcb_connection_t* Conn = nullptr;
    xcb_window_t Root = 0;
    xcb_visualid_t RootVisual = 0;
    std::string Display;
    // The server's maker, release and extensions, for a bug report.
    std::string ServerFacts;
    xcb_atom_t Atoms[A_COUNT] = {};
    bool HaveComposite = false;
    bool HaveDamage = false;
    bool HaveRender = false;
    bool HaveRandr = false;         // 1.2: CRTCs and change events
    bool HaveRandrMonitors = false; // 1.5
    bool HaveXinerama = false;
    bool HaveRes = false;
    bool HaveXFixes = false;
    bool HaveXInput = false; // 2.2: pointer events of other clients' windows
    std::uint8_t DamageEventBase = 0;
    std::uint8_t RandrEventBase = 0;
    std::uint8_t XFixesEventBase = 0;
    std::uint8_t XInputOpcode = 0; // its events come as generic events of this extension
    int ScreenNumber = 0;
    // The tray manager's window, followed through XFixes selection events;
    // the first answer is read when it is first asked for.
    xcb_window_t TrayOwner = 0;
    bool TrayOwnerAsked = false;
    xcb_get_selection_owner_cookie_t TrayOwnerCookie{};
    // The pump waits on Events: the connection's socket and the Alarm timer,
    // which wakes it for work put off to a later time (WakeAt). -1 where the
    // system gave neither: the socket alone is waited on, and nothing is put
    // off.
    int Events = -1;
    int Alarm = -1;
    std::chrono::steady_clock::time_point AlarmAt{};
    // The live mirrors (X11Thumbnails.h), which live as long as the
    // connection they are drawn through.
    std::unique_ptr<TThumbnails> Thumbnails;
};

// Opens the connection on first use; null when no X server can be reached.
TConnection* Connection();
inline xcb_atom_t Atom(TAtom A) {
    return Connection()->Atoms[A];
}

// The event mask for every window the layer watches other than the root; one
// mask serves the window list and the mirrors alike, since a connection has a
// single mask per window.
constexpr std::uint32_t WatchMask =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
// XInput 2 events (XCB_INPUT_XI_EVENT_MASK_*) of every master device that
// the connection receives for Window; 0 for none.
void SelectXInput(xcb_connection_t* Conn, xcb_window_t Window, std::uint32_t Events);

// Returns the request's sequence number: an event older than that is about a
// window that had the same id before (ids are reused once a client leaves).
std::uint32_t Watch(xcb_window_t Window);
inline bool Older(const xcb_generic_event_t* Event, std::uint32_t Sequence) {
    return static_cast<std::int32_t>(Event->full_sequence - Sequence) < 0;
}

// Handles of windows: the id, and above it how often a window with that id
// was destroyed while the layer knew it. The program's own windows, whose
// ids never come back while it runs, have the id as their handle.
NativeUInt WindowHandle(xcb_window_t Window);
// The id of a handle; false when the handle is 0 or names a window whose id
// has since gone to another window.
bool LiveWindow(NativeUInt Handle, xcb_window_t& Window);

// Event handlers of the units; each returns true when windows or monitors may
// have changed.
void DropWindowCache();
bool WindowsHandleEvent(const xcb_generic_event_t* Event);
bool ThumbnailsHandleEvent(const xcb_generic_event_t* Event);
// Windows the program asked to cover a monitor before they were mapped.
void MonitorsHandleEvent(const xcb_generic_event_t* Event);
void ThumbnailsPaintPending();
// Has the pump call the units again by When, to do what they put off; false
// when it cannot, and the work must be done now.
bool WakeAt(std::chrono::steady_clock::time_point When);
// Takes back the wake-up asked for, when the work was done meanwhile.
void CancelWake();

// What the layer answers for the seam (X11Layer.cpp hands these out).
std::vector<NativeUInt> EnumTopLevelWindows();
// The running window manager's name for itself; empty without one.
std::string WindowManagerName();
bool WindowIsVisible(NativeUInt Wnd);
NativeUInt WindowParent(NativeUInt Wnd);
NativeUInt WindowOwner(NativeUInt Wnd);
std::u16string WindowClassName(NativeUInt Wnd);
std::u16string WindowTitle(NativeUInt Wnd);
std::uint32_t WindowProcessId(NativeUInt Wnd);
// The window with the focus, or the one that had it before the program's own.
NativeUInt ActiveWindow();
void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName);
bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height);
std::vector<TMonitor> Monitors();
bool MonitorBounds(TMonitorId Id, TRect32& Bounds);
void CoverMonitor(NativeUInt Wnd, TMonitorId Id);
bool SystemTrayAvailable();
bool LiveMirroringAvailable();
NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source);
bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height);
void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties);
void UnregisterThumbnail(NativeUInt Thumbnail);
int EventDescriptor();
bool DispatchEvents();
bool FlushEvents();

} // namespace Platform::X11
