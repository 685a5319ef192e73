// The arithmetic of a shaped thumbnail that every layer shares: which part of
// the source is shown, and the one affine map that takes the source's pixels
// to the destination's (region, turn, mirror image and scale together). Each
// layer hands the result to its compositor as it is.
#pragma once

#include "Platform.h"

#include <cstdint>

namespace Platform {

// An area in pixels.
struct TShapeArea {
    std::int32_t X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    friend bool operator==(const TShapeArea&, const TShapeArea&) = default;
};

// X' = A X + B Y + C, Y' = D X + E Y + F.
struct TAffine {
    double A = 1, B = 0, C = 0;
    double D = 0, E = 1, F = 0;
    // This map, then Next.
    TAffine Then(const TAffine& Next) const;
    TAffine Inverse() const;
    void Map(double& X, double& Y) const;
    // The smallest whole-pixel area that holds the mapped area.
    TShapeArea MapArea(const TShapeArea& Area) const;
    friend bool operator==(const TAffine&, const TAffine&) = default;
};

// A rotation that is not 90, 180 or 270 reads as none.
std::int32_t NormalRotation(std::int32_t Rotation);
// Whether the turn swaps width and height.
inline bool TurnsSideways(std::int32_t Rotation) {
    return NormalRotation(Rotation) % 180 != 0;
}

// The part of a source of Width x Height (its client area) that the
// properties show: the region clipped to the source, or all of it without a
// region. Empty when nothing of the region is left.
TShapeArea ShownRegion(const TThumbnailProperties& Properties, std::int32_t Width,
                       std::int32_t Height);

// Turns an image of Width x Height as the properties say (Rotation, then
// Mirrored), keeping it at the origin: the map from its pixels to those of
// the turned image.
TAffine TurnMap(std::int32_t Rotation, bool Mirrored, std::int32_t Width, std::int32_t Height);

// The map from the source's client-area pixels to the destination's: the
// shown region, turned, scaled onto the destination rectangle.
TAffine ShownMap(const TThumbnailProperties& Properties, const TShapeArea& Region);

} // namespace Platform
