// Top-level windows and their facts. The facts of every listed window are
// cached and kept current from events, so an idle refresh costs no request;
// whatever is missing is fetched in one pipelined batch.
#include "../Logging.h"
#include "../Platform.h"
#include "../TextCodec.h"
#include "X11Connection.h"
#include "X11Diagnostics.h"
#include "X11Text.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <xcb/res.h>

namespace Platform::X11 {

namespace {

// What is known of one window. The defaults describe a window that is gone: TakeFacts returns them
// when the server no longer knows the id, and a destroy event puts them back.
struct TFacts {
    bool Alive = false;
    bool Visible = false;
    xcb_window_t Owner = 0;
    std::u16string ClassName;
    std::u16string Title;
    std::uint32_t ProcessId = 0;
};

// The cached state of one window id. A default entry is stale and unwatched, so the first
// RefreshFacts that meets it both watches the window and reads its facts.
struct TEntry {
    TFacts Facts;
    bool Stale = true;
    // Set once Watch was called for this id, so later refreshes skip the call unless the window
    // has died since.
    bool Watched = false;
    // What Watch returned. A destroy event that Older places before it belongs to an earlier
    // window with the same id and must not kill this entry.
    std::uint32_t WatchedSince = 0;
    // How often a window with this id was destroyed while known: the high
    // half of the handle, so that a window that gets the id of a closed one
    // has a handle of its own.
    std::uint32_t Generation = 0;
};

struct TWindows {
    std::unordered_map<xcb_window_t, TEntry> Cache;
    std::vector<NativeUInt> List; // topmost first
    bool ListStale = true;
    bool ManagerList = false; // List comes from the window manager
    xcb_window_t ManagerCheck = 0;
    std::string ManagerName; // as the manager names itself
    // The last window with the focus that was not the program's own.
    NativeUInt LastActive = 0;
};

TWindows& Windows() {
    static TWindows W;
    return W;
}

constexpr std::uint32_t WmStateIconic = 3;

// xcb hands out replies from malloc, so they have to go back through free and not delete.
struct TFree {
    void operator()(void* P) const { std::free(P); }
};
using TPropertyReply = std::unique_ptr<xcb_get_property_reply_t, TFree>;

// Only sends the request. Longs limits the answer in units of four bytes, so 1024 allows 4096
// bytes and anything longer arrives cut off.
xcb_get_property_cookie_t AskProperty(xcb_window_t Window, TAtom A, std::uint32_t Longs) {
    return xcb_get_property(Connection()->Conn, 0, Window, Atom(A), XCB_ATOM_ANY, 0, Longs);
}

// Waits for the reply. With no error pointer xcb discards an error and returns null, and a
// property that does not exist has type NONE, so null covers both a vanished window and a missing
// property.
TPropertyReply TakeProperty(xcb_get_property_cookie_t Cookie) {
    TPropertyReply R(xcb_get_property_reply(Connection()->Conn, Cookie, nullptr));
    if (R && R->type == XCB_ATOM_NONE)
        R.reset();
    return R;
}

// The view points into the reply and has no terminating NUL of its own, so the reply must outlive
// it. A missing property and one of another format both give an empty view.
std::string_view Bytes(const TPropertyReply& R) {
    if (!R || R->format != 8)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(R.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(R.get()))};
}

// Copies the 32-bit items out of the reply. The length is counted in bytes, so 12 bytes give 3
// values. The result is empty when the property is missing or has another format, so callers must
// check before they take the first item.
std::vector<std::uint32_t> Longs(const TPropertyReply& R) {
    if (!R || R->format != 32)
        return {};
    const auto* Data = static_cast<const std::uint32_t*>(xcb_get_property_value(R.get()));
    return {Data, Data + xcb_get_property_value_length(R.get()) / 4};
}

// The type atom of the property picks the decoder. Types other than STRING and COMPOUND_TEXT are
// read as UTF-8, and a missing property gives an empty string.
std::u16string DecodeText(const TPropertyReply& R) {
    const auto Text = Bytes(R);
    if (R && R->type == XCB_ATOM_STRING)
        return Latin1ToUtf16(Text);
    if (R && R->type == Atom(A_COMPOUND_TEXT))
        return CompoundTextToUtf16(Text);
    return Utf8ToUtf16(Text);
}

std::string HostName() {
    // Zeroed, and gethostname is told of one byte less, so the name ends in a NUL even if it was
    // cut off.
    char Name[256] = {};
    if (::gethostname(Name, sizeof Name - 1) != 0)
        return {};
    return Name;
}

// Requests of one window's facts, sent before any reply is read.
struct TFactRequests {
    xcb_window_t Window;
    xcb_get_window_attributes_cookie_t Attributes;
    xcb_get_property_cookie_t WmState, NetWmState, TransientFor, Class, Type, NetName, Name, NetPid,
        Machine;
    xcb_res_query_client_ids_cookie_t ClientIds;
    // ClientIds is a real cookie only when this is true; waiting on the zeroed one would ask for a
    // reply to a request that was never sent.
    bool AskedClientIds;
};

// Sends up to eleven requests and waits for none, so many windows can be asked in one round trip.
// A property added here also belongs in IsFactAtom, or its changes will not make the cached facts
// stale.
TFactRequests AskFacts(xcb_window_t W) {
    TConnection* C = Connection();
    TFactRequests Q{};
    Q.Window = W;
    Q.Attributes = xcb_get_window_attributes(C->Conn, W);
    Q.WmState = AskProperty(W, A_WM_STATE, 2);
    Q.NetWmState = AskProperty(W, A_NET_WM_STATE, 64);
    Q.TransientFor = AskProperty(W, A_WM_TRANSIENT_FOR, 1);
    Q.Class = AskProperty(W, A_WM_CLASS, 1024);
    Q.Type = AskProperty(W, A_NET_WM_WINDOW_TYPE, 64);
    Q.NetName = AskProperty(W, A_NET_WM_NAME, 16384);
    Q.Name = AskProperty(W, A_WM_NAME, 16384);
    Q.NetPid = AskProperty(W, A_NET_WM_PID, 1);
    Q.Machine = AskProperty(W, A_WM_CLIENT_MACHINE, 64);
    Q.AskedClientIds = C->HaveRes;
    if (Q.AskedClientIds) {
        xcb_res_client_id_spec_t ClientId{W, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Q.ClientIds = xcb_res_query_client_ids(C->Conn, 1, &ClientId);
    }
    return Q;
}

// Gives the first id that carries a value. 0 stands for unknown and makes TakeFacts fall back to
// _NET_WM_PID.
std::uint32_t ClientPid(xcb_res_query_client_ids_reply_t* Reply) {
    if (!Reply)
        return 0;
    for (auto It = xcb_res_query_client_ids_ids_iterator(Reply); It.rem;
         xcb_res_client_id_value_next(&It))
        // Only process ids were asked for, so every id that came back is one.
        if (xcb_res_client_id_value_value_length(It.data) >= 1)
            return *xcb_res_client_id_value_value(It.data);
    return 0;
}

// Reads the replies to one AskFacts. Each reply is taken before the test for a vanished window,
// because xcb keeps replies nobody collects in memory.
TFacts TakeFacts(const TFactRequests& Q) {
    TConnection* C = Connection();
    std::unique_ptr<xcb_get_window_attributes_reply_t, TFree> Attributes(
        xcb_get_window_attributes_reply(C->Conn, Q.Attributes, nullptr));
    const auto WmState = TakeProperty(Q.WmState);
    const auto NetWmState = TakeProperty(Q.NetWmState);
    const auto TransientFor = TakeProperty(Q.TransientFor);
    const auto Class = TakeProperty(Q.Class);
    const auto Type = TakeProperty(Q.Type);
    const auto NetName = TakeProperty(Q.NetName);
    const auto Name = TakeProperty(Q.Name);
    const auto NetPid = TakeProperty(Q.NetPid);
    const auto Machine = TakeProperty(Q.Machine);
    std::unique_ptr<xcb_res_query_client_ids_reply_t, TFree> ClientIds(
        Q.AskedClientIds ? xcb_res_query_client_ids_reply(C->Conn, Q.ClientIds, nullptr) : nullptr);
    TFacts F;
    if (!Attributes)
        return F; // the window is gone
    F.Alive = true;

    const auto State = Longs(WmState);
    const auto NetState = Longs(NetWmState);
    const bool Iconic = !State.empty() && State[0] == WmStateIconic;
    const bool Hidden =
        std::find(NetState.begin(), NetState.end(), Atom(A_NET_WM_STATE_HIDDEN)) != NetState.end();
    // A minimised window is usually unmapped by its manager, yet it still counts as visible here.
    // Either mark, iconic or hidden, is enough.
    F.Visible = Attributes->map_state == XCB_MAP_STATE_VIEWABLE || Iconic || Hidden;

    const auto Transient = Longs(TransientFor);
    F.Owner = Transient.empty() ? 0 : Transient[0];

    const auto Types = Longs(Type);
    auto HasType = [&](TAtom A) {
        return std::find(Types.begin(), Types.end(), Atom(A)) != Types.end();
    };
    // The window type goes before WM_CLASS: a desktop or dock reports a fixed name, whatever class
    // its program has set.
    if (HasType(A_NET_WM_WINDOW_TYPE_DESKTOP))
        F.ClassName = u"Progman";
    else if (HasType(A_NET_WM_WINDOW_TYPE_DOCK))
        F.ClassName = u"Shell_TrayWnd";
    else {
        // "instance\0class\0"
        const auto Text = DecodeText(Class);
        const auto Nul = Text.find(u'\0');
        // For "xterm\0XTerm\0" Nul is 5 and End is 11, so 5 characters from index 6 are taken:
        // "XTerm". If the last NUL is missing the rest of the text is used, and without any NUL
        // the class name stays empty.
        if (Nul != std::u16string::npos) {
            const auto End = Text.find(u'\0', Nul + 1);
            F.ClassName = Text.substr(Nul + 1, End == std::u16string::npos ? End : End - Nul - 1);
        }
    }

    // _NET_WM_NAME wins if it holds any bytes. An empty or missing one falls back to WM_NAME,
    // whose encoding depends on its type.
    F.Title = NetName && !Bytes(NetName).empty() ? Utf8ToUtf16(Bytes(NetName)) : DecodeText(Name);

    F.ProcessId = ClientPid(ClientIds.get());
    if (F.ProcessId == 0) {
        // Set by the client itself, so it only means something on this host.
        const auto Pid = Longs(NetPid);
        const auto MachineName = Bytes(Machine);
        // A client that names no machine is taken as local. With another host's name the process
        // id stays 0, since the number would point at an unrelated process here.
        if (!Pid.empty() && (MachineName.empty() || MachineName == HostName()))
            F.ProcessId = Pid[0];
    }
    return F;
}

// Works in two passes: the first sends the requests for every window, the second reads the replies
// in the same order. Waiting inside the first loop would cost a round trip per window.
void RefreshFacts(const std::vector<xcb_window_t>& Stale) {
    if (Stale.empty())
        return;
    auto& W = Windows();
    std::vector<TFactRequests> Requests;
    Requests.reserve(Stale.size());
    for (const auto Window : Stale) {
        auto& Entry = W.Cache[Window];
        // Watch before reading, so that no change can slip in between. An id
        // last seen on a window that is gone may name a new window now.
        if (!Entry.Watched || !Entry.Facts.Alive) {
            Entry.WatchedSince = Watch(Window);
            Entry.Watched = true;
        }
        Requests.push_back(AskFacts(Window));
    }
    for (const auto& Q : Requests) {
        auto& Entry = W.Cache[Q.Window];
        Entry.Facts = TakeFacts(Q);
        // Cleared for a vanished window too, so asking for its facts again sends no request.
        Entry.Stale = false;
    }
}

// The common way in for the single-window queries. A handle whose generation has passed gets the
// empty facts, not those of the new window with the same id. The reference lasts only until the
// cache entry is erased, so callers copy what they need at once.
const TFacts& Facts(NativeUInt Wnd) {
    static const TFacts None;
    xcb_window_t Window = 0;
    if (!Connection() || !LiveWindow(Wnd, Window))
        return None;
    auto& Cache = Windows().Cache;
    const auto It = Cache.find(Window);
    // A stale or unknown window is fetched alone, at the price of a round trip. After
    // EnumTopLevelWindows the listed windows are already fresh.
    if (It == Cache.end() || It->second.Stale)
        RefreshFacts({Window});
    return Cache[Window].Facts;
}

// The window manager's own list, when one runs and publishes it.
bool ReadManagerList(std::vector<NativeUInt>& List) {
    TConnection* C = Connection();
    auto& W = Windows();
    const auto CheckCookie = AskProperty(C->Root, A_NET_SUPPORTING_WM_CHECK, 1);
    const auto StackingCookie = AskProperty(C->Root, A_NET_CLIENT_LIST_STACKING, 1u << 16);
    const auto Check = Longs(TakeProperty(CheckCookie));
    const auto Stacking = TakeProperty(StackingCookie);
    if (Check.empty() || !Stacking)
        return false;
    // A stale root property may name a window of a manager that has exited.
    // The window confirmed before is watched: its end is known from events.
    if (W.ManagerCheck == Check[0]) {
        const auto Clients = Longs(Stacking);
        List.assign(Clients.rbegin(), Clients.rend());
        return true;
    }
    const auto Confirm = Longs(TakeProperty(AskProperty(Check[0], A_NET_SUPPORTING_WM_CHECK, 1)));
    if (Confirm.empty() || Confirm[0] != Check[0])
        return false;
    if (W.ManagerCheck != Check[0]) {
        W.ManagerCheck = Check[0];
        Watch(W.ManagerCheck);
        const auto Name = TakeProperty(AskProperty(Check[0], A_NET_WM_NAME, 64));
        W.ManagerName = std::string(Bytes(Name));
        qCInfo(X11Log).noquote() << "the window manager is"
                                 << QString::fromStdString(W.ManagerName);
    }
    const auto Clients = Longs(Stacking);
    List.assign(Clients.rbegin(), Clients.rend());
    return true;
}

using TReplyTree = std::unique_ptr<xcb_query_tree_reply_t, TFree>;

std::vector<xcb_window_t> Children(const TReplyTree& Tree) {
    if (!Tree)
        return {};
    const auto* Data = xcb_query_tree_children(Tree.get());
    return {Data, Data + xcb_query_tree_children_length(Tree.get())};
}

// Without a manager's list: the root's mapped children, each replaced by the
// first window of its subtree that carries WM_STATE, level by level.
void ReadTreeList(std::vector<NativeUInt>& List) {
    TConnection* C = Connection();
    const TReplyTree RootTree(
        xcb_query_tree_reply(C->Conn, xcb_query_tree(C->Conn, C->Root), nullptr));
    const auto Top = Children(RootTree);
    std::vector<xcb_get_window_attributes_cookie_t> AttributeCookies;
    for (const auto Child : Top)
        AttributeCookies.push_back(xcb_get_window_attributes(C->Conn, Child));
    std::vector<xcb_window_t> Frames;
    for (std::size_t I = 0; I < Top.size(); ++I) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, TFree> A(
            xcb_get_window_attributes_reply(C->Conn, AttributeCookies[I], nullptr));
        // Windows with override_redirect, such as menus and tooltips, bypass the window manager
        // and are left out. A null reply means the child vanished after the tree was read.
        if (A && A->map_state != XCB_MAP_STATE_UNMAPPED && !A->override_redirect)
            Frames.push_back(Top[I]);
    }

    // 0 means that no window with WM_STATE has been found in this frame yet.
    std::vector<xcb_window_t> Client(Frames.size(), 0);
    // Per frame, the windows of the current level still to search.
    std::vector<std::vector<xcb_window_t>> Level(Frames.size());
    for (std::size_t I = 0; I < Frames.size(); ++I)
        Level[I] = {Frames[I]};
    // Depth 0 tests the frame itself, so windows up to three levels below it are searched.
    constexpr int MaxDepth = 4;
    for (int Depth = 0; Depth < MaxDepth; ++Depth) {
        // Item J of States and Trees belongs to window J of Level, so Level must not change until
        // the replies are read.
        std::vector<std::vector<xcb_get_property_cookie_t>> States(Frames.size());
        std::vector<std::vector<xcb_query_tree_cookie_t>> Trees(Frames.size());
        bool Any = false;
        for (std::size_t I = 0; I < Frames.size(); ++I) {
            if (Client[I])
                continue;
            for (const auto Window : Level[I]) {
                States[I].push_back(AskProperty(Window, A_WM_STATE, 2));
                Trees[I].push_back(xcb_query_tree(C->Conn, Window));
                Any = true;
            }
        }
        if (!Any)
            break;
        // Replies are read for the whole level even after a match, so none stays queued in xcb.
        // The first match in a level wins, and its frame gets an empty next level.
        for (std::size_t I = 0; I < Frames.size(); ++I) {
            std::vector<xcb_window_t> Next;
            for (std::size_t J = 0; J < States[I].size(); ++J) {
                const bool HasState = TakeProperty(States[I][J]) != nullptr;
                const TReplyTree Tree(xcb_query_tree_reply(C->Conn, Trees[I][J], nullptr));
                if (HasState && !Client[I])
                    Client[I] = Level[I][J];
                const auto Sub = Children(Tree);
                Next.insert(Next.end(), Sub.begin(), Sub.end());
            }
            Level[I] = Client[I] ? std::vector<xcb_window_t>{} : std::move(Next);
        }
    }
    List.clear();
    // The server returns children from bottom to top, so walking backwards puts the topmost first.
    // A frame without a WM_STATE window within reach stands for itself.
    for (std::size_t I = Frames.size(); I-- > 0;)
        List.push_back(Client[I] ? Client[I] : Frames[I]);
}

// Tries the manager's list first and records which source was used. The event handler relies on
// that: a manager's list changes through root properties, a list from the tree through root child
// events.
void RefreshList() {
    auto& W = Windows();
    W.ManagerList = ReadManagerList(W.List);
    if (!W.ManagerList)
        ReadTreeList(W.List);
    W.ListStale = false;
}

// Ids that are not cached are ignored, as there is nothing to correct and an entry made here would
// only grow the cache.
void MarkStale(xcb_window_t Window) {
    auto& Cache = Windows().Cache;
    const auto It = Cache.find(Window);
    if (It != Cache.end())
        It->second.Stale = true;
}

bool IsFactAtom(xcb_atom_t A) {
    for (const TAtom Fact :
         {A_WM_STATE, A_WM_CLASS, A_WM_NAME, A_WM_TRANSIENT_FOR, A_WM_CLIENT_MACHINE, A_NET_WM_NAME,
          A_NET_WM_PID, A_NET_WM_STATE, A_NET_WM_WINDOW_TYPE})
        if (Atom(Fact) == A)
            return true;
    return false;
}

// Returns whether a caller could notice the change. With a manager's list a mere restack gives
// false, because the manager reports the new order through its own property.
bool RootChildChanged(bool RestackOnly) {
    auto& W = Windows();
    if (!W.ManagerList)
        W.ListStale = true;
    if (RestackOnly)
        return !W.ManagerList;
    // A frame mapped or unmapped changes whether its client is viewable.
    for (auto& [Window, Entry] : W.Cache)
        Entry.Stale = true;
    return true;
}

} // namespace

