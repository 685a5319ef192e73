#include "KWinGrab.h"

#include "plasma-window-management-client-protocol.h"
#include "platform/TextCodec.h"
#include "platform/kde/PlasmaWindows.h"
#include "platform/wayland/PipeWireStream.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>
#include <memory>
#include <poll.h>
#include <wayland-client.h>

namespace TestKWin {

namespace {

template <typename... TArgs> void Ignore(void*, TArgs...) {}

// A connection of its own with KWin's window list, as the program has one.
struct TSession {
    wl_display* Display = nullptr;
    zkde_screencast_unstable_v1* Screencast = nullptr;
    std::unique_ptr<Platform::Kde::TPlasmaWindows> Windows;

    TSession() {
        Display = wl_display_connect(nullptr);
        if (!Display)
            return;
        org_kde_plasma_window_management* Management = nullptr;
        wl_registry* Registry = wl_display_get_registry(Display);
        static const wl_registry_listener Listener = {
            [](void* Data, wl_registry* R, std::uint32_t Id, const char* I, std::uint32_t V) {
                auto* S =
                    static_cast<std::pair<TSession*, org_kde_plasma_window_management**>*>(Data);
                if (std::strcmp(I, org_kde_plasma_window_management_interface.name) == 0)
                    *S->second = static_cast<org_kde_plasma_window_management*>(
                        wl_registry_bind(R, Id, &org_kde_plasma_window_management_interface,
                                         std::min<std::uint32_t>(V, 16)));
                else if (std::strcmp(I, zkde_screencast_unstable_v1_interface.name) == 0)
                    S->first->Screencast = static_cast<zkde_screencast_unstable_v1*>(
                        wl_registry_bind(R, Id, &zkde_screencast_unstable_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        std::pair<TSession*, org_kde_plasma_window_management**> Found{this, &Management};
        wl_registry_add_listener(Registry, &Listener, &Found);
        wl_display_roundtrip(Display);
        wl_registry_destroy(Registry);
        if (!Management)
            return;
        Windows = std::make_unique<Platform::Kde::TPlasmaWindows>(Management, [] {});
        // The windows, then their facts.
        wl_display_roundtrip(Display);
        wl_display_roundtrip(Display);
    }
    ~TSession() {
        Windows.reset();
        if (Display)
            wl_display_disconnect(Display);
    }
};

std::vector<TKWinWindow> Ordered(const TSession& S) {
    std::vector<TKWinWindow> Result;
    if (!S.Windows)
        return Result;
    for (const auto* P : S.Windows->Stacked()) {
        TKWinWindow W;
        W.Uuid = P->Uuid;
        W.Title = Platform::Utf16ToUtf8(P->Title);
        W.AppId = Platform::Utf16ToUtf8(P->AppId);
        W.Pid = P->Pid;
        W.Geometry =
            QRect(P->Geometry.Left, P->Geometry.Top, P->Geometry.Width, P->Geometry.Height);
        W.Minimized = P->Minimized();
        Result.push_back(W);
    }
    return Result;
}

} // namespace

std::vector<TKWinWindow> ListWindows() {
    TSession S;
    return Ordered(S);
}

QImage GrabWindow(const std::function<bool(const TKWinWindow&)>& Match, int TimeoutMs) {
    TSession S;
    if (!S.Screencast)
        return {};
    const TKWinWindow* Found = nullptr;
    const auto Windows = Ordered(S);
    for (const auto& W : Windows)
        if (Match(W))
            Found = &W;
    if (!Found)
        return {};
    auto* Stream = zkde_screencast_unstable_v1_stream_window(
        S.Screencast, Found->Uuid.c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
    std::uint32_t Node = 0;
    static const zkde_screencast_stream_unstable_v1_listener Listener = {
        .closed = Ignore<zkde_screencast_stream_unstable_v1*>,
        .created = [](void* D, zkde_screencast_stream_unstable_v1*,
                      std::uint32_t N) { *static_cast<std::uint32_t*>(D) = N; },
        .failed = Ignore<zkde_screencast_stream_unstable_v1*, const char*>,
    };
    zkde_screencast_stream_unstable_v1_add_listener(Stream, &Listener, &Node);
    QElapsedTimer Clock;
    Clock.start();
    while (Node == 0 && Clock.elapsed() < TimeoutMs) {
        wl_display_roundtrip(S.Display);
        if (Node == 0)
            ::poll(nullptr, 0, 20);
    }
    QImage Image;
    if (Node != 0) {
        Platform::Wayland::TPipeWire PipeWire;
        QEventLoop Loop;
        Platform::Wayland::TPipeWireStream Video(
            PipeWire, Node, [&](const Platform::Wayland::TFrame& F) {
                if (!Image.isNull())
                    return;
                // BGRx and BGRA are Qt's 32-bit formats on little-endian machines.
                QImage Frame(F.Pixels, F.Width, F.Height, F.Stride, QImage::Format_RGB32);
                Image = Frame.copy(F.CropLeft, F.CropTop, F.CropWidth, F.CropHeight);
                Loop.quit();
            });
        QSocketNotifier Wayland(wl_display_get_fd(S.Display), QSocketNotifier::Read);
        QObject::connect(&Wayland, &QSocketNotifier::activated,
                         [&] { wl_display_dispatch(S.Display); });
        QTimer::singleShot(std::max<qint64>(0, TimeoutMs - Clock.elapsed()), &Loop,
                           &QEventLoop::quit);
        wl_display_flush(S.Display);
        Loop.exec();
    }
    zkde_screencast_stream_unstable_v1_close(Stream);
    wl_display_flush(S.Display);
    return Image;
}

} // namespace TestKWin
