// The display functions of Platform.h, asked of the layer chosen at start-up.
#include "DesktopLayer.h"

#include "TextCodec.h"

namespace Platform {

namespace {

// The slot is a function-local static, so it is built empty on the first call from anywhere and
// needs no start-up order. It is handed out by reference because UseDesktopLayer assigns to it.
std::unique_ptr<TDesktopLayer>& Current() {
    static std::unique_ptr<TDesktopLayer> Layer;
    return Layer;
}

// An empty desktop, for the time before a layer is chosen (or when none can
// serve): every window reads as vanished.
template <typename TResult, typename TCall> TResult Ask(TCall Call, TResult Default = {}) {
    // The layer is looked up afresh on each call, so a change of layer takes effect with the next
    // question. TResult has to be named by the caller, since nothing in the arguments need reveal
    // it; Default is value-initialised unless given: 0, false or an empty string or list.
    TDesktopLayer* Layer = Current().get();
    return Layer ? Call(*Layer) : Default;
}

} // namespace

// Takes ownership. The slot already holds the new layer while the old one is being destroyed, and
// pointers obtained earlier from DesktopLayer() dangle afterwards. Passing null brings back the
// empty desktop.
void UseDesktopLayer(std::unique_ptr<TDesktopLayer> Layer) {
    Current() = std::move(Layer);
}

// A borrowed pointer, null without a layer and valid only until the next UseDesktopLayer; callers
// must not delete it.
TDesktopLayer* DesktopLayer() {
    return Current().get();
}

std::vector<NativeUInt> EnumTopLevelWindows() {
    return Ask<std::vector<NativeUInt>>([](auto& L) { return L.EnumTopLevelWindows(); });
}
bool WindowIsVisible(NativeUInt Wnd) {
    return Ask<bool>([=](auto& L) { return L.WindowIsVisible(Wnd); });
}
NativeUInt WindowParent(NativeUInt Wnd) {
    return Ask<NativeUInt>([=](auto& L) { return L.WindowParent(Wnd); });
}
NativeUInt WindowOwner(NativeUInt Wnd) {
    return Ask<NativeUInt>([=](auto& L) { return L.WindowOwner(Wnd); });
}
std::u16string WindowClassName(NativeUInt Wnd) {
    return Ask<std::u16string>([=](auto& L) { return L.WindowClassName(Wnd); });
}
std::u16string WindowTitle(NativeUInt Wnd) {
    return Ask<std::u16string>([=](auto& L) { return L.WindowTitle(Wnd); });
}
std::uint32_t WindowProcessId(NativeUInt Wnd) {
    return Ask<std::uint32_t>([=](auto& L) { return L.WindowProcessId(Wnd); });
}

std::u16string WindowAppId(NativeUInt Wnd) {
    return Ask<std::u16string>([=](auto& L) { return L.WindowAppId(Wnd); });
}
// Falls back to WinId itself instead of 0, which would mean no window. This matches the default in
// TDesktopLayer: without a layer, a WinId of 42 gives handle 42.
NativeUInt OwnWindowHandle(std::uintptr_t WinId, const void* QtWindow) {
    return Ask<NativeUInt>([=](auto& L) { return L.OwnWindowHandle(WinId, QtWindow); }, WinId);
}
// Calls that return nothing cannot go through Ask, which needs a default value to return, so they
// test for the layer themselves and do nothing without one.
void RestoreOwnWindow(NativeUInt Wnd) {
    if (TDesktopLayer* L = DesktopLayer())
        L->RestoreOwnWindow(Wnd);
}
void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName) {
    if (TDesktopLayer* L = DesktopLayer())
        L->SetWindowClassName(Wnd, ClassName);
}
// Captures by reference so that the layer writes straight into the caller's variables. Without a
// layer the result is false and both keep their old values, so check the result before using them.
bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) {
    return Ask<bool>([&](auto& L) { return L.WindowClientSize(Wnd, Width, Height); });
}

std::vector<TMonitor> Monitors() {
    return Ask<std::vector<TMonitor>>([](auto& L) { return L.Monitors(); });
}
bool MonitorBounds(TMonitorId Id, TRect32& Bounds) {
    return Ask<bool>([&](auto& L) { return L.MonitorBounds(Id, Bounds); });
}
void CoverMonitor(NativeUInt Wnd, TMonitorId Id) {
    if (TDesktopLayer* L = DesktopLayer())
        L->CoverMonitor(Wnd, Id);
}

