// A window's live image inside one of the program's own windows, scaled by the
// compositor: a subsurface of the window with a viewport, fed with the frames
// of a stream, or with buffers that the compositor itself filled. A stream's
// frame in a memory file is shown from that file as it is, its buffer held
// from the stream until the compositor lets go of it; other frames are
// copied once into a buffer the compositor can read. The compositor also
// crops, turns and mirrors it as the clone's shape says (ImageShape.h); the
// program never scales, turns or converts pixels itself.
#pragma once

#include "../Platform.h"
#include "ImageShape.h"
#include "PipeWireStream.h"
#include "SurfaceGlobals.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWindow;
struct wl_buffer;
struct zwp_linux_buffer_params_v1;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

namespace Platform::Wayland {

class TMirrorSurface {
public:
    // Bound to the window's surface as it is now; Rebind after the window was
    // shown anew.
    explicit TMirrorSurface(QWindow* Window);
    ~TMirrorSurface();
    TMirrorSurface(const TMirrorSurface&) = delete;
    TMirrorSurface& operator=(const TMirrorSurface&) = delete;

    bool Valid() const { return FImage.Surface != nullptr; }
    QWindow* Window() const { return FWindow; }
    void Rebind();
    // How the image shows: the thumbnail's properties, with the size of the
    // source that they give the region in (0 while it is not known). Frozen,
    // the image keeps the frame it has, and takes the next that comes while
    // it has none; blank, it shows nothing and lets go of its frame.
    void SetShape(const TThumbnailProperties& Properties, std::int32_t SourceWidth,
                  std::int32_t SourceHeight);
    // The whole source upright in a rectangle of the window, in device pixels.
    void Place(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height,
               bool Visible);
    // Whether frames that come are shown: it is live, or frozen with no frame
    // yet.
    bool TakesFrames() const;
    // It has a frame to show, frozen or not.
    bool HasImage() const { return FShared.Buffer != nullptr; }
    // Shows a stream's frame: from its own memory where it can hold it
    // (TFrameMemory), else from a copy.
    void Show(const TFrame& Frame);
    // What the compositor imports from GPU memory, for the streams to offer.
    const TDmaBufFormats& DmaBufFormats() const { return FGlobals->DmaBufFormats; }
    // Every stream's frame is copied, as where none comes in shareable
    // memory: for the benchmark's comparison.
    static void CopyEveryFrame(bool Copy);

    // What a shared buffer's release tells: Busy is set while the compositor
    // may read the buffer, from each time the surface shows it to its
    // release, which comes on Qt's queue as soon as it arrives; Released runs
    // then.
    struct TShareRelease {
        bool Busy = false;
        std::function<void()> Released;
    };
    // A buffer on Qt's display over the memory of Fd, which the caller fills
    // by other means, for ShowShared; null when the compositor's globals are
    // missing. Release must outlive the buffer.
    wl_buffer* ShareMemory(int Fd, std::int32_t Size, std::int32_t Width, std::int32_t Height,
                           std::int32_t Stride, std::uint32_t Format, TShareRelease& Release);
    // Shows a buffer that ShareMemory made as it is, now or, while the image
    // is hidden or the window has no surface, once it shows again. Owner
    // keeps the buffer and is held until another replaces it. Damage is what
    // changed since the buffer shown before, in buffer pixels; empty when all
    // may have. False when the image takes no frames (TakesFrames).
    bool ShowShared(wl_buffer* Buffer, std::shared_ptr<void> Owner, bool* Busy, std::int32_t Width,
                    std::int32_t Height, const std::vector<TFrame::TRect>& Damage);
    // What the image shows of the window now, for a bug report.
    std::string Describe() const;
    // A line or two of text over the image, in the middle of the window;
    // none for an empty text.
    void SetNotice(const std::u16string& Text);
    // The pointer over the image, where a stream's cursor says, in a small
    // surface of its own above it: a move changes only that surface's place.
    // It is turned as the image is, and shows only over the region of a live
    // image; nothing shows for a cursor that is not over the window. Scale: how
    // much larger the frame's picture is than the pixels the cursor is given
    // in, its place and its image alike.
    void ShowPointer(const TCursor& Cursor, double Scale = 1);
    void HidePointer();

private:
    struct TBuffer {
        wl_buffer* Buffer = nullptr;
        std::uint8_t* Data = nullptr;
        std::size_t Size = 0;
        std::int32_t Width = 0, Height = 0, Stride = 0;
        std::uint32_t Format = 0;
        bool Busy = false;
    };

    // A subsurface of the window with its viewport.
    struct TLayer {
        wl_surface* Surface = nullptr;
        wl_subsurface* Subsurface = nullptr;
        wp_viewport* Viewport = nullptr;
    };

