// Where Mutter drew a window in a frame in memory: as large as the crop says,
// or larger by the same factor both ways (at the next whole scale of a
// fractional one), and nothing else grows the crop.
#include "../../src/platform/gnome/DrawnPart.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Platform::Gnome::DrawnPart;

namespace {

constexpr std::int32_t FrameWidth = 1280, FrameHeight = 720;

// A cleared frame with an opaque picture of Width x Height at its corner, and
// perhaps a black pixel (alpha only) at Stray.
struct TFrame {
    std::vector<std::uint32_t> Pixels =
        std::vector<std::uint32_t>(std::size_t(FrameWidth) * FrameHeight, 0);
    TFrame(std::int32_t Width, std::int32_t Height) {
        for (std::int32_t Y = 0; Y < Height; ++Y)
            for (std::int32_t X = 0; X < Width; ++X)
                At(X, Y) = 0xff000000u | std::uint32_t(X * 7 + Y);
    }
    std::uint32_t& At(std::int32_t X, std::int32_t Y) {
        return Pixels[std::size_t(Y) * FrameWidth + X];
    }
    const std::uint8_t* Bytes() const {
        return reinterpret_cast<const std::uint8_t*>(Pixels.data());
    }
};

struct TCase {
    std::string Name;
    std::int32_t DrawnWidth, DrawnHeight; // what the frame's picture covers
    std::int32_t CropWidth, CropHeight;   // what the crop says
    std::int32_t WantWidth, WantHeight;
    // A pixel drawn past the picture (a part of the window beyond its buffer).
    std::int32_t StrayX = -1, StrayY = -1;
};

class DrawnPartTest : public testing::TestWithParam<TCase> {};

TEST_P(DrawnPartTest, TheCropGrowsOnlyToAWholeWindowScaledPastIt) {
    const TCase& C = GetParam();
    TFrame Frame(C.DrawnWidth, C.DrawnHeight);
    if (C.StrayX >= 0)
        Frame.At(C.StrayX, C.StrayY) = 0xff000000u;
    const auto Part = DrawnPart(Frame.Bytes(), FrameWidth, FrameHeight, FrameWidth * 4, C.CropWidth,
                                C.CropHeight);
    EXPECT_EQ(Part.Width, C.WantWidth);
    EXPECT_EQ(Part.Height, C.WantHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DrawnPartTest,
    testing::Values(
        // As the crop says, with the cleared frame around it.
        TCase{"AsCropped", 480, 360, 480, 360, 480, 360},
        // 320 x 240 logical pixels at 150 %, drawn at 200 % (and at 250 % as
        // 300 %): grown to the picture.
        TCase{"DrawnAtTheNextWholeScale", 640, 480, 480, 360, 640, 480},
        TCase{"DrawnAtThreeForTwoAndAHalf", 960, 720, 800, 600, 960, 720},
        // A scale that rounds: 333 x 250 at 125 % is 416 x 312, drawn 666 x 500.
        TCase{"RoundedToAPixel", 666, 500, 416, 312, 666, 500},
        // Past one edge only, or by different factors: a part of the window
        // beyond its buffer, not a scaled window.
        TCase{"PastTheRightOnly", 640, 360, 480, 360, 480, 360},
        TCase{"PastBothByDifferentFactors", 640, 400, 480, 360, 480, 360},
        // Twice as large or more is no such scale.
        TCase{"MoreThanTwice", 1000, 720, 480, 340, 480, 340},
        // A black pixel far off in the cleared frame, past a picture as cropped.
        TCase{"AStrayPixelPastACleanEdge", 480, 360, 480, 360, 480, 360, 1000, 180},
        // The crop is the whole frame: nothing lies past it.
        TCase{"CropIsTheFrame", FrameWidth, FrameHeight, FrameWidth, FrameHeight, FrameWidth,
              FrameHeight}),
    [](const testing::TestParamInfo<TCase>& Info) { return Info.param.Name; });

TEST(DrawnPart, AFrameWithoutPixelsOrCropKeepsItsCrop) {
    EXPECT_EQ(DrawnPart(nullptr, 640, 480, 2560, 320, 240).Width, 320);
    TFrame Frame(640, 480);
    EXPECT_EQ(DrawnPart(Frame.Bytes(), FrameWidth, FrameHeight, FrameWidth * 4, 0, 0).Width, 0);
}

} // namespace
