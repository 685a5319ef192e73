// KWin's list of windows (org_kde_plasma_window_management) as it stands, kept
// up to date from KWin's events on the connection of the management global.
#pragma once

#include "../Platform.h"
#include "../wayland/WaylandLayer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct org_kde_plasma_window;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window_listener;

namespace Platform::Kde {

// The version of KWin's window list that the listener tables handle. Newer
// protocol files add events of later versions; their slots stay null, and KWin
// sends none of them to a client bound at this version.
inline constexpr std::uint32_t PlasmaWindowManagementVersion = 16;

struct TPlasmaWindow : Wayland::TWindowFacts {
    std::string Uuid;
    std::uint32_t State = 0; // ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_*
    std::string ParentUuid;
    bool Ready = false; // its initial state has arrived
    std::chrono::steady_clock::time_point ReadySince;
    // The virtual desktops it is on: none when it is on every one.
    std::set<std::string> Desktops;

    bool Minimized() const;
    bool SkipsTaskbar() const;
    bool OnAllDesktops() const;
};

class TPlasmaWindows {
public:
    // Takes over the management global; Changed runs after every change.
    TPlasmaWindows(org_kde_plasma_window_management* Management, std::function<void()> Changed);
    ~TPlasmaWindows();
    TPlasmaWindows(const TPlasmaWindows&) = delete;
    TPlasmaWindows& operator=(const TPlasmaWindows&) = delete;

    // Every window, bottom to top; windows KWin has not stacked yet come last.
    std::vector<const TPlasmaWindow*> Stacked() const;
    const TPlasmaWindow* Find(const std::string& Uuid) const;
    // The window that has the focus, or had it before one of the program's
    // own took it; null when none is listed.
    const TPlasmaWindow* LastActive() const;
    // Asks KWin to bring the window back from minimised and activate it.
    void Activate(const std::string& Uuid);

private:
    struct TEntry {
        org_kde_plasma_window* Proxy = nullptr;
        TPlasmaWindow Window;
    };
    static const ::org_kde_plasma_window_listener WindowListener;

    TEntry* ByProxy(const org_kde_plasma_window* Proxy);
    void Added(const char* Uuid);
    void Closed(org_kde_plasma_window* Proxy);
    void StackingChanged(const char* Uuids);
    template <typename TChange> void Update(org_kde_plasma_window* Proxy, TChange Change);

    org_kde_plasma_window_management* FManagement;
    std::function<void()> FChanged;
    std::map<std::string, std::unique_ptr<TEntry>> FEntries;
    std::vector<std::string> FStacking; // bottom to top
    std::string FLastActive;
};

} // namespace Platform::Kde
