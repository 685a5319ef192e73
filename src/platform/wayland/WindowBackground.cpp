#include "WindowBackground.h"

#include "../Logging.h"
#include "OutputScales.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QVersionNumber>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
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

// The buffer scale of each window surface that shows a buffer of its size at
// a scale other than 1, which every commit of the surface keeps; the others'
// are 1.
std::map<wl_surface*, std::int32_t>& WindowScales() {
    static std::map<wl_surface*, std::int32_t> Scales;
    return Scales;
}

// A shared memory of the size, which reads as zeros: black in XRGB. Nothing
// of it is mapped here.
wl_buffer* BlackBuffer(wl_shm* Shm, std::int32_t Width, std::int32_t Height, const char*& Failed) {
    const std::int64_t Size = std::int64_t(Width) * Height * 4;
    if (Size > INT32_MAX) {
        Failed = "larger than a shared memory pool can be";
        return nullptr;
    }
    const int Fd = ::memfd_create("twinpane-background", MFD_CLOEXEC);
    if (Fd < 0) {
        Failed = std::strerror(errno);
        return nullptr;
    }
    wl_buffer* Buffer = nullptr;
    if (::ftruncate(Fd, static_cast<off_t>(Size)) == 0) {
        wl_shm_pool* Pool = wl_shm_create_pool(Shm, Fd, static_cast<std::int32_t>(Size));
        Buffer =
            wl_shm_pool_create_buffer(Pool, 0, Width, Height, Width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(Pool);
    } else {
        Failed = std::strerror(errno);
    }
    ::close(Fd);
    return Buffer;
}

// The buffer of a window of that size in logical pixels on a monitor of that
// ratio (its device pixels per logical pixel): as large as the window is in
// device pixels, at the whole scale that gives that size where one does,
// since Mutter 43 and 44 size a window's stream by its surface times its
// buffer's scale. At any other scale the buffer would be a protocol error.
TBackgroundBuffer WholeWindowBuffer(std::int32_t Width, std::int32_t Height, double Ratio) {
    TBackgroundBuffer B;
    B.Width = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(Width * Ratio)));
    B.Height = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(Height * Ratio)));
    const auto Whole = static_cast<std::int32_t>(std::lround(Ratio));
    if (Whole > 1 && B.Width == Width * Whole && B.Height == Height * Whole)
        B.Scale = Whole;
    return B;
}

} // namespace

TWindowBackground::TWindowBackground(QWindow* Window, TBackgroundKind Kind)
    : FWindow(Window), FKind(Kind) {
    FQtViewport = QtViewsItsSurfaces(*FGlobals);
    if (!FWindow || !FGlobals->Display || !MakePixel())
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
    if (FWhole)
        wl_buffer_destroy(FWhole);
    if (FPixel)
        wl_buffer_destroy(FPixel);
    if (FGlobals->Display)
        wl_display_flush(FGlobals->Display);
}

// Black, opaque: one pixel the compositor knows by its colour, or else one in
// a shared memory of four bytes.
bool TWindowBackground::MakePixel() {
    if (FGlobals->SinglePixel) {
        FPixel = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(FGlobals->SinglePixel, 0,
                                                                          0, 0, 0xffffffffu);
        return FPixel != nullptr;
    }
    const char* Failed = nullptr;
    if (FGlobals->Shm)
        FPixel = BlackBuffer(FGlobals->Shm, 1, 1, Failed);
    return FPixel != nullptr;
}

