#include "GnomeLayer.h"

#include "../Logging.h"
#include "../TextCodec.h"
#include "../wayland/Activation.h"
#include "../wayland/CompositorFacts.h"
#include "../wayland/MirrorSurface.h"
#include "../wayland/PipeWireStream.h"
#include "../wayland/QtScreens.h"
#include "../wayland/WaylandLayer.h"
#include "../wayland/WindowHandles.h"
#include "DrawnPart.h"
#include "MutterScreenCast.h"
#include "ShellShortcuts.h"
#include "ShellWindows.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Gnome {

namespace {

using Wayland::TMirrorSurface;
using Wayland::TPipeWireStream;

// Mutter 43 sends a window's frames at the display's rate, changed or not,
// for as long as it sends the pointer beside them, so that a still clone
// would keep the program busy; Mutter 50 sends frames for damage and the
// pointer only when it moves or changes. Shells before this one get no
// pointer.
constexpr int FirstShellWithStillPointer = 48;

struct TMirror final : Wayland::TMirror {
    std::uint64_t WindowId = 0;
    std::unique_ptr<TWindowCast> Cast;
    // Counts the casts made, so that the end of an old one is told apart.
    unsigned Casts = 0;
    // The window's part of the last frame, in the stream's pixels.
    std::int32_t ImageWidth = 0, ImageHeight = 0;
    // How much larger than its crop Mutter drew the window in the last frame.
    double Drawn = 1;
};

class TGnomeLayer final : public Wayland::TWaylandLayer {
public:
    ~TGnomeLayer() override { DropMirrors(); }

    // Topmost first, as the extension gives them.
    std::vector<NativeUInt> EnumTopLevelWindows() override {
        std::vector<NativeUInt> Result;
        if (FWindows)
            for (const TShellWindow& W : FWindows->Stacked())
                if (Listed(W))
                    Result.push_back(FHandles.HandleOf(W.Id));
        return Result;
    }
    NativeUInt WindowOwner(NativeUInt Wnd) override {
        const TShellWindow* W = Find(Wnd);
        return W && W->TransientFor && FWindows->Find(W->TransientFor)
                   ? FHandles.HandleOf(W->TransientFor)
                   : 0;
    }
    // Mutter brings a window to the front for a launcher's token, which a
    // later start hands on; without one it tells the user that the window
    // wants attention.
    void RestoreOwnWindow(NativeUInt Wnd) override {
        QWindow* Window = Wayland::OwnWindow(Wnd);
        if (!Window)
            return;
        Window->showNormal();
        Window->raise();
        Wayland::ActivateWindow(Window, TakeActivationToken());
    }

    TWindowListTrouble WindowListTrouble() override {
        return FWindows && !FWindows->Available() ? TWindowListTrouble::GnomeExtensionOff
                                                  : TWindowListTrouble::None;
    }

    TShortcutService ShortcutService() override { return TShortcutService::Program; }
    std::vector<std::string>
    BindShortcuts(const std::vector<std::pair<std::string, std::string>>& Keys) override {
        if (!FShortcuts)
            FShortcuts = std::make_unique<TShellShortcuts>([this] { MarkChanged(); });
        return FShortcuts->Bind(Keys);
    }
    std::vector<std::string> TakeShortcutPresses() override {
        return FShortcuts ? FShortcuts->TakePresses() : std::vector<std::string>{};
    }

    // The bus and PipeWire arrive through Qt's own event loop.
    int EventDescriptor() override { return -1; }
    bool DispatchEvents() override { return TakeChange(); }
    bool FlushEvents() override { return TakeChange(); }

private:
    bool StartLayer(std::u16string& Message, TDesktopRefusal& Refusal) override {
        FWindows = std::make_unique<TShellWindows>([this] { MarkChanged(); });
        std::string Error;
        switch (FWindows->Load(Error)) {
        case TShellAnswer::Windows: {
            const int Shell = ShellMajorVersion();
            FPointerStreams = Shell >= FirstShellWithStillPointer;
            qCDebug(GnomeLog).nospace()
                << "GNOME Shell " << Shell << ": the pointer in clones "
                << (FPointerStreams ? "comes beside the frames" : "is left out")
                << "; clone windows are black over their whole buffer, as Mutter streams them";
            return true;
        }
        case TShellAnswer::Missing:
            Refusal = TDesktopRefusal::GnomeExtensionMissing;
            return false;
        case TShellAnswer::Refused:
            Refusal = TDesktopRefusal::GnomeExtensionRefused;
            return false;
        case TShellAnswer::Failed:
            break;
        }
        Message = u"GNOME Shell's window list gave no answer: " + Utf8ToUtf16(Error);
        return false;
    }

