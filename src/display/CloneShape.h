// How a clone shows its window: the scaling, the filter, the turn, the mirror
// image and the region its user chose. Remembered per application; the
// default is the whole window fitted, as a clone always started.
#pragma once

#include <cstdint>

enum class TScaling : std::uint8_t {
    Fit,      // aspect kept, black bars
    Fill,     // aspect kept, covering the monitor, the overflow cut evenly
    Stretch,  // covering the monitor, aspect not kept
    Natural,  // one source pixel to one screen pixel, centred
    Multiple, // the largest whole-number scale (at least 1) that fits, centred
};

// A part of the source, in its pixels from the top left of its client area.
struct TCloneRegion {
    std::int32_t X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    friend bool operator==(const TCloneRegion&, const TCloneRegion&) = default;
};

// A region is taken only from this many source pixels on each side.
constexpr std::int32_t MinRegionSide = 16;

struct TCloneShape {
    TScaling Scaling = TScaling::Fit;
    bool Sharp = false;
    // Clockwise: 0, 90, 180 or 270.
    std::int32_t Rotation = 0;
    // Left and right swapped, after the turn.
    bool Mirrored = false;
    // Empty: the whole window.
    TCloneRegion Region{};
    bool IsDefault() const { return *this == TCloneShape{}; }
    friend bool operator==(const TCloneShape&, const TCloneShape&) = default;
};
