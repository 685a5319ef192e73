#include "WindowCapture.h"

#include "../Logging.h"
#include "../wayland/MirrorStatistics.h"
#include "../wayland/MirrorSurface.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

#include <QTimer>

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wlroots {

using TRect = Wayland::TFrame::TRect;

namespace {

// One buffer shown, one the compositor may still read, one being filled, and
// one to spare for a compositor slow to release.
constexpr std::size_t MaxBuffers = 4;
// A buffer's own damage is kept as a few rectangles, else their bounds.
constexpr std::size_t MaxDamageRects = 16;
// The largest window side taken (wl_shm's buffers hold at most 2 GB).
constexpr std::uint32_t MostSide = 1 << 15;

bool Covers(const TRect& Outer, const TRect& Inner) {
    return Outer.Left <= Inner.Left && Outer.Top <= Inner.Top &&
           Outer.Left + Outer.Width >= Inner.Left + Inner.Width &&
           Outer.Top + Outer.Height >= Inner.Top + Inner.Height;
}

void AddDamage(std::vector<TRect>& Damage, const TRect& R) {
    // A window that redraws the same area frame after frame leaves it once.
    if (std::any_of(Damage.begin(), Damage.end(), [&](const TRect& D) { return Covers(D, R); }))
        return;
    std::erase_if(Damage, [&](const TRect& D) { return Covers(R, D); });
    if (Damage.size() < MaxDamageRects) {
        Damage.push_back(R);
        return;
    }
    std::int32_t Left = R.Left, Top = R.Top, Right = R.Left + R.Width, Bottom = R.Top + R.Height;
    for (const TRect& D : Damage) {
        Left = std::min(Left, D.Left);
        Top = std::min(Top, D.Top);
        Right = std::max(Right, D.Left + D.Width);
        Bottom = std::max(Bottom, D.Top + D.Height);
    }
    Damage.assign(1, TRect{Left, Top, Right - Left, Bottom - Top});
}

} // namespace

void TCaptureOffer::Size(std::uint32_t OfferedWidth, std::uint32_t OfferedHeight,
                         std::uint32_t Most) {
    Width = OfferedWidth > Most ? 0 : static_cast<std::int32_t>(OfferedWidth);
    Height = OfferedHeight > Most ? 0 : static_cast<std::int32_t>(OfferedHeight);
}

void TCaptureOffer::Shm(std::uint32_t Offered, std::uint32_t Preferred, std::uint32_t Other) {
    if (Offered != Preferred && Offered != Other)
        return;
    if (!HasFormat || Offered == Preferred)
        Format = Offered;
    HasFormat = true;
}

bool TCaptureOffer::Take() {
    const bool Usable = Width > 0 && Height > 0 && HasFormat;
    HasFormat = false;
    return Usable;
}

// Memory with a buffer on each connection: the capture's and the surface's.
struct TWindowCapture::TBuffer {
    wl_buffer* Fill = nullptr;
    wl_buffer* Show = nullptr;
    std::int32_t Width = 0, Height = 0;
    // The surface shows it, or the compositor has not released it yet.
    Wayland::TMirrorSurface::TShareRelease Shown;
    // What changed since it was last filled; Whole when it never was.
    std::vector<TRect> Stale;
    bool Whole = true;

    ~TBuffer() {
        if (Fill)
            wl_buffer_destroy(Fill);
        if (Show)
            wl_buffer_destroy(Show);
    }
};

struct TWindowCapture::TListeners {
    static const ext_image_copy_capture_session_v1_listener Session;
    static const ext_image_copy_capture_frame_v1_listener Frame;
};

const ext_image_copy_capture_session_v1_listener TWindowCapture::TListeners::Session = {
    .buffer_size =
        [](void* Data, ext_image_copy_capture_session_v1*, std::uint32_t Width,
           std::uint32_t Height) {
            static_cast<TWindowCapture*>(Data)->FOffer.Size(Width, Height, MostSide);
        },
    // XRGB8888 where offered (the window's image has no transparency to
    // show), else the first format wl_shm always has.
    .shm_format =
        [](void* Data, ext_image_copy_capture_session_v1*, std::uint32_t Format) {
            static_cast<TWindowCapture*>(Data)->FOffer.Shm(Format, WL_SHM_FORMAT_XRGB8888,
                                                           WL_SHM_FORMAT_ARGB8888);
        },
    .dmabuf_device = [](void*, ext_image_copy_capture_session_v1*, wl_array*) {},
    .dmabuf_format = [](void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {},
    .done =
        [](void* Data, ext_image_copy_capture_session_v1*) {
            static_cast<TWindowCapture*>(Data)->Constraints();
        },
    .stopped =
        [](void* Data, ext_image_copy_capture_session_v1*) {
            qCInfo(WlrootsLog) << "the compositor stopped a window's capture";
            static_cast<TWindowCapture*>(Data)->End();
        },
};

const ext_image_copy_capture_frame_v1_listener TWindowCapture::TListeners::Frame = {
    .transform = [](void*, ext_image_copy_capture_frame_v1*, std::uint32_t) {},
    .damage =
        [](void* Data, ext_image_copy_capture_frame_v1*, std::int32_t X, std::int32_t Y,
           std::int32_t Width, std::int32_t Height) {
            static_cast<TWindowCapture*>(Data)->FrameDamage(X, Y, Width, Height);
        },
    .presentation_time = [](void*, ext_image_copy_capture_frame_v1*, std::uint32_t, std::uint32_t,
                            std::uint32_t) {},
    .ready =
        [](void* Data, ext_image_copy_capture_frame_v1*) {
            static_cast<TWindowCapture*>(Data)->FrameReady();
        },
    .failed = [](void* Data, ext_image_copy_capture_frame_v1*,
                 std::uint32_t Reason) { static_cast<TWindowCapture*>(Data)->FrameFailed(Reason); },
};

TWindowCapture::TWindowCapture(const TCaptureGlobals& Globals,
                               ext_foreign_toplevel_handle_v1* Toplevel,
                               Wayland::TMirrorSurface& Surface, std::function<void()> Shown,
                               std::function<void()> Resized, std::function<void()> Ended)
    : FGlobals(Globals), FSurface(Surface), FShown(std::move(Shown)), FResized(std::move(Resized)),
      FEnded(std::move(Ended)) {
    FSource = ext_foreign_toplevel_image_capture_source_manager_v1_create_source(FGlobals.Sources,
                                                                                 Toplevel);
    FSession = ext_image_copy_capture_manager_v1_create_session(FGlobals.Captures, FSource, 0);
    ext_image_copy_capture_session_v1_add_listener(FSession, &TListeners::Session, this);
    wl_display_flush(FGlobals.Display);
}

TWindowCapture::~TWindowCapture() {
    if (FFrame)
        ext_image_copy_capture_frame_v1_destroy(FFrame);
    if (FSession)
        ext_image_copy_capture_session_v1_destroy(FSession);
    if (FSource)
        ext_image_capture_source_v1_destroy(FSource);
    // The surface may go on showing the newest frame for a while, and tells
    // its release to nobody.
    for (const auto& B : FBuffers)
        B->Shown.Released = nullptr;
    FFilling.reset();
    FNewest.reset();
    FBuffers.clear();
    wl_display_flush(FGlobals.Display);
}

// New constraints: buffers of another size or format go (the one shown stays
// until the surface lets go of it), and the capture starts, or starts anew.
void TWindowCapture::Constraints() {
    if (FEnding || !FOffer.Take()) {
        if (!FEnding)
            qCWarning(WlrootsLog) << "the compositor offers no buffer the program can fill "
                                     "(shared memory in XRGB or ARGB)";
        End();
        return;
    }
    if (FOffer.Width != FWidth || FOffer.Height != FHeight || FOffer.Format != FFormat) {
        qCInfo(WlrootsLog).nospace()
            << "a window's capture: " << FOffer.Width << " x " << FOffer.Height << ", "
            << (FOffer.Format == WL_SHM_FORMAT_ARGB8888 ? "ARGB" : "XRGB") << " in shared memory";
        FWidth = FOffer.Width;
        FHeight = FOffer.Height;
        FFormat = FOffer.Format;
        FBuffers.clear();
        if (FFrame) {
            ext_image_copy_capture_frame_v1_destroy(FFrame);
            FFrame = nullptr;
            FFilling.reset();
        }
        if (FResized)
            FResized();
    }
    if (!FFrame)
        Capture();
}

std::shared_ptr<TWindowCapture::TBuffer> TWindowCapture::NewBuffer() {
    const std::int32_t Stride = FWidth * 4;
    const std::int64_t Size = static_cast<std::int64_t>(Stride) * FHeight;
    if (Size <= 0 || Size > INT32_MAX)
        return nullptr;
    const int Fd = ::memfd_create("twinpane-capture", MFD_CLOEXEC);
    if (Fd < 0)
        return nullptr;
    if (::ftruncate(Fd, static_cast<off_t>(Size)) != 0) {
        ::close(Fd);
        return nullptr;
    }
    auto B = std::make_shared<TBuffer>();
    B->Width = FWidth;
    B->Height = FHeight;
    wl_shm_pool* Pool = wl_shm_create_pool(FGlobals.Shm, Fd, static_cast<std::int32_t>(Size));
    B->Fill = wl_shm_pool_create_buffer(Pool, 0, FWidth, FHeight, Stride, FFormat);
    wl_shm_pool_destroy(Pool);
    B->Show = FSurface.ShareMemory(Fd, static_cast<std::int32_t>(Size), FWidth, FHeight, Stride,
                                   FFormat, B->Shown);
    // A capture that waits for a buffer goes on once one is back.
    B->Shown.Released = [this] {
        if (FWaitingForBuffer)
            QTimer::singleShot(0, &FLoop, [this] {
                FWaitingForBuffer = false;
                Capture();
            });
    };
    ::close(Fd);
    if (!B->Show)
        return nullptr;
    return B;
}

// A buffer the surface does not hold, nor the compositor read: the oldest
// frame's, or a new one while there are few.
std::shared_ptr<TWindowCapture::TBuffer> TWindowCapture::FreeBuffer() {
    for (const auto& B : FBuffers)
        if (!B->Shown.Busy && B != FNewest)
            return B;
    if (FBuffers.size() >= MaxBuffers)
        return nullptr;
    auto B = NewBuffer();
    if (B)
        FBuffers.push_back(B);
    return B;
}

// Asks for the next frame, which the compositor sends once the window
// changes (the first at once).
void TWindowCapture::Capture() {
    if (FEnding || FIdle || FFrame || FWidth <= 0)
        return;
    FFilling = FreeBuffer();
    if (!FFilling) {
        if (FBuffers.size() < MaxBuffers) {
            End();
            return;
        }
        FWaitingForBuffer = true;
        return;
    }
    FFrame = ext_image_copy_capture_session_v1_create_frame(FSession);
    ext_image_copy_capture_frame_v1_add_listener(FFrame, &TListeners::Frame, this);
    ext_image_copy_capture_frame_v1_attach_buffer(FFrame, FFilling->Fill);
    if (FFilling->Whole || FFilling->Stale.empty())
        ext_image_copy_capture_frame_v1_damage_buffer(FFrame, 0, 0, FWidth, FHeight);
    else
        for (const TRect& R : FFilling->Stale)
            ext_image_copy_capture_frame_v1_damage_buffer(FFrame, R.Left, R.Top, R.Width, R.Height);
    ext_image_copy_capture_frame_v1_capture(FFrame);
    FDamage.clear();
    wl_display_flush(FGlobals.Display);
}

void TWindowCapture::FrameDamage(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                                 std::int32_t Height) {
    const std::int32_t L = std::clamp(Left, 0, FWidth), T = std::clamp(Top, 0, FHeight);
    const std::int32_t R = std::clamp(Left + std::max(Width, 0), L, FWidth);
    const std::int32_t B = std::clamp(Top + std::max(Height, 0), T, FHeight);
    if (R > L && B > T)
        AddDamage(FDamage, TRect{L, T, R - L, B - T});
}

// The frame is in its buffer: every other buffer now lacks its changes, and
// the surface shows it with them as its damage.
void TWindowCapture::FrameReady() {
    ext_image_copy_capture_frame_v1_destroy(FFrame);
    FFrame = nullptr;
    std::shared_ptr<TBuffer> Filled = std::move(FFilling);
    if (!Filled)
        return;
    ++Wayland::MirrorStatistics().FramesDelivered;
    for (const auto& B : FBuffers)
        if (B != Filled && !B->Whole) {
            if (FDamage.empty())
                B->Whole = true;
            for (const TRect& R : FDamage)
                AddDamage(B->Stale, R);
        }
    Filled->Whole = false;
    Filled->Stale.clear();
    FNewest = Filled;
    // An image that takes no frames (frozen, or blank) shows one it had: no
    // more are asked for, so that none is filled into the one it shows.
    if (!FSurface.ShowShared(Filled->Show, Filled, &Filled->Shown.Busy, Filled->Width,
                             Filled->Height, FDamage))
        FIdle = true;
    if (FShown)
        FShown();
    Capture();
}

// A buffer of the old constraints is made anew at the new ones, which follow;
// anything else ends the capture.
void TWindowCapture::FrameFailed(std::uint32_t Reason) {
    static constexpr const char* Reasons[] = {"unknown", "buffer constraints", "stopped"};
    qCInfo(WlrootsLog) << "the compositor did not capture a frame:"
                       << (Reason < std::size(Reasons) ? Reasons[Reason] : "reason unknown");
    ext_image_copy_capture_frame_v1_destroy(FFrame);
    FFrame = nullptr;
    FFilling.reset();
    if (Reason == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS) {
        FBuffers.clear();
        FWidth = FHeight = 0;
        return;
    }
    End();
}

// Told once, from the event loop: the owner may drop the capture then.
void TWindowCapture::End() {
    if (FEnding)
        return;
    FEnding = true;
    FWaitingForBuffer = false;
    QTimer::singleShot(0, &FLoop, [this] {
        if (FEnded)
            FEnded();
    });
}

} // namespace Platform::Wlroots