    const Wayland::TWindowFacts* FindWindow(NativeUInt Wnd) override { return Find(Wnd); }
    NativeUInt ActiveWindow() override {
        const std::uint64_t Id = FWindows ? FWindows->LastFocused() : 0;
        return Id ? FHandles.HandleOf(Id) : 0;
    }
    bool StreamsPointer() const override { return FPointerStreams; }
    std::string LayerName() const override { return "GNOME"; }
    // Mutter sizes a window's stream (RecordWindow, and with it every
    // program that shares a window through the portal) by its surface's
    // buffer: from 45 on by the buffer's own size, which would share a clone
    // of one stretched pixel as one black pixel; 43 and 44 by the surface's
    // size times the buffer's scale, where one pixel at scale 1 gives a
    // scaled monitor a quarter of the clone.
    Wayland::TBackgroundKind BackgroundKind() const override {
        return Wayland::TBackgroundKind::WholeWindow;
    }
    std::unique_ptr<Wayland::TMirror> NewMirror(NativeUInt Source) override {
        auto M = std::make_unique<TMirror>();
        M->WindowId = Find(Source)->Id;
        return M;
    }
    void StartMirror(Wayland::TMirror& M) override { Cast(static_cast<TMirror&>(M)); }
    void StopMirror(Wayland::TMirror& Base) override {
        auto& M = static_cast<TMirror&>(Base);
        M.Video.reset();
        M.Cast.reset();
    }
    TMirror* Mirror(NativeUInt Id) { return static_cast<TMirror*>(FindMirror(Id)); }

    // Mutter streams the window's frame in device pixels: once a frame has
    // come, its size is the image's.
    bool ImageSize(const Wayland::TMirror& Base, const Wayland::TWindowFacts& W,
                   std::int32_t& Width, std::int32_t& Height) override {
        const auto& M = static_cast<const TMirror&>(Base);
        if (M.ImageWidth <= 0 || M.ImageHeight <= 0)
            return TWaylandLayer::ImageSize(M, W, Width, Height);
        Width = M.ImageWidth;
        Height = M.ImageHeight;
        return true;
    }

    // What the taskbar would show, with a size, and none of the program's own.
    bool Listed(const TShellWindow& W) const {
        return W.Listed && W.Geometry.Width > 0 && W.Geometry.Height > 0 && W.Pid != FOwnPid;
    }

    const TShellWindow* Find(NativeUInt Handle) {
        const std::uint64_t* Id = FHandles.KeyOf(Handle);
        const TShellWindow* W = Id && FWindows ? FWindows->Find(*Id) : nullptr;
        if (!W)
            FHandles.Forget(Handle);
        return W;
    }

    void Cast(TMirror& M) {
        const NativeUInt Id = M.Id;
        M.Cast = std::make_unique<TWindowCast>(
            TCastTarget{.WindowId = M.WindowId, .Connector = {}, .Pointer = M.ShowPointer},
            [this, Id](std::uint32_t Node) { Stream(Id, Node); },
            // Not from within the cast's own call, and not for a cast that
            // has been replaced meanwhile.
            [this, Id, Cast = ++M.Casts] { Later(0, [this, Id, Cast] { CastEnded(Id, Cast); }); });
    }

    // A stream that Mutter may have no buffer left for is cast anew; the
    // clone keeps showing the last picture meanwhile.
    void Recast(NativeUInt Id) {
        TMirror* M = Mirror(Id);
        if (!M || !M->Cast || !Find(M->Source))
            return;
        M->Video.reset();
        M->Cast.reset();
        Cast(*M);
    }

    void Stream(NativeUInt Id, std::uint32_t Node) {
        TMirror* M = Mirror(Id);
        if (!M)
            return;
        M->Video = std::make_unique<TPipeWireStream>(
            PipeWire(), Node,
            [this, M](const Wayland::TFrame& Frame) {
                ShowFrame(*M, Frame);
                MirrorShown(*M);
                TakeImageSize(*M, Frame);
            },
            [this, Id] { Later(0, [this, Id] { Recast(Id); }); }, M->Surface->DmaBufFormats());
        TakeStream(*M);
        if (M->ShowPointer)
            // Mutter gives it in the crop's pixels.
            M->Video->FollowCursor(
                [M](const Wayland::TCursor& Cursor) { M->Surface->ShowPointer(Cursor, M->Drawn); });
    }

