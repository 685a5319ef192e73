// What the Wayland layers share: Qt's screens as the monitors, Qt's windows as
// the program's own, window facts as the compositor tells them, mirrors shown
// in compositor-scaled subsurfaces, and the flag that says the desktop
// changed. Each layer adds how its compositor lists and streams windows.
#pragma once

#include "../DesktopLayer.h"
#include "MirrorSurface.h"
#include "QtScreens.h"
#include "SurfaceOutline.h"
#include "WindowBackground.h"

#include <QTimer>
#include <functional>
#include <map>
#include <memory>

struct wl_display;

namespace Platform::Wayland {

// What every compositor tells of a window.
struct TWindowFacts {
    std::u16string Title;
    // The app id (on GNOME, the WM class of an X11 client).
    std::u16string AppId;
    std::uint32_t Pid = 0;
    // In the compositor's logical pixels.
    TRect32 Geometry;
};

// A window's live image in one of the program's windows.
struct TMirror {
    virtual ~TMirror() = default;
    NativeUInt Id = 0;
    NativeUInt Source = 0;
    std::unique_ptr<TPipeWireStream> Video;
    std::unique_ptr<TMirrorSurface> Surface;
    // Set when the image is not live or the compositor gave up on it,
    // cleared by the next frame.
    TThumbnailTrouble Trouble = TThumbnailTrouble::None;
    // A stream has been asked for and has not ended.
    bool Requested = false;
    // A frame came since the mirror last lost its stream.
    bool Live = false;
    // Streams asked for in a row without a frame.
    int Attempts = 0;
    // The mirror waits for PipeWire to come back.
    bool Waiting = false;
    // Runs while the mirror waits for a frame.
    std::unique_ptr<QTimer> Watch;
    // The stream brings the pointer, which the image shows.
    bool ShowPointer = true;
    // The properties as the program last gave them, and the size of the
    // source they were laid out for.
    TThumbnailProperties Properties{};
    std::int32_t SourceWidth = 0, SourceHeight = 0;
    // The layer takes no frames for the image: it is frozen on one, or
    // blank. Its stream is paused or ended meanwhile, as its layer does it.
    bool Quiet = false;
};

// Says on stderr why a connection of the layer's own to the compositor
// broke, and ends the program's event loop with a failure.
void ReportBrokenConnection(wl_display* Display, const char* What);

class TWaylandLayer : public TDesktopLayer {
public:
    TWaylandLayer();

    std::string QtPlatformName() const override { return "wayland"; }
    std::string Details() override;
    std::string SessionKey() const override;
    bool Start(std::u16string& Message, TDesktopRefusal& Refusal) override;

    bool WindowIsVisible(NativeUInt Wnd) override { return FindWindow(Wnd) != nullptr; }
    NativeUInt WindowParent(NativeUInt) override { return 0; }
    std::u16string WindowClassName(NativeUInt Wnd) override;
    std::u16string WindowTitle(NativeUInt Wnd) override;
    std::uint32_t WindowProcessId(NativeUInt Wnd) override;
    NativeUInt OwnWindowHandle(std::uintptr_t WinId, const void* QtWindow) override;
    // The program's own windows are left out by its process id.
    void SetWindowClassName(NativeUInt, const std::u16string&) override {}
    bool WindowClientSize(NativeUInt Wnd, std::int32_t& Width, std::int32_t& Height) override;

    std::vector<TMonitor> Monitors() override { return FScreens.Monitors(); }
    bool MonitorBounds(TMonitorId Id, TRect32& Bounds) override {
        return FScreens.MonitorBounds(Id, Bounds);
    }
    void CoverMonitor(NativeUInt Wnd, TMonitorId Id) override;

    // The desktops' trays speak StatusNotifierItem, which the program watches
    // itself.
    bool SystemTrayAvailable() override { return false; }

    bool LiveMirroringAvailable() override { return true; }
    // The window shows black under its image, over all of it.
    bool MirrorPaintsWholeWindow() override { return true; }
    NativeUInt RegisterThumbnail(NativeUInt Destination, NativeUInt Source) override;
    bool QueryThumbnailSourceSize(NativeUInt Thumbnail, std::int32_t& Width,
                                  std::int32_t& Height) override;
    void UpdateThumbnailProperties(NativeUInt Thumbnail,
                                   const TThumbnailProperties& Properties) override;
    void UnregisterThumbnail(NativeUInt Thumbnail) override;
    TThumbnailTrouble ThumbnailTrouble(NativeUInt Thumbnail) override {
        const TMirror* M = FindMirror(Thumbnail);
        return M ? M->Trouble : TThumbnailTrouble::None;
    }
    // The image lies above the window's content: a notice goes above it, and
    // so does an outline.
    bool ShowThumbnailNotice(NativeUInt Thumbnail, const std::u16string& Text) override;
    bool ShowThumbnailOutline(NativeUInt Thumbnail, const TRect32& Area) override;

protected:
    // Start's part that is the layer's own, once Qt's Wayland plugin runs.
    virtual bool StartLayer(std::u16string& Message, TDesktopRefusal& Refusal) {
        (void)Message;
        (void)Refusal;
        return true;
    }
    // The window the handle names while the compositor lists it; null after.
    virtual const TWindowFacts* FindWindow(NativeUInt Wnd) = 0;
    // A new mirror of the window, without surface yet; null when the window
    // cannot be streamed. StartMirror then asks for its stream.
    virtual std::unique_ptr<TMirror> NewMirror(NativeUInt Source) = 0;
    virtual void StartMirror(TMirror& M) = 0;
    // Ends the mirror's stream, at the compositor too; before the mirror is
    // dropped, and when PipeWire went away.
    virtual void StopMirror(TMirror& M) { M.Video.reset(); }
    // The size of the window's image in device pixels; by default its
    // geometry at its monitor's ratio.
    virtual bool ImageSize(const TMirror& M, const TWindowFacts& W, std::int32_t& Width,
                           std::int32_t& Height);

