// Where a shaped image goes on a Wayland surface of the window: the buffer
// transform that turns and mirrors it, the viewport's source rectangle (in
// the surface's coordinates, which come after the buffer transform) and the
// part of the destination that lies inside the window. Only that part may
// show: a subsurface reaching past its window would show on the neighbouring
// monitor.
#pragma once

#include "../ThumbnailShape.h"

#include <cstdint>

namespace Platform::Wayland {

// An area in pixels and their fractions.
struct TAreaF {
    double X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    friend bool operator==(const TAreaF&, const TAreaF&) = default;
};

// What a buffer holds of its frame: the frame's pixels from Origin on (a copy
// holds only the window's part, a frame of the stream all of it), Width x
// Height of them; the window's part of the frame is Part.
struct TImageBuffer {
    std::int32_t Width = 0, Height = 0;
    std::int32_t OriginX = 0, OriginY = 0;
    TShapeArea Part;
    friend bool operator==(const TImageBuffer&, const TImageBuffer&) = default;
};

// The smallest area that holds the mapped one.
TAreaF MapArea(const TAffine& Map, const TAreaF& Area);

// The wl_output transform that shows a buffer turned clockwise by Rotation
// and then mirrored left to right.
std::uint32_t BufferTransform(std::int32_t Rotation, bool Mirrored);

struct TImagePlacement {
    bool Visible = false;
    std::uint32_t Transform = 0;
    // The source rectangle, on the surface's Width x Height after the
    // transform.
    TAreaF Source;
    std::int32_t SurfaceWidth = 0, SurfaceHeight = 0;
    // What shows of the destination, in the window's device pixels.
    TShapeArea Shown;
    // The frame's pixels to the window's device pixels.
    TAffine Map;
    // The region, in the buffer's pixels, whole ones: what changes there shows.
    TShapeArea Region;
};

// The image of the properties' region of a source of SourceWidth x
// SourceHeight (the pixels the region is given in; 0 when not known: the
// part's own), as Buffer holds it, in a window of WindowWidth x WindowHeight
// device pixels.
TImagePlacement PlaceImage(const TThumbnailProperties& Properties, std::int32_t SourceWidth,
                           std::int32_t SourceHeight, const TImageBuffer& Buffer,
                           std::int32_t WindowWidth, std::int32_t WindowHeight);

// The part of a surface that shows inside Clip, when From, an area of the
// surface, is scaled onto Whole (both upright): Shown, whole pixels of Whole
// inside Clip, and Source, the area of the surface they show. False when
// nothing shows.
bool CropToArea(const TAreaF& From, const TAreaF& Whole, const TShapeArea& Clip, TAreaF& Source,
                TShapeArea& Shown);

} // namespace Platform::Wayland