wl_buffer* TWindowBackground::WholeWindow(TBackgroundBuffer& Size, wl_buffer*& Old) {
    Size = WholeWindowBuffer(FWindow->width(), FWindow->height(), ScreenRatio(FWindow->screen()));
    if (FWholeTried && Size == FWholeSize)
        return FWhole;
    const char* Failed = "the compositor offers no shared memory";
    wl_buffer* Made =
        FGlobals->Shm ? BlackBuffer(FGlobals->Shm, Size.Width, Size.Height, Failed) : nullptr;
    if (Made)
        qCDebug(WaylandLog).nospace()
            << "a clone window of " << FWindow->width() << "x" << FWindow->height()
            << " shows a black buffer of " << Size.Width << "x" << Size.Height << " at scale "
            << Size.Scale;
    else
        qCWarning(WaylandLog).nospace()
            << "no black buffer of " << Size.Width << "x" << Size.Height << " for a clone window ("
            << Failed << "): it shows one pixel, which Mutter 45 and later stream as one";
    Old = FWhole;
    FWhole = Made;
    FWholeSize = Size;
    FWholeTried = true;
    return FWhole;
}

void TWindowBackground::Unbind() {
    if (FViewport)
        wp_viewport_destroy(FViewport);
    FViewport = nullptr;
    if (FSurface)
        WindowScales().erase(FSurface);
    FSurface = nullptr;
    FAttached = nullptr;
}

void TWindowBackground::Rebind() {
    Unbind();
    if (!FPixel || !FWindow)
        return;
    FSurface = QtSurface(FWindow);
    if (!FSurface)
        return;
    if (!FQtViewport && FGlobals->Viewporter)
        FViewport = wp_viewporter_get_viewport(FGlobals->Viewporter, FSurface);
}

void TWindowBackground::CommitWindowSurface(wl_surface* Surface) {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(Surface)) >= 3) {
        const auto It = WindowScales().find(Surface);
        wl_surface_set_buffer_scale(Surface, It == WindowScales().end() ? 1 : It->second);
    }
    wl_surface_commit(Surface);
}

// Only on a window the compositor has configured: a buffer before that is a
// protocol error.
void TWindowBackground::Show() {
    if (!FSurface || !FWindow || QtSurface(FWindow) != FSurface)
        return;
    TBackgroundBuffer Size;
    // A buffer of the window's former size goes once the new one is attached.
    wl_buffer* Old = nullptr;
    wl_buffer* Buffer = FKind == TBackgroundKind::WholeWindow ? WholeWindow(Size, Old) : nullptr;
    if (!Buffer) {
        Buffer = FPixel;
        Size = {};
    }
    if (Size.Scale > 1)
        WindowScales()[FSurface] = Size.Scale;
    else
        WindowScales().erase(FSurface);
    // The viewport, Qt's or ours, gives the surface the window's size, whatever
    // the buffer's.
    if (FViewport)
        wp_viewport_set_destination(FViewport, std::max(1, FWindow->width()),
                                    std::max(1, FWindow->height()));
    // The compositor copies a buffer in shared memory at each attach with
    // damage: a window's size each time, for a buffer of its size.
    if (Buffer != FAttached) {
        wl_surface_attach(FSurface, Buffer, 0, 0);
        wl_surface_damage_buffer(FSurface, 0, 0, Size.Width, Size.Height);
        FAttached = Buffer;
    }
    CommitWindowSurface(FSurface);
    if (Old)
        wl_buffer_destroy(Old);
    wl_display_flush(FGlobals->Display);
}

bool TWindowBackground::eventFilter(QObject* Watched, QEvent* Event) {
    // Qt takes the buffer off a surface it hides.
    if (Watched == FWindow && (Event->type() == QEvent::Hide || !FWindow->isExposed()))
        FAttached = nullptr;
    if (Watched == FWindow && FWindow->isExposed()) {
        if (Event->type() == QEvent::Expose) {
            // Qt makes a new surface when it shows a window anew.
            if (QtSurface(FWindow) != FSurface)
                Rebind();
            Show();
        } else if (Event->type() == QEvent::Resize &&
                   (FViewport || FKind == TBackgroundKind::WholeWindow)) {
            Show();
        }
    }
    return QObject::eventFilter(Watched, Event);
}

} // namespace Platform::Wayland
