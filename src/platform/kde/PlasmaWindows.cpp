/*
 * Mirrors KWin's window list in memory and asks KWin to activate a window from it. The constructor
 * hooks a listener to the management global; each announced UUID gets an entry with its own proxy,
 * and that proxy's events go through one update path that changes the entry and then runs the
 * change callback. The stacking order is kept apart as bare UUIDs, since it may name windows that
 * have no entry, and is joined with the entries only when a caller asks. Pointers handed out lead
 * into the entries and last until that window closes or is announced again.
 */
#include "PlasmaWindows.h"

#include "../TextCodec.h"
#include "plasma-window-management-client-protocol.h"

#include <algorithm>
#include <string_view>
#include <unistd.h>

namespace Platform::Kde {

namespace {

// Fills the slots of events that are of no use here. libwayland aborts the program when an event
// arrives whose slot is null, so an event that KWin can send at the bound version needs a handler,
// even an empty one.
template <typename... TArgs> void Ignore(void*, TArgs...) {}

TPlasmaWindows* Self(void* Data) {
    return static_cast<TPlasmaWindows*>(Data);
}

} // namespace

bool TPlasmaWindow::Minimized() const {
    return State & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;
}

bool TPlasmaWindow::SkipsTaskbar() const {
    return State & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPTASKBAR;
}

bool TPlasmaWindow::OnAllDesktops() const {
    return State & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ON_ALL_DESKTOPS;
}

TPlasmaWindows::TPlasmaWindows(org_kde_plasma_window_management* Management,
                               std::function<void()> Changed)
    : FManagement(Management), FChanged(std::move(Changed)) {
    static const org_kde_plasma_window_management_listener Listener = [] {
        org_kde_plasma_window_management_listener L{};
        L.show_desktop_changed = Ignore<org_kde_plasma_window_management*, std::uint32_t>;
        L.window = Ignore<org_kde_plasma_window_management*, std::uint32_t>;
        L.stacking_order_changed = Ignore<org_kde_plasma_window_management*, wl_array*>;
        L.stacking_order_uuid_changed = [](void* Data, org_kde_plasma_window_management*,
                                           const char* Uuids) {
            Self(Data)->StackingChanged(Uuids);
        };
        L.window_with_uuid = [](void* Data, org_kde_plasma_window_management*, std::uint32_t,
                                const char* Uuid) { Self(Data)->Added(Uuid); };
        return L;
    }();
    // The listener gets this object's address as its data, so the object must stay in place while
    // the global lives; the deleted copy operations see to that. The table is static because
    // libwayland keeps only a pointer to it.
    org_kde_plasma_window_management_add_listener(FManagement, &Listener, this);
}

TPlasmaWindows::~TPlasmaWindows() {
    // The entries hold plain proxy pointers, which their own destruction would not release, so
    // they are destroyed by hand before the global they came from.
    for (auto& [Uuid, E] : FEntries)
        org_kde_plasma_window_destroy(E->Proxy);
    org_kde_plasma_window_management_destroy(FManagement);
}

// A UUID in the order without an entry is skipped, and an entry missing from the order is
// appended. With the order b, x, a and the entries a, b, c the result is b, a, c. Appended windows
// come sorted by UUID, as the map holds them.
std::vector<const TPlasmaWindow*> TPlasmaWindows::Stacked() const {
    std::vector<const TPlasmaWindow*> Result;
    for (const auto& Uuid : FStacking)
        if (const TPlasmaWindow* W = Find(Uuid))
            Result.push_back(W);
    for (const auto& [Uuid, E] : FEntries)
        if (std::find(FStacking.begin(), FStacking.end(), Uuid) == FStacking.end())
            Result.push_back(&E->Window);
    return Result;
}

const TPlasmaWindow* TPlasmaWindows::Find(const std::string& Uuid) const {
    const auto It = FEntries.find(Uuid);
    return It == FEntries.end() ? nullptr : &It->second->Window;
}

void TPlasmaWindows::Activate(const std::string& Uuid) {
    const auto It = FEntries.find(Uuid);
    if (It == FEntries.end())
        return;
    // The first argument is a mask of the flags to change, the second their new values: MINIMIZED
    // is in the mask only and so is cleared, while ACTIVE is set. The entry's own State changes
    // only when KWin reports it back.
    org_kde_plasma_window_set_state(It->second->Proxy,
                                    ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED |
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                    ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
}

// Events name a window by its proxy while the map is keyed by UUID, hence the search through the
// entries. Callers treat null as a window that is not listed.
TPlasmaWindows::TEntry* TPlasmaWindows::ByProxy(const org_kde_plasma_window* Proxy) {
    for (auto& [Uuid, E] : FEntries)
        if (E->Proxy == Proxy)
            return E.get();
    return nullptr;
}

template <typename TChange>
void TPlasmaWindows::Update(org_kde_plasma_window* Proxy, TChange Change) {
    // The callback runs last, so that it sees both the changed entry and the new last active
    // window. An event for a proxy without an entry changes nothing and runs no callback.
    if (TEntry* E = ByProxy(Proxy)) {
        Change(E->Window);
        // The program's own windows take the focus as the user works with
        // them: the window before them stays the one a command means.
        if ((E->Window.State & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) &&
            E->Window.Pid != static_cast<std::uint32_t>(::getpid()))
            FLastActive = E->Window.Uuid;
        FChanged();
    }
}

const TPlasmaWindow* TPlasmaWindows::LastActive() const {
    return FLastActive.empty() ? nullptr : Find(FLastActive);
}

// Replaces the whole order with a list separated by semicolons. Empty parts are dropped: "a;;b"
// gives a, then an empty part at position 0 that is skipped, then b, where no separator is left
// and the loop ends.
void TPlasmaWindows::StackingChanged(const char* Uuids) {
    FStacking.clear();
    std::string_view Rest(Uuids);
    while (!Rest.empty()) {
        const auto End = Rest.find(';');
        if (End != 0)
            FStacking.emplace_back(Rest.substr(0, End));
        if (End == std::string_view::npos)
            break;
        Rest.remove_prefix(End + 1);
    }
    FChanged();
}

void TPlasmaWindows::Added(const char* Uuid) {
    auto E = std::make_unique<TEntry>();
    E->Window.Uuid = Uuid;
    E->Proxy = org_kde_plasma_window_management_get_window_by_uuid(FManagement, Uuid);
    org_kde_plasma_window_add_listener(E->Proxy, &WindowListener, this);
    // A UUID announced again replaces its entry. The old proxy has to go by hand first, since
    // overwriting the pointer in the map frees the entry but not its proxy.
    if (auto Old = FEntries.find(Uuid); Old != FEntries.end())
        org_kde_plasma_window_destroy(Old->second->Proxy);
    FEntries[Uuid] = std::move(E);
    FChanged();
}

// The UUID may remain in FStacking and FLastActive. Stacked and LastActive look it up among the
// entries again and find nothing, so only the entry has to go.
void TPlasmaWindows::Closed(org_kde_plasma_window* Proxy) {
    if (TEntry* E = ByProxy(Proxy)) {
        org_kde_plasma_window_destroy(Proxy);
        FEntries.erase(E->Window.Uuid);
        FChanged();
    }
}

// One table serves every window: the data pointer leads to the list, and the proxy passed with the
// event tells which entry it is about.
const org_kde_plasma_window_listener TPlasmaWindows::WindowListener = [] {
    org_kde_plasma_window_listener L{};
    L.title_changed = [](void* Data, org_kde_plasma_window* P, const char* Title) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.Title = Utf8ToUtf16(Title); });
    };
    L.app_id_changed = [](void* Data, org_kde_plasma_window* P, const char* AppId) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.AppId = Utf8ToUtf16(AppId); });
    };
    L.state_changed = [](void* Data, org_kde_plasma_window* P, std::uint32_t Flags) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.State = Flags; });
    };
    L.virtual_desktop_changed = Ignore<org_kde_plasma_window*, std::int32_t>;
    L.themed_icon_name_changed = Ignore<org_kde_plasma_window*, const char*>;
    L.unmapped = [](void* Data, org_kde_plasma_window* P) { Self(Data)->Closed(P); };
    L.initial_state = [](void* Data, org_kde_plasma_window* P) {
        Self(Data)->Update(P, [](TPlasmaWindow& W) {
            W.Ready = true;
            // The steady clock keeps the time since then right even when the system time is set.
            W.ReadySince = std::chrono::steady_clock::now();
        });
    };
    L.parent_window = [](void* Data, org_kde_plasma_window* P, org_kde_plasma_window* Parent) {
        // The parent's UUID is kept rather than a pointer, so nothing dangles when the parent
        // closes first. No parent, or one that is not listed, leaves the UUID empty.
        const TEntry* Owner = Parent ? Self(Data)->ByProxy(Parent) : nullptr;
        const std::string Uuid = Owner ? Owner->Window.Uuid : std::string();
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.ParentUuid = Uuid; });
    };
    L.geometry = [](void* Data, org_kde_plasma_window* P, std::int32_t X, std::int32_t Y,
                    std::uint32_t Width, std::uint32_t Height) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) {
            W.Geometry = {X, Y, static_cast<std::int32_t>(Width),
                          static_cast<std::int32_t>(Height)};
        });
    };
    L.icon_changed = Ignore<org_kde_plasma_window*>;
    L.pid_changed = [](void* Data, org_kde_plasma_window* P, std::uint32_t Pid) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.Pid = Pid; });
    };
    L.virtual_desktop_entered = [](void* Data, org_kde_plasma_window* P, const char* Id) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.Desktops.insert(Id); });
    };
    // Leaving the last desktop leaves the set empty, which counts as being on every desktop.
    L.virtual_desktop_left = [](void* Data, org_kde_plasma_window* P, const char* Id) {
        Self(Data)->Update(P, [&](TPlasmaWindow& W) { W.Desktops.erase(Id); });
    };
    L.application_menu = Ignore<org_kde_plasma_window*, const char*, const char*>;
    L.activity_entered = Ignore<org_kde_plasma_window*, const char*>;
    L.activity_left = Ignore<org_kde_plasma_window*, const char*>;
    L.resource_name_changed = Ignore<org_kde_plasma_window*, const char*>;
    return L;
}();

} // namespace Platform::Kde
