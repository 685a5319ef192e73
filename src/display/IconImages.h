#pragma once
// The product icon rendered at build time (see src/tools/RenderIcon.cpp):
// square images in QImage::Format_ARGB32_Premultiplied, smallest first.

#include <cstdint>

struct TIconImage {
    int Size;
    const std::uint32_t* Pixels;
};

extern const TIconImage IconImages[];
extern const int IconImageCount;
