/*
 * Draws a rectangle's outline as four stretched copies of a single yellow pixel. The constructor
 * makes that pixel's buffer once, and all edges share it. Show creates the edge surfaces when
 * first needed, and later calls only move and resize them. Drop takes them down when the rectangle
 * is empty, when Qt's surface for the window is gone or replaced, and on destruction. Positions
 * and removals are state of the parent surface, so both paths end by committing the window's
 * surface.
 */
#include "SurfaceOutline.h"

#include "WindowBackground.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <QWindow>
#include <algorithm>
#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// The outline's yellow, opaque.
constexpr std::uint32_t Yellow = 0xffffc800; // XRGB

// The single-pixel protocol takes red, green, blue and alpha as full 32-bit values, so each byte
// is repeated: 0xc8 becomes 0xc8c8c8c8. Otherwise the same colour goes into four bytes of shared
// memory. Null when neither way works, which leaves Valid() false.
wl_buffer* YellowPixel(const TSurfaceGlobals& G) {
    if (G.SinglePixel)
        return wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(
            G.SinglePixel, 0xffffffffu, 0xc8c8c8c8u, 0, 0xffffffffu);
    if (!G.Shm)
        return nullptr;
    const int Fd = ::memfd_create("twinpane-outline", MFD_CLOEXEC);
    if (Fd < 0)
        return nullptr;
    wl_buffer* Buffer = nullptr;
    if (::write(Fd, &Yellow, sizeof Yellow) == static_cast<ssize_t>(sizeof Yellow)) {
        wl_shm_pool* Pool = wl_shm_create_pool(G.Shm, Fd, sizeof Yellow);
        Buffer = wl_shm_pool_create_buffer(Pool, 0, 1, 1, 4, WL_SHM_FORMAT_XRGB8888);
        // The buffer keeps the pool's memory alive, so both the pool and the descriptor can go at
        // once.
        wl_shm_pool_destroy(Pool);
    }
    ::close(Fd);
    return Buffer;
}

} // namespace

TSurfaceOutline::TSurfaceOutline(QWindow* Window) : FWindow(Window) {
    if (FGlobals->Usable())
        FPixel = YellowPixel(*FGlobals);
}

TSurfaceOutline::~TSurfaceOutline() {
    // The edges go before the buffer that is attached to them.
    Drop();
    if (FPixel)
        wl_buffer_destroy(FPixel);
    if (FGlobals->Display)
        wl_display_flush(FGlobals->Display);
}

void TSurfaceOutline::Drop() {
    for (TEdge& E : FEdges) {
        // The viewport and the subsurface role are extensions of the surface, so they go before
        // it. The emptied edge tells Show to build it again.
        if (E.Viewport)
            wp_viewport_destroy(E.Viewport);
        if (E.Subsurface)
            wl_subsurface_destroy(E.Subsurface);
        if (E.Surface)
            wl_surface_destroy(E.Surface);
        E = {};
    }
    if (FParent)
        TWindowBackground::CommitWindowSurface(FParent);
    FParent = nullptr;
}

void TSurfaceOutline::Show(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height) {
    // Qt can give the window a new surface, for example after it was hidden. Edges made for the
    // old one do not move over, so a changed parent drops them and the loop below makes new ones.
    wl_surface* Parent = FPixel && FWindow ? QtSurface(FWindow) : nullptr;
    if (Width <= 0 || Height <= 0 || !Parent || Parent != FParent)
        Drop();
    if (Width <= 0 || Height <= 0 || !Parent)
        return;
    FParent = Parent;
    // Subsurfaces are placed in the window's logical pixels.
    const double Ratio = FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
    const auto L = static_cast<std::int32_t>(std::lround(Left / Ratio));
    const auto T = static_cast<std::int32_t>(std::lround(Top / Ratio));
    // At a ratio of 1.5, a width of 300 device pixels becomes 200. At least 1 is kept, since a
    // viewport destination of 0 is a protocol error.
    const auto W = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(Width / Ratio)));
    const auto H =
        std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(Height / Ratio)));
    constexpr std::int32_t Thick = 3;
    // Top, bottom, left, right, all just outside the rectangle. For L 200, T 100, W 400, H 300 the
    // top bar is 406 x 3 at 197, 97 and the right one 3 x 300 at 600, 100; the top and bottom bars
    // cover the corners.
    const std::int32_t Places[4][4] = {{L - Thick, T - Thick, W + 2 * Thick, Thick},
                                       {L - Thick, T + H, W + 2 * Thick, Thick},
                                       {L - Thick, T, Thick, H},
                                       {L + W, T, Thick, H}};
    for (size_t I = 0; I < FEdges.size(); ++I) {
        TEdge& E = FEdges[I];
        if (!E.Surface) {
            E.Surface = wl_compositor_create_surface(FGlobals->Compositor);
            // Made last, it lies above the window's images.
            E.Subsurface =
                wl_subcompositor_get_subsurface(FGlobals->Subcompositor, E.Surface, Parent);
            // Desynchronised, an edge's own commits apply at once instead of being held until the
            // parent's next commit.
            wl_subsurface_set_desync(E.Subsurface);
            E.Viewport = wp_viewporter_get_viewport(FGlobals->Viewporter, E.Surface);
            // An empty input region lets the pointer through to the window beneath; by default the
            // edge would take the input itself.
            wl_region* Empty = wl_compositor_create_region(FGlobals->Compositor);
            wl_surface_set_input_region(E.Surface, Empty);
            wl_region_destroy(Empty);
            // Attached only once: the buffer stays with the surface over later commits, and only
            // the viewport changes its size.
            wl_surface_attach(E.Surface, FPixel, 0, 0);
        }
        wl_subsurface_set_position(E.Subsurface, Places[I][0], Places[I][1]);
        wp_viewport_set_destination(E.Viewport, Places[I][2], Places[I][3]);
        wl_surface_damage_buffer(E.Surface, 0, 0, 1, 1);
        wl_surface_commit(E.Surface);
    }
    // The places take effect with the window's next commit.
    TWindowBackground::CommitWindowSurface(Parent);
    wl_display_flush(FGlobals->Display);
}

} // namespace Platform::Wayland
