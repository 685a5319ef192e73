#include "KWinGrab.h"

#include "plasma-window-management-client-protocol.h"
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

struct TSession {
    wl_display* Display = nullptr;
    org_kde_plasma_window_management* Management = nullptr;
    zkde_screencast_unstable_v1* Screencast = nullptr;
    std::vector<std::pair<org_kde_plasma_window*, TKWinWindow>> Windows;
    std::vector<std::string> Stacking;

    TKWinWindow* Of(org_kde_plasma_window* P) {
        for (auto& [Proxy, W] : Windows)
            if (Proxy == P)
                return &W;
        return nullptr;
    }

    TSession() {
        Display = wl_display_connect(nullptr);
        if (!Display)
            return;
        wl_registry* Registry = wl_display_get_registry(Display);
        static const wl_registry_listener Listener = {
            [](void* Data, wl_registry* R, std::uint32_t Id, const char* I, std::uint32_t V) {
                auto* S = static_cast<TSession*>(Data);
                if (std::strcmp(I, org_kde_plasma_window_management_interface.name) == 0)
                    S->Management = static_cast<org_kde_plasma_window_management*>(
                        wl_registry_bind(R, Id, &org_kde_plasma_window_management_interface,
                                         std::min<std::uint32_t>(V, 16)));
                else if (std::strcmp(I, zkde_screencast_unstable_v1_interface.name) == 0)
                    S->Screencast = static_cast<zkde_screencast_unstable_v1*>(
                        wl_registry_bind(R, Id, &zkde_screencast_unstable_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(Registry, &Listener, this);
        wl_display_roundtrip(Display);
        if (!Management)
            return;
        static const org_kde_plasma_window_management_listener ManagementListener = {
            .show_desktop_changed = Ignore<org_kde_plasma_window_management*, std::uint32_t>,
            .window = Ignore<org_kde_plasma_window_management*, std::uint32_t>,
            .stacking_order_changed = Ignore<org_kde_plasma_window_management*, wl_array*>,
            .stacking_order_uuid_changed =
                [](void* Data, org_kde_plasma_window_management*, const char* Uuids) {
                    auto* S = static_cast<TSession*>(Data);
                    S->Stacking.clear();
                    const std::string All(Uuids);
                    for (std::size_t At = 0; At <= All.size();) {
                        const auto End = std::min(All.find(';', At), All.size());
                        if (End > At)
                            S->Stacking.push_back(All.substr(At, End - At));
                        At = End + 1;
                    }
                },
            .window_with_uuid =
                [](void* Data, org_kde_plasma_window_management* M, std::uint32_t,
                   const char* Uuid) {
                    auto* S = static_cast<TSession*>(Data);
                    auto* P = org_kde_plasma_window_management_get_window_by_uuid(M, Uuid);
                    TKWinWindow W;
                    W.Uuid = Uuid;
                    S->Windows.push_back({P, W});
                    org_kde_plasma_window_add_listener(P, &WindowListener, S);
                },
        };
        org_kde_plasma_window_management_add_listener(Management, &ManagementListener, this);
        wl_display_roundtrip(Display);
        wl_display_roundtrip(Display);
    }
    ~TSession() {
        if (Display)
            wl_display_disconnect(Display);
    }

    static const org_kde_plasma_window_listener WindowListener;
};

const org_kde_plasma_window_listener TSession::WindowListener = {
    .title_changed =
        [](void* D, org_kde_plasma_window* P, const char* T) {
            if (auto* W = static_cast<TSession*>(D)->Of(P))
                W->Title = T;
        },
    .app_id_changed =
        [](void* D, org_kde_plasma_window* P, const char* A) {
            if (auto* W = static_cast<TSession*>(D)->Of(P))
                W->AppId = A;
        },
    .state_changed =
        [](void* D, org_kde_plasma_window* P, std::uint32_t Flags) {
            if (auto* W = static_cast<TSession*>(D)->Of(P))
                W->Minimized = Flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;
        },
    .virtual_desktop_changed = Ignore<org_kde_plasma_window*, std::int32_t>,
    .themed_icon_name_changed = Ignore<org_kde_plasma_window*, const char*>,
    .unmapped = Ignore<org_kde_plasma_window*>,
    .initial_state = Ignore<org_kde_plasma_window*>,
    .parent_window = Ignore<org_kde_plasma_window*, org_kde_plasma_window*>,
    .geometry =
        [](void* D, org_kde_plasma_window* P, std::int32_t X, std::int32_t Y, std::uint32_t Wd,
           std::uint32_t H) {
            if (auto* W = static_cast<TSession*>(D)->Of(P))
                W->Geometry = QRect(X, Y, static_cast<int>(Wd), static_cast<int>(H));
        },
    .icon_changed = Ignore<org_kde_plasma_window*>,
    .pid_changed =
        [](void* D, org_kde_plasma_window* P, std::uint32_t Pid) {
            if (auto* W = static_cast<TSession*>(D)->Of(P))
                W->Pid = Pid;
        },
    .virtual_desktop_entered = Ignore<org_kde_plasma_window*, const char*>,
    .virtual_desktop_left = Ignore<org_kde_plasma_window*, const char*>,
    .application_menu = Ignore<org_kde_plasma_window*, const char*, const char*>,
    .activity_entered = Ignore<org_kde_plasma_window*, const char*>,
    .activity_left = Ignore<org_kde_plasma_window*, const char*>,
    .resource_name_changed = Ignore<org_kde_plasma_window*, const char*>,
};

std::vector<TKWinWindow> Ordered(const TSession& S) {
    std::vector<TKWinWindow> Result;
    for (const auto& Uuid : S.Stacking)
        for (const auto& [P, W] : S.Windows)
            if (W.Uuid == Uuid)
                Result.push_back(W);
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
