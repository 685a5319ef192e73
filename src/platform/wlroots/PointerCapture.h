// The pointer over one window, as the compositor's cursor session of
// ext_image_copy_capture_v1 tells it: where its hotspot is in the window's
// image, and its own image, captured into a small buffer whenever it
// changes. A still pointer sends nothing, and a moving one only its place.
// A compositor that gives no pointer for a window stops the session at once
// (sway 1.12 and labwc 0.20 do): the capture then tells nothing more.
#pragma once

#include "../wayland/StreamFormats.h"
#include "WindowCapture.h"

#include <cstdint>
#include <functional>

struct ext_image_copy_capture_cursor_session_v1;
struct wl_buffer;
struct wl_pointer;

namespace Platform::Wlroots {

class TPointerCapture {
public:
    // OnCursor runs each time the pointer moved, came, went or changed its
    // image, with where it is in the window's image (Visible false once it is
    // not over the window, or the compositor stopped the session).
    TPointerCapture(const TCaptureGlobals& Globals, ext_foreign_toplevel_handle_v1* Toplevel,
                    wl_pointer* Pointer, std::function<void(const Wayland::TCursor&)> OnCursor);
    ~TPointerCapture();
    TPointerCapture(const TPointerCapture&) = delete;
    TPointerCapture& operator=(const TPointerCapture&) = delete;

    // The compositor gives no pointer for this window (any more).
    bool Stopped() const { return FStopped; }

private:
    struct TListeners;

    void Entered(bool Over);
    void Moved(std::int32_t X, std::int32_t Y);
    void Constraints();
    void Capture();
    void FrameReady();
    void FrameFailed(std::uint32_t Reason);
    void Stop();
    void DropFrame();
    void DropBuffer();
    void Tell();

    TCaptureGlobals FGlobals;
    std::function<void(const Wayland::TCursor&)> FOnCursor;
    ext_image_capture_source_v1* FSource = nullptr;
    ext_image_copy_capture_cursor_session_v1* FCursorSession = nullptr;
    ext_image_copy_capture_session_v1* FSession = nullptr;
    ext_image_copy_capture_frame_v1* FFrame = nullptr;

    // The constraints as they arrive, and the buffer made for them.
    TCaptureOffer FOffer;
    struct TBuffer {
        wl_buffer* Buffer = nullptr;
        void* Data = nullptr;
        std::int32_t Width = 0, Height = 0;
        std::uint32_t Format = 0;
    } FBuffer;

    bool FOver = false;
    // The hotspot takes effect with the next image.
    std::int32_t FNextHotX = 0, FNextHotY = 0;
    Wayland::TCursor FCursor;
    bool FStopped = false;
};

} // namespace Platform::Wlroots
