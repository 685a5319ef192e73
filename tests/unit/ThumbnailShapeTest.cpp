// The map every layer uses to place a shaped image: corners of the source's
// region must land on the right corners of the destination.
#include "platform/ThumbnailShape.h"

#include <gtest/gtest.h>

namespace {

using Platform::TAffine;
using Platform::TShapeArea;
using Platform::TThumbnailProperties;

struct TCornerCase {
    const char* Name;
    std::int32_t Rotation;
    bool Mirrored;
    // Where the region's top-left and top-right corners land in a 200 x 100
    // (upright) or 100 x 200 (sideways) destination at 10, 20.
    double TopLeftX, TopLeftY, TopRightX, TopRightY;
};

class ShownMapCorners : public testing::TestWithParam<TCornerCase> {};

TEST_P(ShownMapCorners, TheRegionsCornersLandWhereTheTurnPutsThem) {
    const TCornerCase& C = GetParam();
    const bool Sideways = Platform::TurnsSideways(C.Rotation);
    TThumbnailProperties P{.Left = 10, .Top = 20};
    P.Right = P.Left + (Sideways ? 100 : 200);
    P.Bottom = P.Top + (Sideways ? 200 : 100);
    P.Rotation = C.Rotation;
    P.Mirrored = C.Mirrored;
    // A 40 x 20 region at 30, 50 of the source: scaled five times.
    const TAffine Map = Platform::ShownMap(P, {30, 50, 40, 20});
    double X = 30, Y = 50;
    Map.Map(X, Y);
    EXPECT_NEAR(X, C.TopLeftX, 1e-9);
    EXPECT_NEAR(Y, C.TopLeftY, 1e-9);
    X = 70, Y = 50;
    Map.Map(X, Y);
    EXPECT_NEAR(X, C.TopRightX, 1e-9);
    EXPECT_NEAR(Y, C.TopRightY, 1e-9);
    // Back again, and the whole region covers the destination exactly.
    double BX = C.TopLeftX, BY = C.TopLeftY;
    Map.Inverse().Map(BX, BY);
    EXPECT_NEAR(BX, 30, 1e-9);
    EXPECT_NEAR(BY, 50, 1e-9);
    EXPECT_EQ(Map.MapArea({30, 50, 40, 20}),
              (TShapeArea{P.Left, P.Top, P.Right - P.Left, P.Bottom - P.Top}));
}

INSTANTIATE_TEST_SUITE_P(Turns, ShownMapCorners,
                         testing::Values(TCornerCase{"Upright", 0, false, 10, 20, 210, 20},
                                         TCornerCase{"Mirrored", 0, true, 210, 20, 10, 20},
                                         // Turned right, the top edge becomes the right edge.
                                         TCornerCase{"Right", 90, false, 110, 20, 110, 220},
                                         TCornerCase{"RightMirrored", 90, true, 10, 20, 10, 220},
                                         TCornerCase{"Half", 180, false, 210, 120, 10, 120},
                                         TCornerCase{"Left", 270, false, 10, 220, 10, 20},
                                         TCornerCase{"LeftMirrored", 270, true, 110, 220, 110, 20},
                                         // Anything else is no turn.
                                         TCornerCase{"Odd", 45, false, 10, 20, 210, 20}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ShownRegion, IsClippedToTheSourceAndEmptyWhenNothingIsLeft) {
    const auto Region = [](std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H) {
        return TThumbnailProperties{
            .RegionLeft = X, .RegionTop = Y, .RegionWidth = W, .RegionHeight = H};
    };
    EXPECT_EQ(Platform::ShownRegion({}, 300, 200), (TShapeArea{0, 0, 300, 200}));
    EXPECT_EQ(Platform::ShownRegion(Region(10, 20, 50, 40), 300, 200),
              (TShapeArea{10, 20, 50, 40}));
    // The window became smaller: what is left of the region.
    EXPECT_EQ(Platform::ShownRegion(Region(250, 150, 100, 100), 300, 200),
              (TShapeArea{250, 150, 50, 50}));
    EXPECT_TRUE(Platform::ShownRegion(Region(400, 0, 50, 50), 300, 200).Empty());
    EXPECT_TRUE(Platform::ShownRegion(Region(0, 0, 50, 50), 0, 0).Empty());
    // Numbers a damaged file may hold neither overflow nor wrap.
    EXPECT_TRUE(
        Platform::ShownRegion(Region(-2147483647, 5, 2147483647, 2147483647), 300, 200).Empty());
    EXPECT_EQ(Platform::ShownRegion(Region(100, 5, 2147483647, 2147483647), 300, 200),
              (TShapeArea{100, 5, 200, 195}));
}

} // namespace
