// Live mirrors through Composite, Damage and Render: the sources and mirrors
// the layer holds, which its connection owns. Each mirror draws into a child
// window of its own inside the destination; each source is redirected and
// watched once, however many mirrors show it. The parts that work on them:
// X11Geometry (where the image goes), X11Damage (what changed), X11Pointer
// (the pointer drawn over them), X11Painting (the drawing) and X11Dispatch
// (the events that reach them).
#pragma once

#include "X11Connection.h"
#include "X11Geometry.h"
#include "X11Pointer.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xfixes.h>

namespace Platform::X11 {

struct TFree {
    void operator()(void* P) const { std::free(P); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

struct TSource {
    xcb_window_t Window = 0;
    NativeUInt Handle = 0; // the key: one life of the window
    int Users = 0;
    xcb_damage_damage_t Damage = 0;
    xcb_render_pictformat_t Format = 0;
    std::uint8_t Depth = 0;
    // Redirected by us. A source that no live or blank mirror shows is not:
    // the server then draws it straight to the screen, as if unmirrored.
    bool Redirected = false;
    // The last named image and the window geometry it was named at.
    xcb_pixmap_t Pixmap = 0;
    std::uint32_t ImageSerial = 0; // counts the images named
    std::int32_t ImageWidth = 0, ImageHeight = 0, ImageBorder = 0;
    // Current geometry and the invisible margins of client-side decorations:
    // left, right, top, bottom.
    std::int32_t Width = 0, Height = 0;
    std::uint32_t Margins[4] = {};
    std::uint32_t Since = 0; // sequence of the first request about it
    bool Gone = false;
    bool NeedName = false;
    bool NeedMargins = false;
    // Damage has been reported since the last subtract.
    bool NeedSubtract = false;
    // A source that draws in many small pieces (a terminal's lines, tiles)
    // would bring an event for each piece. Once it has, it is watched at the
    // level that reports only that something changed: one event for a whole
    // burst, after which the changed parts are fetched as one region.
    bool Pieces = false;
    int PieceEvents = 0; // damage events in the current wake-up
    xcb_xfixes_region_t Parts = 0;
    std::optional<xcb_xfixes_fetch_region_cookie_t> Fetch;
    bool DamagedSinceFetch = false;
    // Its window's crossing and motion events are selected: a mirror of it
    // shows the pointer.
    bool PointerSelected = false;
    // What its live mirrors show of it, in the window's coordinates: all of
    // it, or these areas. Damage elsewhere is dropped; once the server counts
    // it as reported, a change there is not reported again (Seed), so that it
    // wakes nothing until the next paint subtracts everything.
    bool InterestAll = true;
    std::vector<TArea> Interest;
    xcb_xfixes_region_t InterestRegion = 0;
    bool Seed = false;
    bool NeedInterest = false;
};

// What a mirror's picture was last set to: its transform and its filter.
struct TPictureState {
    bool Set = false;
    xcb_render_transform_t Transform{};
    bool Nearest = false;
};

struct TThumbnail {
    xcb_window_t Destination = 0;
    xcb_window_t Child = 0;
    xcb_render_picture_t ChildPicture = 0;
    NativeUInt Source = 0;
    std::int32_t Width = 0, Height = 0; // of the destination
    TThumbnailProperties Properties;
    std::uint32_t Since = 0;
    bool Mapped = false;
    bool Dirty = false;
    // The pointer moved or changed its shape over the source, and nothing
    // else: drawn at the pace of PointerGap (X11Pointer.h).
    bool PointerMoved = false;
    // What the next paint must redraw: everything (a new image, layout or
    // exposure), else the part of the source's image that changed since.
    bool Whole = true;
    std::vector<TArea> Changed;
    // Its own picture of the image it shows (the source's, or its frozen
    // copy), with its own transform and filter, so that a paint sends only
    // composites.
    xcb_render_picture_t Image = 0;
    std::uint32_t ImageSerial = 0;
    TPictureState ImageState;
    // Frozen: the part of the source's image it showed, copied once into a
    // pixmap of its own, and drawn from there until it is live again.
    xcb_pixmap_t Frozen = 0;
    std::int32_t FrozenWidth = 0, FrozenHeight = 0;
    std::uint32_t FrozenSerial = 0;
    xcb_render_pictformat_t FrozenFormat = 0;
    // The pointer: its own picture of the cursor image, and the rectangle the
    // pointer was last drawn in.
    xcb_render_picture_t Cursor = 0;
    std::uint32_t CursorImage = 0;
    TPictureState CursorState;
    TArea PointerDrawn;
};

struct TThumbnails {
    // By handle: a closed source stays until its last mirror goes, while a
    // new window may already have its id.
    std::map<NativeUInt, TSource> Sources;
    std::map<NativeUInt, TThumbnail> Thumbnails;
    NativeUInt NextId = 1;
    // Names every image a mirror may draw from: each source's named pixmap
    // and each frozen copy.
    std::uint32_t ImageSerials = 0;
    TPointer Pointer;
    // For comparisons: every change redraws the whole image, as before.
    const bool AlwaysWhole = std::getenv("TWINPANE_X11_WHOLE_REDRAW") != nullptr;
};

// The connection's mirrors; only while there is a connection.
inline TThumbnails& Mirrors() {
    return *Connection()->Thumbnails;
}
inline xcb_connection_t* Conn() {
    return Connection()->Conn;
}

// The source that shows the window now known by this id, if any.
TSource* LiveSource(xcb_window_t Window);
// A new image or layout: its live mirrors are drawn whole.
void MarkSourceDirty(NativeUInt Source);
// What its mirrors show now decides whether the source is redirected, whether
// its damage is followed and where: after a mirror's state or layout changed.
void UpdateSourceWatch(TSource& S);

} // namespace Platform::X11
