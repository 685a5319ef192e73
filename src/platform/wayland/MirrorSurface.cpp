#include "MirrorSurface.h"

#include "MirrorStatistics.h"
#include "WindowBackground.h"
#include "linux-dmabuf-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// A few buffers in turn: one shown, one the compositor may still read, one
// being filled.
constexpr std::size_t MaxBuffers = 4;

bool CopyingEveryFrame = false;

template <typename T> void Destroy(T*& Object, void (*Destructor)(T*)) {
    if (Object)
        Destructor(Object);
    Object = nullptr;
}

// In 1/256 pixels, rounded into the surface of Width x Height and never past
// its edges, which would end Qt's connection.
void SetSource(wp_viewport* Viewport, const TAreaF& Source, std::int32_t Width,
               std::int32_t Height) {
    const std::int64_t MostX = std::int64_t{Width} * 256, MostY = std::int64_t{Height} * 256;
    const std::int64_t X = std::clamp<std::int64_t>(std::llround(Source.X * 256), 0, MostX - 1);
    const std::int64_t Y = std::clamp<std::int64_t>(std::llround(Source.Y * 256), 0, MostY - 1);
    const std::int64_t W = std::clamp<std::int64_t>(std::llround(Source.W * 256), 1, MostX - X);
    const std::int64_t H = std::clamp<std::int64_t>(std::llround(Source.H * 256), 1, MostY - Y);
    wp_viewport_set_source(Viewport, static_cast<wl_fixed_t>(X), static_cast<wl_fixed_t>(Y),
                           static_cast<wl_fixed_t>(W), static_cast<wl_fixed_t>(H));
}

} // namespace

TMirrorSurface::TMirrorSurface(QWindow* Window) : FWindow(Window) {
    if (FWindow && FGlobals->Usable())
        Bind();
}

TMirrorSurface::~TMirrorSurface() {
    Unbind();
    FShared = {};
    for (auto& H : FHeld)
        DropHeld(*H);
    FHeld.clear();
    FreeBufferMemory(FNoticeBuffer);
    FreeBufferMemory(FPointerBuffer);
    for (TBuffer* B : FBuffers) {
        FreeBufferMemory(*B);
        delete B;
    }
}

void TMirrorSurface::Bind() {
    FParent = QtSurface(FWindow);
    FHasImage = false;
    if (!MakeLayer(FImage, FParent))
        return;
    FWholeDamage = true;
    FTransform = WL_OUTPUT_TRANSFORM_NORMAL;
    FPlaced = {};
    Relayout();
    if (!FNotice.empty())
        BindNotice();
}

// A surface over the window, above those made before: shown when its own
// content arrives, not when Qt next paints the window, scaled by the
// compositor, and letting clicks through to the window, which toggles the fit.
bool TMirrorSurface::MakeLayer(TLayer& Layer, wl_surface* Parent) {
    if (!Parent || !FGlobals->Usable())
        return false;
    Layer.Surface = wl_compositor_create_surface(FGlobals->Compositor);
    Layer.Subsurface =
        wl_subcompositor_get_subsurface(FGlobals->Subcompositor, Layer.Surface, Parent);
    wl_subsurface_set_desync(Layer.Subsurface);
    Layer.Viewport = wp_viewporter_get_viewport(FGlobals->Viewporter, Layer.Surface);
    wl_region* Empty = wl_compositor_create_region(FGlobals->Compositor);
    wl_surface_set_input_region(Layer.Surface, Empty);
    wl_region_destroy(Empty);
    return true;
}

void TMirrorSurface::DropLayer(TLayer& Layer) {
    Destroy(Layer.Viewport, wp_viewport_destroy);
    Destroy(Layer.Subsurface, wl_subsurface_destroy);
    Destroy(Layer.Surface, wl_surface_destroy);
}

void TMirrorSurface::Unbind() {
    UnbindNotice();
    DropLayer(FPointerLayer);
    FPointer.Shown = false;
    FPointer.NewImage = FPointerBuffer.Buffer != nullptr;
    FPointerTransform = WL_OUTPUT_TRANSFORM_NORMAL;
    DropLayer(FImage);
    FParent = nullptr;
}

void TMirrorSurface::Rebind() {
    Unbind();
    Bind();
}

double TMirrorSurface::Ratio() const {
    return FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
}

