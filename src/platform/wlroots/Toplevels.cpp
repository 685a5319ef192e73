/*
 * Keeps two views of the compositor's windows, one from the standard list and one from wlroots'
 * manager, and joins them into the facts callers read. Events find their record by its handle.
 * Titles, app ids, minimised state and parent wait in pending fields until that handle's done
 * event, which commits them, runs Match() and then calls FChanged. Match() links records of the
 * two views in both directions, and queries such as Minimized() and Parent() follow those links.
 * Closing either side must clear the other's link before the record is freed.
 */
#include "Toplevels.h"

#include "../TextCodec.h"
#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstring>
#include <wayland-client.h>

namespace Platform::Wlroots {

// A window of the standard list, and the state it shows once the compositor
// says its changes are done.
struct TToplevels::TEntry {
    TToplevel Window;
    // Title and app id as they arrive, until done.
    std::u16string Title, AppId;
    // Key of this entry in FEntries, kept here so that Closed() can erase by it.
    std::uint64_t Order = 0;
    // Null while unmatched. It always pairs with the Match of the other side: both are set
    // together in Match(), and each closing handler clears the survivor's.
    TManaged* Match = nullptr;
};

// A window of wlroots' manager.
struct TToplevels::TManaged {
    zwlr_foreign_toplevel_handle_v1* Handle = nullptr;
    std::u16string Title, AppId;
    std::u16string PendingTitle, PendingAppId;
    bool Minimized = false, PendingMinimized = false;
    // A protocol handle and not a TManaged, so Parent() has to look it up in FManaged; null means
    // no parent.
    zwlr_foreign_toplevel_handle_v1* Parent = nullptr;
    zwlr_foreign_toplevel_handle_v1* PendingParent = nullptr;
    // Written as soon as output_enter arrives, without a pending copy, and turned into a name by
    // the next Match().
    wl_output* Output = nullptr;
    bool Ready = false;
    std::uint64_t Order = 0;
    TEntry* Match = nullptr;
};

// Nested in the class so that the callbacks may reach its private methods and records.
struct TToplevels::TListeners {
    static const ext_foreign_toplevel_list_v1_listener List;
    static const ext_foreign_toplevel_handle_v1_listener Handle;
    static const zwlr_foreign_toplevel_manager_v1_listener Manager;
    static const zwlr_foreign_toplevel_handle_v1_listener Managed;
};

namespace {

// Data is the pointer given to each add_listener call, which is this object; it cannot be copied,
// so the address holds for its lifetime.
TToplevels* Self(void* Data) {
    return static_cast<TToplevels*>(Data);
}

} // namespace

const ext_foreign_toplevel_list_v1_listener TToplevels::TListeners::List = {
    .toplevel = [](void* Data, ext_foreign_toplevel_list_v1*,
                   ext_foreign_toplevel_handle_v1* Handle) { Self(Data)->Added(Handle); },
    .finished = [](void*, ext_foreign_toplevel_list_v1*) {},
};

const ext_foreign_toplevel_handle_v1_listener TToplevels::TListeners::Handle = {
    .closed = [](void* Data, ext_foreign_toplevel_handle_v1* H) { Self(Data)->Closed(H); },
    .done = [](void* Data, ext_foreign_toplevel_handle_v1* H) { Self(Data)->Done(H); },
    .title =
        [](void* Data, ext_foreign_toplevel_handle_v1* H, const char* Title) {
            if (TEntry* E = Self(Data)->ByHandle(H))
                E->Title = Utf8ToUtf16(Title ? Title : "");
        },
    .app_id =
        [](void* Data, ext_foreign_toplevel_handle_v1* H, const char* AppId) {
            if (TEntry* E = Self(Data)->ByHandle(H))
                E->AppId = Utf8ToUtf16(AppId ? AppId : "");
        },
    .identifier =
        [](void* Data, ext_foreign_toplevel_handle_v1* H, const char* Identifier) {
            // Goes straight into Window without a pending copy; before the first done, Ready still
            // hides it from All() and Find().
            if (TEntry* E = Self(Data)->ByHandle(H))
                E->Window.Identifier = Identifier ? Identifier : "";
        },
};

const zwlr_foreign_toplevel_manager_v1_listener TToplevels::TListeners::Manager = {
    .toplevel = [](void* Data, zwlr_foreign_toplevel_manager_v1*,
                   zwlr_foreign_toplevel_handle_v1* Handle) { Self(Data)->ManagedAdded(Handle); },
    .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
};

const zwlr_foreign_toplevel_handle_v1_listener TToplevels::TListeners::Managed = {
    .title =
        [](void* Data, zwlr_foreign_toplevel_handle_v1* H, const char* Title) {
            if (TManaged* M = Self(Data)->ByManaged(H))
                M->PendingTitle = Utf8ToUtf16(Title ? Title : "");
        },
    .app_id =
        [](void* Data, zwlr_foreign_toplevel_handle_v1* H, const char* AppId) {
            if (TManaged* M = Self(Data)->ByManaged(H))
                M->PendingAppId = Utf8ToUtf16(AppId ? AppId : "");
        },
    .output_enter =
        [](void* Data, zwlr_foreign_toplevel_handle_v1* H, wl_output* Output) {
            if (TManaged* M = Self(Data)->ByManaged(H))
                M->Output = Output;
        },
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state =
        [](void* Data, zwlr_foreign_toplevel_handle_v1* H, wl_array* States) {
            TManaged* M = Self(Data)->ByManaged(H);
            if (!M)
                return;
            // Each state event carries the full set of states, so a window is no longer minimised
            // when the value is absent. Starting from false is what lets it come back.
            M->PendingMinimized = false;
            // The size is in bytes: 8 bytes hold two states of 4 bytes each, and an empty array
            // leaves the window not minimised.
            const std::size_t Count = States->size / sizeof(std::uint32_t);
            for (std::size_t I = 0; I < Count; ++I) {
                std::uint32_t State;
                std::memcpy(&State, static_cast<const char*>(States->data) + I * sizeof State,
                            sizeof State);
                if (State == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED)
                    M->PendingMinimized = true;
            }
        },
    .done = [](void* Data, zwlr_foreign_toplevel_handle_v1* H) { Self(Data)->ManagedDone(H); },
    .closed = [](void* Data, zwlr_foreign_toplevel_handle_v1* H) { Self(Data)->ManagedClosed(H); },
    .parent =
        [](void* Data, zwlr_foreign_toplevel_handle_v1* H,
           zwlr_foreign_toplevel_handle_v1* Parent) {
            if (TManaged* M = Self(Data)->ByManaged(H))
                M->PendingParent = Parent;
        },
};

// The listeners are static because libwayland keeps the pointer it is given and does not copy the
// table. Without a manager FManaged stays empty, so no window gets a match.
TToplevels::TToplevels(ext_foreign_toplevel_list_v1* List,
                       zwlr_foreign_toplevel_manager_v1* Manager, std::function<void()> Changed)
    : FList(List), FManager(Manager), FChanged(std::move(Changed)) {
    ext_foreign_toplevel_list_v1_add_listener(FList, &TListeners::List, this);
    if (FManager)
        zwlr_foreign_toplevel_manager_v1_add_listener(FManager, &TListeners::Manager, this);
}

void TToplevels::AddOutput(std::uint32_t Global, wl_output* Output) {
    // Makes the entry with an empty name at once, so the destructor releases the output even if no
    // name ever arrives.
    FOutputs[Output];
    FOutputGlobals[Global] = Output;
    static const wl_output_listener Listener = {
        .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t) {},
        .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
        .done = [](void*, wl_output*) {},
        .scale = [](void*, wl_output*, std::int32_t) {},
        .name = [](void* Data, wl_output* Output,
                   const char* Name) { Self(Data)->FOutputs[Output] = Name ? Name : ""; },
        .description = [](void*, wl_output*, const char*) {},
    };
    wl_output_add_listener(Output, &Listener, this);
}

