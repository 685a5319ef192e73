// Where Mutter really drew a window in a frame in memory.
#pragma once

#include <cstdint>

namespace Platform::Gnome {

struct TPart {
    std::int32_t Width = 0, Height = 0;
};

// Mutter draws a window whose surface it scales by a fraction (a client at
// 150 % that renders through a viewport) into a frame in memory at the next
// whole scale, while the crop it sends is the window's buffer: the picture
// runs on past the crop, across a frame that Mutter otherwise leaves cleared
// (all four bytes of a pixel zero). The part that the picture covers: the
// crop, or the crop grown to where the picture ends, when it ends past both
// edges of the crop by the same factor. Pixels are 32 bits each.
TPart DrawnPart(const std::uint8_t* Pixels, std::int32_t Width, std::int32_t Height,
                std::int32_t Stride, std::int32_t CropWidth, std::int32_t CropHeight);

} // namespace Platform::Gnome