void TMirrorSurface::Place(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height, bool Visible) {
    TThumbnailProperties P = FProperties;
    P.Left = Left;
    P.Top = Top;
    P.Right = Left + Width;
    P.Bottom = Top + Height;
    P.Visible = Visible;
    SetShape(P, FSourceWidth, FSourceHeight);
}

void TMirrorSurface::SetShape(const TThumbnailProperties& Properties, std::int32_t SourceWidth,
                              std::int32_t SourceHeight) {
    const TThumbnailProperties Old = FProperties;
    FProperties = Properties;
    FSourceWidth = SourceWidth;
    FSourceHeight = SourceHeight;
    FVisible = Properties.Visible && Properties.Right > Properties.Left &&
               Properties.Bottom > Properties.Top;
    // The compositor may hold only the region's part of the buffer (damage
    // went only there), which a new region or turn must not show.
    if (Old.RegionLeft != Properties.RegionLeft || Old.RegionTop != Properties.RegionTop ||
        Old.RegionWidth != Properties.RegionWidth || Old.RegionHeight != Properties.RegionHeight ||
        Old.Rotation != Properties.Rotation || Old.Mirrored != Properties.Mirrored)
        FWholeDamage = true;
    // A blank image lets go of its frame: frozen again, it shows a new one.
    if (Properties.State == TThumbnailState::Blank)
        DropShared();
    if (FImage.Surface)
        Relayout();
}

std::string TMirrorSurface::Describe() const {
    const TThumbnailProperties& P = FProperties;
    const auto Area = [](std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H) {
        return std::to_string(W) + " x " + std::to_string(H) + " at " + std::to_string(X) + ", " +
               std::to_string(Y);
    };
    std::string Text = P.State == TThumbnailState::Live     ? "live"
                       : P.State == TThumbnailState::Frozen ? "frozen"
                                                            : "blank";
    if (P.RegionWidth > 0 && P.RegionHeight > 0)
        Text += ", region " + Area(P.RegionLeft, P.RegionTop, P.RegionWidth, P.RegionHeight);
    if (NormalRotation(P.Rotation) != 0)
        Text += ", turned " + std::to_string(NormalRotation(P.Rotation));
    if (P.Mirrored)
        Text += ", mirrored";
    if (FPlacement.Visible && FHasImage)
        Text += ", shown " + Area(FPlacement.Shown.X, FPlacement.Shown.Y, FPlacement.Shown.W,
                                  FPlacement.Shown.H);
    else
        Text += ", nothing shown";
    return Text;
}

bool TMirrorSurface::TakesFrames() const {
    return FProperties.State == TThumbnailState::Live ||
           (FProperties.State == TThumbnailState::Frozen && !FShared.Buffer);
}

void TMirrorSurface::DropShared() {
    if (!FShared.Buffer)
        return;
    FShared = {};
    LetGoOfHeld();
}

void TMirrorSurface::Detach() {
    if (FHasImage)
        wl_surface_attach(FImage.Surface, nullptr, 0, 0);
    FHasImage = false;
    FWholeDamage = true;
}

// The image's surface after a new shape or place, or made anew: it shows the
// newest frame where it has none (a still window sends no other), the one it
// has in its new shape, or nothing.
void TMirrorSurface::Relayout() {
    if (!FVisible || FProperties.State == TThumbnailState::Blank || !FShared.Buffer) {
        Detach();
        ApplyShape();
        wl_surface_commit(FImage.Surface);
    } else if (!FHasImage || FWholeDamage) {
        // The compositor copied only what was damaged of a buffer it has
        // released: shown anew, the buffer is read again.
        PresentShared();
    } else {
        ApplyShape();
        if (!FPlacement.Visible)
            Detach();
        wl_surface_commit(FImage.Surface);
    }
    // The notice stays in the middle of a window that changed its size.
    if (FNoticeLayer.Surface &&
        (FWindow->width() != FNoticeForWidth || FWindow->height() != FNoticeForHeight))
        DrawNotice();
    PlacePointer();
    // A subsurface's position takes effect with its parent's next state.
    FMoved = false;
    TWindowBackground::CommitWindowSurface(FParent);
    wl_display_flush(FGlobals->Display);
}

