#include "KdeLayer.h"

#include "../Logging.h"
#include "../TextCodec.h"
#include "../wayland/CompositorFacts.h"
#include "../wayland/DisplayRelay.h"
#include "../wayland/MirrorSurface.h"
#include "../wayland/Owned.h"
#include "../wayland/PipeWireStream.h"
#include "../wayland/QtScreens.h"
#include "../wayland/WaylandLayer.h"
#include "../wayland/WindowHandles.h"
#include "ClonePointer.h"
#include "GlobalShortcuts.h"
#include "PlasmaDesktops.h"
#include "PlasmaWindows.h"
#include "plasma-virtual-desktop-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Kde {

namespace {

using Wayland::TMirrorSurface;
using Wayland::TOwned;
using TDisplay = TOwned<wl_display, wl_display_disconnect>;
using TRegistry = TOwned<wl_registry, wl_registry_destroy>;
using TScreencast = TOwned<zkde_screencast_unstable_v1, zkde_screencast_unstable_v1_destroy>;
using TManagement =
    TOwned<org_kde_plasma_window_management, org_kde_plasma_window_management_destroy>;
using TDesktopManagement = TOwned<org_kde_plasma_virtual_desktop_management,
                                  org_kde_plasma_virtual_desktop_management_destroy>;
using Wayland::TPipeWireStream;

constexpr std::chrono::milliseconds NewWindowPause{500};
constexpr std::uint32_t SafeScreencastVersion = 5;

struct TMirror final : Wayland::TMirror {
    zkde_screencast_stream_unstable_v1* Stream = nullptr;
    TClonePointer Pointer;
    // The clone shows the pointer: the window itself is under it.
    bool PointerOver = false;
};

class TKdeLayer final : public Wayland::TWaylandLayer {
public:
    TKdeLayer(std::unique_ptr<Wayland::TDisplayRelay> Relay, TDisplay Display, TRegistry Registry,
              TManagement Management, TScreencast Screencast, std::uint32_t ScreencastVersion,
              TDesktopManagement Desktops)
        : FRelay(std::move(Relay)), FDisplayOwned(std::move(Display)),
          FDisplay(FDisplayOwned.get()), FRegistry(std::move(Registry)),
          FScreencast(std::move(Screencast)),
          FStreamsOutliveWindows(ScreencastVersion >= SafeScreencastVersion),
          FWindows(
              std::make_unique<TPlasmaWindows>(Management.release(), [this] { WindowsChanged(); })),
          FDesktops(std::make_unique<TVirtualDesktops>(Desktops.release(),
                                                       [this] { WindowsChanged(); })) {
        qCInfo(KdeLog).nospace() << "KWin's screencast global is of version " << ScreencastVersion
                                 << (FStreamsOutliveWindows
                                         ? ": a new window streams at once"
                                         : ": a new window streams once it is 0.5 s old");
        wl_display_roundtrip(FDisplay);
    }

    // The window list and the globals go after the mirrors, in the reverse
    // order of the members, the display last but for its relay.
    ~TKdeLayer() override { DropMirrors(); }

    // Topmost first.
    std::vector<NativeUInt> EnumTopLevelWindows() override {
        std::vector<NativeUInt> Result;
        const auto Stacked = FWindows->Stacked();
        for (auto It = Stacked.rbegin(); It != Stacked.rend(); ++It)
            if (Listed(**It))
                Result.push_back(HandleOf((*It)->Uuid));
        return Result;
    }
    NativeUInt WindowOwner(NativeUInt Wnd) override {
        const TPlasmaWindow* W = Find(Wnd);
        return W && !W->ParentUuid.empty() && FWindows->Find(W->ParentUuid)
                   ? HandleOf(W->ParentUuid)
                   : 0;
    }
    // KWin knows the program's own windows by its process id and their titles.
    void RestoreOwnWindow(NativeUInt Wnd) override {
        const QWindow* Window = Wayland::OwnWindow(Wnd);
        if (!Window)
            return;
        const std::u16string Title = Window->title().toStdU16String();
        for (const TPlasmaWindow* W : FWindows->Stacked())
            if (W->Pid == FOwnPid && W->Title == Title)
                FWindows->Activate(W->Uuid);
        wl_display_flush(FDisplay);
    }