    // The clone shows the window as large as its crop says, also where
    // Mutter drew it larger in the frame: its layout keeps the crop's size.
    static void ShowFrame(TMirror& M, const Wayland::TFrame& Frame) {
        const TPart Part = Frame.Pixels && Frame.CropLeft == 0 && Frame.CropTop == 0
                               ? DrawnPart(Frame.Pixels, Frame.Width, Frame.Height, Frame.Stride,
                                           Frame.CropWidth, Frame.CropHeight)
                               : TPart{Frame.CropWidth, Frame.CropHeight};
        if (Part.Width == Frame.CropWidth && Part.Height == Frame.CropHeight) {
            M.Drawn = 1;
            M.Surface->Show(Frame);
            return;
        }
        M.Drawn = double(Part.Width) / Frame.CropWidth;
        Wayland::TFrame Drawn = Frame;
        Drawn.CropWidth = Part.Width;
        Drawn.CropHeight = Part.Height;
        // Mutter's damage is in the crop's pixels: it covers at least as much
        // of the picture, grown by the same factor.
        const double DownBy = double(Part.Height) / Frame.CropHeight;
        for (Wayland::TFrame::TRect& R : Drawn.Damage) {
            const auto Left = static_cast<std::int32_t>(std::floor(R.Left * M.Drawn));
            const auto Top = static_cast<std::int32_t>(std::floor(R.Top * DownBy));
            R.Width = static_cast<std::int32_t>(std::ceil((R.Left + R.Width) * M.Drawn)) - Left;
            R.Height = static_cast<std::int32_t>(std::ceil((R.Top + R.Height) * DownBy)) - Top;
            R.Left = Left;
            R.Top = Top;
        }
        M.Surface->Show(Drawn);
    }

    // A resized window changes the clone's layout.
    void TakeImageSize(TMirror& M, const Wayland::TFrame& Frame) {
        if (Frame.CropWidth == M.ImageWidth && Frame.CropHeight == M.ImageHeight)
            return;
        M.ImageWidth = Frame.CropWidth;
        M.ImageHeight = Frame.CropHeight;
        MarkChanged();
    }

    // Mutter ends a cast when the window goes, and when its PipeWire stream
    // broke; one it would not start yet is asked for again while the window
    // is there.
    void CastEnded(NativeUInt Id, unsigned Cast) {
        TMirror* M = Mirror(Id);
        if (!M || !M->Cast || M->Casts != Cast)
            return;
        StopMirror(*M);
        MarkChanged();
        MirrorStreamEnded(*M);
    }

    std::unique_ptr<TShellWindows> FWindows;
    // Whether Mutter sends the pointer without waking a still clone.
    bool FPointerStreams = false;
    Wayland::TWindowHandles<std::uint64_t> FHandles{0x47};
    std::unique_ptr<TShellShortcuts> FShortcuts;
};

bool ContainsGnome(std::string_view Desktops) {
    while (!Desktops.empty()) {
        const auto Colon = Desktops.find(':');
        const std::string_view Name = Desktops.substr(0, Colon);
        if (Name.size() == 5 && ::strncasecmp(Name.data(), "gnome", 5) == 0)
            return true;
        Desktops =
            Colon == std::string_view::npos ? std::string_view() : Desktops.substr(Colon + 1);
    }
    return false;
}

// Whether the compositor is Mutter: it offers GTK's shell protocol.
bool CompositorIsMutter() {
    wl_display* Display = wl_display_connect(nullptr);
    if (!Display)
        return false;
    bool Found = false;
    wl_registry* Registry = wl_display_get_registry(Display);
    static const wl_registry_listener Listener = {
        .global =
            [](void* Data, wl_registry*, std::uint32_t, const char* Interface, std::uint32_t) {
                if (std::strcmp(Interface, "gtk_shell1") == 0)
                    *static_cast<bool*>(Data) = true;
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, &Found);
    wl_display_roundtrip(Display);
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
    return Found;
}

} // namespace

} // namespace Platform::Gnome

namespace Platform {

std::unique_ptr<TDesktopLayer> MakeGnomeLayer(std::string& WhyNot) {
    const char* Display = std::getenv("WAYLAND_DISPLAY");
    const char* Desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!Display || !*Display) {
        WhyNot = "no Wayland session (WAYLAND_DISPLAY is not set)";
        return nullptr;
    }
    if (!Desktops || !Gnome::ContainsGnome(Desktops) || !Gnome::CompositorIsMutter()) {
        WhyNot = "the Wayland session is not GNOME";
        return nullptr;
    }
    Wayland::LogCompositor(GnomeLog());
    return std::make_unique<Gnome::TGnomeLayer>();
}

} // namespace Platform