void TToplevels::RemoveOutput(std::uint32_t Global) {
    const auto It = FOutputGlobals.find(Global);
    if (It == FOutputGlobals.end())
        return;
    wl_output* Output = It->second;
    FOutputGlobals.erase(It);
    // Clears the pointer from the windows before the output is released, so that none keeps a dead
    // one; Match() below then gives them an empty output name.
    for (auto& [Order, M] : FManaged)
        if (M->Output == Output)
            M->Output = nullptr;
    FOutputs.erase(Output);
    wl_output_release(Output);
    Match();
    FChanged();
}

TToplevels::~TToplevels() {
    for (auto& [Order, E] : FEntries)
        ext_foreign_toplevel_handle_v1_destroy(E->Window.Handle);
    for (auto& [Order, M] : FManaged)
        zwlr_foreign_toplevel_handle_v1_destroy(M->Handle);
    ext_foreign_toplevel_list_v1_destroy(FList);
    if (FManager)
        zwlr_foreign_toplevel_manager_v1_destroy(FManager);
    for (auto& [Output, Name] : FOutputs)
        wl_output_release(Output);
}

// The map is sorted by the rising order number, which gives oldest first. The pointers stay good
// until the window closes, since each entry is its own allocation.
std::vector<const TToplevel*> TToplevels::All() const {
    std::vector<const TToplevel*> Result;
    for (const auto& [Order, E] : FEntries)
        if (E->Window.Ready)
            Result.push_back(&E->Window);
    return Result;
}

