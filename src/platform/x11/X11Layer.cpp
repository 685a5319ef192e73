// The X11 layer behind the seam's interface. Its state is the layer's one
// connection (X11Connection.h), opened on first use.
#include "X11Layer.h"

#include "X11Connection.h"
#include "X11Keys.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace Platform::X11 {

namespace {

// Empty text is refused, so a socket path without a number is not taken for a local server.
bool AllDigits(std::string_view Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char Ch) { return Ch >= '0' && Ch <= '9'; });
}

} // namespace

// ":N" for the local server N (":N", ":N.S", "unix:N.S", its socket path,
// also as "unix:PATH"), "host:N" for another host; the screen never counts.
std::string DisplayKey(std::string Display) {
    // "unix:/tmp/.X11-unix/X0.1" loses "unix:", then the folder, then ".1", and gives ":0". A path
    // elsewhere, or one without a plain number, is its own key.
    constexpr std::string_view SocketFolder = "/tmp/.X11-unix/X";
    if (Display.starts_with("unix:/"))
        Display.erase(0, 5);
    if (!Display.empty() && Display[0] == '/') {
        std::string_view Rest(Display);
        if (Rest.starts_with(SocketFolder)) {
            Rest.remove_prefix(SocketFolder.size());
            Rest = Rest.substr(0, Rest.find_first_of(".:"));
            if (AllDigits(Rest))
                return std::string(":").append(Rest);
        }
        return Display;
    }
    // The last colon counts, since a host may contain colons itself: "::1:0" splits into "::1" and
    // "0". Text without a colon, the empty one included, is returned as it is.
    const auto Colon = Display.rfind(':');
    if (Colon == std::string::npos)
        return Display;
    std::string Host = Display.substr(0, Colon);
    std::string Number = Display.substr(Colon + 1);
    // Cuts the screen off: "host:10.2" gives "host:10". Without a dot, find returns npos and the
    // whole number stays.
    Number = Number.substr(0, Number.find('.'));
    if (Host == "unix")
        Host.clear();
    return Host + ":" + Number;
}

namespace {

// Holds no state and passes calls on to the free functions of this namespace. The X11:: prefix is
// needed where a method has the same name as its function: without it the name would find the
// method, which would call itself without end.
class TX11Layer final : public TDesktopLayer {
public:
    std::string QtPlatformName() const override { return "xcb"; }
    // Without a connection the server line is left out; a manager without a name is shown as
    // "none".
    std::string Details() override {
        const X11::TConnection* C = X11::Connection();
        const std::string Manager = X11::WindowManagerName();
        return "Layer: X11\n" + (C ? "Server: " + C->ServerFacts + "\n" : std::string()) +
               "Window manager: " + (Manager.empty() ? "none" : Manager) + "\n";
    }
    // Taken from the environment at each call, without needing a connection. ":0" and ":0.0" give
    // the same key; an unset DISPLAY counts as empty text, as a string cannot be made from null.
    std::string SessionKey() const override {
        const char* Display = std::getenv("DISPLAY");
        return DisplayKey(Display ? Display : "");
    }

    std::vector<NativeUInt> EnumTopLevelWindows() override { return X11::EnumTopLevelWindows(); }
    bool WindowIsVisible(NativeUInt Wnd) override { return X11::WindowIsVisible(Wnd); }
    NativeUInt WindowParent(NativeUInt Wnd) override { return X11::WindowParent(Wnd); }
    NativeUInt WindowOwner(NativeUInt Wnd) override { return X11::WindowOwner(Wnd); }
    std::u16string WindowClassName(NativeUInt Wnd) override { return X11::WindowClassName(Wnd); }
    std::u16string WindowTitle(NativeUInt Wnd) override { return X11::WindowTitle(Wnd); }
    std::uint32_t WindowProcessId(NativeUInt Wnd) override { return X11::WindowProcessId(Wnd); }
    NativeUInt ActiveWindow() override { return X11::ActiveWindow(); }
    TShortcutService ShortcutService() override { return TShortcutService::Program; }
    // ActionKeys replaces the whole earlier set, so a caller passes all its shortcuts each time.
    // The result names the actions that were refused; the others are bound all the same.
    std::vector<std::string> BindShortcuts(
        const std::vector<std::pair<std::string, std::string>>& ActionKeys) override {
        return X11::GrabShortcuts(ActionKeys);
    }
    // Fetching empties the list, so each press is handed out once.
    std::vector<std::string> TakeShortcutPresses() override { return X11::TakeShortcutPresses(); }
    void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName) override {
        X11::SetWindowClassName(Wnd, ClassName);
    }
    bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) override {
        return X11::WindowClientSize(Wnd, Width, Height);
    }

    // Asks the server at each call, so a caller that needs several bounds does better to keep one
    // result than to call MonitorBounds for each.
    std::vector<TMonitor> Monitors() override { return X11::Monitors(); }
    // False for an identity no longer among the monitors; Bounds is then left untouched.
    bool MonitorBounds(TMonitorId Id, TRect32& Bounds) override {
        return X11::MonitorBounds(Id, Bounds);
    }
    // Does nothing for an unknown monitor. A window not yet mapped is moved at once, but its
    // full-screen request waits for its map event, so events must go on being handled.
    void CoverMonitor(NativeUInt Wnd, TMonitorId Id) override { X11::CoverMonitor(Wnd, Id); }

    bool SystemTrayAvailable() override { return X11::SystemTrayAvailable(); }

    bool LiveMirroringAvailable() override { return X11::LiveMirroringAvailable(); }
    // Render takes the filter of each picture.
    bool MirrorFilterChoosable() override { return true; }
    NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) override {
        return X11::RegisterThumbnail(Destination, Source);
    }
    bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width,
                                  std::int32_t& Height) override {
        return X11::QueryThumbnailSourceSize(Thumbnail, Width, Height);
    }
    void UpdateThumbnailProperties(NativeUInt Thumbnail,
                                   const TThumbnailProperties& Properties) override {
        X11::UpdateThumbnailProperties(Thumbnail, Properties);
    }
    void UnregisterThumbnail(NativeUInt Thumbnail) override { X11::UnregisterThumbnail(Thumbnail); }

    int EventDescriptor() override { return X11::EventDescriptor(); }
    bool DispatchEvents() override { return X11::DispatchEvents(); }
    bool FlushEvents() override { return X11::FlushEvents(); }
};

} // namespace

} // namespace Platform::X11

namespace Platform {

// Testing for the connection also opens it on first use. WhyNot is written only on failure.
std::unique_ptr<TDesktopLayer> MakeX11Layer(std::string& WhyNot) {
    if (!X11::Connection()) {
        const char* Display = std::getenv("DISPLAY");
        // An empty DISPLAY is reported like an unset one, as neither names a server.
        WhyNot = Display && *Display ? "the X server " + std::string(Display) + " cannot be reached"
                                     : "no X server is named (DISPLAY is not set)";
        return nullptr;
    }
    return std::make_unique<X11::TX11Layer>();
}

} // namespace Platform
