// Where a mirror's image goes: the shown region of the source's image, the
// rectangle of the destination it is turned and scaled onto, and the Render
// transform between the two.
#pragma once

#include "../ThumbnailShape.h"

#include <cstdint>
#include <xcb/render.h>

namespace Platform::X11 {

struct TSource;
struct TThumbnail;

struct TArea {
    std::int32_t X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    bool operator==(const TArea&) const = default;
};

TArea Intersect(const TArea& A, const TArea& B);
bool Touch(const TArea& A, const TArea& B);
TArea Union(const TArea& A, const TArea& B);
bool Contains(const TArea& Outer, const TArea& Inner);
TArea Expand(const TArea& A, std::int32_t By);

// Where a paint puts the image: the target rectangle of the destination (the
// shown region, turned and scaled), the region in the coordinates of the
// image it is drawn from, what of the target lies inside the destination
// (empty when nothing of the image is shown), the map from the image to the
// destination, and whether the image is sampled unfiltered.
struct TLayout {
    TArea Target, Region, Shown;
    TAffine Map;
    bool Nearest = false;
};
// Part: where the source's area (its client area, or all of its window) lies
// in the image; the region counts from its top left.
TLayout Layout(const TThumbnail& T, const TArea& Part);
// The layout of the image the mirror draws now: its frozen copy, or the
// source's; nothing for a blank mirror or a source without an image.
TLayout Layout(const TThumbnail& T, const TSource* S);
// The part of the source's image that a live mirror's region counts from.
TArea SourcePart(const TSource& S, bool ClientAreaOnly);

// The rectangle of the destination that shows a changed area of the image,
// widened by what the filter reads around each pixel.
TArea TargetOf(const TArea& Changed, const TLayout& L);
// The part of the image whose changes the destination shows, widened by what
// the filter reads; empty when nothing is shown.
TArea VisiblePart(const TLayout& L);
// Render's transform from the destination's coordinates to those of a
// picture whose corner lies at X, Y of the image.
xcb_render_transform_t PictureTransform(const TLayout& L, std::int32_t X = 0, std::int32_t Y = 0);
bool SameTransform(const xcb_render_transform_t& A, const xcb_render_transform_t& B);

// The invisible margins of client-side decorations, read anew.
void ReadMargins(TSource& S);
// The size of the source without those margins.
void ClientSize(const TSource& S, std::int32_t& Width, std::int32_t& Height);

} // namespace Platform::X11