// The viewport's source is given after the buffer transform, which the same
// commit takes: a source reaching past the buffer as the compositor then
// sees it would end Qt's connection.
void TMirrorSurface::ApplyShape() {
    const double R = Ratio();
    const std::int32_t WindowWidth = static_cast<std::int32_t>(std::lround(FWindow->width() * R));
    const std::int32_t WindowHeight = static_cast<std::int32_t>(std::lround(FWindow->height() * R));
    FPlacement =
        PlaceImage(FProperties, FSourceWidth, FSourceHeight, FLayout, WindowWidth, WindowHeight);
    if (!FPlacement.Visible || !FHasImage)
        return;
    if (FPlacement.Transform != FTransform) {
        FTransform = FPlacement.Transform;
        wl_surface_set_buffer_transform(FImage.Surface, static_cast<std::int32_t>(FTransform));
    }
    SetSource(FImage.Viewport, FPlacement.Source, FPlacement.SurfaceWidth,
              FPlacement.SurfaceHeight);
    if (FPlacement.Shown == FPlaced)
        return;
    FPlaced = FPlacement.Shown;
    FMoved = true;
    // The surface's coordinates are the window's logical pixels.
    const auto Logical = [R](std::int32_t V) {
        return static_cast<std::int32_t>(std::lround(V / R));
    };
    wl_subsurface_set_position(FImage.Subsurface, Logical(FPlaced.X), Logical(FPlaced.Y));
    wp_viewport_set_destination(FImage.Viewport, std::max(1, Logical(FPlaced.W)),
                                std::max(1, Logical(FPlaced.H)));
}

void TMirrorSurface::ShowPointer(const TCursor& Cursor, double Scale) {
    const auto Scaled = [Scale](std::int32_t V) {
        return static_cast<std::int32_t>(std::lround(V * Scale));
    };
    FPointer.Visible = Cursor.Visible && Cursor.Width > 0 && Cursor.Height > 0;
    FPointer.X = Scaled(Cursor.X);
    FPointer.Y = Scaled(Cursor.Y);
    FPointer.HotX = Scaled(Cursor.HotX);
    FPointer.HotY = Scaled(Cursor.HotY);
    FPointer.Scale = Scale;
    if (FPointer.Visible && Cursor.Serial != FPointer.Serial) {
        FPointer.Serial = Cursor.Serial;
        if (FGlobals->Shm &&
            NewBuffer(FPointerBuffer, Cursor.Width, Cursor.Height, WL_SHM_FORMAT_ARGB8888)) {
            std::memcpy(FPointerBuffer.Data, Cursor.Pixels.data(), Cursor.Pixels.size() * 4);
            FPointer.Width = Cursor.Width;
            FPointer.Height = Cursor.Height;
            FPointer.NewImage = true;
        } else
            FreeBufferMemory(FPointerBuffer);
    }
    PlacePointer();
    wl_display_flush(FGlobals->Display);
}

void TMirrorSurface::HidePointer() {
    FPointer.Visible = false;
    PlacePointer();
    wl_display_flush(FGlobals->Display);
}

// Puts the pointer where its hotspot lies in the image, turned and scaled as
// the image is, and cut to the part of the region that shows. A still image
// shows none: the pointer it would show is not where it was then.
void TMirrorSurface::PlacePointer() {
    TShapeArea Shown;
    TAreaF Source;
    const bool Sideways = TurnsSideways(FProperties.Rotation);
    const std::int32_t TurnedWidth = Sideways ? FPointer.Height : FPointer.Width;
    const std::int32_t TurnedHeight = Sideways ? FPointer.Width : FPointer.Height;
    bool Show = FPointer.Visible && FPointerBuffer.Buffer && FHasImage && FPlacement.Visible &&
                FProperties.State == TThumbnailState::Live;
    if (Show) {
        // Its extent in the frame's pixels, then in the window's.
        const TAreaF InFrame{double(FPointer.X - FPointer.HotX), double(FPointer.Y - FPointer.HotY),
                             FPointer.Width * FPointer.Scale, FPointer.Height * FPointer.Scale};
        Show = CropToArea({0, 0, double(TurnedWidth), double(TurnedHeight)},
                          MapArea(FPlacement.Map, InFrame), FPlacement.Shown, Source, Shown);
    }
    if (!Show) {
        if (FPointer.Shown) {
            wl_surface_attach(FPointerLayer.Surface, nullptr, 0, 0);
            wl_surface_commit(FPointerLayer.Surface);
            FPointer.Shown = false;
            FPointer.NewImage = FPointerBuffer.Buffer != nullptr;
        }
        return;
    }
    if (FPointer.Shown && !FPointer.NewImage && Shown == FPointer.At && Source == FPointer.Source &&
        FPointerTransform == FPlacement.Transform)
        return;
    if (!FPointerLayer.Surface && !MakeLayer(FPointerLayer, FImage.Surface))
        return;
    FPointer.At = Shown;
    FPointer.Source = Source;
    // In the image surface's coordinates: the window's logical pixels from
    // the corner of what shows of the image.
    const double R = Ratio();
    const auto Logical = [R](std::int32_t V) {
        return static_cast<std::int32_t>(std::lround(V / R));
    };
    wl_subsurface_set_position(FPointerLayer.Subsurface, Logical(Shown.X - FPlacement.Shown.X),
                               Logical(Shown.Y - FPlacement.Shown.Y));
    if (FPointerTransform != FPlacement.Transform) {
        FPointerTransform = FPlacement.Transform;
        wl_surface_set_buffer_transform(FPointerLayer.Surface,
                                        static_cast<std::int32_t>(FPointerTransform));
    }
    SetSource(FPointerLayer.Viewport, Source, TurnedWidth, TurnedHeight);
    wp_viewport_set_destination(FPointerLayer.Viewport, std::max(1, Logical(Shown.W)),
                                std::max(1, Logical(Shown.H)));
    if (FPointer.NewImage || !FPointer.Shown) {
        wl_surface_attach(FPointerLayer.Surface, FPointerBuffer.Buffer, 0, 0);
        wl_surface_damage_buffer(FPointerLayer.Surface, 0, 0, FPointer.Width, FPointer.Height);
        FPointer.NewImage = false;
    }
    wl_surface_commit(FPointerLayer.Surface);
    // Its place takes effect with the image surface's next state.
    wl_surface_commit(FImage.Surface);
    FPointer.Shown = true;
}

