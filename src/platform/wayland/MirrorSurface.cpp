#include "MirrorSurface.h"

#include "MirrorStatistics.h"
#include "viewporter-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// A few buffers in turn: one shown, one the compositor may still read, one
// being filled.
constexpr std::size_t MaxBuffers = 4;

template <typename T> void Destroy(T*& Object, void (*Destructor)(T*)) {
    if (Object)
        Destructor(Object);
    Object = nullptr;
}

} // namespace

TMirrorSurface::TMirrorSurface(QWindow* Window) : FWindow(Window) {
    auto* Native = QGuiApplication::platformNativeInterface();
    FDisplay = Native ? static_cast<wl_display*>(
                            Native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                      : nullptr;
    if (!FDisplay || !FWindow)
        return;
    // Objects of our own on Qt's display get their own queue, so that Qt never
    // dispatches their events and the mirror handles them when it needs to.
    FQueue = wl_display_create_queue(FDisplay);
    auto* Wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(FDisplay));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Wrapper), FQueue);
    FRegistry = wl_display_get_registry(Wrapper);
    wl_proxy_wrapper_destroy(Wrapper);
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
           std::uint32_t Offered) {
            auto* Self = static_cast<TMirrorSurface*>(Data);
            const auto Bind = [&](const wl_interface* Wanted, std::uint32_t Version) {
                return wl_registry_bind(Registry, Name, Wanted, std::min(Version, Offered));
            };
            if (std::strcmp(Interface, wl_compositor_interface.name) == 0)
                Self->FCompositor = static_cast<wl_compositor*>(Bind(&wl_compositor_interface, 4));
            else if (std::strcmp(Interface, wl_subcompositor_interface.name) == 0)
                Self->FSubcompositor =
                    static_cast<wl_subcompositor*>(Bind(&wl_subcompositor_interface, 1));
            else if (std::strcmp(Interface, wp_viewporter_interface.name) == 0)
                Self->FViewporter = static_cast<wp_viewporter*>(Bind(&wp_viewporter_interface, 1));
            else if (std::strcmp(Interface, wl_shm_interface.name) == 0)
                Self->FShm = static_cast<wl_shm*>(Bind(&wl_shm_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(FRegistry, &Listener, this);
    wl_display_roundtrip_queue(FDisplay, FQueue);
    Bind();
}

TMirrorSurface::~TMirrorSurface() {
    Unbind();
    for (TBuffer* B : FBuffers) {
        FreeBufferMemory(*B);
        delete B;
    }
    Destroy(FShm, wl_shm_destroy);
    Destroy(FViewporter, wp_viewporter_destroy);
    Destroy(FSubcompositor, wl_subcompositor_destroy);
    Destroy(FCompositor, wl_compositor_destroy);
    Destroy(FRegistry, wl_registry_destroy);
    if (FDisplay)
        wl_display_flush(FDisplay);
    Destroy(FQueue, wl_event_queue_destroy);
}

void TMirrorSurface::Bind() {
    auto* Native = QGuiApplication::platformNativeInterface();
    FParent = static_cast<wl_surface*>(
        Native->nativeResourceForWindow(QByteArrayLiteral("surface"), FWindow));
    if (!FParent || !FCompositor || !FSubcompositor || !FViewporter || !FShm)
        return;
    FSurface = wl_compositor_create_surface(FCompositor);
    FSubsurface = wl_subcompositor_get_subsurface(FSubcompositor, FSurface, FParent);
    // Frames are shown when they arrive, not when Qt next paints the window.
    wl_subsurface_set_desync(FSubsurface);
    FViewport = wp_viewporter_get_viewport(FViewporter, FSurface);
    // Clicks go through to the window beneath, which toggles the fit.
    wl_region* Empty = wl_compositor_create_region(FCompositor);
    wl_surface_set_input_region(FSurface, Empty);
    wl_region_destroy(Empty);
    FShowing = nullptr;
    FWholeDamage = true;
    Place(FLeft, FTop, FWidth, FHeight, FVisible);
}

void TMirrorSurface::Unbind() {
    Destroy(FViewport, wp_viewport_destroy);
    Destroy(FSubsurface, wl_subsurface_destroy);
    Destroy(FSurface, wl_surface_destroy);
    FParent = nullptr;
}

void TMirrorSurface::Rebind() {
    Unbind();
    Bind();
}

void TMirrorSurface::Place(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height, bool Visible) {
    FLeft = Left;
    FTop = Top;
    FWidth = Width;
    FHeight = Height;
    FVisible = Visible && Width > 0 && Height > 0;
    if (!FSurface)
        return;
    // The surface's coordinates are the window's logical pixels.
    const qreal Ratio = FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
    const auto Logical = [Ratio](std::int32_t V) {
        return static_cast<std::int32_t>(std::lround(V / Ratio));
    };
    wl_subsurface_set_position(FSubsurface, Logical(Left), Logical(Top));
    if (FVisible)
        wp_viewport_set_destination(FViewport, std::max(1, Logical(Width)),
                                    std::max(1, Logical(Height)));
    if (!FVisible) {
        wl_surface_attach(FSurface, nullptr, 0, 0);
        FShowing = nullptr;
    }
    wl_surface_commit(FSurface);
    // A subsurface's position takes effect with its parent's next state.
    wl_surface_commit(FParent);
    wl_display_flush(FDisplay);
}

void TMirrorSurface::FreeBufferMemory(TBuffer& B) {
    Destroy(B.Buffer, wl_buffer_destroy);
    if (B.Data)
        ::munmap(B.Data, B.Size);
    B.Data = nullptr;
}

TMirrorSurface::TBuffer* TMirrorSurface::FreeBuffer(std::int32_t Width, std::int32_t Height,
                                                    std::uint32_t Format) {
    // Releases that arrived meanwhile free their buffers.
    wl_display_dispatch_queue_pending(FDisplay, FQueue);
    const std::int32_t Stride = Width * 4;
    TBuffer* Free = nullptr;
    for (TBuffer* B : FBuffers)
        if (!B->Busy && B != FShowing) {
            Free = B;
            break;
        }
    if (!Free) {
        if (FBuffers.size() >= MaxBuffers)
            return nullptr;
        Free = FBuffers.emplace_back(new TBuffer);
    }
    if (Free->Buffer && Free->Width == Width && Free->Height == Height && Free->Format == Format)
        return Free;
    FreeBufferMemory(*Free);
    const std::size_t Size = static_cast<std::size_t>(Stride) * static_cast<std::size_t>(Height);
    const int Fd = ::memfd_create("twinpane-mirror", MFD_CLOEXEC);
    if (Fd < 0)
        return nullptr;
    void* Data = MAP_FAILED;
    if (::ftruncate(Fd, static_cast<off_t>(Size)) == 0)
        Data = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (Data == MAP_FAILED) {
        ::close(Fd);
        return nullptr;
    }
    wl_shm_pool* Pool = wl_shm_create_pool(FShm, Fd, static_cast<std::int32_t>(Size));
    Free->Buffer = wl_shm_pool_create_buffer(Pool, 0, Width, Height, Stride, Format);
    wl_shm_pool_destroy(Pool);
    ::close(Fd);
    static const wl_buffer_listener Released = {
        [](void* Data, wl_buffer*) { static_cast<TBuffer*>(Data)->Busy = false; },
    };
    wl_buffer_add_listener(Free->Buffer, &Released, Free);
    Free->Data = static_cast<std::uint8_t*>(Data);
    Free->Size = Size;
    Free->Width = Width;
    Free->Height = Height;
    Free->Stride = Stride;
    Free->Format = Format;
    Free->Busy = false;
    return Free;
}

void TMirrorSurface::Show(const TFrame& Frame) {
    if (!FSurface || !FVisible) {
        FWholeDamage = true;
        return;
    }
    // Only the window's part of the frame is copied: Mutter's frames are as
    // large as the monitor, with the window somewhere in them.
    const std::int32_t Left = std::clamp(Frame.CropLeft, 0, Frame.Width);
    const std::int32_t Top = std::clamp(Frame.CropTop, 0, Frame.Height);
    const std::int32_t Width = std::clamp(Frame.CropWidth, 0, Frame.Width - Left);
    const std::int32_t Height = std::clamp(Frame.CropHeight, 0, Frame.Height - Top);
    if (Width <= 0 || Height <= 0)
        return;
    TBuffer* B = FreeBuffer(Width, Height, Frame.ShmFormat);
    if (!B) {
        FWholeDamage = true;
        return;
    }
    const std::uint8_t* From = Frame.Pixels + static_cast<std::size_t>(Frame.Stride) * Top +
                               static_cast<std::size_t>(Left) * 4;
    if (Frame.Stride == B->Stride) {
        std::memcpy(B->Data, From, B->Size);
    } else {
        const std::size_t Row = static_cast<std::size_t>(B->Stride);
        for (std::int32_t Y = 0; Y < Height; ++Y)
            std::memcpy(B->Data + Row * static_cast<std::size_t>(Y),
                        From + static_cast<std::size_t>(Frame.Stride) * Y, Row);
    }
    B->Busy = true;
    FShowing = B;
    wl_surface_attach(FSurface, B->Buffer, 0, 0);
    wp_viewport_set_source(FViewport, wl_fixed_from_int(0), wl_fixed_from_int(0),
                           wl_fixed_from_int(Width), wl_fixed_from_int(Height));
    // The compositor redraws only what changed (every buffer holds the whole
    // image, so the damage between the frames shown is all it needs).
    if (FWholeDamage || Frame.Damage.empty() || FShownWidth != Width || FShownHeight != Height ||
        FShownLeft != Left || FShownTop != Top) {
        wl_surface_damage_buffer(FSurface, 0, 0, Width, Height);
    } else {
        for (const auto& R : Frame.Damage) {
            const std::int32_t L = std::max(R.Left, Left), T = std::max(R.Top, Top);
            const std::int32_t Right = std::min(R.Left + R.Width, Left + Width);
            const std::int32_t Bottom = std::min(R.Top + R.Height, Top + Height);
            if (Right > L && Bottom > T)
                wl_surface_damage_buffer(FSurface, L - Left, T - Top, Right - L, Bottom - T);
        }
    }
    FWholeDamage = false;
    FShownLeft = Left;
    FShownTop = Top;
    FShownWidth = Width;
    FShownHeight = Height;
    wl_surface_commit(FSurface);
    wl_display_flush(FDisplay);
    ++MirrorStatistics().FramesShown;
}

} // namespace Platform::Wayland