    TShortcutService ShortcutService() override { return TShortcutService::Desktop; }
    void
    NameShortcuts(const std::vector<std::pair<std::string, std::u16string>>& Captions) override {
        Shortcuts().Name(Captions);
    }
    std::vector<std::string>
    BindShortcuts(const std::vector<std::pair<std::string, std::string>>& Keys) override {
        return Shortcuts().Bind(Keys);
    }
    std::vector<std::string> TakeShortcutPresses() override {
        return FShortcuts ? FShortcuts->TakePresses() : std::vector<std::string>{};
    }

    int EventDescriptor() override { return wl_display_get_fd(FDisplay); }
    // KWin closes the connection when it quits, or refuses a request.
    bool DispatchEvents() override {
        return Dispatch(FDisplay, true, "KWin's window list") && Settle();
    }
    bool FlushEvents() override {
        return Dispatch(FDisplay, false, "KWin's window list") && Settle();
    }

private:
    static const zkde_screencast_stream_unstable_v1_listener StreamListener;

    const Wayland::TWindowFacts* FindWindow(NativeUInt Wnd) override { return Find(Wnd); }
    NativeUInt ActiveWindow() override {
        const TPlasmaWindow* W = FWindows ? FWindows->LastActive() : nullptr;
        return W ? HandleOf(W->Uuid) : 0;
    }
    bool StreamsPointer() const override { return true; }
    std::string LayerName() const override {
        return FStreamsOutliveWindows ? "KDE Plasma" : "KDE Plasma (new windows stream at 0.5 s)";
    }
    std::unique_ptr<Wayland::TMirror> NewMirror(NativeUInt) override {
        return std::make_unique<TMirror>();
    }
    // KWin 5.27 deletes a closed window at once but its stream only on the
    // next pass of its event loop, and the stream's PipeWire events in
    // between still reach the window: the one that says the stream now runs
    // connects to the deleted window, and KWin crashes. That event comes once
    // per stream, a few milliseconds after it is asked for; no client can
    // keep a window from closing meanwhile. What the program can do is ask
    // for few streams: a window's stream is asked for once it has been there
    // for a while, so that one that flashes by (a splash screen, a dialog
    // closed at once) never streams. KWin 6.3 ignores a closed stream's
    // events; its screencast global is of version 5, 5.27's of version 3.
    void StartMirror(Wayland::TMirror& M) override {
        const TPlasmaWindow* W = Find(M.Source);
        if (!W)
            return;
        const auto Age = std::chrono::steady_clock::now() - W->ReadySince;
        if (FStreamsOutliveWindows || Age >= NewWindowPause) {
            RequestStream(static_cast<TMirror&>(M), *W);
            return;
        }
        Later(static_cast<int>(
                  std::chrono::ceil<std::chrono::milliseconds>(NewWindowPause - Age).count()),
              [this, Id = M.Id] {
                  TMirror* Still = Mirror(Id);
                  if (Still && Still->Requested && !Still->Stream)
                      StartMirror(*Still);
              });
    }
    void StopMirror(Wayland::TMirror& M) override {
        EndStream(static_cast<TMirror&>(M));
        wl_display_flush(FDisplay);
    }
    TMirror* Mirror(NativeUInt Id) { return static_cast<TMirror*>(FindMirror(Id)); }

    // Asked for at the first binding: a command run from a script binds none.
    TGlobalShortcuts& Shortcuts() {
        if (!FShortcuts)
            FShortcuts = std::make_unique<TGlobalShortcuts>([this] { MarkChanged(); });
        return *FShortcuts;
    }

    // What the taskbar would show: not the desktop, the panels or other
    // windows that skip the taskbar, and none of the program's own. A new
    // window counts once KWin has given it a size, which its image needs.
    bool Listed(const TPlasmaWindow& W) const {
        return W.Ready && W.Geometry.Width > 0 && W.Geometry.Height > 0 && !W.SkipsTaskbar() &&
               W.Pid != FOwnPid;
    }