void TMirrorSurface::SetNotice(const std::u16string& Text) {
    if (Text == FNotice)
        return;
    FNotice = Text;
    if (FNotice.empty()) {
        UnbindNotice();
        FreeBufferMemory(FNoticeBuffer);
    } else if (FNoticeLayer.Surface) {
        DrawNotice();
    } else {
        BindNotice();
    }
    if (FParent)
        TWindowBackground::CommitWindowSurface(FParent);
    if (FGlobals->Display)
        wl_display_flush(FGlobals->Display);
}

// Made after the image's surface, so that it lies above it.
void TMirrorSurface::BindNotice() {
    if (MakeLayer(FNoticeLayer, FParent))
        DrawNotice();
}

void TMirrorSurface::UnbindNotice() {
    DropLayer(FNoticeLayer);
}

// White lines on a dark box, as wide as a reader can follow, drawn at the
// window's device pixel ratio.
void TMirrorSurface::DrawNotice() {
    const qreal Ratio = FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
    FNoticeForWidth = FWindow->width();
    FNoticeForHeight = FWindow->height();
    QFont Font = QGuiApplication::font();
    Font.setPointSizeF(Font.pointSizeF() * 1.5);
    const QFontMetrics Metrics(Font);
    const int Padding = Metrics.height();
    const int TextWidth =
        std::max(1, std::min(FNoticeForWidth - 128, Metrics.averageCharWidth() * 60));
    const QString Text = QString::fromStdU16String(FNotice);
    const QRect Bounds =
        Metrics.boundingRect(QRect(0, 0, TextWidth, FNoticeForHeight),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Text);
    const QSize Box(Bounds.width() + 2 * Padding, Bounds.height() + 2 * Padding);
    const std::int32_t Width = static_cast<std::int32_t>(std::ceil(Box.width() * Ratio));
    const std::int32_t Height = static_cast<std::int32_t>(std::ceil(Box.height() * Ratio));

    TBuffer& B = FNoticeBuffer;
    if (!NewBuffer(B, Width, Height, WL_SHM_FORMAT_ARGB8888))
        return;
    QImage Image(B.Data, Width, Height, Width * 4, QImage::Format_ARGB32_Premultiplied);
    Image.setDevicePixelRatio(Ratio);
    Image.fill(Qt::transparent);
    {
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0, 0, 0, 208));
        Painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(Box)), Padding / 2.0, Padding / 2.0);
        Painter.setFont(Font);
        Painter.setPen(Qt::white);
        Painter.drawText(QRect(Padding, Padding, Bounds.width(), Bounds.height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Text);
    }
    if (!FNoticeLayer.Surface)
        return;
    wl_subsurface_set_position(FNoticeLayer.Subsurface, (FNoticeForWidth - Box.width()) / 2,
                               (FNoticeForHeight - Box.height()) / 2);
    wp_viewport_set_destination(FNoticeLayer.Viewport, Box.width(), Box.height());
    wl_surface_attach(FNoticeLayer.Surface, B.Buffer, 0, 0);
    wl_surface_damage_buffer(FNoticeLayer.Surface, 0, 0, Width, Height);
    wl_surface_commit(FNoticeLayer.Surface);
}