const TToplevel* TToplevels::Find(const std::string& Identifier) const {
    for (const auto& [Order, E] : FEntries)
        if (E->Window.Ready && E->Window.Identifier == Identifier)
            return &E->Window;
    return nullptr;
}

// Compares addresses, not contents: W must be the very object that All(), Find() or Parent() gave
// out, and a copy finds nothing.
const TToplevels::TManaged* TToplevels::ManagedOf(const TToplevel& W) const {
    for (const auto& [Order, E] : FEntries)
        if (&E->Window == &W)
            return E->Match;
    return nullptr;
}

bool TToplevels::Minimized(const TToplevel& W) const {
    const TManaged* M = ManagedOf(W);
    return M && M->Minimized;
}

const TToplevel* TToplevels::Parent(const TToplevel& W) const {
    const TManaged* M = ManagedOf(W);
    if (!M || !M->Parent)
        return nullptr;
    // Goes from the parent's handle to its record, then over the match to the standard list's
    // window. A parent without a match, or whose first state has not arrived, counts as none.
    for (const auto& [Order, P] : FManaged)
        if (P->Handle == M->Parent && P->Match && P->Match->Window.Ready)
            return &P->Match->Window;
    return nullptr;
}

// Only sends requests; Minimized() changes once the compositor answers with a state and a done.
// Without a seat the window is brought back but not activated.
void TToplevels::Activate(const TToplevel& W, wl_seat* Seat) {
    const TManaged* M = ManagedOf(W);
    if (!M)
        return;
    zwlr_foreign_toplevel_handle_v1_unset_minimized(M->Handle);
    if (Seat)
        zwlr_foreign_toplevel_handle_v1_activate(M->Handle, Seat);
}

TToplevels::TEntry* TToplevels::ByHandle(const ext_foreign_toplevel_handle_v1* Handle) {
    for (auto& [Order, E] : FEntries)
        if (E->Window.Handle == Handle)
            return E.get();
    return nullptr;
}

TToplevels::TManaged* TToplevels::ByManaged(const zwlr_foreign_toplevel_handle_v1* Handle) {
    for (auto& [Order, M] : FManaged)
        if (M->Handle == Handle)
            return M.get();
    return nullptr;
}

