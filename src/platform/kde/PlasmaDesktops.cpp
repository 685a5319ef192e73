/*
 * Tracks which virtual desktops are active, so that a window's desktop ids can be checked against
 * them. The manager object announces desktops by id; each gets its own proxy, whose activated and
 * deactivated events add its id to FActive or take it out. FChanged runs after the sets are
 * updated. The listeners hold this object's address, so it must stay in place while the proxies
 * live.
 */
#include "PlasmaDesktops.h"

#include "plasma-virtual-desktop-client-protocol.h"

#include <algorithm>
#include <cstdint>

namespace Platform::Kde {

namespace {

// libwayland aborts on an event whose listener slot is null, so events that need no action get
// this empty handler.
template <typename... TArgs> void Ignore(void*, TArgs...) {}

TVirtualDesktops* Self(void* Data) {
    return static_cast<TVirtualDesktops*>(Data);
}

} // namespace

TVirtualDesktops::TVirtualDesktops(org_kde_plasma_virtual_desktop_management* Management,
                                   std::function<void()> Changed)
    : FManagement(Management), FChanged(std::move(Changed)) {
    // Without a manager FActive stays empty, and Shown is true for every window.
    if (!FManagement)
        return;
    static const org_kde_plasma_virtual_desktop_management_listener Listener = [] {
        org_kde_plasma_virtual_desktop_management_listener L{};
        L.desktop_created = [](void* Data, org_kde_plasma_virtual_desktop_management*,
                               const char* Id, std::uint32_t) { Self(Data)->Created(Id); };
        L.desktop_removed = [](void* Data, org_kde_plasma_virtual_desktop_management*,
                               const char* Id) { Self(Data)->Removed(Id); };
        L.done = Ignore<org_kde_plasma_virtual_desktop_management*>;
        return L;
    }();
    org_kde_plasma_virtual_desktop_management_add_listener(FManagement, &Listener, this);
}

TVirtualDesktops::~TVirtualDesktops() {
    for (auto& [Id, Desktop] : FDesktops)
        org_kde_plasma_virtual_desktop_destroy(Desktop);
    if (FManagement)
        org_kde_plasma_virtual_desktop_management_destroy(FManagement);
}

// An empty set on either side counts as shown. With FActive {b}, a window on {a, b} shows and one
// on {a} does not.
bool TVirtualDesktops::Shown(const std::set<std::string>& Desktops) const {
    return Desktops.empty() || FActive.empty() ||
           std::any_of(Desktops.begin(), Desktops.end(),
                       [this](const std::string& Id) { return FActive.count(Id) > 0; });
}

void TVirtualDesktops::Created(const char* Id) {
    // A repeated id would overwrite the map entry and leak its first proxy.
    if (FDesktops.count(Id))
        return;
    auto* Desktop = org_kde_plasma_virtual_desktop_management_get_virtual_desktop(FManagement, Id);
    org_kde_plasma_virtual_desktop_add_listener(Desktop, &DesktopListener, this);
    FDesktops[Id] = Desktop;
}

void TVirtualDesktops::Removed(const char* Id) {
    const auto It = FDesktops.find(Id);
    if (It == FDesktops.end())
        return;
    // Id is the event's string, not the map's key, so it outlasts the erased entry.
    org_kde_plasma_virtual_desktop_destroy(It->second);
    FDesktops.erase(It);
    FActive.erase(Id);
    FChanged();
}

void TVirtualDesktops::Activated(org_kde_plasma_virtual_desktop* Desktop, bool Active) {
    // The event brings only the proxy, so its id is searched for by value.
    const auto It = std::find_if(FDesktops.begin(), FDesktops.end(),
                                 [Desktop](const auto& Entry) { return Entry.second == Desktop; });
    if (It == FDesktops.end())
        return;
    if (Active)
        FActive.insert(It->first);
    else
        FActive.erase(It->first);
    FChanged();
}

// Bound at version 1: the events of later versions never come.
const org_kde_plasma_virtual_desktop_listener TVirtualDesktops::DesktopListener = [] {
    org_kde_plasma_virtual_desktop_listener L{};
    L.desktop_id = Ignore<org_kde_plasma_virtual_desktop*, const char*>;
    L.name = Ignore<org_kde_plasma_virtual_desktop*, const char*>;
    L.activated = [](void* Data, org_kde_plasma_virtual_desktop* D) {
        Self(Data)->Activated(D, true);
    };
    L.deactivated = [](void* Data, org_kde_plasma_virtual_desktop* D) {
        Self(Data)->Activated(D, false);
    };
    L.done = Ignore<org_kde_plasma_virtual_desktop*>;
    // The manager's desktop_removed does the cleanup.
    L.removed = Ignore<org_kde_plasma_virtual_desktop*>;
    return L;
}();

} // namespace Platform::Kde