void TMirrorSurface::FreeBufferMemory(TBuffer& B) {
    Destroy(B.Buffer, wl_buffer_destroy);
    if (B.Data)
        ::munmap(B.Data, B.Size);
    B.Data = nullptr;
}

// A buffer in shared memory of the compositor's, and mapped here.
bool TMirrorSurface::NewBuffer(TBuffer& B, std::int32_t Width, std::int32_t Height,
                               std::uint32_t Format) {
    FreeBufferMemory(B);
    const std::int32_t Stride = Width * 4;
    const std::size_t Size = static_cast<std::size_t>(Stride) * static_cast<std::size_t>(Height);
    const int Fd = ::memfd_create("twinpane-mirror", MFD_CLOEXEC);
    if (Fd < 0)
        return false;
    void* Data = MAP_FAILED;
    if (::ftruncate(Fd, static_cast<off_t>(Size)) == 0)
        Data = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (Data == MAP_FAILED) {
        ::close(Fd);
        return false;
    }
    wl_shm_pool* Pool = wl_shm_create_pool(FGlobals->Shm, Fd, static_cast<std::int32_t>(Size));
    B.Buffer = wl_shm_pool_create_buffer(Pool, 0, Width, Height, Stride, Format);
    wl_shm_pool_destroy(Pool);
    ::close(Fd);
    B.Data = static_cast<std::uint8_t*>(Data);
    B.Size = Size;
    B.Width = Width;
    B.Height = Height;
    B.Stride = Stride;
    B.Format = Format;
    B.Busy = false;
    return true;
}

TMirrorSurface::TBuffer* TMirrorSurface::FreeBuffer(std::int32_t Width, std::int32_t Height,
                                                    std::uint32_t Format) {
    // Releases that arrived meanwhile free their buffers.
    wl_display_dispatch_queue_pending(FGlobals->Display, FGlobals->Queue);
    TBuffer* Free = nullptr;
    for (TBuffer* B : FBuffers)
        if (!B->Busy && B->Buffer != FShared.Buffer) {
            Free = B;
            break;
        }
    if (!Free) {
        if (FBuffers.size() >= MaxBuffers)
            return nullptr;
        Free = FBuffers.emplace_back(new TBuffer);
    }
    if (Free->Buffer && Free->Width == Width && Free->Height == Height && Free->Format == Format)
        return Free;
    if (!NewBuffer(*Free, Width, Height, Format))
        return nullptr;
    static const wl_buffer_listener Released = {
        .release = [](void* Data, wl_buffer*) { static_cast<TBuffer*>(Data)->Busy = false; },
    };
    wl_buffer_add_listener(Free->Buffer, &Released, Free);
    return Free;
}

void TMirrorSurface::Show(const TFrame& Frame) {
    if (!FImage.Surface || !FVisible || !TakesFrames()) {
        FWholeDamage = true;
        return;
    }
    // Only the window's part of the frame is copied: Mutter's frames are as
    // large as the monitor, with the window somewhere in them.
    const std::int32_t Left = std::clamp(Frame.CropLeft, 0, Frame.Width);
    const std::int32_t Top = std::clamp(Frame.CropTop, 0, Frame.Height);
    const std::int32_t Width = std::clamp(Frame.CropWidth, 0, Frame.Width - Left);
    const std::int32_t Height = std::clamp(Frame.CropHeight, 0, Frame.Height - Top);
    if (Width <= 0 || Height <= 0)
        return;
    const TShapeArea Part{Left, Top, Width, Height};
    if (Frame.Memory.Fd >= 0 && !CopyingEveryFrame && ShowHeld(Frame, Part))
        return;
    // GPU memory is not mapped here: a frame in it that could not be shown
    // as it is waits for the next.
    if (!Frame.Pixels) {
        FWholeDamage = true;
        return;
    }
    TBuffer* B = FreeBuffer(Width, Height, Frame.ShmFormat);
    if (!B) {
        FWholeDamage = true;
        return;
    }
    const std::uint8_t* From = Frame.Pixels + static_cast<std::size_t>(Frame.Stride) * Top +
                               static_cast<std::size_t>(Left) * 4;
    if (Frame.Stride == B->Stride) {
        std::memcpy(B->Data, From, B->Size);
    } else {
        const std::size_t Row = static_cast<std::size_t>(B->Stride);
        for (std::int32_t Y = 0; Y < Height; ++Y)
            std::memcpy(B->Data + Row * static_cast<std::size_t>(Y),
                        From + static_cast<std::size_t>(Frame.Stride) * Y, Row);
    }
    FShared = {};
    LetGoOfHeld();
    const TImageBuffer Layout{Width, Height, Left, Top, Part};
    FShared = {B->Buffer, nullptr, &B->Busy, Layout};
    ++MirrorStatistics().FramesCopied;
    if (Present(B->Buffer, &B->Busy, Layout, Frame.Damage))
        ++MirrorStatistics().FramesShown;
}