void TToplevels::Added(ext_foreign_toplevel_handle_v1* Handle) {
    auto E = std::make_unique<TEntry>();
    E->Window.Handle = Handle;
    // Both lists draw from one counter, but only the order within each list matters to Match().
    E->Order = FNextOrder++;
    ext_foreign_toplevel_handle_v1_add_listener(Handle, &TListeners::Handle, this);
    FEntries.emplace(E->Order, std::move(E));
}

void TToplevels::Done(ext_foreign_toplevel_handle_v1* Handle) {
    TEntry* E = ByHandle(Handle);
    if (!E)
        return;
    // Title and app id change together here, so Match() never compares a new title with an old app
    // id.
    E->Window.Title = E->Title;
    E->Window.AppId = E->AppId;
    E->Window.Ready = true;
    Match();
    FChanged();
}

void TToplevels::Closed(ext_foreign_toplevel_handle_v1* Handle) {
    TEntry* E = ByHandle(Handle);
    if (!E)
        return;
    // Frees the manager's window for another match and keeps it from pointing at the entry erased
    // below.
    if (E->Match)
        E->Match->Match = nullptr;
    ext_foreign_toplevel_handle_v1_destroy(Handle);
    // E is dead after this; FChanged runs last so that its callback sees the list without the
    // window.
    FEntries.erase(E->Order);
    FChanged();
}

void TToplevels::ManagedAdded(zwlr_foreign_toplevel_handle_v1* Handle) {
    auto M = std::make_unique<TManaged>();
    M->Handle = Handle;
    M->Order = FNextOrder++;
    zwlr_foreign_toplevel_handle_v1_add_listener(Handle, &TListeners::Managed, this);
    FManaged.emplace(M->Order, std::move(M));
}

void TToplevels::ManagedDone(zwlr_foreign_toplevel_handle_v1* Handle) {
    TManaged* M = ByManaged(Handle);
    if (!M)
        return;
    M->Title = M->PendingTitle;
    M->AppId = M->PendingAppId;
    M->Minimized = M->PendingMinimized;
    M->Parent = M->PendingParent;
    // Must be set before Match(), which passes over windows that are not ready.
    M->Ready = true;
    Match();
    FChanged();
}

void TToplevels::ManagedClosed(zwlr_foreign_toplevel_handle_v1* Handle) {
    TManaged* M = ByManaged(Handle);
    if (!M)
        return;
    if (M->Match)
        M->Match->Match = nullptr;
    // The pending parent is cleared too, or the child's next done would copy the destroyed handle
    // back into Parent.
    for (auto& [Order, Other] : FManaged)
        if (Other->Parent == Handle)
            Other->Parent = Other->PendingParent = nullptr;
    zwlr_foreign_toplevel_handle_v1_destroy(Handle);
    FManaged.erase(M->Order);
    FChanged();
}

// Oldest with oldest, among the windows of either list that have no match;
// a matched window takes its output from the manager.
void TToplevels::Match() {
    // Both maps run oldest first. With entries 0 and 2 and manager's windows 1 and 3, all of the
    // same title and app id, 0 takes 1, and 2 then finds 1 taken and takes 3.
    for (auto& [Order, E] : FEntries) {
        if (E->Match || !E->Window.Ready)
            continue;
        for (auto& [ManagedOrder, M] : FManaged)
            if (!M->Match && M->Ready && M->AppId == E->Window.AppId &&
                M->Title == E->Window.Title) {
                M->Match = E.get();
                E->Match = M.get();
                // One partner per entry: going on would tie further windows to it while E->Match
                // kept only the last.
                break;
            }
    }
    // Covers old matches as well as new ones, as a window may have changed output since. A null
    // output is not in the map and gives an empty name.
    for (auto& [Order, E] : FEntries)
        if (E->Match) {
            const auto Named = FOutputs.find(E->Match->Output);
            E->Window.Output = Named == FOutputs.end() ? std::string() : Named->second;
        }
}

} // namespace Platform::Wlroots