    NativeUInt HandleOf(const std::string& Uuid) { return FHandles.HandleOf(Uuid); }
    const TPlasmaWindow* Find(NativeUInt Handle) {
        const std::string* Uuid = FHandles.KeyOf(Handle);
        const TPlasmaWindow* W = Uuid ? FWindows->Find(*Uuid) : nullptr;
        if (!W)
            FHandles.Forget(Handle);
        return W;
    }

    void RequestStream(TMirror& M, const TPlasmaWindow& W) {
        M.Stream = zkde_screencast_unstable_v1_stream_window(
            FScreencast.get(), W.Uuid.c_str(),
            M.ShowPointer ? ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_METADATA
                          : ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
        zkde_screencast_stream_unstable_v1_add_listener(M.Stream, &StreamListener, this);
        FStreamOwner[M.Stream] = M.Id;
        wl_display_flush(FDisplay);
    }

    // KWin lists a new window a moment before it can stream it: a refused
    // stream is asked for again, and in the end the clone says why it shows
    // nothing. KWin streams only while it composites with OpenGL, and says
    // "Unsupported compositing type" otherwise.
    void StreamFailed(zkde_screencast_stream_unstable_v1* Stream, std::string_view Why) {
        const auto Owner = FStreamOwner.find(Stream);
        if (Owner == FStreamOwner.end())
            return;
        const NativeUInt Id = Owner->second;
        FStreamOwner.erase(Owner);
        qCInfo(KdeLog).nospace().noquote()
            << "KWin " << (Why.empty() ? "closed" : "refused") << " the stream of clone " << Id
            << (Why.empty() ? "" : ": ") << QByteArrayView(Why);
        zkde_screencast_stream_unstable_v1_close(Stream);
        TMirror& M = *Mirror(Id);
        M.Stream = nullptr;
        M.Video.reset();
        MirrorStreamEnded(M, Why.find("compositing") != std::string_view::npos
                                 ? TThumbnailTrouble::SoftwareCompositing
                                 : TThumbnailTrouble::NoStream);
    }

    void StreamCreated(zkde_screencast_stream_unstable_v1* Stream, std::uint32_t Node) {
        const auto Owner = FStreamOwner.find(Stream);
        if (Owner == FStreamOwner.end())
            return;
        TMirror& M = *Mirror(Owner->second);
        qCInfo(KdeLog).nospace() << "KWin streams clone " << M.Id << " as node " << Node;
        TMirrorSurface* Surface = M.Surface.get();
        const NativeUInt Id = M.Id;
        M.Video = std::make_unique<TPipeWireStream>(
            PipeWire(), Node,
            [this, &M, Surface](const Wayland::TFrame& Frame) {
                Surface->Show(Frame);
                MirrorShown(M);
            },
            [this, Id] { Later(0, [this, Id] { RestartStream(Id); }); }, Surface->DmaBufFormats());
        TakeStream(M);
        FollowPointer(M);
    }

    // A stream that KWin keeps feeding with unchanged frames wakes the program
    // for nothing; a new one stays quiet until the window changes. The clone
    // keeps showing the last picture meanwhile.
    void RestartStream(NativeUInt Id) {
        TMirror* M = Mirror(Id);
        const TPlasmaWindow* W = M ? Find(M->Source) : nullptr;
        if (!W)
            return;
        EndStream(*M);
        RequestStream(*M, *W);
    }

    void EndStream(TMirror& M) {
        M.Video.reset();
        if (M.Stream) {
            FStreamOwner.erase(M.Stream);
            zkde_screencast_stream_unstable_v1_close(M.Stream);
            M.Stream = nullptr;
        }
    }

    void WindowsChanged() {
        MarkChanged();
        FCoversMayHaveChanged = true;
    }
    bool Settle() {
        if (FCoversMayHaveChanged) {
            FCoversMayHaveChanged = false;
            EachMirror([this](Wayland::TMirror& M) { FollowCovers(static_cast<TMirror&>(M)); });
        }
        return TakeChange();
    }

    // Nothing is known of a new stream's pointer until it tells; the clone
    // shows what it showed meanwhile.
    void FollowPointer(TMirror& M) {
        M.Pointer.Forget();
        M.PointerOver = false;
        if (M.ShowPointer)
            M.Video->FollowCursor(
                [this, &M](const Wayland::TCursor& Cursor) { PointerTold(M, Cursor); });
    }
    // KWin tells the pointer wherever it is in the window's rectangle, also
    // over a window that covers it there (ClonePointer.h).
    void PointerTold(TMirror& M, const Wayland::TCursor& Cursor) {
        const bool Over = Cursor.Visible && PointerOver(M, Cursor.X, Cursor.Y);
        M.Pointer.Take(Cursor, Over);
        if (Over != M.PointerOver)
            qCDebug(KdeLog) << "the pointer" << (Over ? "came over" : "left") << "the window"
                            << Qt::hex << M.Source;
        M.PointerOver = Over;
        M.Surface->ShowPointer(M.Pointer.Shown(Over));
    }
    // A window that comes, goes, moves or is raised may cover or uncover the
    // window under a pointer at rest, about which KWin tells nothing: the
    // clone follows. Nothing is sent while its pointer stays as it is.
    void FollowCovers(TMirror& M) {
        std::int32_t X = 0, Y = 0;
        if (!M.Video)
            return;
        const bool Over = M.Pointer.Place(X, Y) && PointerOver(M, X, Y);
        if (Over == M.PointerOver)
            return;
        qCDebug(KdeLog) << "the window" << Qt::hex << M.Source
                        << (Over ? "was uncovered under the pointer"
                                 : "was covered under the pointer");
        M.PointerOver = Over;
        M.Surface->ShowPointer(M.Pointer.Shown(Over));
    }
    // Whether the mirror's window itself is under the point X, Y of its
    // stream: it shows, and no window that shows above it covers that point.
    // The program's own windows cover it too, its clones included, which lie
    // on other monitors unless the window reaches into theirs.
    bool PointerOver(const TMirror& M, std::int32_t X, std::int32_t Y) {
        const TPlasmaWindow* W = Find(M.Source);
        if (!W || !M.Video || !Shows(*W))
            return false;
        std::vector<TRect32> Above;
        bool Passed = false;
        for (const TPlasmaWindow* Other : FWindows->Stacked()) {
            if (Passed && Shows(*Other))
                Above.push_back(Other->Geometry);
            Passed = Passed || Other == W;
        }
        const TDesktopPoint At = StreamToDesktop(W->Geometry, M.Video->Width(), M.Video->Height(),
                                                 Wayland::RatioAt(W->Geometry), X, Y);
        return Uncovered(At, W->Geometry, Above);
    }
    // On the desktop now: not minimised, and on a virtual desktop that shows.
    bool Shows(const TPlasmaWindow& W) const {
        return W.Ready && !W.Minimized() && W.Geometry.Width > 0 && W.Geometry.Height > 0 &&
               (W.OnAllDesktops() || FDesktops->Shown(W.Desktops));
    }

    std::unique_ptr<Wayland::TDisplayRelay> FRelay;
    TDisplay FDisplayOwned;
    wl_display* FDisplay;
    TRegistry FRegistry;
    TScreencast FScreencast;
    // KWin survives a window that closes while its stream starts.
    const bool FStreamsOutliveWindows;
    std::unique_ptr<TPlasmaWindows> FWindows;
    std::unique_ptr<TVirtualDesktops> FDesktops;
    // The stacking, a window's geometry or state, or the desktop shown
    // changed since the mirrors' pointers were last looked at.
    bool FCoversMayHaveChanged = false;
    Wayland::TWindowHandles<std::string> FHandles{0x4b};
    std::map<zkde_screencast_stream_unstable_v1*, NativeUInt> FStreamOwner;
    std::unique_ptr<TGlobalShortcuts> FShortcuts;
};

// Filled slot by slot: newer protocol files add events of later versions,
// whose slots stay null, and KWin sends none of them to a stream of version 1.
const zkde_screencast_stream_unstable_v1_listener TKdeLayer::StreamListener = [] {
    zkde_screencast_stream_unstable_v1_listener L{};
    // KWin ends a stream when its window goes, and when it cannot go on
    // (its own PipeWire connection broke): asked for again while the window
    // is there.
    L.closed = [](void* Data, zkde_screencast_stream_unstable_v1* Stream) {
        static_cast<TKdeLayer*>(Data)->StreamFailed(Stream, "");
    };
    L.created = [](void* Data, zkde_screencast_stream_unstable_v1* Stream, std::uint32_t Node) {
        static_cast<TKdeLayer*>(Data)->StreamCreated(Stream, Node);
    };
    L.failed = [](void* Data, zkde_screencast_stream_unstable_v1* Stream, const char* Why) {
        static_cast<TKdeLayer*>(Data)->StreamFailed(Stream, Why ? Why : "");
    };
    return L;
}();

struct TGlobals {
    TManagement Management;
    TScreencast Screencast;
    std::uint32_t ScreencastVersion = 0;
    TDesktopManagement Desktops;
    bool KWin = false;
};

} // namespace

} // namespace Platform::Kde

