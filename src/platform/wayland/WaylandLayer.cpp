#include "WaylandLayer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <unistd.h>

namespace Platform::Wayland {

TWaylandLayer::TWaylandLayer() : FOwnPid(static_cast<std::uint32_t>(::getpid())) {}

std::string TWaylandLayer::SessionKey() const {
    return Wayland::SessionKey();
}

bool TWaylandLayer::Start(std::u16string& Message, TDesktopRefusal& Refusal) {
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        Message = u"Qt could not start its Wayland platform plugin (qt6-wayland).";
        return false;
    }
    if (!StartLayer(Message, Refusal))
        return false;
    // Monitors that come or go are a change of the desktop.
    const auto Changed = [this] { FChanged = true; };
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, Changed);
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, Changed);
    return true;
}

std::u16string TWaylandLayer::WindowClassName(NativeUInt Wnd) {
    const TWindowFacts* W = FindWindow(Wnd);
    return W ? W->AppId : std::u16string();
}

std::u16string TWaylandLayer::WindowTitle(NativeUInt Wnd) {
    const TWindowFacts* W = FindWindow(Wnd);
    return W ? W->Title : std::u16string();
}

std::uint32_t TWaylandLayer::WindowProcessId(NativeUInt Wnd) {
    const TWindowFacts* W = FindWindow(Wnd);
    return W ? W->Pid : 0;
}

NativeUInt TWaylandLayer::OwnWindowHandle(std::uintptr_t, const void* QtWindow) {
    return reinterpret_cast<NativeUInt>(QtWindow);
}

bool TWaylandLayer::WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) {
    return OwnWindowClientSize(Wnd, Width, Height);
}

void TWaylandLayer::CoverMonitor(NativeUInt Wnd, TMonitorId Id) {
    QWindow* Window = OwnWindow(Wnd);
    if (!FScreens.Cover(Window, Id))
        return;
    // Shown anew: a new surface, which the images must follow.
    for (auto& [MirrorId, M] : FMirrors)
        if (M->Surface->Window() == Window)
            M->Surface->Rebind();
}

NativeUInt TWaylandLayer::RegisterThumbnail(NativeUInt Destination, NativeUInt Source) {
    QWindow* Window = OwnWindow(Destination);
    if (!Window || !FindWindow(Source))
        return 0;
    std::unique_ptr<TMirror> M = NewMirror(Source);
    if (!M)
        return 0;
    M->Id = FNextMirror++;
    M->Source = Source;
    M->Surface = std::make_unique<TMirrorSurface>(Window);
    if (!M->Surface->Valid())
        return 0;
    TMirror& Added = *FMirrors.emplace(M->Id, std::move(M)).first->second;
    StartMirror(Added);
    return Added.Id;
}

bool TWaylandLayer::QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width,
                                             std::int32_t& Height) {
    const TMirror* M = FindMirror(Thumbnail);
    const TWindowFacts* W = M ? FindWindow(M->Source) : nullptr;
    return W && ImageSize(*M, *W, Width, Height);
}

// In the device pixels of its monitor, which the window draws in: a
// compositor may stream it smaller (KWin 5.27 streams logical pixels).
bool TWaylandLayer::ImageSize(const TMirror&, const TWindowFacts& W, std::int32_t& Width,
                              std::int32_t& Height) {
    const double Ratio = RatioAt(W.Geometry);
    Width = static_cast<std::int32_t>(std::lround(W.Geometry.Width * Ratio));
    Height = static_cast<std::int32_t>(std::lround(W.Geometry.Height * Ratio));
    return Width > 0 && Height > 0;
}

void TWaylandLayer::UpdateThumbnailProperties(NativeUInt Thumbnail,
                                              const TThumbnailProperties& Properties) {
    if (TMirror* M = FindMirror(Thumbnail))
        M->Surface->Place(Properties.Left, Properties.Top, Properties.Right - Properties.Left,
                          Properties.Bottom - Properties.Top, Properties.Visible);
}

void TWaylandLayer::UnregisterThumbnail(NativeUInt Thumbnail) {
    const auto It = FMirrors.find(Thumbnail);
    if (It == FMirrors.end())
        return;
    EndMirror(*It->second);
    FMirrors.erase(It);
}

TMirror* TWaylandLayer::FindMirror(NativeUInt Id) {
    const auto It = FMirrors.find(Id);
    return It == FMirrors.end() ? nullptr : It->second.get();
}

bool TWaylandLayer::TakeChange() {
    const bool Changed = FChanged;
    FChanged = false;
    return Changed;
}

} // namespace Platform::Wayland
