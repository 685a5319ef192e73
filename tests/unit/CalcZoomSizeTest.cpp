#include "display/WindowCloneUnit.h"

#include <gtest/gtest.h>

// Lets failures print rectangles; found by argument-dependent lookup.
void PrintTo(const TDestinationRect& R, std::ostream* Os) {
    *Os << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}

namespace {

struct TLayoutCase {
    std::int32_t SourceWidth, SourceHeight, ClientWidth, ClientHeight;
    bool ZoomToFit;
    TDestinationRect Expected;
};

class LayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// The right and bottom edges mirror the left and top ones, so an odd remainder widens the
// rectangle by a pixel. 1001x1000 fits as 1081x1080; the margin is 839 / 2 = 419, and the right
// edge 1920 - 419 = 1501, not 1500.
TEST_P(LayoutTest, DestinationIsCentredWithEqualMargins) {
    const auto& C = GetParam();
    const auto R = CalcDestinationRect(C.SourceWidth, C.SourceHeight, C.ClientWidth, C.ClientHeight,
                                       C.ZoomToFit);
    EXPECT_EQ(R, C.Expected) << C.SourceWidth << "x" << C.SourceHeight << " in " << C.ClientWidth
                             << "x" << C.ClientHeight;
}

INSTANTIATE_TEST_SUITE_P(
    Fit, LayoutTest,
    ::testing::Values(TLayoutCase{800, 600, 1920, 1080, true, {240, 0, 1680, 1080}},
                      TLayoutCase{1920, 1200, 1920, 1080, true, {96, 0, 1824, 1080}},
                      TLayoutCase{960, 540, 1920, 1080, true, {0, 0, 1920, 1080}},
                      TLayoutCase{1001, 1000, 1920, 1080, true, {419, 0, 1501, 1080}},
                      TLayoutCase{1920, 1080, 1280, 1024, true, {0, 152, 1280, 872}},
                      TLayoutCase{3, 2, 1280, 1024, true, {0, 85, 1280, 939}},
                      // Nothing to fit: an empty image in the middle.
                      TLayoutCase{0, 600, 1920, 1080, true, {960, 540, 960, 540}},
                      TLayoutCase{800, 600, 0, 0, true, {0, 0, 0, 0}}));

// Halved margins lose their fraction towards zero and turn negative for a source larger than the
// client: 1920 - 2561 = -641 gives a left edge of -320 and a right edge of 1920 + 320 = 2240.
INSTANTIATE_TEST_SUITE_P(
    NaturalSize, LayoutTest,
    ::testing::Values(TLayoutCase{641, 481, 1920, 1080, false, {639, 299, 1281, 781}},
                      TLayoutCase{2561, 1600, 1920, 1080, false, {-320, -260, 2240, 1340}},
                      TLayoutCase{1920, 1080, 1920, 1080, false, {0, 0, 1920, 1080}},
                      TLayoutCase{0, 0, 1920, 1080, false, {960, 540, 960, 540}}));

struct TScaledCase {
    std::int32_t SourceWidth, SourceHeight, ClientWidth, ClientHeight;
    TScaling Scaling;
    TDestinationRect Expected;
};

class ScaledTest : public ::testing::TestWithParam<TScaledCase> {};

TEST_P(ScaledTest, CoversStretchesOrMultipliesAndStaysCentred) {
    const auto& C = GetParam();
    EXPECT_EQ(
        CalcScaledRect(C.SourceWidth, C.SourceHeight, C.ClientWidth, C.ClientHeight, C.Scaling),
        C.Expected)
        << C.SourceWidth << "x" << C.SourceHeight << " in " << C.ClientWidth << "x"
        << C.ClientHeight;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScaledTest,
    ::testing::Values(
        // Fill: the other side of the fit, the overflow cut evenly.
        TScaledCase{800, 600, 1920, 1080, TScaling::Fill, {0, -180, 1920, 1260}},
        TScaledCase{1080, 1920, 1920, 1080, TScaling::Fill, {0, -1166, 1920, 2246}},
        TScaledCase{960, 540, 1920, 1080, TScaling::Fill, {0, 0, 1920, 1080}},
        TScaledCase{2000, 500, 1920, 1080, TScaling::Fill, {-1200, 0, 3120, 1080}},
        TScaledCase{800, 600, 1920, 1080, TScaling::Stretch, {0, 0, 1920, 1080}},
        // Whole multiple: 320 x 240 fits six times across, four times down;
        // a source larger than the monitor stays at natural size.
        TScaledCase{320, 240, 1920, 1080, TScaling::Multiple, {320, 60, 1600, 1020}},
        TScaledCase{641, 481, 1920, 1080, TScaling::Multiple, {319, 59, 1601, 1021}},
        TScaledCase{2561, 1600, 1920, 1080, TScaling::Multiple, {-320, -260, 2240, 1340}},
        TScaledCase{960, 540, 1920, 1080, TScaling::Multiple, {0, 0, 1920, 1080}},
        TScaledCase{641, 481, 1920, 1080, TScaling::Natural, {639, 299, 1281, 781}},
        // Nothing to scale.
        TScaledCase{0, 600, 1920, 1080, TScaling::Fill, {0, 0, 0, 0}},
        TScaledCase{800, 600, 0, 0, TScaling::Stretch, {0, 0, 0, 0}}));

// In the table's comments t is the source width that would fill the client both ways: 2 * 1280 /
// 1024 = 2.5 for 3x2. A source wider than the rounded t takes the full width, hence 1280x853, any
// other the full height.
TEST(CalcZoomSizeTest, RoundsHalfToEvenInExtendedPrecision) {
    struct TCase {
        std::int32_t SW, SH, CW, CH, W, H;
    } Cases[] = {
        {800, 600, 1920, 1080, 1440, 1080},   {1920, 1200, 1920, 1080, 1728, 1080},
        {960, 540, 1920, 1080, 1920, 1080}, // equal to t: fitted to the height
        {1001, 1000, 1920, 1080, 1081, 1080}, {1920, 1080, 1280, 1024, 1280, 720},
        {3, 2, 1280, 1024, 1280, 853}, // t = Round(2.5) = 2
        {5, 2, 1280, 1024, 1280, 512}, // t = Round(2.5) = 2; 5 > 2
    };
    for (const auto& C : Cases) {
        // No case expects -1, so a size left unset fails.
        std::int32_t W = -1, H = -1;
        CalcZoomSize(C.SW, C.SH, C.CW, C.CH, W, H);
        EXPECT_EQ(W, C.W) << C.SW << "x" << C.SH << " in " << C.CW << "x" << C.CH;
        EXPECT_EQ(H, C.H) << C.SW << "x" << C.SH << " in " << C.CW << "x" << C.CH;
    }
    // Ties in the image size itself: 5 x 2 fitted to 3 high gives 7.5 -> 8,
    // 1 x 2 fitted to 5 high gives 2.5 -> 2.
    std::int32_t W = 0, H = 0;
    CalcZoomSize(5, 2, 100, 3, W, H);
    EXPECT_EQ(W, 8);
    EXPECT_EQ(H, 3);
    CalcZoomSize(1, 2, 100, 5, W, H);
    EXPECT_EQ(W, 2);
    EXPECT_EQ(H, 5);
}

} // namespace
