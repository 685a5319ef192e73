#include "WaylandLayer.h"

#include "../Logging.h"
#include "CompositorFacts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pipewire/pipewire.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

void ReportBrokenConnection(wl_display* Display, const char* What) {
    const wl_interface* Interface = nullptr;
    std::uint32_t Object = 0;
    const std::uint32_t Code = wl_display_get_protocol_error(Display, &Interface, &Object);
    if (Interface)
        std::fprintf(stderr, "twinpane: the compositor closed %s: error %u of %s@%u\n", What, Code,
                     Interface->name, Object);
    else
        std::fprintf(stderr, "twinpane: the compositor closed %s: %s\n", What,
                     std::strerror(wl_display_get_error(Display)));
    QCoreApplication::exit(EXIT_FAILURE);
}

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
    if (const auto It = FBackdrops.find(Window); It != FBackdrops.end())
        It->second.Background->Rebind();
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
    M->ShowPointer = FShowPointer && StreamsPointer();
    M->Surface = std::make_unique<TMirrorSurface>(Window);
    if (!M->Surface->Valid())
        return 0;
    TBackdrop& Backdrop = FBackdrops[Window];
    if (!Backdrop.Background)
        Backdrop.Background = std::make_unique<TWindowBackground>(Window, BackgroundKind());
    if (!Backdrop.Background->Valid()) {
        FBackdrops.erase(Window);
        return 0;
    }
    ++Backdrop.Mirrors;
    TMirror& Added = *FMirrors.emplace(M->Id, std::move(M)).first->second;
    LostImage(Added);
    if (!UsesPipeWire() || PipeWire().Connected())
        Request(Added);
    else
        Added.Waiting = true;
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
    TMirror* M = FindMirror(Thumbnail);
    if (!M)
        return;
    // A source that cannot tell its size now keeps the size it last had.
    const TWindowFacts* W = FindWindow(M->Source);
    std::int32_t Width = 0, Height = 0;
    if (W && ImageSize(*M, *W, Width, Height)) {
        M->SourceWidth = Width;
        M->SourceHeight = Height;
    }
    const TThumbnailProperties Old = M->Properties;
    M->Properties = Properties;
    M->Surface->SetShape(Properties, M->SourceWidth, M->SourceHeight);
    if (Old.RegionLeft != Properties.RegionLeft || Old.RegionTop != Properties.RegionTop ||
        Old.RegionWidth != Properties.RegionWidth || Old.RegionHeight != Properties.RegionHeight ||
        Old.Rotation != Properties.Rotation || Old.Mirrored != Properties.Mirrored ||
        Old.State != Properties.State)
        qCInfo(WaylandLog).nospace().noquote()
            << "clone " << M->Id << ": " << QString::fromStdString(M->Surface->Describe());
    FShowPointer = Properties.ShowPointer;
    // The compositor sends the pointer only with a stream that asked for it.
    if (const bool Pointer = Properties.ShowPointer && StreamsPointer();
        Pointer != M->ShowPointer) {
        M->ShowPointer = Pointer;
        M->Surface->HidePointer();
        if (M->Requested && !M->Waiting) {
            StopMirror(*M);
            M->Requested = false;
            if (!M->Quiet)
                Request(*M);
        }
    }
    FollowState(*M);
}

bool TWaylandLayer::ShowThumbnailOutline(NativeUInt Thumbnail, const TRect32& Area) {
    TMirror* M = FindMirror(Thumbnail);
    if (Area.Width <= 0 || Area.Height <= 0 || !M || !M->Surface) {
        FOutlines.erase(Thumbnail);
        return true;
    }
    auto& Outline = FOutlines[Thumbnail];
    if (!Outline)
        Outline = std::make_unique<TSurfaceOutline>(M->Surface->Window());
    Outline->Show(Area.Left, Area.Top, Area.Width, Area.Height);
    return true;
}

bool TWaylandLayer::ShowThumbnailNotice(NativeUInt Thumbnail, const std::u16string& Text) {
    TMirror* M = FindMirror(Thumbnail);
    if (!M)
        return false;
    M->Surface->SetNotice(Text);
    return true;
}

