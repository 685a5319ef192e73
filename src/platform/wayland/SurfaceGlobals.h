// The compositor's globals that the program's own surfaces on Qt's display
// need: bound on a queue of their own, so that Qt never dispatches their
// events and their owner handles them when it needs to.
#pragma once

#include "StreamFormats.h"

#include <memory>

class QWindow;
struct wl_compositor;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_surface;
struct wp_single_pixel_buffer_manager_v1;
struct wp_viewporter;
struct zwp_linux_dmabuf_v1;

namespace Platform::Wayland {

struct TSurfaceGlobals {
    // Binds them on Qt's display, if Qt runs on Wayland.
    TSurfaceGlobals();
    ~TSurfaceGlobals();
    TSurfaceGlobals(const TSurfaceGlobals&) = delete;
    TSurfaceGlobals& operator=(const TSurfaceGlobals&) = delete;

    // All that every surface of ours needs is there.
    bool Usable() const { return Compositor && Subcompositor && Viewporter && Shm; }

    wl_display* Display = nullptr;
    wl_event_queue* Queue = nullptr;
    wl_registry* Registry = nullptr;
    wl_compositor* Compositor = nullptr;
    wl_subcompositor* Subcompositor = nullptr;
    wp_viewporter* Viewporter = nullptr;
    wl_shm* Shm = nullptr;
    // Where offered: buffers of one pixel's colour, which take no memory.
    wp_single_pixel_buffer_manager_v1* SinglePixel = nullptr;
    // The compositor offers fractional scales.
    bool FractionalScale = false;
    // Where a render node lets programs share GPU memory: the compositor's
    // import of it, and the layouts and modifiers it imports.
    zwp_linux_dmabuf_v1* DmaBuf = nullptr;
    TDmaBufFormats DmaBufFormats;
};

// The globals bound once for every surface of ours that lives at the same
// time: the first one binds them, the last one lets go of them.
std::shared_ptr<TSurfaceGlobals> SharedSurfaceGlobals();

// Qt's own surface of a shown window; null before Qt made it.
wl_surface* QtSurface(QWindow* Window);

} // namespace Platform::Wayland