void TMirrorSurface::CopyEveryFrame(bool Copy) {
    CopyingEveryFrame = Copy;
}

// The compositor maps the stream's memory file, and the viewport shows the
// window's part of the frame. The stream's buffer stays out of the stream
// while the compositor may read it, and while it is the newest (a surface
// made anew shows it again), so that the stream never fills it meanwhile: no
// picture is ever torn or mixed. When holding it would leave the stream no
// buffer to fill, the frame is copied instead: waiting would stall the
// stream, and with it every later frame.
bool TMirrorSurface::ShowHeld(const TFrame& Frame, const TShapeArea& Part) {
    FHeldGeneration = Frame.Memory.Generation;
    THeld* H = HeldFor(Frame);
    if (!H || H->Busy)
        return false;
    // The frame replaces the newest: a stream of two buffers has that one
    // back first, if the compositor is done with it, to fill next. A frame
    // still waiting for its import is older, and waits no more.
    FShared = {};
    for (auto& Other : FHeld)
        if (Other->ShowOnceImported) {
            Other->ShowOnceImported = false;
            Other->Busy = false;
        }
    LetGoOfHeld();
    std::shared_ptr<void> Hold = Frame.Memory.Hold ? Frame.Memory.Hold() : nullptr;
    if (!Hold)
        return false;
    H->Hold = std::move(Hold);
    const TImageBuffer Layout{Frame.Width, Frame.Height, 0, 0, Part};
    if (H->Importing) {
        H->Busy = true;
        H->ShowOnceImported = true;
        H->Layout = Layout;
        return true;
    }
    FShared = {H->Buffer, nullptr, &H->Busy, Layout};
    if (Present(H->Buffer, &H->Busy, Layout, Frame.Damage))
        ++MirrorStatistics().FramesShown;
    return true;
}

// The buffer of Qt's display over the frame's memory: made once for each of
// the stream's buffers, over the same memory for as long as the generation
// of the stream's buffers stays.
TMirrorSurface::THeld* TMirrorSurface::HeldFor(const TFrame& Frame) {
    const TFrameMemory& M = Frame.Memory;
    for (auto& H : FHeld)
        if (H->Key == M.Key && H->Generation == M.Generation && H->Offset == M.Offset &&
            H->Width == Frame.Width && H->Height == Frame.Height && H->Stride == Frame.Stride &&
            H->Format == Frame.ShmFormat)
            return H.get();
    // Every buffer of the stream, and two of the generation before that may
    // still show.
    if (!FGlobals->Shm || FHeld.size() >= MostStreamBuffers + 2)
        return nullptr;
    auto H = std::make_unique<THeld>();
    *H = {.Key = M.Key,
          .Generation = M.Generation,
          .Offset = M.Offset,
          .Width = Frame.Width,
          .Height = Frame.Height,
          .Stride = Frame.Stride,
          .Format = Frame.ShmFormat,
          .Surface = this};
    if (M.DmaBuf) {
        if (!ImportDmaBuf(Frame, *H))
            return nullptr;
        return FHeld.emplace_back(std::move(H)).get();
    }
    wl_shm_pool* Pool = wl_shm_create_pool(FGlobals->Shm, M.Fd, static_cast<std::int32_t>(M.Size));
    wl_buffer* Buffer =
        wl_shm_pool_create_buffer(Pool, static_cast<std::int32_t>(M.Offset), Frame.Width,
                                  Frame.Height, Frame.Stride, Frame.ShmFormat);
    wl_shm_pool_destroy(Pool);
    FollowRelease(*H, Buffer);
    return FHeld.emplace_back(std::move(H)).get();
}

