// One window's image, captured by the compositor into buffers of shared
// memory (ext_image_copy_capture_v1) and shown from them as they are: each
// buffer has a twin on Qt's display that the mirror surface attaches, so the
// program never touches a pixel. A buffer is captured into again only once
// the compositor has released it from the surface, and is told which parts
// of it changed since it was last filled, so that the compositor copies only
// those.
#pragma once

#include "../wayland/PipeWireStream.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ext_foreign_toplevel_handle_v1;
struct ext_foreign_toplevel_image_capture_source_manager_v1;
struct ext_image_capture_source_v1;
struct ext_image_copy_capture_frame_v1;
struct ext_image_copy_capture_manager_v1;
struct ext_image_copy_capture_session_v1;
struct wl_display;
struct wl_shm;

namespace Platform::Wayland {
class TMirrorSurface;
}

namespace Platform::Wlroots {

// The globals of the layer's connection that captures need.
struct TCaptureGlobals {
    wl_display* Display = nullptr;
    wl_shm* Shm = nullptr;
    ext_foreign_toplevel_image_capture_source_manager_v1* Sources = nullptr;
    ext_image_copy_capture_manager_v1* Captures = nullptr;
};

// A capture session's buffer constraints as they arrive, until its done.
struct TCaptureOffer {
    std::int32_t Width = 0, Height = 0;
    std::uint32_t Format = 0;
    bool HasFormat = false;

    // A side above Most counts as none.
    void Size(std::uint32_t OfferedWidth, std::uint32_t OfferedHeight, std::uint32_t Most);
    // Preferred where offered, else Other; no other format.
    void Shm(std::uint32_t Offered, std::uint32_t Preferred, std::uint32_t Other);
    // Whether the program can capture at the offer; the formats start anew
    // for the next batch.
    bool Take();
};

class TWindowCapture {
public:
    // Shown runs after each frame handed to the surface (after the one it
    // did not take, the capture asks for no more); Resized when the window's size is
    // first known, and each time it changes; Ended once, from the event loop,
    // when the compositor stopped the capture or it failed, after which the
    // capture does nothing more.
    TWindowCapture(const TCaptureGlobals& Globals, ext_foreign_toplevel_handle_v1* Toplevel,
                   Wayland::TMirrorSurface& Surface, std::function<void()> Shown,
                   std::function<void()> Resized, std::function<void()> Ended);
    ~TWindowCapture();
    TWindowCapture(const TWindowCapture&) = delete;
    TWindowCapture& operator=(const TWindowCapture&) = delete;

    // The window's size in buffer pixels, as the compositor last said; 0
    // before it did.
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }

private:
    struct TBuffer;
    struct TListeners;

    void Constraints();
    void Capture();
    void FrameDamage(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);
    void FrameReady();
    void FrameFailed(std::uint32_t Reason);
    void End();
    std::shared_ptr<TBuffer> FreeBuffer();
    std::shared_ptr<TBuffer> NewBuffer();

    TCaptureGlobals FGlobals;
    Wayland::TMirrorSurface& FSurface;
    std::function<void()> FShown;
    std::function<void()> FResized;
    std::function<void()> FEnded;
    ext_image_capture_source_v1* FSource = nullptr;
    ext_image_copy_capture_session_v1* FSession = nullptr;
    ext_image_copy_capture_frame_v1* FFrame = nullptr;

    // The constraints as they arrive, and as they hold.
    TCaptureOffer FOffer;
    std::int32_t FWidth = 0, FHeight = 0;
    std::uint32_t FFormat = 0;

    std::vector<std::shared_ptr<TBuffer>> FBuffers;
    // The buffer being captured into, and the newest frame.
    std::shared_ptr<TBuffer> FFilling;
    std::shared_ptr<TBuffer> FNewest;
    std::vector<Wayland::TFrame::TRect> FDamage;
    // Waits for the compositor to release a buffer, when all are in use.
    // What the capture does later, from the event loop, goes with it.
    QObject FLoop;
    // Every buffer is busy: the next release captures.
    bool FWaitingForBuffer = false;
    // The surface took no frame: none is asked for any more.
    bool FIdle = false;
    bool FEnding = false;
};

} // namespace Platform::Wlroots
