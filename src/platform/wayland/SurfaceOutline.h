// A rectangle outlined over a window's mirrors: four thin subsurfaces of the
// window's surface, above its images, each one pixel of the outline's colour
// stretched by a viewport. For the clone's region chooser, where the image
// lies above anything the window could draw itself.
#pragma once

#include "SurfaceGlobals.h"

#include <array>
#include <cstdint>
#include <memory>

class QWindow;
struct wl_buffer;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

namespace Platform::Wayland {

class TSurfaceOutline {
public:
    explicit TSurfaceOutline(QWindow* Window);
    ~TSurfaceOutline();
    TSurfaceOutline(const TSurfaceOutline&) = delete;
    TSurfaceOutline& operator=(const TSurfaceOutline&) = delete;

    bool Valid() const { return FPixel != nullptr; }
    // The rectangle in the window's device pixels; an empty one hides it.
    void Show(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);

private:
    struct TEdge {
        wl_surface* Surface = nullptr;
        wl_subsurface* Subsurface = nullptr;
        wp_viewport* Viewport = nullptr;
    };
    void Drop();

    QWindow* FWindow = nullptr;
    std::shared_ptr<TSurfaceGlobals> FGlobals = SharedSurfaceGlobals();
    wl_surface* FParent = nullptr;
    wl_buffer* FPixel = nullptr;
    std::array<TEdge, 4> FEdges{};
};

} // namespace Platform::Wayland