// The held buffer's own: Qt dispatches its queue as soon as the release
// arrives, and the stream has its buffer back then.
void TMirrorSurface::FollowRelease(THeld& H, wl_buffer* Buffer) {
    H.Buffer = Buffer;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Buffer), nullptr);
    static const wl_buffer_listener Released = {
        .release =
            [](void* Data, wl_buffer*) {
                auto* H = static_cast<THeld*>(Data);
                H->Busy = false;
                H->Surface->LetGoOfHeld();
            },
    };
    wl_buffer_add_listener(Buffer, &Released, &H);
}

// A buffer over the frame's GPU memory comes once the compositor has said
// that it imports it: a buffer it could not import must never be attached,
// which would end Qt's connection. The answer comes on Qt's queue, so that
// nothing waits for it; the stream is told of a refusal (Refuse).
bool TMirrorSurface::ImportDmaBuf(const TFrame& Frame, THeld& H) {
    const TFrameMemory& M = Frame.Memory;
    H.Refuse = M.Refuse;
    if (!FGlobals->DmaBuf) {
        if (M.Refuse)
            M.Refuse();
        return false;
    }
    H.Importing = zwp_linux_dmabuf_v1_create_params(FGlobals->DmaBuf);
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(H.Importing), nullptr);
    static const zwp_linux_buffer_params_v1_listener Listener = {
        .created =
            [](void* Data, zwp_linux_buffer_params_v1*, wl_buffer* Buffer) {
                auto* H = static_cast<THeld*>(Data);
                H->Surface->Imported(*H, Buffer);
            },
        .failed =
            [](void* Data, zwp_linux_buffer_params_v1*) {
                auto* H = static_cast<THeld*>(Data);
                H->Surface->NotImported(*H);
            },
    };
    zwp_linux_buffer_params_v1_add_listener(H.Importing, &Listener, &H);
    for (std::uint32_t I = 0; I < M.Planes.size(); ++I)
        zwp_linux_buffer_params_v1_add(H.Importing, M.Planes[I].Fd, I, M.Planes[I].Offset,
                                       M.Planes[I].Stride,
                                       static_cast<std::uint32_t>(M.Modifier >> 32),
                                       static_cast<std::uint32_t>(M.Modifier & 0xffffffffu));
    zwp_linux_buffer_params_v1_create(H.Importing, Frame.Width, Frame.Height, M.DrmFormat, 0);
    wl_display_flush(FGlobals->Display);
    return true;
}

void TMirrorSurface::Imported(THeld& H, wl_buffer* Buffer) {
    zwp_linux_buffer_params_v1_destroy(H.Importing);
    H.Importing = nullptr;
    FollowRelease(H, Buffer);
    if (!H.ShowOnceImported)
        return;
    H.ShowOnceImported = false;
    H.Busy = false;
    // Asked to show while the image took frames: it is the newest, unless
    // the image went blank meanwhile.
    if (FProperties.State == TThumbnailState::Blank)
        return;
    FShared = {H.Buffer, nullptr, &H.Busy, H.Layout};
    if (!FImage.Surface || !FVisible)
        return;
    FWholeDamage = true;
    if (Present(H.Buffer, &H.Busy, H.Layout, {}))
        ++MirrorStatistics().FramesShown;
}

// Refused: the stream negotiates without this layout and modifier, and the
// frame that waited for it goes back.
void TMirrorSurface::NotImported(THeld& H) {
    if (H.Refuse)
        H.Refuse();
    auto It =
        std::find_if(FHeld.begin(), FHeld.end(), [&](auto& Each) { return Each.get() == &H; });
    if (It == FHeld.end())
        return;
    DropHeld(H);
    FHeld.erase(It);
}

void TMirrorSurface::DropHeld(THeld& H) {
    H.Hold.reset();
    if (H.Importing)
        zwp_linux_buffer_params_v1_destroy(H.Importing);
    H.Importing = nullptr;
    if (H.Buffer)
        wl_buffer_destroy(H.Buffer);
    H.Buffer = nullptr;
}

// Gives the stream back the buffers that the compositor no longer reads and
// that are not the newest, and forgets those of an older generation.
void TMirrorSurface::LetGoOfHeld() {
    std::erase_if(FHeld, [this](std::unique_ptr<THeld>& H) {
        // One being imported stays until the compositor answers.
        if (H->Busy || H->Importing || H->Buffer == FShared.Buffer)
            return false;
        H->Hold.reset();
        if (H->Generation == FHeldGeneration)
            return false;
        DropHeld(*H);
        return true;
    });
}

