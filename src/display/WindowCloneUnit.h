// The clone window's layout arithmetic: how large the mirrored image is and
// where it sits, fitted to the clone or at natural size, always centred.
#pragma once

#include "platform/Platform.h"

#include <cstdint>

// The source scaled to fit the client area with its proportions kept. All four
// inputs must be positive; otherwise the result is 0 x 0 (nothing to show).
void CalcZoomSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height);

struct TDestinationRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    friend bool operator==(const TDestinationRect&, const TDestinationRect&) = default;
};

// Where the image goes in the clone's client area. The margins on opposite
// sides are equal (offsets truncated toward zero), so an odd leftover pixel
// goes into the image; at natural size a larger source is cropped evenly.
TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit);
