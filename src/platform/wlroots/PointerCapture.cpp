/*
 * Follows the mouse pointer over one captured toplevel window and hands its image, hot spot and
 * position to a callback. The constructor opens a cursor session and the capture session under it;
 * from there the compositor's events drive everything. Buffer constraints gather in FOffer until
 * they are complete, then a shared memory buffer is made and a frame requested, and each finished
 * frame is copied into FCursor before the next is requested. Enter, leave and position events
 * change FCursor apart from the images, and both paths report through Tell. Stop ends the capture
 * for good.
 */
#include "PointerCapture.h"

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace Platform::Wlroots {

// Nested in the class so that the captureless lambdas, which C callbacks need, can reach its
// private members through Data.
struct TPointerCapture::TListeners {
    static const ext_image_copy_capture_cursor_session_v1_listener CursorSession;
    static const ext_image_copy_capture_session_v1_listener Session;
    static const ext_image_copy_capture_frame_v1_listener Frame;
};

const ext_image_copy_capture_cursor_session_v1_listener TPointerCapture::TListeners::CursorSession =
    {
        .enter =
            [](void* Data, ext_image_copy_capture_cursor_session_v1*) {
                static_cast<TPointerCapture*>(Data)->Entered(true);
            },
        .leave =
            [](void* Data, ext_image_copy_capture_cursor_session_v1*) {
                static_cast<TPointerCapture*>(Data)->Entered(false);
            },
        .position = [](void* Data, ext_image_copy_capture_cursor_session_v1*, std::int32_t X,
                       std::int32_t Y) { static_cast<TPointerCapture*>(Data)->Moved(X, Y); },
        .hotspot =
            [](void* Data, ext_image_copy_capture_cursor_session_v1*, std::int32_t X,
               std::int32_t Y) {
                auto* Self = static_cast<TPointerCapture*>(Data);
                // Held back until the next frame is ready: applied at once, it would shift the
                // image still showing, which belongs to the former hot spot.
                Self->FNextHotX = X;
                Self->FNextHotY = Y;
            },
};

const ext_image_copy_capture_session_v1_listener TPointerCapture::TListeners::Session = {
    .buffer_size =
        [](void* Data, ext_image_copy_capture_session_v1*, std::uint32_t Width,
           std::uint32_t Height) {
            static_cast<TPointerCapture*>(Data)->FOffer.Size(Width, Height,
                                                             Wayland::MostCursorSide);
        },
    // ARGB8888 where offered, as the pointer's edges are see-through; an
    // opaque XRGB8888 image else.
    .shm_format =
        [](void* Data, ext_image_copy_capture_session_v1*, std::uint32_t Format) {
            static_cast<TPointerCapture*>(Data)->FOffer.Shm(Format, WL_SHM_FORMAT_ARGB8888,
                                                            WL_SHM_FORMAT_XRGB8888);
        },
    .dmabuf_device = [](void*, ext_image_copy_capture_session_v1*, wl_array*) {},
    .dmabuf_format = [](void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {},
    .done =
        [](void* Data, ext_image_copy_capture_session_v1*) {
            // Size and formats arrive as separate events; only this one says that the set is
            // complete.
            static_cast<TPointerCapture*>(Data)->Constraints();
        },
    .stopped =
        [](void* Data, ext_image_copy_capture_session_v1*) {
            static_cast<TPointerCapture*>(Data)->Stop();
        },
};

const ext_image_copy_capture_frame_v1_listener TPointerCapture::TListeners::Frame = {
    .transform = [](void*, ext_image_copy_capture_frame_v1*, std::uint32_t) {},
    .damage = [](void*, ext_image_copy_capture_frame_v1*, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) {},
    .presentation_time = [](void*, ext_image_copy_capture_frame_v1*, std::uint32_t, std::uint32_t,
                            std::uint32_t) {},
    .ready =
        [](void* Data, ext_image_copy_capture_frame_v1*) {
            static_cast<TPointerCapture*>(Data)->FrameReady();
        },
    .failed =
        [](void* Data, ext_image_copy_capture_frame_v1*, std::uint32_t Reason) {
            static_cast<TPointerCapture*>(Data)->FrameFailed(Reason);
        },
};

TPointerCapture::TPointerCapture(const TCaptureGlobals& Globals,
                                 ext_foreign_toplevel_handle_v1* Toplevel, wl_pointer* Pointer,
                                 std::function<void(const Wayland::TCursor&)> OnCursor)
    : FGlobals(Globals), FOnCursor(std::move(OnCursor)) {
    FSource = ext_foreign_toplevel_image_capture_source_manager_v1_create_source(FGlobals.Sources,
                                                                                 Toplevel);
    FCursorSession = ext_image_copy_capture_manager_v1_create_pointer_cursor_session(
        FGlobals.Captures, FSource, Pointer);
    ext_image_copy_capture_cursor_session_v1_add_listener(FCursorSession,
                                                          &TListeners::CursorSession, this);
    FSession = ext_image_copy_capture_cursor_session_v1_get_capture_session(FCursorSession);
    ext_image_copy_capture_session_v1_add_listener(FSession, &TListeners::Session, this);
    wl_display_flush(FGlobals.Display);
}

// Stop still runs Tell, which without a callback reports nothing.
TPointerCapture::~TPointerCapture() {
    // Whatever showed the pointer may be going too.
    FOnCursor = nullptr;
    Stop();
    wl_display_flush(FGlobals.Display);
}

void TPointerCapture::Entered(bool Over) {
    FOver = Over;
    Tell();
}

void TPointerCapture::Moved(std::int32_t X, std::int32_t Y) {
    FCursor.X = X;
    FCursor.Y = Y;
    Tell();
}

// A buffer for the image at the constraints, once they change, and the
// first capture into it.
void TPointerCapture::Constraints() {
    if (!FOffer.Take()) {
        // Nothing this program could read: no image until the next ones.
        DropFrame();
        DropBuffer();
        return;
    }
    const std::int32_t Width = FOffer.Width, Height = FOffer.Height;
    const std::uint32_t Format = FOffer.Format;
    // Constraints sent again unchanged keep the buffer and a capture under way, and Capture below
    // then returns at once.
    if (Width != FBuffer.Width || Height != FBuffer.Height || Format != FBuffer.Format) {
        // A capture into the old buffer would fail: it is asked for anew.
        DropFrame();
        DropBuffer();
        // Both accepted formats take four bytes a pixel: 24x24 gives a stride of 96 and 2304
        // bytes.
        const std::int32_t Stride = Width * 4;
        const std::int32_t Size = Stride * Height;
        const int Fd = ::memfd_create("twinpane-pointer", MFD_CLOEXEC);
        // On failure here or below FBuffer stays empty, so Capture asks for nothing until the
        // compositor sends constraints again.
        if (Fd < 0)
            return;
        void* Data = ::ftruncate(Fd, Size) == 0
                         ? ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0)
                         : MAP_FAILED;
        if (Data == MAP_FAILED) {
            ::close(Fd);
            return;
        }
        // The request carries its own duplicate of the descriptor, and the mapping outlives it
        // too, so it can be closed right after.
        wl_shm_pool* Pool = wl_shm_create_pool(FGlobals.Shm, Fd, Size);
        ::close(Fd);
        FBuffer = {wl_shm_pool_create_buffer(Pool, 0, Width, Height, Stride, Format), Data, Width,
                   Height, Format};
        // The buffer keeps the pool's memory alive at the compositor.
        wl_shm_pool_destroy(Pool);
    }
    Capture();
}

// Asks for the image, which the compositor sends at once, and from then on
// each time it changes.
void TPointerCapture::Capture() {
    // The protocol allows one frame at a time in a session; a second one would be a protocol
    // error.
    if (FFrame || !FBuffer.Buffer)
        return;
    FFrame = ext_image_copy_capture_session_v1_create_frame(FSession);
    ext_image_copy_capture_frame_v1_add_listener(FFrame, &TListeners::Frame, this);
    ext_image_copy_capture_frame_v1_attach_buffer(FFrame, FBuffer.Buffer);
    // The whole buffer is declared out of date, so that the compositor fills all of it and not
    // just what changed.
    ext_image_copy_capture_frame_v1_damage_buffer(FFrame, 0, 0, FBuffer.Width, FBuffer.Height);
    ext_image_copy_capture_frame_v1_capture(FFrame);
    wl_display_flush(FGlobals.Display);
}

void TPointerCapture::FrameReady() {
    // The frame is used up; while FFrame is set, the Capture at the end would do nothing. The
    // buffer stays for the copy and the next capture.
    DropFrame();
    const std::size_t Count = static_cast<std::size_t>(FBuffer.Width) * FBuffer.Height;
    FCursor.Pixels.resize(Count);
    std::memcpy(FCursor.Pixels.data(), FBuffer.Data, Count * 4);
    // The top byte is undefined in this format, so it is made opaque: 0x00102030 becomes
    // 0xff102030.
    if (FBuffer.Format == WL_SHM_FORMAT_XRGB8888)
        for (std::uint32_t& Pixel : FCursor.Pixels)
            Pixel |= 0xff000000u;
    FCursor.Width = FBuffer.Width;
    FCursor.Height = FBuffer.Height;
    FCursor.HotX = FNextHotX;
    FCursor.HotY = FNextHotY;
    // Only a new image gets a new serial; moving, entering and leaving keep the one before.
    FCursor.Serial = Wayland::NewCursorSerial();
    Tell();
    Capture();
}

// New constraints follow a mismatch; anything else leaves no image to wait
// for.
void TPointerCapture::FrameFailed(std::uint32_t Reason) {
    DropFrame();
    if (Reason == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS)
        DropBuffer();
    else
        Stop();
}

// Reached from the compositor's stopped event, a failed frame or the destructor, so a second call
// must do nothing. The objects go in the reverse order of their making, and the last Tell hides a
// pointer still showing.
void TPointerCapture::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    DropFrame();
    if (FSession)
        ext_image_copy_capture_session_v1_destroy(FSession);
    if (FCursorSession)
        ext_image_copy_capture_cursor_session_v1_destroy(FCursorSession);
    if (FSource)
        ext_image_capture_source_v1_destroy(FSource);
    FSession = nullptr;
    FCursorSession = nullptr;
    FSource = nullptr;
    DropBuffer();
    FOver = false;
    Tell();
}

// Also abandons a capture under way: once destroyed, the frame delivers no ready or failed event.
void TPointerCapture::DropFrame() {
    if (FFrame)
        ext_image_copy_capture_frame_v1_destroy(FFrame);
    FFrame = nullptr;
}

// Callers drop the frame first, so no capture is still using the buffer. The mapping's length
// comes from FBuffer, which is therefore cleared last.
void TPointerCapture::DropBuffer() {
    if (FBuffer.Buffer)
        wl_buffer_destroy(FBuffer.Buffer);
    if (FBuffer.Data)
        ::munmap(FBuffer.Data, static_cast<std::size_t>(FBuffer.Width) * FBuffer.Height * 4);
    FBuffer = {};
}

// The pointer shows once it is over the window and a first image has come. Going out of sight is
// reported once; after that, moves are stored in FCursor without a call, so the next report has
// the current position.
void TPointerCapture::Tell() {
    const bool Visible = FOver && FCursor.Width > 0;
    if (!Visible && !FCursor.Visible)
        return;
    FCursor.Visible = Visible;
    if (FOnCursor)
        FOnCursor(FCursor);
}

} // namespace Platform::Wlroots