// The conversion from the layer's UTF-8 happens inside the call, so Ask's default is already an
// empty UTF-16 text.
std::u16string DetailsForReport() {
    return Ask<std::u16string>([](auto& L) { return Utf8ToUtf16(L.Details()); });
}

NativeUInt ActiveWindow() {
    return Ask<NativeUInt>([](auto& L) { return L.ActiveWindow(); });
}

bool SystemTrayAvailable() {
    return Ask<bool>([](auto& L) { return L.SystemTrayAvailable(); });
}

bool LiveMirroringAvailable() {
    return Ask<bool>([](auto& L) { return L.LiveMirroringAvailable(); });
}
// False without a layer, although a layer that does not override this answers true; the window
// then has to paint its own black.
bool MirrorPaintsWholeWindow() {
    return Ask<bool>([](auto& L) { return L.MirrorPaintsWholeWindow(); });
}
bool MirrorFilterChoosable() {
    return Ask<bool>([](auto& L) { return L.MirrorFilterChoosable(); });
}
NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) {
    return Ask<NativeUInt>([=](auto& L) { return L.RegisterThumbnail(Destination, Source); });
}
bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width, std::int32_t& Height) {
    return Ask<bool>([&](auto& L) { return L.QueryThumbnailSourceSize(Thumbnail, Width, Height); });
}
void UpdateThumbnailProperties(NativeUInt Thumbnail, const TThumbnailProperties& Properties) {
    if (TDesktopLayer* L = DesktopLayer())
        L->UpdateThumbnailProperties(Thumbnail, Properties);
}
void UnregisterThumbnail(NativeUInt Thumbnail) {
    if (TDesktopLayer* L = DesktopLayer())
        L->UnregisterThumbnail(Thumbnail);
}

TThumbnailTrouble QueryThumbnailTrouble(NativeUInt Thumbnail) {
    return Ask<TThumbnailTrouble>([=](auto& L) { return L.ThumbnailTrouble(Thumbnail); },
                                  TThumbnailTrouble::None);
}

TWindowListTrouble WindowListTrouble() {
    return Ask<TWindowListTrouble>([](auto& L) { return L.WindowListTrouble(); },
                                   TWindowListTrouble::None);
}

// False also without a layer, which leaves showing the notice to the destination window.
bool ShowThumbnailNotice(NativeUInt Thumbnail, const std::u16string& Text) {
    return Ask<bool>([&](auto& L) { return L.ShowThumbnailNotice(Thumbnail, Text); });
}

bool ShowThumbnailOutline(NativeUInt Thumbnail, const TRect32& Area) {
    return Ask<bool>([&](auto& L) { return L.ShowThumbnailOutline(Thumbnail, Area); });
}

TShortcutService ShortcutService() {
    return Ask<TShortcutService>([](auto& L) { return L.ShortcutService(); },
                                 TShortcutService::None);
}
void NameShortcuts(const std::vector<std::pair<std::string, std::u16string>>& Captions) {
    if (TDesktopLayer* L = DesktopLayer())
        L->NameShortcuts(Captions);
}
std::vector<std::string> BindShortcuts(
    const std::vector<std::pair<std::string, std::string>>& ActionKeys) {
    if (TDesktopLayer* L = DesktopLayer())
        return L->BindShortcuts(ActionKeys);
    // Without a layer every action counts as refused, because an empty list would mean that all
    // were bound. Actions "a" and "b" come back as {"a", "b"}, in the order given and whatever
    // their keys.
    std::vector<std::string> Refused;
    for (const auto& [Action, Keys] : ActionKeys)
        Refused.push_back(Action);
    return Refused;
}
std::vector<std::string> TakeShortcutPresses() {
    return Ask<std::vector<std::string>>([](auto& L) { return L.TakeShortcutPresses(); });
}

// The default must be -1, since 0 is a valid file descriptor.
int EventDescriptor() {
    return Ask<int>([](auto& L) { return L.EventDescriptor(); }, -1);
}
bool DispatchEvents() {
    return Ask<bool>([](auto& L) { return L.DispatchEvents(); });
}
bool FlushEvents() {
    return Ask<bool>([](auto& L) { return L.FlushEvents(); });
}

std::string DesktopSessionKey() {
    return Ask<std::string>([](auto& L) { return L.SessionKey(); });
}

} // namespace Platform
