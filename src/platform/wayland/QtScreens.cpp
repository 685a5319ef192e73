#include "QtScreens.h"

#include "OutputScales.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <cstdlib>

namespace Platform::Wayland {

namespace {

TRect32 DeviceBounds(const QScreen* Screen) {
    const QRect G = Screen->geometry();
    const double Ratio = ScreenRatio(Screen);
    return {G.left(), G.top(), static_cast<std::int32_t>(std::lround(G.width() * Ratio)),
            static_cast<std::int32_t>(std::lround(G.height() * Ratio))};
}

} // namespace

// try_emplace leaves a known name's entry alone, so the counter moves on only for a new name. Ids
// start at 1, and a monitor plugged in again under its old name gets its old id.
TMonitorId TQtScreens::IdOf(const QScreen* Screen) {
    const auto [It, Added] = FIds.try_emplace(Screen->name().toStdString(), FNextId);
    if (Added)
        ++FNextId;
    return It->second;
}

std::vector<TMonitor> TQtScreens::Monitors() {
    std::vector<TMonitor> Result;
    if (!qGuiApp)
        return Result;
    for (const QScreen* Screen : QGuiApplication::screens())
        Result.push_back({IdOf(Screen), DeviceBounds(Screen)});
    return Result;
}

QScreen* TQtScreens::Screen(TMonitorId Id) {
    if (!qGuiApp)
        return nullptr;
    for (QScreen* Screen : QGuiApplication::screens())
        if (IdOf(Screen) == Id)
            return Screen;
    return nullptr;
}

bool TQtScreens::MonitorBounds(TMonitorId Id, TRect32& Bounds) {
    const QScreen* S = Screen(Id);
    if (!S)
        return false;
    Bounds = DeviceBounds(S);
    return true;
}

bool TQtScreens::Cover(QWindow* Window, TMonitorId Id) {
    QScreen* Target = Screen(Id);
    if (!Window || !Target)
        return false;
    // Read before the window is hidden below, since the return value tells the caller whether a
    // shown window was shown anew.
    const bool Shown = Window->isVisible();
    if (Shown && Window->screen() == Target &&
        Window->windowStates().testFlag(Qt::WindowFullScreen))
        return false;
    // KWin places a shown window as it sees fit, on the screen under the
    // pointer: only a window shown anew goes full-screen where it is asked.
    if (Shown)
        Window->hide();
    Window->setScreen(Target);
    Window->setGeometry(Target->geometry());
    Window->showFullScreen();
    return Shown;
}

double RatioAt(const TRect32& Logical) {
    if (!qGuiApp)
        return 1.0;
    const QRect Area(Logical.Left, Logical.Top, Logical.Width, Logical.Height);
    const QScreen* Best = nullptr;
    qint64 Most = 0;
    for (const QScreen* Screen : QGuiApplication::screens()) {
        const QRect Common = Screen->geometry().intersected(Area);
        const qint64 Size = qint64(Common.width()) * Common.height();
        if (Size > Most) {
            Most = Size;
            Best = Screen;
        }
    }
    return Best ? ScreenRatio(Best) : 1.0;
}

double RatioOf(const std::string& ScreenName) {
    if (!qGuiApp || ScreenName.empty())
        return 1.0;
    for (const QScreen* Screen : QGuiApplication::screens())
        if (Screen->name().toStdString() == ScreenName)
            return ScreenRatio(Screen);
    return 1.0;
}

std::string SessionKey() {
    const char* Name = std::getenv("WAYLAND_DISPLAY");
    return "wayland-" + std::string(Name && *Name ? Name : "wayland-0");
}

QWindow* OwnWindow(NativeUInt Wnd) {
    if (!qGuiApp || Wnd == 0)
        return nullptr;
    // Only addresses are compared and Wnd is never dereferenced, so the handle of a destroyed
    // window can be asked for too.
    for (QWindow* Window : QGuiApplication::allWindows())
        if (reinterpret_cast<NativeUInt>(Window) == Wnd)
            return Window;
    return nullptr;
}

bool OwnWindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) {
    const QWindow* Window = OwnWindow(Wnd);
    if (!Window)
        return false;
    const QSize Device = Window->size() * Window->devicePixelRatio();
    Width = Device.width();
    Height = Device.height();
    return true;
}

} // namespace Platform::Wayland