// Shows Buffer, which holds the frame's part as Layout says: the compositor
// redraws only what changed where it shows (every buffer holds the whole
// image, so the damage between the frames shown is all it needs). Busy is
// set while the compositor may read the buffer; false when nothing of it
// shows.
bool TMirrorSurface::Present(wl_buffer* Buffer, bool* Busy, const TImageBuffer& Layout,
                             const std::vector<TFrame::TRect>& Damage) {
    const TShapeArea OldRegion = FPlacement.Region;
    if (Layout != FLayout)
        FWholeDamage = true;
    FLayout = Layout;
    FHasImage = true;
    ApplyShape();
    if (!FPlacement.Visible) {
        FHasImage = false;
        wl_surface_attach(FImage.Surface, nullptr, 0, 0);
        wl_surface_commit(FImage.Surface);
        FWholeDamage = true;
        PlacePointer();
        wl_display_flush(FGlobals->Display);
        return false;
    }
    wl_surface_attach(FImage.Surface, Buffer, 0, 0);
    *Busy = true;
    const TShapeArea& Region = FPlacement.Region;
    if (FWholeDamage || Damage.empty() || !(Region == OldRegion)) {
        wl_surface_damage_buffer(FImage.Surface, Layout.Part.X - Layout.OriginX,
                                 Layout.Part.Y - Layout.OriginY, Layout.Part.W, Layout.Part.H);
    } else {
        // Changes outside the region do not show.
        for (const auto& R : Damage) {
            const std::int32_t L = std::max(R.Left - Layout.OriginX, Region.X);
            const std::int32_t T = std::max(R.Top - Layout.OriginY, Region.Y);
            const std::int32_t Right =
                std::min(R.Left - Layout.OriginX + R.Width, Region.X + Region.W);
            const std::int32_t Bottom =
                std::min(R.Top - Layout.OriginY + R.Height, Region.Y + Region.H);
            if (Right > L && Bottom > T)
                wl_surface_damage_buffer(FImage.Surface, L, T, Right - L, Bottom - T);
        }
    }
    FWholeDamage = false;
    wl_surface_commit(FImage.Surface);
    PlacePointer();
    if (FMoved) {
        FMoved = false;
        TWindowBackground::CommitWindowSurface(FParent);
    }
    wl_display_flush(FGlobals->Display);
    return true;
}

wl_buffer* TMirrorSurface::ShareMemory(int Fd, std::int32_t Size, std::int32_t Width,
                                       std::int32_t Height, std::int32_t Stride,
                                       std::uint32_t Format, TShareRelease& Release) {
    if (!FGlobals->Shm)
        return nullptr;
    wl_shm_pool* Pool = wl_shm_create_pool(FGlobals->Shm, Fd, Size);
    wl_buffer* Buffer = wl_shm_pool_create_buffer(Pool, 0, Width, Height, Stride, Format);
    wl_shm_pool_destroy(Pool);
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(Buffer), nullptr);
    static const wl_buffer_listener Released = {
        .release =
            [](void* Data, wl_buffer*) {
                auto* R = static_cast<TShareRelease*>(Data);
                R->Busy = false;
                if (R->Released)
                    R->Released();
            },
    };
    wl_buffer_add_listener(Buffer, &Released, &Release);
    return Buffer;
}

bool TMirrorSurface::ShowShared(wl_buffer* Buffer, std::shared_ptr<void> Owner, bool* Busy,
                                std::int32_t Width, std::int32_t Height,
                                const std::vector<TFrame::TRect>& Damage) {
    if (!TakesFrames())
        return false;
    const TImageBuffer Layout{Width, Height, 0, 0, {0, 0, Width, Height}};
    FShared = {Buffer, std::move(Owner), Busy, Layout};
    if (!FImage.Surface || !FVisible) {
        FWholeDamage = true;
        return true;
    }
    if (Present(Buffer, Busy, Layout, Damage))
        ++MirrorStatistics().FramesShown;
    return true;
}

// The newest frame again, whole, on a surface that showed nothing or
// something else.
void TMirrorSurface::PresentShared() {
    if (!FShared.Buffer || !FImage.Surface || !FVisible ||
        FProperties.State == TThumbnailState::Blank)
        return;
    FWholeDamage = true;
    Present(FShared.Buffer, FShared.Busy, FShared.Layout, {});
}

} // namespace Platform::Wayland
