#include "WindowCloneUnit.h"

#include <cmath>

namespace {

// Extended precision, rounded half to even (the default rounding mode).
std::int32_t Round(long double Value) {
    return static_cast<std::int32_t>(std::nearbyintl(Value));
}

} // namespace

void CalcZoomSize(std::int32_t SourceWidth, std::int32_t SourceHeight, std::int32_t ClientWidth,
                  std::int32_t ClientHeight, std::int32_t& Width, std::int32_t& Height) {
    if (SourceWidth <= 0 || SourceHeight <= 0 || ClientWidth <= 0 || ClientHeight <= 0) {
        Width = 0;
        Height = 0;
        return;
    }
    const long double SW = SourceWidth, SH = SourceHeight;
    const long double CW = ClientWidth, CH = ClientHeight;
    // The width a source of this height would need to have the client's shape.
    const std::int32_t T = Round((CW / CH) * SH);
    if (SourceWidth > T) {
        Width = ClientWidth;
        Height = Round((CW / SW) * SH);
    } else {
        Width = Round((CH / SH) * SW);
        Height = ClientHeight;
    }
}

TDestinationRect CalcDestinationRect(std::int32_t SourceWidth, std::int32_t SourceHeight,
                                     std::int32_t ClientWidth, std::int32_t ClientHeight,
                                     bool ZoomToFit) {
    std::int32_t W = SourceWidth, H = SourceHeight;
    if (ZoomToFit)
        CalcZoomSize(SourceWidth, SourceHeight, ClientWidth, ClientHeight, W, H);
    // 64-bit intermediates: a natural-size source may be far larger than the client.
    const auto Dx = static_cast<std::int32_t>((std::int64_t{ClientWidth} - W) / 2);
    const auto Dy = static_cast<std::int32_t>((std::int64_t{ClientHeight} - H) / 2);
    return {Dx, Dy, ClientWidth - Dx, ClientHeight - Dy};
}
