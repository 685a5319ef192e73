/*
 * Asks Qt for its wl_display, then finds and binds the compositor's globals within the
 * constructor, which blocks until they are known. The first roundtrip runs Global once for each
 * announced interface, and it stores the recognised ones in the TSurfaceGlobals passed as user
 * data. If that bound the DMA-BUF global, a second roundtrip fills DmaBufFormats. Whatever was not
 * offered stays null, so callers ask Usable() before making surfaces. SharedSurfaceGlobals keeps
 * one instance alive for as long as somebody holds it.
 */
#include "SurfaceGlobals.h"

#include "linux-dmabuf-unstable-v1-client-protocol.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// Skips what was never bound, so the destructor also works after a constructor that returned early
// or bound only some globals.
template <typename T> void Destroy(T*& Object, void (*Destructor)(T*)) {
    if (Object)
        Destructor(Object);
    Object = nullptr;
}

// GPU memory passes between programs only where a render node exists.
bool RenderNodeExists() {
    std::error_code Error;
    // With the error code, a missing or unreadable /dev/dri gives an end iterator instead of an
    // exception: the loop does not run and the answer is false.
    for (const auto& Entry : std::filesystem::directory_iterator("/dev/dri", Error))
        if (Entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

// Version 3 tells each layout with each modifier as it is bound.
const zwp_linux_dmabuf_v1_listener DmaBufListener = {
    .format = [](void*, zwp_linux_dmabuf_v1*, std::uint32_t) {},
    .modifier =
        [](void* Data, zwp_linux_dmabuf_v1*, std::uint32_t Format, std::uint32_t High,
           std::uint32_t Low) {
            // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. High
            // 0x01000000 and Low 0x2 give 0x0100000000000002.
            static_cast<TSurfaceGlobals*>(Data)->DmaBufFormats[Format].push_back(
                std::uint64_t(High) << 32 | Low);
        },
};

void Global(void* Data, wl_registry* Registry, std::uint32_t Name, const char* Interface,
            std::uint32_t Offered) {
    auto* Self = static_cast<TSurfaceGlobals*>(Data);
    // Binding a higher version than the one offered is a protocol error, which ends the whole
    // connection, Qt's included. So a compositor offered at 6 is bound at 4, and one offered at 2
    // is bound at 2.
    const auto Bind = [&](const wl_interface* Wanted, std::uint32_t Version) {
        return wl_registry_bind(Registry, Name, Wanted, std::min(Version, Offered));
    };
    if (std::strcmp(Interface, wl_compositor_interface.name) == 0)
        Self->Compositor = static_cast<wl_compositor*>(Bind(&wl_compositor_interface, 4));
    else if (std::strcmp(Interface, wl_subcompositor_interface.name) == 0)
        Self->Subcompositor = static_cast<wl_subcompositor*>(Bind(&wl_subcompositor_interface, 1));
    else if (std::strcmp(Interface, wp_viewporter_interface.name) == 0)
        Self->Viewporter = static_cast<wp_viewporter*>(Bind(&wp_viewporter_interface, 1));
    else if (std::strcmp(Interface, wl_shm_interface.name) == 0)
        Self->Shm = static_cast<wl_shm*>(Bind(&wl_shm_interface, 1));
    else if (std::strcmp(Interface, wp_single_pixel_buffer_manager_v1_interface.name) == 0)
        Self->SinglePixel = static_cast<wp_single_pixel_buffer_manager_v1*>(
            Bind(&wp_single_pixel_buffer_manager_v1_interface, 1));
    else if (std::strcmp(Interface, "wp_fractional_scale_manager_v1") == 0)
        Self->FractionalScale = true;
    else if (std::strcmp(Interface, zwp_linux_dmabuf_v1_interface.name) == 0 && Offered >= 3 &&
             RenderNodeExists()) {
        Self->DmaBuf = static_cast<zwp_linux_dmabuf_v1*>(Bind(&zwp_linux_dmabuf_v1_interface, 3));
        // The listener is set before this queue dispatches again, so no modifier event is missed.
        zwp_linux_dmabuf_v1_add_listener(Self->DmaBuf, &DmaBufListener, Self);
    }
}

} // namespace

TSurfaceGlobals::TSurfaceGlobals() {
    auto* Native = QGuiApplication::platformNativeInterface();
    Display = Native ? static_cast<wl_display*>(
                           Native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                     : nullptr;
    // Without a display every pointer stays null, and Usable() is false.
    if (!Display)
        return;
    Queue = wl_display_create_queue(Display);
    // The registry inherits its queue from the wrapper, and the globals inherit theirs from the
    // registry. Setting the queue only after wl_display_get_registry could let Qt's thread
    // dispatch the first events before the listener is there.
    auto* Wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(Display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Wrapper), Queue);
    Registry = wl_display_get_registry(Wrapper);
    wl_proxy_wrapper_destroy(Wrapper);
    static const wl_registry_listener Listener = {
        .global = Global,
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, this);
    wl_display_roundtrip_queue(Display, Queue);
    // The layouts come once it is bound.
    if (DmaBuf)
        wl_display_roundtrip_queue(Display, Queue);
}

TSurfaceGlobals::~TSurfaceGlobals() {
    Destroy(DmaBuf, zwp_linux_dmabuf_v1_destroy);
    Destroy(SinglePixel, wp_single_pixel_buffer_manager_v1_destroy);
    Destroy(Shm, wl_shm_destroy);
    Destroy(Viewporter, wp_viewporter_destroy);
    Destroy(Subcompositor, wl_subcompositor_destroy);
    Destroy(Compositor, wl_compositor_destroy);
    Destroy(Registry, wl_registry_destroy);
    // Destroy requests are only buffered until a flush. The queue goes last, because no proxy may
    // still be attached to it.
    if (Display)
        wl_display_flush(Display);
    Destroy(Queue, wl_event_queue_destroy);
}

std::shared_ptr<TSurfaceGlobals> SharedSurfaceGlobals() {
    // Weak, so that this static does not itself keep the globals bound; after the last owner has
    // gone, the next call binds them afresh.
    static std::weak_ptr<TSurfaceGlobals> Bound;
    if (auto Globals = Bound.lock())
        return Globals;
    auto Globals = std::make_shared<TSurfaceGlobals>();
    Bound = Globals;
    return Globals;
}

wl_surface* QtSurface(QWindow* Window) {
    auto* Native = QGuiApplication::platformNativeInterface();
    // handle() is null until Qt has created the platform window, and there is no surface to ask
    // for before that.
    if (!Native || !Window || !Window->handle())
        return nullptr;
    return static_cast<wl_surface*>(
        Native->nativeResourceForWindow(QByteArrayLiteral("surface"), Window));
}

} // namespace Platform::Wayland