    TMirror* FindMirror(NativeUInt Id);
    void EachMirror(const std::function<void(TMirror&)>& Do) {
        for (auto& [Id, M] : FMirrors)
            Do(*M);
    }
    void DropMirrors() {
        FOutlines.clear();
        FMirrors.clear();
        FBackdrops.clear();
    }

    // The layer's name in a bug report.
    virtual std::string LayerName() const = 0;
    // What a bug report says of a mirror's image: by default its stream's.
    virtual std::string DescribeImage(const TMirror& M) const;
    // The session's PipeWire, connected at first use.
    TPipeWire& PipeWire();
    // A frame reached the mirror: it is live, and its next loss starts the
    // count of attempts anew.
    void MirrorShown(TMirror& M);
    // The mirror's stream was refused or ended while its window is there (the
    // layer has let go of it): it is asked for again, after a pause that
    // grows with the attempts, up to a limit after which the clone shows
    // GiveUp. While PipeWire is away, nothing is counted: every mirror is
    // started anew once it is back.
    void MirrorStreamEnded(TMirror& M, TThumbnailTrouble GiveUp = TThumbnailTrouble::NoStream);
    // Once the mirror's stream says that it cannot go on (its producer's node
    // went, PipeWire refused it), the layer lets go of it at once and it is
    // asked for again as above, without waiting for the clone to count as
    // not live.
    void EndWithStream(TMirror& M);
    // A frozen or blank image takes no frames (TMirrorSurface::TakesFrames):
    // the layer then stops its frames (QuietMirror), and starts them again
    // once the image takes frames again (WakeMirror). Called after each
    // frame shown and each change of the properties.
    void FollowState(TMirror& M);
    // By default the stream pauses and resumes; a mirror without a stream
    // asks for one once it wakes. Neither may be called from within a call
    // of the stream or capture.
    virtual void QuietMirror(TMirror& M);
    virtual void WakeMirror(TMirror& M);
    // A new stream of the mirror: the layer lets go of it once it cannot go
    // on (EndWithStream), and it starts paused while the mirror is quiet.
    void TakeStream(TMirror& M);
    // Runs Call after Ms on the event loop, unless the layer has gone.
    void Later(int Ms, std::function<void()> Call);
    void MarkChanged() { FChanged = true; }
    // Whether the desktop changed since it was last asked.
    bool TakeChange();

    // Reads what arrived on Display, a connection of the layer's own, and
    // handles it (Read false: only what was read already); false once the
    // compositor closed it, which is then reported (ReportBrokenConnection)
    // with What naming it.
    bool Dispatch(wl_display* Display, bool Read, const char* What);
    // Whether mirrors need the session's PipeWire: a layer whose compositor
    // hands images over otherwise says no.
    virtual bool UsesPipeWire() const { return true; }
    // Whether a stream brings the pointer when asked to (M.ShowPointer); the
    // stream is then asked for anew when that changes.
    virtual bool StreamsPointer() const { return false; }
    // How a window that shows mirrors is black under them: by default one
    // pixel, where the desktop streams such a window at its own size.
    virtual TBackgroundKind BackgroundKind() const { return TBackgroundKind::Pixel; }

    const std::uint32_t FOwnPid;

private:
    void Request(TMirror& M);
    void LostImage(TMirror& M);
    void Watch(TMirror& M);
    void PipeWireState(bool Connected);

    bool FChanged = true;
    bool FBroken = false;
    // The pointer setting as the clones last said it, for the next mirror's
    // first stream.
    bool FShowPointer = true;
    std::unique_ptr<TPipeWire> FPipeWire;
    // Calls scheduled by Later hold a weak reference.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::map<NativeUInt, std::unique_ptr<TMirror>> FMirrors;
    // The black of each window that shows mirrors, with how many.
    struct TBackdrop {
        std::unique_ptr<TWindowBackground> Background;
        int Mirrors = 0;
    };
    std::map<QWindow*, TBackdrop> FBackdrops;
    // The outline over a mirror's window, while one shows.
    std::map<NativeUInt, std::unique_ptr<TSurfaceOutline>> FOutlines;
    NativeUInt FNextMirror = 1;
    TQtScreens FScreens;
};

} // namespace Platform::Wayland
