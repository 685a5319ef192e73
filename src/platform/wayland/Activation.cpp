/*
 * Asks the Wayland compositor to bring a Qt window to the front through the xdg-activation
 * protocol. It borrows Qt's connection and surface, looks up the activation global on a private
 * event queue, gets a token if the caller has none, and sends the request. The steps depend on
 * each other: the first round trip has to deliver the global and the second the token. Everything
 * made here is destroyed before returning, while the display and surface remain Qt's.
 */
#include "Activation.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace Platform::Wayland {

// True means that the request was sent; the compositor may still refuse it, and no answer comes
// back. False means that there is no Wayland surface, no activation global or no token.
bool ActivateWindow(QWindow* Window, const std::string& Token) {
    auto* Native = QGuiApplication::platformNativeInterface();
    auto* Display = Native ? static_cast<wl_display*>(Native->nativeResourceForIntegration(
                                 QByteArrayLiteral("wl_display")))
                           : nullptr;
    auto* Surface = Native && Window ? static_cast<wl_surface*>(Native->nativeResourceForWindow(
                                           QByteArrayLiteral("surface"), Window))
                                     : nullptr;
    if (!Display || !Surface)
        return false;
    // On a queue of its own, so that Qt never sees these objects' events.
    wl_event_queue* Queue = wl_display_create_queue(Display);
    // A new object inherits the queue of the one it is made from. Through the wrapper the registry
    // is on the private queue from its birth, so no other thread can dispatch its first events,
    // and the queue of Qt's display object stays unchanged.
    auto* Wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(Display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Wrapper), Queue);
    wl_registry* Registry = wl_display_get_registry(Wrapper);
    wl_proxy_wrapper_destroy(Wrapper);
    xdg_activation_v1* Activation = nullptr;
    static const wl_registry_listener Listener = {
        .global =
            [](void* Data, wl_registry* R, std::uint32_t Name, const char* Interface,
               std::uint32_t) {
                if (std::strcmp(Interface, xdg_activation_v1_interface.name) == 0)
                    *static_cast<xdg_activation_v1**>(Data) = static_cast<xdg_activation_v1*>(
                        wl_registry_bind(R, Name, &xdg_activation_v1_interface, 1));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, &Activation);
    // Waits until the compositor has announced its globals; the listener binds the activation
    // global during this call.
    wl_display_roundtrip_queue(Display, Queue);
    std::string Use = Token;
    if (Activation && Use.empty()) {
        // A token of the program's own, for this window.
        xdg_activation_token_v1* Request = xdg_activation_v1_get_activation_token(Activation);
        static const xdg_activation_token_v1_listener TokenListener = {
            .done = [](void* Data, xdg_activation_token_v1*,
                       const char* Given) { *static_cast<std::string*>(Data) = Given; },
        };
        xdg_activation_token_v1_add_listener(Request, &TokenListener, &Use);
        // The surface has to be named before the commit, which ends the description of the token.
        // The answer arrives in the round trip below and lands in Use; without one, Use stays
        // empty and nothing is asked.
        xdg_activation_token_v1_set_surface(Request, Surface);
        xdg_activation_token_v1_commit(Request);
        wl_display_roundtrip_queue(Display, Queue);
        xdg_activation_token_v1_destroy(Request);
    }
    const bool Asked = Activation && !Use.empty();
    if (Asked)
        xdg_activation_v1_activate(Activation, Use.c_str(), Surface);
    if (Activation)
        xdg_activation_v1_destroy(Activation);
    wl_registry_destroy(Registry);
    // Requests are only buffered until now; the flush sends them without waiting. The queue goes
    // last, after the objects attached to it.
    wl_display_flush(Display);
    wl_event_queue_destroy(Queue);
    return Asked;
}

} // namespace Platform::Wayland
