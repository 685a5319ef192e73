// Connection, extension handshakes and the event pump.
#include "X11Connection.h"
#include "X11Keys.h"
#include "../Logging.h"
#include "../Platform.h"
#include "X11Diagnostics.h"
#include "X11Thumbnails.h"
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/xfixes.h>
#include <xcb/xinerama.h>
#include <xcb/xinput.h>

namespace Platform::X11 {

namespace {

// The names stand in the order of the A_ constants, because InternAtoms uses one index for both:
// an entry added or moved here must be added or moved there too, or every atom after it gets the
// wrong name.
constexpr const char* AtomNames[A_COUNT] = {
    "WM_STATE",
    "WM_CLASS",
    "WM_NAME",
    "WM_TRANSIENT_FOR",
    "WM_CLIENT_MACHINE",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_FULLSCREEN_MONITORS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_SUPPORTING_WM_CHECK",
    "_GTK_FRAME_EXTENTS",
    "_NET_SYSTEM_TRAY_S", // + the screen number
};

// xcb hands out replies as malloc'd memory, so they are freed with free and not with delete.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

// Null is fine here: a request that failed gives an empty owner, which the callers test before
// reading a field.
template <typename T> TReply<T> Own(T* Reply) {
    return TReply<T>(Reply, &std::free);
}

bool AtLeast(std::uint32_t Major, std::uint32_t Minor, std::uint32_t WantMajor,
             std::uint32_t WantMinor) {
    return Major > WantMajor || (Major == WantMajor && Minor >= WantMinor);
}

// Each extension is asked for its version before any other request of it: a
// server rejects requests of a client that skipped the handshake.
void Handshake(TConnection& C) {
    xcb_connection_t* Conn = C.Conn;
    // What the log says the server has, with the versions agreed on.
    QStringList Found;
    // The versions are passed beside the reply because the fields' names differ between
    // extensions; the callers pass 0 for both when there is no reply, and the text then leaves
    // them out.
    const auto Note = [&](const char* Name, const auto& Reply, auto Major, auto Minor) {
        Found << (Reply ? QStringLiteral("%1 %2.%3").arg(QLatin1String(Name)).arg(Major).arg(Minor)
                        : QStringLiteral("%1 (no version)").arg(QLatin1String(Name)));
    };
    // The prefetches only send the queries. Present waits for the answers, so asking for all of
    // them first costs about one round trip instead of one for each extension.
    xcb_prefetch_extension_data(Conn, &xcb_composite_id);
    xcb_prefetch_extension_data(Conn, &xcb_damage_id);
    xcb_prefetch_extension_data(Conn, &xcb_render_id);
    xcb_prefetch_extension_data(Conn, &xcb_randr_id);
    xcb_prefetch_extension_data(Conn, &xcb_res_id);
    xcb_prefetch_extension_data(Conn, &xcb_xfixes_id);
    xcb_prefetch_extension_data(Conn, &xcb_xinerama_id);
    xcb_prefetch_extension_data(Conn, &xcb_input_id);
    // The data belongs to xcb's cache for the connection and must not be freed. Null stands for an
    // extension that the server lacks, and each step below tests for it.
    auto Present = [&](xcb_extension_t* Id) {
        const auto* Data = xcb_get_extension_data(Conn, Id);
        return Data && Data->present ? Data : nullptr;
    };
    const auto* Composite = Present(&xcb_composite_id);
    const auto* Damage = Present(&xcb_damage_id);
    const auto* Render = Present(&xcb_render_id);
    const auto* Randr = Present(&xcb_randr_id);
    const auto* Res = Present(&xcb_res_id);
    const auto* XFixes = Present(&xcb_xfixes_id);
    const auto* Xinerama = Present(&xcb_xinerama_id);
    const auto* XInput = Present(&xcb_input_id);

    // XFixes first: Damage relies on its regions.
    xcb_xfixes_query_version_cookie_t XFixesCookie{};
    // All the version requests go out before the first reply is read, again to share a round trip.
    // A cookie is filled only if its extension is present, and the reading half below tests the
    // same pointer, so an empty cookie is never waited on.
    if (XFixes)
        XFixesCookie = xcb_xfixes_query_version(Conn, 5, 0);
    xcb_composite_query_version_cookie_t CompositeCookie{};
    if (Composite)
        CompositeCookie = xcb_composite_query_version(Conn, 0, 4);
    xcb_damage_query_version_cookie_t DamageCookie{};
    if (Damage)
        DamageCookie = xcb_damage_query_version(Conn, 1, 1);
    xcb_render_query_version_cookie_t RenderCookie{};
    if (Render)
        RenderCookie = xcb_render_query_version(Conn, 0, 11);
    xcb_randr_query_version_cookie_t RandrCookie{};
    if (Randr)
        RandrCookie = xcb_randr_query_version(Conn, 1, 6);
    xcb_xinerama_is_active_cookie_t XineramaCookie{};
    if (Xinerama)
        XineramaCookie = xcb_xinerama_is_active(Conn);
    xcb_res_query_version_cookie_t ResCookie{};
    if (Res)
        ResCookie = xcb_res_query_version(Conn, 1, 2);
    xcb_input_xi_query_version_cookie_t XInputCookie{};
    if (XInput)
        XInputCookie = xcb_input_xi_query_version(Conn, 2, 2);

    if (XFixes) {
        auto R = Own(xcb_xfixes_query_version_reply(Conn, XFixesCookie, nullptr));
        // Regions came with version 2 of XFixes.
        C.HaveXFixes = R && R->major_version >= 2;
        Note("XFixes", R, R ? R->major_version : 0, R ? R->minor_version : 0);
        // The server assigns event codes when it starts, so HandleEvent adds an event's offset to
        // this base. The base means something only together with HaveXFixes.
        C.XFixesEventBase = XFixes->first_event;
    }
    if (Composite) {
        auto R = Own(xcb_composite_query_version_reply(Conn, CompositeCookie, nullptr));
        // 0.2 is the first version that can name a window's pixmap.
        C.HaveComposite = R && AtLeast(R->major_version, R->minor_version, 0, 2);
        Note("Composite", R, R ? R->major_version : 0, R ? R->minor_version : 0);
    }
    if (Damage) {
        auto R = Own(xcb_damage_query_version_reply(Conn, DamageCookie, nullptr));
        C.HaveDamage = R && AtLeast(R->major_version, R->minor_version, 1, 0);
        Note("Damage", R, R ? R->major_version : 0, R ? R->minor_version : 0);
        C.DamageEventBase = Damage->first_event;
    }
    if (Render) {
        auto R = Own(xcb_render_query_version_reply(Conn, RenderCookie, nullptr));
        C.HaveRender = R && AtLeast(R->major_version, R->minor_version, 0, 6);
        Note("Render", R, R ? R->major_version : 0, R ? R->minor_version : 0);
    }
    if (Randr) {
        auto R = Own(xcb_randr_query_version_reply(Conn, RandrCookie, nullptr));
        C.HaveRandr = R && AtLeast(R->major_version, R->minor_version, 1, 2);
        // Outputs and CRTCs came with 1.2, monitors with 1.5: a server at 1.4 sets HaveRandr but
        // not HaveRandrMonitors.
        C.HaveRandrMonitors = R && AtLeast(R->major_version, R->minor_version, 1, 5);
        Note("RandR", R, R ? R->major_version : 0, R ? R->minor_version : 0);
        C.RandrEventBase = Randr->first_event;
    }
    if (Xinerama) {
        auto R = Own(xcb_xinerama_is_active_reply(Conn, XineramaCookie, nullptr));
        // The extension can be present and yet switched off, so its state decides and not its
        // presence.
        C.HaveXinerama = R && R->state;
        Found << (C.HaveXinerama ? QStringLiteral("Xinerama") : QStringLiteral("Xinerama (off)"));
    }
    if (Res) {
        auto R = Own(xcb_res_query_version_reply(Conn, ResCookie, nullptr));
        C.HaveRes = R && AtLeast(R->server_major, R->server_minor, 1, 2);
        Note("X-Resource", R, R ? R->server_major : 0, R ? R->server_minor : 0);
    }
    if (XInput) {
        auto R = Own(xcb_input_xi_query_version_reply(Conn, XInputCookie, nullptr));
        C.HaveXInput = R && AtLeast(R->major_version, R->minor_version, 2, 2);
        // XInput 2 events arrive as generic events, told apart by the extension's major opcode, so
        // that is kept here instead of an event base.
        C.XInputOpcode = XInput->major_opcode;
        Note("XInput", R, R ? R->major_version : 0, R ? R->minor_version : 0);
    }
    const xcb_setup_t* Setup = xcb_get_setup(Conn);
    // The two-string arg fills %1 with the display and %2 with the vendor, though the text shows
    // them the other way round; the next two fill %3 and %4. The vendor's name has no terminating
    // zero, hence its length.
    C.ServerFacts =
        QStringLiteral("%2, release %3, on display %1; extensions: %4")
            .arg(QString::fromStdString(C.Display),
                 QString::fromLatin1(xcb_setup_vendor(Setup), xcb_setup_vendor_length(Setup)))
            .arg(Setup->release_number)
            .arg(Found.join(u", "))
            .toStdString();
    qCInfo(X11Log).noquote() << "the X server is" << QString::fromStdString(C.ServerFacts);
}

// Sends every request before it waits for a reply, so the whole table takes about one round trip.
// ScreenNumber must be set before this runs.
void InternAtoms(TConnection& C) {
    xcb_intern_atom_cookie_t Cookies[A_COUNT];
    for (int I = 0; I < A_COUNT; ++I) {
        std::string Name = AtomNames[I];
        // On screen 0 the name becomes _NET_SYSTEM_TRAY_S0: each screen has a tray selection of
        // its own.
        if (I == A_NET_SYSTEM_TRAY)
            Name += std::to_string(C.ScreenNumber);
        // The 0 asks the server to create an atom that does not exist yet, so that a name no other
        // client has used so far still gets its final value.
        Cookies[I] = xcb_intern_atom(C.Conn, 0, Name.size(), Name.data());
    }
    for (int I = 0; I < A_COUNT; ++I) {
        auto R = Own(xcb_intern_atom_reply(C.Conn, Cookies[I], nullptr));
        C.Atoms[I] = R ? R->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
}

// One descriptor for the pump to wait on, readable when the socket is or the
// alarm has gone off.
void OpenEvents(TConnection& C) {
    // Non-blocking, so that the read in ClearAlarm returns at once should the timer not have
    // expired after all.
    const int Alarm = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int Events = Alarm < 0 ? -1 : epoll_create1(EPOLL_CLOEXEC);
    bool Ok = Events >= 0;
    // After the first failure the remaining descriptors are skipped and Ok stays false.
    for (const int Descriptor : {xcb_get_file_descriptor(C.Conn), Alarm})
        if (Ok) {
            epoll_event Event{};
            Event.events = EPOLLIN;
            Event.data.fd = Descriptor;
            Ok = epoll_ctl(Events, EPOLL_CTL_ADD, Descriptor, &Event) == 0;
        }
    // Both descriptors are handed over together or not at all; from here TConnection closes them.
    // On failure they are closed below, and EventDescriptor can still offer the bare socket,
    // without an alarm.
    if (Ok) {
        C.Events = Events;
        C.Alarm = Alarm;
        return;
    }
    for (const int Descriptor : {Events, Alarm})
        if (Descriptor >= 0)
            close(Descriptor);
}

// A spent alarm stops making the descriptor readable.
void ClearAlarm(TConnection& C) {
    // The epoch stands for no alarm set.
    if (C.AlarmAt == std::chrono::steady_clock::time_point{} ||
        std::chrono::steady_clock::now() < C.AlarmAt)
        return;
    std::uint64_t Expirations = 0;
    // The time is forgotten only once the expiry has been read. Otherwise the descriptor would
    // stay readable with nothing left to say that it needs clearing.
    if (read(C.Alarm, &Expirations, sizeof Expirations) > 0)
        C.AlarmAt = {};
}

std::unique_ptr<TConnection> Open() {
    const char* Display = std::getenv("DISPLAY");
    if (!Display || !*Display)
        return nullptr;
    int ScreenNumber = 0;
    xcb_connection_t* Conn = xcb_connect(Display, &ScreenNumber);
    // xcb_connect returns an object even when it fails, and that object has to be disconnected
    // too.
    if (xcb_connection_has_error(Conn)) {
        xcb_disconnect(Conn);
        return nullptr;
    }
    // From here on the TConnection owns Conn, so a later return needs no disconnect of its own.
    auto C = std::make_unique<TConnection>();
    C->Conn = Conn;
    C->Display = Display;
    C->Thumbnails = std::make_unique<TThumbnails>();
    auto Screens = xcb_setup_roots_iterator(xcb_get_setup(Conn));
    // The display's name can choose a screen: ":0.1" gives 1 and takes one step. Should the number
    // lie beyond the server's screens, rem reaches 0 and the opening fails below.
    for (int I = 0; I < ScreenNumber && Screens.rem; ++I)
        xcb_screen_next(&Screens);
    if (!Screens.rem)
        return nullptr;
    C->Root = Screens.data->root;
    C->ScreenNumber = ScreenNumber;
    C->RootVisual = Screens.data->root_visual;
    OpenEvents(*C);
    // Sets the Have flags that the selections below depend on; the tray selection also needs the
    // atoms interned after it.
    Handshake(*C);
    InternAtoms(*C);

    // Substructure events tell of the root's child windows coming, going, moving and restacking;
    // property changes tell of what the window manager publishes on the root.
    const std::uint32_t RootMask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(Conn, C->Root, XCB_CW_EVENT_MASK, &RootMask);
    if (C->HaveRandr)
        xcb_randr_select_input(Conn, C->Root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Selected before the owner is asked for, so that no change slips by.
    if (C->HaveXFixes)
        xcb_xfixes_select_selection_input(
            Conn, C->Root, C->Atoms[A_NET_SYSTEM_TRAY],
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Only asked here: SystemTrayAvailable reads the answer when it is first needed, so opening
    // does not wait for it.
    C->TrayOwnerCookie = xcb_get_selection_owner(Conn, C->Atoms[A_NET_SYSTEM_TRAY]);
    // The server keeps a record of a client's XInput selections on a window
    // from the first one on, for as long as the window lives. The root's is
    // made now, with nothing selected, so that what the program holds in the
    // server stays the same from start to end, wherever the pointer goes.
    if (C->HaveXInput)
        SelectXInput(Conn, C->Root, 0);
    xcb_flush(Conn);
    return C;
}

// Returns whether the event changed something that the caller of the pump should hear of. The
// order matters: the tray and RandR events end here, a key event ends at its handler, and what is
// left goes to both the windows and the thumbnails.
bool HandleEvent(const xcb_generic_event_t* Event) {
    // The top bit marks an event that another client sent with SendEvent. Without the mask, 0x9c
    // would not be recognised as 0x1c, a property change.
    const std::uint8_t Type = Event->response_type & 0x7f;
    if (Type == 0)
        return false; // an error of a request whose result did not matter
    TConnection* C = Connection();
    if (C->HaveXFixes && Type == C->XFixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* E = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(Event);
        if (E->selection != Atom(A_NET_SYSTEM_TRAY))
            return false;
        // The pending reply is older than this event. Read later, it would overwrite the owner set
        // on the next line.
        SystemTrayAvailable(); // the first answer, should it still be pending
        // The other two subtypes mean that the owner's window or client is gone, so nobody owns
        // the tray.
        C->TrayOwner = E->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? E->owner : 0;
        return true;
    }
    if (C->HaveRandr && (Type == C->RandrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                         Type == C->RandrEventBase + XCB_RANDR_NOTIFY))
        return true;
    // Its result plays no part, and the event goes on to the handlers below.
    MonitorsHandleEvent(Event);
    if (KeysHandleEvent(Event))
        return true;
    bool Changed = WindowsHandleEvent(Event);
    if (ThumbnailsHandleEvent(Event))
        Changed = true;
    return Changed;
}

// Poll decides where the first round takes events from: the socket as well as the queue for
// DispatchEvents, the queue alone for FlushEvents. Both functions have the same type, which lets
// Next change from one to the other.
template <typename TPoll> bool Drain(TPoll Poll) {
    TConnection* C = Connection();
    if (!C)
        return false;
    bool Changed = false;
    ClearAlarm(*C);
    // Waiting for a reply, and flushing requests, read whatever events have
    // come meanwhile into the queue, where the socket no longer wakes the loop
    // for them: the queue is drained until a flush leaves it empty.
    TPoll Next = Poll;
    for (;;) {
        while (xcb_generic_event_t* Event = Next(C->Conn)) {
            if (HandleEvent(Event))
                Changed = true;
            std::free(Event);
        }
        // Painting waits until the events at hand are handled. It comes before the flush, so that
        // the requests it makes are sent in the same round.
        ThumbnailsPaintPending();
        xcb_flush(C->Conn);
        // This event came in while painting or flushing. It is handled here, since polling has
        // already taken it off the queue, and another round follows for the rest and for any
        // painting it calls for.
        xcb_generic_event_t* Event = xcb_poll_for_queued_event(C->Conn);
        if (!Event)
            break;
        if (HandleEvent(Event))
            Changed = true;
        std::free(Event);
        // Later rounds take only what has already been read, so they do not go to the socket for
        // more.
        Next = xcb_poll_for_queued_event;
    }
    return Changed;
}

} // namespace

TConnection::~TConnection() {
    for (const int Descriptor : {Events, Alarm})
        if (Descriptor >= 0)
            close(Descriptor);
    if (Conn)
        xcb_disconnect(Conn);
}

// Opened at the first call and kept until the program exits. A failure is kept as well: null then
// stays null, with no second attempt. Nothing that Open runs may call this, since the static is
// still being initialised; that is why its helpers take the TConnection as an argument.
TConnection* Connection() {
    static const std::unique_ptr<TConnection> C = Open();
    return C.get();
}

// The request expects the mask's bits directly behind its head, so the struct lays them out that
// way; the 1 in the head is the mask's length in 32-bit words. Events of 0 selects nothing and
// clears an earlier selection.
void SelectXInput(xcb_connection_t* Conn, xcb_window_t Window, std::uint32_t Events) {
    const struct {
        xcb_input_event_mask_t Head;
        std::uint32_t Bits;
    } Mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, Events};
    xcb_input_xi_select_events(Conn, Window, 1, &Mask.Head);
}

// Needs an open connection. The request is unchecked: if the window is already gone, the error
// comes through the event queue, where HandleEvent drops it. The sequence number returned
// identifies the request.
std::uint32_t Watch(xcb_window_t Window) {
    return xcb_change_window_attributes(Connection()->Conn, Window, XCB_CW_EVENT_MASK, &WatchMask)
        .sequence;
}

} // namespace Platform::X11

namespace Platform::X11 {

bool LiveMirroringAvailable() {
    const TConnection* C = Connection();
    return C && C->HaveComposite && C->HaveDamage && C->HaveRender;
}

// The first call may wait for the reply to the question Open sent. Later calls return the stored
// owner, which HandleEvent keeps up to date where XFixes is there.
bool SystemTrayAvailable() {
    TConnection* C = Connection();
    if (!C)
        return false;
    // A cookie's reply can be fetched only once, so the flag is set whether or not a reply comes.
    if (!C->TrayOwnerAsked) {
        C->TrayOwnerAsked = true;
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> Reply(
            xcb_get_selection_owner_reply(C->Conn, C->TrayOwnerCookie, nullptr), &std::free);
        C->TrayOwner = Reply ? Reply->owner : 0;
    }
    return C->TrayOwner != 0;
}

int EventDescriptor() {
    const TConnection* C = Connection();
    if (!C)
        return -1;
    return C->Events >= 0 ? C->Events : xcb_get_file_descriptor(C->Conn);
}

// Returns whether the event descriptor will become readable at When or earlier; false means that
// the caller gets no wake from here.
bool WakeAt(std::chrono::steady_clock::time_point When) {
    TConnection* C = Connection();
    if (!C || C->Alarm < 0)
        return false;
    // There is one alarm, and the earliest time wins: with 100 ms set, a request for 150 ms
    // changes nothing and one for 50 ms replaces it. A caller woken before its own time therefore
    // has to ask again.
    if (C->AlarmAt != std::chrono::steady_clock::time_point{} && C->AlarmAt <= When)
        return true;
    // steady_clock is CLOCK_MONOTONIC, the alarm's clock.
    const auto Since = When.time_since_epoch();
    // The kernel wants whole seconds and the nanoseconds left over: 12.345 s becomes 12 and
    // 345000000.
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Since);
    itimerspec Time{};
    Time.it_value.tv_sec = Seconds.count();
    Time.it_value.tv_nsec = std::chrono::nanoseconds(Since - Seconds).count();
    if (Time.it_value.tv_sec == 0 && Time.it_value.tv_nsec == 0)
        Time.it_value.tv_nsec = 1; // zero would disarm it
    // The time is absolute, so one that has already passed goes off at once.
    if (timerfd_settime(C->Alarm, TFD_TIMER_ABSTIME, &Time, nullptr) != 0)
        return false;
    // Noted only after the timer has taken it; otherwise the check above would count on an alarm
    // that was never set.
    C->AlarmAt = When;
    return true;
}

void CancelWake() {
    TConnection* C = Connection();
    if (!C || C->AlarmAt == std::chrono::steady_clock::time_point{})
        return;
    // A time of zero disarms the timer. Setting it also drops an expiry not yet read, so the
    // descriptor does not stay readable for it.
    const itimerspec Off{};
    timerfd_settime(C->Alarm, 0, &Off, nullptr);
    C->AlarmAt = {};
}

bool DispatchEvents() {
    return Drain(xcb_poll_for_event);
}

bool FlushEvents() {
    TConnection* C = Connection();
    if (!C)
        return false;
    // Sends what is waiting even when the queue is empty. The flush may itself read events, which
    // the drain then finds in the queue.
    xcb_flush(C->Conn);
    return Drain(xcb_poll_for_queued_event);
}

} // namespace Platform::X11

namespace Platform::X11Diagnostics {

using namespace X11;

// A request that does nothing still gets a number, so every request made earlier on this
// connection comes before it. 0 stands for no connection.
std::uint32_t SequenceNow() {
    const TConnection* C = Connection();
    return C ? xcb_no_operation(C->Conn).sequence : 0;
}

// The server handles a client's requests in order, so once this reply is here, all the earlier
// ones have been carried out. The focus itself is not used.
void Sync() {
    const TConnection* C = Connection();
    if (C)
        std::free(xcb_get_input_focus_reply(C->Conn, xcb_get_input_focus(C->Conn), nullptr));
}

// The ids of all the resources this client creates are built on this base, which tells them from
// those of other clients.
std::uint32_t ClientXidBase() {
    const TConnection* C = Connection();
    return C ? xcb_get_setup(C->Conn)->resource_id_base : 0;
}

} // namespace Platform::X11Diagnostics
