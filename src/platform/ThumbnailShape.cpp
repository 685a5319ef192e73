/*
 * Works out which part of a source is shown and builds the affine map from it to the destination.
 * ShownRegion clips the region to the source; ShownMap takes that area and chains a shift to its
 * origin, the turn from TurnMap and a scale onto the destination rectangle. An empty area gives
 * the identity map before the scale could divide by a zero size.
 */
#include "ThumbnailShape.h"

#include <algorithm>
#include <cmath>

namespace Platform {

// Substitutes this map's output into N, so N acts second; exchanging the two gives a different map
// in general.
TAffine TAffine::Then(const TAffine& N) const {
    return {N.A * A + N.B * D, N.A * B + N.B * E, N.A * C + N.B * F + N.C,
            N.D * A + N.E * D, N.D * B + N.E * E, N.D * C + N.E * F + N.F};
}

TAffine TAffine::Inverse() const {
    const double Det = A * E - B * D;
    // With a determinant of 0 the map cannot be undone, and the identity is returned.
    if (Det == 0)
        return {};
    const double IA = E / Det, IB = -B / Det, ID = -D / Det, IE = A / Det;
    return {IA, IB, -(IA * C + IB * F), ID, IE, -(ID * C + IE * F)};
}

void TAffine::Map(double& X, double& Y) const {
    // X has to keep its old value until Y is computed from it.
    const double NX = A * X + B * Y + C;
    Y = D * X + E * Y + F;
    X = NX;
}

TShapeArea TAffine::MapArea(const TShapeArea& Area) const {
    // Two opposite corners are enough only while edges stay parallel to the axes, as under quarter
    // turns; the min and max below put swapped corners back in order.
    double X0 = Area.X, Y0 = Area.Y, X1 = Area.X + Area.W, Y1 = Area.Y + Area.H;
    Map(X0, Y0);
    Map(X1, Y1);
    // Pixel edges that land a rounding error beside a whole number stay on it.
    const auto Down = [](double V) { return static_cast<std::int32_t>(std::floor(V + 1e-6)); };
    const auto Up = [](double V) { return static_cast<std::int32_t>(std::ceil(V - 1e-6)); };
    const std::int32_t L = Down(std::min(X0, X1)), T = Down(std::min(Y0, Y1));
    return {L, T, Up(std::max(X0, X1)) - L, Up(std::max(Y0, Y1)) - T};
}

std::int32_t NormalRotation(std::int32_t Rotation) {
    return Rotation == 90 || Rotation == 180 || Rotation == 270 ? Rotation : 0;
}

TShapeArea ShownRegion(const TThumbnailProperties& P, std::int32_t Width, std::int32_t Height) {
    if (Width <= 0 || Height <= 0)
        return {};
    if (P.RegionWidth <= 0 || P.RegionHeight <= 0)
        return {0, 0, Width, Height};
    // 64 bits: a damaged region may hold any numbers.
    const std::int64_t L = std::clamp<std::int64_t>(P.RegionLeft, 0, Width);
    const std::int64_t T = std::clamp<std::int64_t>(P.RegionTop, 0, Height);
    // Left -10 and width 50 in a source 30 wide give L = 0 and R = 30, since 40 is clamped.
    const std::int64_t R =
        std::clamp<std::int64_t>(std::int64_t{P.RegionLeft} + P.RegionWidth, 0, Width);
    const std::int64_t B =
        std::clamp<std::int64_t>(std::int64_t{P.RegionTop} + P.RegionHeight, 0, Height);
    if (R <= L || B <= T)
        return {};
    return {static_cast<std::int32_t>(L), static_cast<std::int32_t>(T),
            static_cast<std::int32_t>(R - L), static_cast<std::int32_t>(B - T)};
}

TAffine TurnMap(std::int32_t Rotation, bool Mirrored, std::int32_t Width, std::int32_t Height) {
    const double W = Width, H = Height;
    TAffine Turn;
    switch (NormalRotation(Rotation)) {
    case 90: // (x, y) -> (H - y, x)
        Turn = {0, -1, H, 1, 0, 0};
        break;
    case 180:
        Turn = {-1, 0, W, 0, -1, H};
        break;
    case 270: // (x, y) -> (y, W - x)
        Turn = {0, 1, 0, -1, 0, W};
        break;
    default:
        break;
    }
    if (!Mirrored)
        return Turn;
    // The mirror image comes after the turn, so it reflects within the turned width: 100 x 50
    // turned by 90 is 50 wide, and x becomes 50 - x.
    const double TurnedWidth = TurnsSideways(Rotation) ? H : W;
    return Turn.Then({-1, 0, TurnedWidth, 0, 1, 0});
}

TAffine ShownMap(const TThumbnailProperties& P, const TShapeArea& Region) {
    if (Region.Empty())
        return {};
    const TAffine ToRegion{1, 0, -double(Region.X), 0, 1, -double(Region.Y)};
    const TAffine Turn = TurnMap(P.Rotation, P.Mirrored, Region.W, Region.H);
    const bool Sideways = TurnsSideways(P.Rotation);
    const double TurnedW = Sideways ? Region.H : Region.W, TurnedH = Sideways ? Region.W : Region.H;
    const TAffine Scale{(P.Right - P.Left) / TurnedW,
                        0,
                        double(P.Left),
                        0,
                        (P.Bottom - P.Top) / TurnedH,
                        double(P.Top)};
    return ToRegion.Then(Turn).Then(Scale);
}

} // namespace Platform