    // A stream's buffer that the compositor maps as it is.
    struct THeld {
        const void* Key = nullptr;
        std::uint64_t Generation = 0;
        wl_buffer* Buffer = nullptr;
        std::uint32_t Offset = 0;
        std::int32_t Width = 0, Height = 0, Stride = 0;
        std::uint32_t Format = 0;
        // From each time the surface shows it until the compositor releases
        // it, with the stream's buffer held meanwhile.
        bool Busy = false;
        std::shared_ptr<void> Hold{};
        TMirrorSurface* Surface = nullptr;
        // GPU memory that the compositor has yet to say it imports, and what
        // to tell the stream if it does not; Buffer comes with its answer.
        zwp_linux_buffer_params_v1* Importing = nullptr;
        std::function<void()> Refuse{};
        // The part of the frame to show once it is imported.
        bool ShowOnceImported = false;
        TImageBuffer Layout{};
    };

    void Bind();
    bool ShowHeld(const TFrame& Frame, const TShapeArea& Part);
    THeld* HeldFor(const TFrame& Frame);
    // Asks the compositor to import the frame's GPU memory for H, which gets
    // its buffer from the answer; false when it cannot even be asked.
    bool ImportDmaBuf(const TFrame& Frame, THeld& H);
    void Imported(THeld& H, wl_buffer* Buffer);
    void FollowRelease(THeld& H, wl_buffer* Buffer);
    void NotImported(THeld& H);
    static void DropHeld(THeld& H);
    void LetGoOfHeld();
    bool MakeLayer(TLayer& Layer, wl_surface* Parent);
    void PlacePointer();
    void DropLayer(TLayer& Layer);
    bool NewBuffer(TBuffer& B, std::int32_t Width, std::int32_t Height, std::uint32_t Format);
    void Unbind();
    TBuffer* FreeBuffer(std::int32_t Width, std::int32_t Height, std::uint32_t Format);
    void PresentShared();
    bool Present(wl_buffer* Buffer, bool* Busy, const TImageBuffer& Layout,
                 const std::vector<TFrame::TRect>& Damage);
    // Works out where the image goes for the buffer's layout, and hands the
    // compositor what changed of it (the surface's next commit takes it).
    void ApplyShape();
    void Relayout();
    void Detach();
    void DropShared();
    double Ratio() const;
    static void FreeBufferMemory(TBuffer& B);
    void BindNotice();
    void UnbindNotice();
    void DrawNotice();

    QWindow* FWindow = nullptr;
    std::shared_ptr<TSurfaceGlobals> FGlobals = SharedSurfaceGlobals();
    wl_surface* FParent = nullptr;
    TLayer FImage;
    std::vector<TBuffer*> FBuffers;
    std::vector<std::unique_ptr<THeld>> FHeld;
    // The generation of the stream's buffers that the newest frame came in.
    std::uint64_t FHeldGeneration = 0;
    // The newest frame's buffer (a stream's, shared, or a copy), its owner,
    // and what it holds: what the image shows, and shows again on a surface
    // made anew or once it is visible again.
    struct TShared {
        wl_buffer* Buffer = nullptr;
        std::shared_ptr<void> Owner;
        bool* Busy = nullptr;
        TImageBuffer Layout{};
    } FShared;
    TThumbnailProperties FProperties{};
    std::int32_t FSourceWidth = 0, FSourceHeight = 0;
    bool FVisible = false;
    // The image's surface has a buffer.
    bool FHasImage = false;
    // The next frame shown must damage all of the surface: the last one was
    // not shown, the surface is new, or the shape changed.
    bool FWholeDamage = true;
    // What the surface's buffer holds, and where it goes, as last handed to
    // the compositor.
    TImageBuffer FLayout{};
    TImagePlacement FPlacement{};
    std::uint32_t FTransform = 0;
    TShapeArea FPlaced{};
    // The image's surface moved: the window's surface must commit too.
    bool FMoved = false;

    // The notice: a surface of its own above the image's.
    std::u16string FNotice;
    TLayer FNoticeLayer;
    TBuffer FNoticeBuffer;
    // The window's size the notice was laid out for.
    std::int32_t FNoticeForWidth = 0, FNoticeForHeight = 0;

    // The pointer: a subsurface of the image's, with the cursor's image.
    TLayer FPointerLayer;
    TBuffer FPointerBuffer;
    std::uint32_t FPointerTransform = 0;
    struct TPointer {
        bool Visible = false;
        std::int32_t X = 0, Y = 0, HotX = 0, HotY = 0, Width = 0, Height = 0;
        // The frame's pixels to one of the image's.
        double Scale = 1;
        std::uint64_t Serial = ~std::uint64_t{0};
        // The buffer holds an image not attached yet.
        bool NewImage = false;
        // The surface shows it, this part of the window at this part of
        // its image.
        bool Shown = false;
        TShapeArea At{};
        TAreaF Source{};
    } FPointer;
};

} // namespace Platform::Wayland
