// The pointer drawn over mirrors that show it: followed through XInput's
// events of the source's window, its image taken from XFixes.
#pragma once

#include "../Platform.h"
#include "X11Geometry.h"

#include <chrono>
#include <cstdint>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace Platform::X11 {

struct TSource;
struct TThumbnail;

// The pointer while it is over a source that a mirror draws it for.
struct TPointer {
    NativeUInt Source = 0;     // the source it is over; 0 when none
    std::int32_t X = 0, Y = 0; // its hotspot in that source's image
    // Over a child window of the source, which may take the motion events
    // itself: raw motion then tells of a move, and asks for the position,
    // unless an event of this wake-up brought it.
    bool InChild = false;
    bool NeedQuery = false;
    bool Moved = false;
    // Cursor changes are selected on the root while the pointer is over such
    // a source, and raw motion while it is over a child of it; only then.
    bool Watched = false;
    bool RawWatched = false;
    bool NeedCursor = false;
    std::uint32_t CursorSerial = 0; // the server's name of the image held
    std::uint32_t Image = 0;        // counts the images taken
    xcb_pixmap_t Pixmap = 0;        // ARGB, premultiplied
    xcb_render_pictformat_t Format = 0;
    std::int32_t Width = 0, Height = 0, HotX = 0, HotY = 0;
    // When the mirrors last drew a move of it.
    std::chrono::steady_clock::time_point Drawn{};
};

// A move of the pointer alone is drawn about once a frame of a 60 Hz
// monitor: mice report 125 to 1000 moves a second, of which a clone shows one
// a frame anyway. A move is drawn at once when the last one drawn is
// PointerGap old; one that follows closer waits, and is drawn with the next
// move past the gap or, should none come, when the frame is over. So a
// moving pointer is drawn with its events, and the timer goes off only once
// it stops.
constexpr std::chrono::microseconds PointerGap{12500};
constexpr std::chrono::microseconds PointerFrame{16667};

// The pointer is no longer over this source (0: over none).
void PointerLeft(NativeUInt Source);
// The pointer's crossings and motion over the source's window are followed
// while a mirror of it shows the pointer. Until the pointer moves or enters,
// it counts as elsewhere.
void SelectPointerEvents(TSource& S);
void HandlePointerEvent(const xcb_ge_generic_event_t* Event);
void HandleCursorNotify(const xcb_xfixes_cursor_notify_event_t* Event);
// What the wake-up's events asked for: the pointer's position, the events
// selected for it, its image.
void TakePointer();
// The pointer's rectangle in the thumbnail, clipped to the image; empty when
// it is not drawn there.
TArea PointerTarget(const TThumbnail& T, const TLayout& L);

} // namespace Platform::X11
