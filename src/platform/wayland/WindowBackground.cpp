#include "WindowBackground.h"

#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// Qt gives its windows a viewport of its own, for fractional scales, from 6.5
// on where the compositor offers both; a second one on the same surface is a
// protocol error that ends the program.
bool QtViewsItsSurfaces(const TSurfaceGlobals& Globals) {
    return Globals.FractionalScale && Globals.Viewporter &&
           QLibraryInfo::version() >= QVersionNumber(6, 5);
}

} // namespace

TWindowBackground::TWindowBackground(QWindow* Window) : FWindow(Window) {
    FQtViewport = QtViewsItsSurfaces(FGlobals);
    if (!FWindow || !FGlobals.Display || !MakeBuffer())
        return;
    FWindow->installEventFilter(this);
    Rebind();
    if (FWindow->isExposed())
        Show();
}

TWindowBackground::~TWindowBackground() {
    if (FWindow)
        FWindow->removeEventFilter(this);
    Unbind();
    if (FBuffer)
        wl_buffer_destroy(FBuffer);
    if (FGlobals.Display)
        wl_display_flush(FGlobals.Display);
}

// Black, opaque: one pixel the compositor knows by its colour, or else one in
// a shared memory of four bytes.
bool TWindowBackground::MakeBuffer() {
    if (FGlobals.SinglePixel) {
        FBuffer = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(FGlobals.SinglePixel, 0,
                                                                           0, 0, 0xffffffffu);
        return FBuffer != nullptr;
    }
    if (!FGlobals.Shm)
        return false;
    const int Fd = ::memfd_create("twinpane-background", MFD_CLOEXEC);
    if (Fd < 0)
        return false;
    // A new file reads as zeros: a black pixel in XRGB.
    if (::ftruncate(Fd, 4) == 0) {
        wl_shm_pool* Pool = wl_shm_create_pool(FGlobals.Shm, Fd, 4);
        FBuffer = wl_shm_pool_create_buffer(Pool, 0, 1, 1, 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(Pool);
    }
    ::close(Fd);
    return FBuffer != nullptr;
}

void TWindowBackground::Unbind() {
    if (FViewport)
        wp_viewport_destroy(FViewport);
    FViewport = nullptr;
    FSurface = nullptr;
}

void TWindowBackground::Rebind() {
    Unbind();
    if (!FBuffer || !FWindow)
        return;
    FSurface = QtSurface(FWindow);
    if (!FSurface)
        return;
    if (!FQtViewport && FGlobals.Viewporter)
        FViewport = wp_viewporter_get_viewport(FGlobals.Viewporter, FSurface);
}

void TWindowBackground::CommitWindowSurface(wl_surface* Surface) {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(Surface)) >= 3)
        wl_surface_set_buffer_scale(Surface, 1);
    wl_surface_commit(Surface);
}

// Only on a window the compositor has configured: a buffer before that is a
// protocol error.
void TWindowBackground::Show() {
    if (!FSurface || !FWindow || QtSurface(FWindow) != FSurface)
        return;
    if (FViewport)
        wp_viewport_set_destination(FViewport, std::max(1, FWindow->width()),
                                    std::max(1, FWindow->height()));
    wl_surface_attach(FSurface, FBuffer, 0, 0);
    wl_surface_damage_buffer(FSurface, 0, 0, 1, 1);
    CommitWindowSurface(FSurface);
    wl_display_flush(FGlobals.Display);
}

bool TWindowBackground::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FWindow && FWindow->isExposed()) {
        if (Event->type() == QEvent::Expose) {
            // Qt makes a new surface when it shows a window anew.
            if (QtSurface(FWindow) != FSurface)
                Rebind();
            Show();
        } else if (Event->type() == QEvent::Resize && FViewport) {
            Show();
        }
    }
    return QObject::eventFilter(Watched, Event);
}

} // namespace Platform::Wayland
