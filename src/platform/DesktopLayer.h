// A display-server layer: what the program asks of the desktop's windows,
// monitors and mirrors. The program holds one layer per kind of desktop and
// picks one at start-up (ChooseDesktop.h); the display functions of
// Platform.h then ask that layer. What belongs to the operating system (files,
// processes, language, folders, the instance marker) is the same for every
// layer and stays outside.
#pragma once

#include "Platform.h"

#include <memory>
#include <string>

namespace Platform {

// Why a desktop that was recognised will not serve the program; the program
// tells the user what to do and ends.
enum class TDesktopRefusal {
    None,
    // KWin lists windows and streams them only to programs named in a desktop
    // entry that asks for them.
    KWinWindowAccess,
    // GNOME Shell lists windows only through the program's shell extension,
    // which is not installed or not enabled.
    GnomeExtensionMissing,
    // The shell extension answers the installed program only.
    GnomeExtensionRefused,
};

class TDesktopLayer {
public:
    virtual ~TDesktopLayer() = default;

    // The name of Qt's platform plugin that talks to the same display server.
    virtual std::string QtPlatformName() const = 0;
    // What a bug report needs to know of the layer and its display server,
    // UTF-8, a fact a line.
    virtual std::string Details() { return {}; }
    // Names this session's display for the instance marker: one program per
    // user and display, however the display is spelled.
    virtual std::string SessionKey() const = 0;
    // Called once Qt's application exists, before the first window is made.
    // False when the layer cannot serve after all: with a refusal the program
    // explains, else with a message for the user.
    virtual bool Start(std::u16string& Message, TDesktopRefusal& Refusal) {
        (void)Message;
        (void)Refusal;
        return true;
    }

    virtual std::vector<NativeUInt> EnumTopLevelWindows() = 0;
    virtual bool WindowIsVisible(NativeUInt Wnd) = 0;
    virtual NativeUInt WindowParent(NativeUInt Wnd) = 0;
    virtual NativeUInt WindowOwner(NativeUInt Wnd) = 0;
    virtual std::u16string WindowClassName(NativeUInt Wnd) = 0;
    virtual std::u16string WindowTitle(NativeUInt Wnd) = 0;
    virtual std::uint32_t WindowProcessId(NativeUInt Wnd) = 0;
    // The window with the focus; never one of the program's own, for which
    // the one that had the focus before it. 0 when none is known.
    virtual NativeUInt ActiveWindow() { return 0; }
    virtual std::u16string WindowAppId(NativeUInt Wnd) {
        (void)Wnd;
        return {};
    }
    virtual NativeUInt OwnWindowHandle(std::uintptr_t WinId, const void* QtWindow) {
        (void)QtWindow;
        return WinId;
    }
    virtual void RestoreOwnWindow(NativeUInt Wnd) { (void)Wnd; }
    virtual void SetWindowClassName(NativeUInt Wnd, const std::u16string& ClassName) = 0;
    virtual bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) = 0;

    virtual TWindowListTrouble WindowListTrouble() { return TWindowListTrouble::None; }

    virtual std::vector<TMonitor> Monitors() = 0;
    virtual bool MonitorBounds(TMonitorId Id, TRect32& Bounds) = 0;
    virtual void CoverMonitor(NativeUInt Wnd, TMonitorId Id) = 0;

    virtual bool SystemTrayAvailable() = 0;

    virtual bool LiveMirroringAvailable() = 0;
    // Whether a mirror paints the whole destination window, black bars
    // included, so that the toolkit need not paint it at all.
    virtual bool MirrorPaintsWholeWindow() { return true; }
    virtual bool MirrorFilterChoosable() { return false; }
    virtual NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) = 0;
    virtual bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width,
                                          std::int32_t& Height) = 0;
    virtual void UpdateThumbnailProperties(NativeUInt Thumbnail,
                                           const TThumbnailProperties& Properties) = 0;
    virtual void UnregisterThumbnail(NativeUInt Thumbnail) = 0;
    virtual TThumbnailTrouble ThumbnailTrouble(NativeUInt Thumbnail) {
        (void)Thumbnail;
        return TThumbnailTrouble::None;
    }
    virtual bool ShowThumbnailNotice(NativeUInt Thumbnail, const std::u16string& Text) {
        (void)Thumbnail;
        (void)Text;
        return false;
    }

    virtual bool ShowThumbnailOutline(NativeUInt Thumbnail, const TRect32& Area) {
        (void)Thumbnail;
        (void)Area;
        return false;
    }

    virtual TShortcutService ShortcutService() { return TShortcutService::None; }
    virtual void NameShortcuts(
        const std::vector<std::pair<std::string, std::u16string>>& Captions) {
        (void)Captions;
    }
    virtual std::vector<std::string> BindShortcuts(
        const std::vector<std::pair<std::string, std::string>>& ActionKeys) {
        std::vector<std::string> Refused;
        for (const auto& [Action, Keys] : ActionKeys)
            Refused.push_back(Action);
        return Refused;
    }
    virtual std::vector<std::string> TakeShortcutPresses() { return {}; }

    virtual int EventDescriptor() = 0;
    virtual bool DispatchEvents() = 0;
    virtual bool FlushEvents() = 0;
};

// The layer the display functions of Platform.h ask from now on; the previous
// one is dropped. Without a layer they read an empty desktop.
void UseDesktopLayer(std::unique_ptr<TDesktopLayer> Layer);
TDesktopLayer* DesktopLayer();
// The session key of the layer in use; empty without one.
std::string DesktopSessionKey();

} // namespace Platform