// Also forgets the generations and the watches: handles start again at generation 0, and each
// window is watched anew when its facts are next read.
void DropWindowCache() {
    Windows() = TWindows{};
}

NativeUInt WindowHandle(xcb_window_t Window) {
    const auto& Cache = Windows().Cache;
    const auto It = Cache.find(Window);
    const std::uint64_t Generation = It == Cache.end() ? 0 : It->second.Generation;
    // Window 0x1400003 has the handle 0x1400003 at generation 0 and 0x101400003 at generation 1.
    // An id that is not cached counts as generation 0.
    return static_cast<NativeUInt>(Generation << 32 | Window);
}

NativeUInt ActiveWindow() {
    auto& W = Windows();
    const TPropertyReply R = TakeProperty(AskProperty(Connection()->Root, A_NET_ACTIVE_WINDOW, 1));
    if (R && R->format == 32 && xcb_get_property_value_length(R.get()) == 4) {
        const auto Window = *static_cast<const xcb_window_t*>(xcb_get_property_value(R.get()));
        if (const NativeUInt Handle = Window ? WindowHandle(Window) : 0;
            Handle && WindowProcessId(Handle) != static_cast<std::uint32_t>(::getpid()))
            W.LastActive = Handle;
    }
    xcb_window_t Live = 0;
    if (W.LastActive && !LiveWindow(W.LastActive, Live))
        W.LastActive = 0;
    return W.LastActive;
}