void TWaylandLayer::UnregisterThumbnail(NativeUInt Thumbnail) {
    const auto It = FMirrors.find(Thumbnail);
    if (It == FMirrors.end())
        return;
    StopMirror(*It->second);
    FOutlines.erase(Thumbnail);
    QWindow* Window = It->second->Surface->Window();
    FMirrors.erase(It);
    if (const auto Backdrop = FBackdrops.find(Window);
        Backdrop != FBackdrops.end() && --Backdrop->second.Mirrors == 0)
        FBackdrops.erase(Backdrop);
}

namespace {

// Attempts after which a mirror gives up; the first few come quickly, since a
// compositor lists a new window a moment before it can stream it.
constexpr int MaxStreamAttempts = 12;
constexpr int QuickAttempts = 5;
constexpr int QuickRetryMs = 100;
constexpr int LongestRetryMs = 2000;
// How long a clone shows its last image before it says that it is not live.
constexpr int NotLiveMs = 3000;

int RetryMs(int Attempt) {
    if (Attempt <= QuickAttempts)
        return QuickRetryMs;
    return std::min(LongestRetryMs, QuickRetryMs << std::min(Attempt - QuickAttempts, 8));
}

} // namespace

TPipeWire& TWaylandLayer::PipeWire() {
    if (!FPipeWire)
        FPipeWire =
            std::make_unique<TPipeWire>([this](bool Connected) { PipeWireState(Connected); });
    return *FPipeWire;
}

void TWaylandLayer::Request(TMirror& M) {
    M.Requested = true;
    M.Waiting = false;
    if (!M.Live)
        Watch(M);
    StartMirror(M);
}

// The clone shows its last image for a while, then says that it is not live.
void TWaylandLayer::LostImage(TMirror& M) {
    M.Live = false;
    Watch(M);
}

// A mirror without a frame for a while: it says so, and a stream that was
// asked for and gave nothing (PipeWire may link it to a node that has gone) is
// asked for again. The timer stops with the first frame, so that a live
// mirror wakes nothing.
void TWaylandLayer::Watch(TMirror& M) {
    if (!M.Watch) {
        M.Watch = std::make_unique<QTimer>();
        M.Watch->setSingleShot(true);
        QObject::connect(M.Watch.get(), &QTimer::timeout, [this, Id = M.Id] {
            TMirror* Still = FindMirror(Id);
            if (!Still || Still->Live || Still->Quiet)
                return;
            if (Still->Trouble == TThumbnailTrouble::None) {
                Still->Trouble = TThumbnailTrouble::NotLive;
                MarkChanged();
            }
            if (Still->Requested) {
                StopMirror(*Still);
                MirrorStreamEnded(*Still);
            }
        });
    }
    M.Watch->start(NotLiveMs);
}

void TWaylandLayer::MirrorShown(TMirror& M) {
    // The one frame that a frozen image without one takes: the frames stop
    // after it, once the stream's call has returned.
    if (!M.Quiet && !M.Surface->TakesFrames())
        Later(0, [this, Id = M.Id] {
            if (TMirror* Still = FindMirror(Id))
                FollowState(*Still);
        });
    if (M.Live)
        return;
    M.Live = true;
    M.Attempts = 0;
    if (M.Watch)
        M.Watch->stop();
    if (M.Trouble != TThumbnailTrouble::None) {
        M.Trouble = TThumbnailTrouble::None;
        MarkChanged();
    }
}

void TWaylandLayer::MirrorStreamEnded(TMirror& M, TThumbnailTrouble GiveUp) {
    M.Requested = false;
    if (M.Live)
        LostImage(M);
    if (UsesPipeWire() && !PipeWire().Connected()) {
        M.Waiting = true;
        return;
    }
    // Asked for again once the image takes frames.
    if (M.Quiet)
        return;
    if (++M.Attempts > MaxStreamAttempts || GiveUp == TThumbnailTrouble::SoftwareCompositing) {
        M.Trouble = GiveUp;
        if (M.Watch)
            M.Watch->stop();
        MarkChanged();
        return;
    }
    Later(RetryMs(M.Attempts), [this, Id = M.Id] {
        TMirror* Again = FindMirror(Id);
        if (Again && !Again->Requested && !Again->Waiting && !Again->Quiet &&
            FindWindow(Again->Source))
            Request(*Again);
    });
}

