// Where a mirror's image goes: the shown part of the source's image, the
// rectangle of the destination it is scaled to, and the Render transform
// between the two.
#pragma once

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

// The rectangle of the target that shows a changed area of the image,
// widened by what the filter reads around each pixel.
TArea TargetOf(const TArea& Changed, const TArea& Part, const TArea& Target);
// Maps the target rectangle onto the shown part of an image whose corner
// lies at X, Y of the source's image.
xcb_render_transform_t ScaleTransform(const TArea& Part, const TArea& Target, std::int32_t X = 0,
                                      std::int32_t Y = 0);
// At natural size the image is only moved, and copied unfiltered.
inline bool Natural(const TArea& Part, const TArea& Target) {
    return Part.W == Target.W && Part.H == Target.H;
}

// Where a paint puts the image: the target rectangle of the destination, the
// part of the source's image it shows, and what of the target lies inside the
// destination (empty when nothing of the image is shown).
struct TLayout {
    TArea Target, Part, Shown;
};
TLayout Layout(const TThumbnail& T, const TSource* S);

// The invisible margins of client-side decorations, read anew.
void ReadMargins(TSource& S);
// The size of the source without those margins.
void ClientSize(const TSource& S, std::int32_t& Width, std::int32_t& Height);

} // namespace Platform::X11
