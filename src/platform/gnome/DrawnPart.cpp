#include "DrawnPart.h"

#include <cmath>
#include <cstring>

namespace Platform::Gnome {

namespace {

bool Drawn(const std::uint8_t* Pixels, std::int32_t Stride, std::int32_t X, std::int32_t Y) {
    std::uint32_t Pixel;
    std::memcpy(&Pixel, Pixels + static_cast<std::size_t>(Stride) * Y + std::size_t(X) * 4, 4);
    return Pixel != 0;
}

} // namespace

TPart DrawnPart(const std::uint8_t* Pixels, std::int32_t Width, std::int32_t Height,
                std::int32_t Stride, std::int32_t CropWidth, std::int32_t CropHeight) {
    const TPart Crop{CropWidth, CropHeight};
    if (!Pixels || CropWidth <= 0 || CropHeight <= 0 || CropWidth >= Width ||
        CropHeight >= Height || Stride < Width * 4)
        return Crop;
    // Just past the crop's right and bottom edges, in their middles: a frame
    // drawn as its crop says is cleared there, and nothing more is read.
    const std::int32_t MiddleX = CropWidth / 2, MiddleY = CropHeight / 2;
    if (!Drawn(Pixels, Stride, CropWidth, MiddleY) || !Drawn(Pixels, Stride, MiddleX, CropHeight))
        return Crop;
    std::int32_t Right = Width;
    while (Right > CropWidth && !Drawn(Pixels, Stride, Right - 1, MiddleY))
        --Right;
    std::int32_t Bottom = Height;
    while (Bottom > CropHeight && !Drawn(Pixels, Stride, MiddleX, Bottom - 1))
        --Bottom;
    // The same factor both ways, to a pixel of rounding: the whole window
    // scaled, not a part of it that reaches past its buffer.
    const double Factor = double(Right) / CropWidth;
    if (std::abs(Factor * CropHeight - Bottom) > 1.5 || Factor > 2)
        return Crop;
    return {Right, Bottom};
}

} // namespace Platform::Gnome
