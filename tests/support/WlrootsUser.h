// A test user on a headless wlroots desktop: hands (a virtual pointer, which
// gives the seat the pointer it lacks without input devices) and eyes (sway's
// window tree, and pictures of the outputs through grim).
#pragma once

#include "WlrootsDesktop.h"

#include <QImage>
#include <QRect>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct wl_display;
struct wl_registry;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace TestWlroots {

// A window as sway's tree tells it, in layout coordinates.
struct TSwayWindow {
    std::string Title;
    std::string AppId;
    pid_t Pid = 0;
    QRect Geometry;
    bool Fullscreen = false;
    bool Focused = false;
    // The output it is on ("HEADLESS-2").
    std::string Output;
};

class TWlrootsUser {
public:
    // On the desktop's display; the desktop must outlive the user.
    explicit TWlrootsUser(const TWlrootsDesktop& Desktop);
    ~TWlrootsUser();
    TWlrootsUser(const TWlrootsUser&) = delete;
    TWlrootsUser& operator=(const TWlrootsUser&) = delete;

    // Whether the compositor gave a virtual pointer.
    bool Available() const { return FPointer != nullptr; }
    // In layout coordinates, across both outputs.
    void MoveTo(int X, int Y);
    void Click(int X, int Y);

    // sway's windows, in no particular order; empty on labwc.
    std::vector<TSwayWindow> Windows() const;
    // The output's picture as it shows now (1 for HEADLESS-1), in logical
    // pixels; null when grim failed.
    QImage Output(int Index) const;

private:
    const TWlrootsDesktop& FDesktop;
    wl_display* FDisplay = nullptr;
    wl_registry* FRegistry = nullptr;
    zwlr_virtual_pointer_manager_v1* FManager = nullptr;
    zwlr_virtual_pointer_v1* FPointer = nullptr;
    std::uint32_t FTime = 0;
};

} // namespace TestWlroots