std::string TWaylandLayer::Details() {
    std::string Text = "Layer: " + LayerName() + "\n" + DescribeCompositor();
    if (UsesPipeWire())
        Text += std::string("PipeWire: library ") + pw_get_library_version() +
                (FPipeWire && FPipeWire->Connected() ? ", connected\n" : ", not connected\n");
    for (const auto& [Id, M] : FMirrors)
        Text += "Clone " + std::to_string(Id) + (M->Live ? " (live): " : " (not live): ") +
                DescribeImage(*M) + "; " + M->Surface->Describe() + "\n";
    return Text;
}

std::string TWaylandLayer::DescribeImage(const TMirror& M) const {
    return M.Video ? M.Video->Describe() : "no stream";
}

void TWaylandLayer::FollowState(TMirror& M) {
    const bool Takes = M.Surface->TakesFrames();
    if (Takes == !M.Quiet)
        return;
    M.Quiet = !Takes;
    if (M.Quiet)
        QuietMirror(M);
    else
        WakeMirror(M);
}

void TWaylandLayer::QuietMirror(TMirror& M) {
    if (M.Watch)
        M.Watch->stop();
    if (M.Video) {
        qCInfo(WaylandLog) << "clone" << M.Id << "pauses its stream";
        M.Video->SetActive(false);
    }
}

// A paused stream goes on; one that ended meanwhile, or was never there, is
// asked for anew.
void TWaylandLayer::WakeMirror(TMirror& M) {
    if (M.Video) {
        qCInfo(WaylandLog) << "clone" << M.Id << "resumes its stream";
        M.Video->SetActive(true);
        return;
    }
    if (M.Requested || !FindWindow(M.Source))
        return;
    M.Attempts = 0;
    M.Live = false;
    if (UsesPipeWire() && !PipeWire().Connected()) {
        M.Waiting = true;
        LostImage(M);
        return;
    }
    qCInfo(WaylandLog) << "clone" << M.Id << "asks for its stream anew";
    Request(M);
}

void TWaylandLayer::TakeStream(TMirror& M) {
    EndWithStream(M);
    if (M.Quiet && M.Video)
        M.Video->SetActive(false);
}

void TWaylandLayer::EndWithStream(TMirror& M) {
    if (!M.Video)
        return;
    M.Video->WhenEnded([this, Id = M.Id, Stream = M.Video.get()] {
        TMirror* Still = FindMirror(Id);
        if (!Still || Still->Video.get() != Stream)
            return;
        qCInfo(WaylandLog) << "clone" << Id << "lost its stream, and asks for a new one";
        StopMirror(*Still);
        MarkChanged();
        MirrorStreamEnded(*Still);
    });
}

// Every stream of a lost connection is dead: the mirrors let go of them and
// wait. Once PipeWire is back, each asks its compositor for a new one.
void TWaylandLayer::PipeWireState(bool Connected) {
    for (auto& [Id, M] : FMirrors) {
        if (!Connected) {
            StopMirror(*M);
            M->Requested = false;
            M->Waiting = true;
            if (M->Live)
                LostImage(*M);
        } else if (M->Waiting && !M->Quiet && FindWindow(M->Source)) {
            M->Attempts = 0;
            Request(*M);
        }
    }
}

void TWaylandLayer::Later(int Ms, std::function<void()> Call) {
    QTimer::singleShot(Ms, qGuiApp, [Alive = std::weak_ptr<bool>(FAlive), Call = std::move(Call)] {
        if (Alive.lock())
            Call();
    });
}

TMirror* TWaylandLayer::FindMirror(NativeUInt Id) {
    const auto It = FMirrors.find(Id);
    return It == FMirrors.end() ? nullptr : It->second.get();
}

bool TWaylandLayer::Dispatch(wl_display* Display, bool Read, const char* What) {
    bool Ok = true;
    if (Read) {
        while (Ok && wl_display_prepare_read(Display) != 0)
            Ok = wl_display_dispatch_pending(Display) >= 0;
        Ok = Ok && wl_display_read_events(Display) >= 0;
    }
    Ok = Ok && wl_display_dispatch_pending(Display) >= 0;
    if (Ok) {
        wl_display_flush(Display);
        return true;
    }
    // Nothing can be known of the desktop any more, and the program ends.
    if (!FBroken) {
        FBroken = true;
        ReportBrokenConnection(Display, What);
    }
    return false;
}

bool TWaylandLayer::TakeChange() {
    const bool Changed = FChanged;
    FChanged = false;
    return Changed;
}

} // namespace Platform::Wayland