// Splits off the window id and rebuilds the handle from the current generation. Once that has
// moved from 0 to 1, the old handle 0x1400003 no longer equals 0x101400003 and is refused. Window
// is written even when the result is false.
bool LiveWindow(NativeUInt Handle, xcb_window_t& Window) {
    Window = static_cast<xcb_window_t>(Handle & 0xffffffffu);
    return Window != 0 && Handle == WindowHandle(Window);
}

bool WindowsHandleEvent(const xcb_generic_event_t* Event) {
    TConnection* C = Connection();
    auto& W = Windows();
    switch (Event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_property_notify_event_t*>(Event);
        if (E->window == C->Root) {
            // The program's own windows take the focus too, as the user
            // works with them: the window before them is remembered now.
            if (E->atom == Atom(A_NET_ACTIVE_WINDOW)) {
                ActiveWindow();
                return false;
            }
            if (E->atom == Atom(A_NET_CLIENT_LIST_STACKING) ||
                E->atom == Atom(A_NET_SUPPORTING_WM_CHECK)) {
                W.ListStale = true;
                return true;
            }
            return false;
        }
        if (!IsFactAtom(E->atom))
            return false;
        MarkStale(E->window);
        return true;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
        // Both events start with the same fields.
        const auto* E = reinterpret_cast<const xcb_map_notify_event_t*>(Event);
        if (E->event == C->Root)
            return RootChildChanged(false);
        MarkStale(E->window);
        return true;
    }
    case XCB_CREATE_NOTIFY:
        return RootChildChanged(true);
    case XCB_REPARENT_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_reparent_notify_event_t*>(Event);
        if (!W.ManagerList)
            W.ListStale = true;
        MarkStale(E->window);
        return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_configure_notify_event_t*>(Event);
        return E->event == C->Root && RootChildChanged(true);
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* E = reinterpret_cast<const xcb_destroy_notify_event_t*>(Event);
        if (E->window == W.ManagerCheck) {
            W.ManagerCheck = 0;
            W.ListStale = true;
        }
        auto It = W.Cache.find(E->window);
        if (It != W.Cache.end() && Older(Event, It->second.WatchedSince))
            It = W.Cache.end();
        if (It != W.Cache.end()) {
            It->second.Facts = TFacts{};
            It->second.Stale = false;
            ++It->second.Generation;
        }
        if (E->event == C->Root || It != W.Cache.end()) {
            if (!W.ManagerList)
                W.ListStale = true;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace Platform::X11

namespace Platform {

void X11Diagnostics::DropWindowCache() {
    X11::DropWindowCache();
}

std::uintptr_t X11Diagnostics::HandleOf(std::uint32_t Window) {
    return X11::WindowHandle(Window);
}

} // namespace Platform

namespace Platform::X11 {

std::string WindowManagerName() {
    return Windows().ManagerCheck ? Windows().ManagerName : std::string();
}

// Brings the list up to date, fetches missing facts in one batch, then prunes the cache and builds
// the handles. With nothing stale it sends no request at all. The result is topmost first.
std::vector<NativeUInt> EnumTopLevelWindows() {
    if (!Connection())
        return {};
    auto& W = Windows();
    if (W.ListStale)
        RefreshList();
    std::vector<xcb_window_t> Stale;
    std::unordered_set<xcb_window_t> Listed;
    for (const auto Wnd : W.List) {
        const auto Window = static_cast<xcb_window_t>(Wnd);
        Listed.insert(Window);
        const auto It = W.Cache.find(Window);
        if (It == W.Cache.end() || It->second.Stale)
            Stale.push_back(Window);
        else if (!It->second.Facts.Alive)
            Stale.push_back(Window); // the id of a window that is gone, listed again
    }
    RefreshFacts(Stale);
    // Vanished windows send no more events; forget them once unlisted. The
    // caller drops what it held of them now, so their handles may come back.
    std::erase_if(W.Cache, [&](const auto& Item) {
        return !Item.second.Facts.Alive && !Listed.contains(Item.first);
    });
    std::vector<NativeUInt> Handles;
    Handles.reserve(W.List.size());
    for (const auto Wnd : W.List)
        Handles.push_back(WindowHandle(static_cast<xcb_window_t>(Wnd)));
    return Handles;
}

bool WindowIsVisible(NativeUInt Wnd) {
    return Facts(Wnd).Visible;
}

NativeUInt WindowParent(NativeUInt) {
    return 0;
}

// The owner comes from WM_TRANSIENT_FOR as a bare id, so it gets its own generation before it is
// handed out. 0 means no owner.
NativeUInt WindowOwner(NativeUInt Wnd) {
    const xcb_window_t Owner = Facts(Wnd).Owner;
    return Owner ? WindowHandle(Owner) : 0;
}

std::u16string WindowClassName(NativeUInt Wnd) {
    return Facts(Wnd).ClassName;
}

std::u16string WindowTitle(NativeUInt Wnd) {
    return Facts(Wnd).Title;
}

std::uint32_t WindowProcessId(NativeUInt Wnd) {
    return Facts(Wnd).ProcessId;
}

// Size is not among the cached facts, so each call waits for the server. Width and Height keep
// their values when the result is false.
bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) {
    TConnection* C = Connection();
    if (!C || Wnd == 0 || Wnd > 0xffffffffu)
        return false;
    std::unique_ptr<xcb_get_geometry_reply_t, TFree> Geometry(xcb_get_geometry_reply(
        C->Conn, xcb_get_geometry(C->Conn, static_cast<xcb_window_t>(Wnd)), nullptr));
    if (!Geometry)
        return false;
    Width = Geometry->width;
    Height = Geometry->height;
    return true;
}

void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName) {
    TConnection* C = Connection();
    if (!C || Wnd == 0 || Wnd > 0xffffffffu)
        return;
    // WM_CLASS is Latin-1 by convention; UTF-8 only when that cannot hold it.
    const bool Latin1 =
        std::all_of(ClassName.begin(), ClassName.end(), [](char16_t Ch) { return Ch <= 0xff; });
    std::string Name;
    // Each character up to 0xff becomes one byte, which is its Latin-1 code: 0xe9 stays the single
    // byte 0xe9, where UTF-8 would need two.
    if (Latin1)
        Name.assign(ClassName.begin(), ClassName.end());
    else
        Name = Utf16ToUtf8(ClassName);
    // Instance and class alike, each ended by a NUL.
    const std::string Value = Name + '\0' + Name + '\0';
    // The type has to match the encoding chosen above, since DecodeText picks its decoder by it
    // when the class is read back.
    xcb_change_property(
        C->Conn, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(Wnd), Atom(A_WM_CLASS),
        Latin1 ? xcb_atom_t{XCB_ATOM_STRING} : Atom(A_UTF8_STRING), 8, Value.size(), Value.data());
    // No reply is awaited, so without the flush the request could sit in the output buffer.
    xcb_flush(C->Conn);
    // The next query reads the new name even if the property event has not been handled yet.
    MarkStale(static_cast<xcb_window_t>(Wnd));
}

} // namespace Platform::X11
