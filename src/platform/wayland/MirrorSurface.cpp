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
    FShowing = nullptr;
    FWholeDamage = true;
    Place(FLeft, FTop, FWidth, FHeight, FVisible);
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
    DropLayer(FImage);
    FParent = nullptr;
}

void TMirrorSurface::Rebind() {
    Unbind();
    Bind();
}

void TMirrorSurface::Place(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height, bool Visible) {
    FLeft = Left;
    FTop = Top;
    FWidth = Width;
    FHeight = Height;
    FVisible = Visible && Width > 0 && Height > 0;
    if (!FImage.Surface)
        return;
    // The surface's coordinates are the window's logical pixels.
    const qreal Ratio = FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
    const auto Logical = [Ratio](std::int32_t V) {
        return static_cast<std::int32_t>(std::lround(V / Ratio));
    };
    wl_subsurface_set_position(FImage.Subsurface, Logical(Left), Logical(Top));
    if (FVisible)
        wp_viewport_set_destination(FImage.Viewport, std::max(1, Logical(Width)),
                                    std::max(1, Logical(Height)));
    if (!FVisible) {
        wl_surface_attach(FImage.Surface, nullptr, 0, 0);
        FShowing = nullptr;
        FWholeDamage = true;
        FHasImage = false;
    }
    // A surface made anew, or shown again, shows the newest shared buffer: a
    // still window sends no other.
    if (FVisible && !FHasImage)
        PresentShared();
    wl_surface_commit(FImage.Surface);
    // The notice stays in the middle of a window that changed its size.
    if (FNoticeLayer.Surface &&
        (FWindow->width() != FNoticeForWidth || FWindow->height() != FNoticeForHeight))
        DrawNotice();
    PlacePointer();
    // A subsurface's position takes effect with its parent's next state.
    TWindowBackground::CommitWindowSurface(FParent);
    wl_display_flush(FGlobals->Display);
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

// Puts the pointer where its hotspot lies in the image, scaled as the image
// is, and cut to the part of the frame that the image shows.
void TMirrorSurface::PlacePointer() {
    const std::int32_t Left = FPointer.X - FPointer.HotX, Top = FPointer.Y - FPointer.HotY;
    // Its extent in the frame's pixels.
    const auto Width = static_cast<std::int32_t>(std::lround(FPointer.Width * FPointer.Scale));
    const auto Height = static_cast<std::int32_t>(std::lround(FPointer.Height * FPointer.Scale));
    const std::int32_t VisibleLeft = std::max(Left, FShownLeft),
                       VisibleTop = std::max(Top, FShownTop);
    const std::int32_t VisibleRight = std::min(Left + Width, FShownLeft + FShownWidth);
    const std::int32_t VisibleBottom = std::min(Top + Height, FShownTop + FShownHeight);
    const bool Show = FPointer.Visible && FPointerBuffer.Buffer && FVisible && FHasImage &&
                      FShownWidth > 0 && FShownHeight > 0 && VisibleRight > VisibleLeft &&
                      VisibleBottom > VisibleTop;
    if (!Show) {
        if (FPointer.Shown) {
            wl_surface_attach(FPointerLayer.Surface, nullptr, 0, 0);
            wl_surface_commit(FPointerLayer.Surface);
            FPointer.Shown = false;
            FPointer.NewImage = FPointerBuffer.Buffer != nullptr;
        }
        return;
    }
    if (!FPointerLayer.Surface && !MakeLayer(FPointerLayer, FImage.Surface))
        return;
    // In the image surface's coordinates: the window's logical pixels.
    const double Ratio = FWindow->devicePixelRatio() > 0 ? FWindow->devicePixelRatio() : 1.0;
    const double ScaleX = double(FWidth) / FShownWidth / Ratio,
                 ScaleY = double(FHeight) / FShownHeight / Ratio;
    const auto X0 = static_cast<std::int32_t>(std::lround((VisibleLeft - FShownLeft) * ScaleX));
    const auto Y0 = static_cast<std::int32_t>(std::lround((VisibleTop - FShownTop) * ScaleY));
    const auto X1 = static_cast<std::int32_t>(std::lround((VisibleRight - FShownLeft) * ScaleX));
    const auto Y1 = static_cast<std::int32_t>(std::lround((VisibleBottom - FShownTop) * ScaleY));
    wl_subsurface_set_position(FPointerLayer.Subsurface, X0, Y0);
    // The part of its image that shows, in the image's pixels, never past
    // its edges.
    const auto InImage = [this](std::int32_t V, std::int32_t Side) {
        return wl_fixed_from_double(std::min(V / FPointer.Scale, double(Side)));
    };
    const wl_fixed_t SourceLeft = InImage(VisibleLeft - Left, FPointer.Width),
                     SourceTop = InImage(VisibleTop - Top, FPointer.Height),
                     SourceRight = InImage(VisibleRight - Left, FPointer.Width),
                     SourceBottom = InImage(VisibleBottom - Top, FPointer.Height);
    wp_viewport_set_source(FPointerLayer.Viewport, SourceLeft, SourceTop, SourceRight - SourceLeft,
                           SourceBottom - SourceTop);
    wp_viewport_set_destination(FPointerLayer.Viewport, std::max(1, X1 - X0), std::max(1, Y1 - Y0));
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
        if (!B->Busy && B != FShowing) {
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
    if (!FImage.Surface || !FVisible) {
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
    if (Frame.Memory.Fd >= 0 && !CopyingEveryFrame && ShowHeld(Frame, Left, Top, Width, Height))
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
    B->Busy = true;
    FShowing = B;
    FShared = {};
    LetGoOfHeld();
    ++MirrorStatistics().FramesCopied;
    Present(B->Buffer, Left, Top, Width, Height, false, Frame.Damage);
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
bool TMirrorSurface::ShowHeld(const TFrame& Frame, std::int32_t Left, std::int32_t Top,
                              std::int32_t Width, std::int32_t Height) {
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
    H->Busy = true;
    FShowing = nullptr;
    if (H->Importing) {
        H->ShowOnceImported = true;
        H->Left = Left;
        H->Top = Top;
        H->PartWidth = Width;
        H->PartHeight = Height;
        return true;
    }
    FShared = {H->Buffer, nullptr, &H->Busy, Left, Top, Width, Height, true};
    Present(H->Buffer, Left, Top, Width, Height, true, Frame.Damage);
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
    if (!FImage.Surface || !FVisible) {
        H.Busy = false;
        return;
    }
    FShared = {H.Buffer, nullptr, &H.Busy, H.Left, H.Top, H.PartWidth, H.PartHeight, true};
    FWholeDamage = true;
    Present(H.Buffer, H.Left, H.Top, H.PartWidth, H.PartHeight, true, {});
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

// Shows Buffer, which holds the frame's part at (Left, Top) of the given
// size: the compositor redraws only what changed (every buffer holds the
// whole image, so the damage between the frames shown is all it needs).
void TMirrorSurface::Present(wl_buffer* Buffer, std::int32_t Left, std::int32_t Top,
                             std::int32_t Width, std::int32_t Height, bool WholeFrame,
                             const std::vector<TFrame::TRect>& Damage) {
    wl_surface_attach(FImage.Surface, Buffer, 0, 0);
    FHasImage = true;
    // Where the part starts in the buffer: at (Left, Top) in a whole frame,
    // at its corner in a buffer that holds only the part.
    const std::int32_t X = WholeFrame ? Left : 0, Y = WholeFrame ? Top : 0;
    wp_viewport_set_source(FImage.Viewport, wl_fixed_from_int(X), wl_fixed_from_int(Y),
                           wl_fixed_from_int(Width), wl_fixed_from_int(Height));
    if (FWholeDamage || Damage.empty() || FShownWidth != Width || FShownHeight != Height ||
        FShownLeft != Left || FShownTop != Top) {
        wl_surface_damage_buffer(FImage.Surface, X, Y, Width, Height);
    } else {
        for (const auto& R : Damage) {
            const std::int32_t L = std::max(R.Left, Left), T = std::max(R.Top, Top);
            const std::int32_t Right = std::min(R.Left + R.Width, Left + Width);
            const std::int32_t Bottom = std::min(R.Top + R.Height, Top + Height);
            if (Right > L && Bottom > T)
                wl_surface_damage_buffer(FImage.Surface, L - Left + X, T - Top + Y, Right - L,
                                         Bottom - T);
        }
    }
    FWholeDamage = false;
    const bool Moved =
        FShownLeft != Left || FShownTop != Top || FShownWidth != Width || FShownHeight != Height;
    FShownLeft = Left;
    FShownTop = Top;
    FShownWidth = Width;
    FShownHeight = Height;
    wl_surface_commit(FImage.Surface);
    if (Moved || (FPointer.Visible && !FPointer.Shown))
        PlacePointer();
    wl_display_flush(FGlobals->Display);
    ++MirrorStatistics().FramesShown;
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

void TMirrorSurface::ShowShared(wl_buffer* Buffer, std::shared_ptr<void> Owner, bool* Busy,
                                std::int32_t Width, std::int32_t Height,
                                const std::vector<TFrame::TRect>& Damage) {
    FShared = {Buffer, std::move(Owner), Busy, 0, 0, Width, Height, false};
    if (!FImage.Surface || !FVisible) {
        FWholeDamage = true;
        return;
    }
    FShowing = nullptr;
    *Busy = true;
    Present(Buffer, 0, 0, Width, Height, false, Damage);
}

// The newest shared buffer again, whole, on a surface that showed nothing or
// something else.
void TMirrorSurface::PresentShared() {
    if (!FShared.Buffer || !FImage.Surface || !FVisible)
        return;
    FWholeDamage = true;
    *FShared.Busy = true;
    Present(FShared.Buffer, FShared.Left, FShared.Top, FShared.Width, FShared.Height,
            FShared.WholeFrame, {});
}

} // namespace Platform::Wayland