namespace Platform {

std::unique_ptr<TDesktopLayer> MakeKdeLayer(TDesktopRefusal& Refusal, std::string& WhyNot) {
    using namespace Kde;
    auto Relay = std::make_unique<Wayland::TDisplayRelay>();
    TDisplay Display(Relay->Connect(WhyNot));
    if (!Display)
        return nullptr;
    TGlobals Globals;
    TRegistry Registry(wl_display_get_registry(Display.get()));
    static const wl_registry_listener Listener = {
        .global =
            [](void* Data, wl_registry* Registry, std::uint32_t Id, const char* Interface,
               std::uint32_t Version) {
                // Globals announced later (a monitor plugged in) find none.
                if (!Data)
                    return;
                auto& G = *static_cast<TGlobals*>(Data);
                const std::string_view I(Interface);
                if (I == org_kde_plasma_window_management_interface.name)
                    G.Management.reset(static_cast<org_kde_plasma_window_management*>(
                        wl_registry_bind(Registry, Id, &org_kde_plasma_window_management_interface,
                                         std::min(Version, PlasmaWindowManagementVersion))));
                else if (I == zkde_screencast_unstable_v1_interface.name) {
                    G.Screencast.reset(static_cast<zkde_screencast_unstable_v1*>(
                        wl_registry_bind(Registry, Id, &zkde_screencast_unstable_v1_interface, 1)));
                    G.ScreencastVersion = Version;
                } else if (I == org_kde_plasma_virtual_desktop_management_interface.name)
                    G.Desktops.reset(static_cast<org_kde_plasma_virtual_desktop_management*>(
                        wl_registry_bind(Registry, Id,
                                         &org_kde_plasma_virtual_desktop_management_interface, 1)));
                // Globals KWin offers every client and no other compositor does
                // (wlroots compositors offer KDE's server decorations and idle
                // protocol too).
                if (I.starts_with("kde_output_") || I.starts_with("org_kde_plasma_virtual_desktop"))
                    G.KWin = true;
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry.get(), &Listener, &Globals);
    wl_display_roundtrip(Display.get());
    wl_registry_set_user_data(Registry.get(), nullptr);
    if (Globals.Management && Globals.Screencast) {
        Wayland::LogCompositor(KdeLog());
        return std::make_unique<TKdeLayer>(std::move(Relay), std::move(Display),
                                           std::move(Registry), std::move(Globals.Management),
                                           std::move(Globals.Screencast), Globals.ScreencastVersion,
                                           std::move(Globals.Desktops));
    }
    // What was bound goes with the registry, before the display.
    if (Globals.KWin)
        Refusal = TDesktopRefusal::KWinWindowAccess;
    else
        WhyNot = "the Wayland compositor offers no window list";
    return nullptr;
}

} // namespace Platform
