// KWin's virtual desktops (org_kde_plasma_virtual_desktop_management): which
// of them show now, so that a window on none of them counts as hidden.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

struct org_kde_plasma_virtual_desktop;
struct org_kde_plasma_virtual_desktop_listener;
struct org_kde_plasma_virtual_desktop_management;

namespace Platform::Kde {

class TVirtualDesktops {
public:
    // Takes over the management global, which may be null (a KWin that
    // offers none: every window shows); Changed runs after every change.
    TVirtualDesktops(org_kde_plasma_virtual_desktop_management* Management,
                     std::function<void()> Changed);
    ~TVirtualDesktops();
    TVirtualDesktops(const TVirtualDesktops&) = delete;
    TVirtualDesktops& operator=(const TVirtualDesktops&) = delete;

    // Whether a window on these desktops shows (none: on every desktop).
    // KWin may show one desktop per monitor; while it has told none, every
    // desktop counts as shown.
    bool Shown(const std::set<std::string>& Desktops) const;

private:
    static const ::org_kde_plasma_virtual_desktop_listener DesktopListener;

    void Created(const char* Id);
    void Removed(const char* Id);
    void Activated(org_kde_plasma_virtual_desktop* Desktop, bool Active);

    org_kde_plasma_virtual_desktop_management* FManagement;
    std::function<void()> FChanged;
    std::map<std::string, org_kde_plasma_virtual_desktop*> FDesktops;
    std::set<std::string> FActive;
};

} // namespace Platform::Kde
