// The pointer of a clone on KWin: where a place of the window's stream lies
// on the desktop, whether the window itself is under it there, and which of
// the cursor images the stream tells are the window's own.
#include "../../src/platform/kde/ClonePointer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Platform;
using namespace Platform::Kde;
using Platform::Wayland::TCursor;

namespace {

struct TPlaceCase {
    std::string Name;
    TRect32 Frame;
    std::int32_t StreamWidth, StreamHeight;
    double Ratio;
    std::int32_t X, Y;
    TDesktopPoint Want;
};

class StreamToDesktopTest : public testing::TestWithParam<TPlaceCase> {};

TEST_P(StreamToDesktopTest, APlaceOfTheStreamLiesWhereTheClientAreaShowsIt) {
    const TPlaceCase& C = GetParam();
    const TDesktopPoint At =
        StreamToDesktop(C.Frame, C.StreamWidth, C.StreamHeight, C.Ratio, C.X, C.Y);
    EXPECT_DOUBLE_EQ(At.X, C.Want.X);
    EXPECT_DOUBLE_EQ(At.Y, C.Want.Y);
}

// A frame of 648 x 510 around a client area of 640 x 480: borders of 4, a
// title bar of 26.
INSTANTIATE_TEST_SUITE_P(
    Windows, StreamToDesktopTest,
    testing::Values(
        TPlaceCase{"Undecorated", {320, 120, 640, 480}, 640, 480, 1, 10, 20, {330, 140}},
        TPlaceCase{"Decorated", {100, 50, 648, 510}, 640, 480, 1, 0, 0, {104, 76}},
        // KWin 5.27 streams logical pixels on a scaled monitor too.
        TPlaceCase{"LogicalOnAScaledMonitor", {100, 50, 648, 510}, 640, 480, 2, 10, 20, {114, 96}},
        // KWin 6 streams the window's device pixels.
        TPlaceCase{"DevicePixelsAtTwice", {100, 50, 648, 510}, 1280, 960, 2, 20, 40, {114, 96}},
        TPlaceCase{"DevicePixelsAtOneAndAHalf", {0, 0, 640, 480}, 960, 720, 1.5, 15, 30, {10, 20}},
        TPlaceCase{"MaximisedWithoutBorders", {0, 0, 1280, 720}, 1280, 694, 1, 5, 5, {5, 31}},
        TPlaceCase{"BeforeTheStreamHasASize", {100, 50, 648, 510}, 0, 0, 1, 3, 4, {103, 54}}),
    [](const testing::TestParamInfo<TPlaceCase>& Info) { return Info.param.Name; });

struct TCoverCase {
    std::string Name;
    TDesktopPoint At;
    bool Uncovered;
};

class UncoveredTest : public testing::TestWithParam<TCoverCase> {};

// The window at 100,100 640 x 480, a window above it at 300,200 200 x 100,
// another one above both beside the window.
TEST_P(UncoveredTest, OnlyTheWindowsAboveThatHoldThePointCoverIt) {
    const TRect32 Window{100, 100, 640, 480};
    const std::vector<TRect32> Above = {{300, 200, 200, 100}, {800, 100, 300, 300}};
    EXPECT_EQ(Uncovered(GetParam().At, Window, Above), GetParam().Uncovered);
}

INSTANTIATE_TEST_SUITE_P(
    Points, UncoveredTest,
    testing::Values(TCoverCase{"OnTheWindow", {120, 120}, true},
                    TCoverCase{"OnTheCover", {400, 250}, false},
                    TCoverCase{"OnTheCoversFirstPixel", {300, 200}, false},
                    TCoverCase{"JustPastTheCover", {500, 300}, true},
                    TCoverCase{"WithinTheCoversLastPixel", {499.5, 299.5}, false},
                    TCoverCase{"PastTheWindow", {740, 300}, false},
                    TCoverCase{"OnAWindowBesideIt", {900, 200}, false}),
    [](const testing::TestParamInfo<TCoverCase>& Info) { return Info.param.Name; });

// A cursor as a stream tells it: the image changes with the serial.
TCursor Told(std::int32_t X, std::int32_t Y, std::uint64_t Serial, std::uint32_t Colour = 0,
             std::int32_t Hot = 0) {
    TCursor C;
    C.Visible = true;
    C.X = X;
    C.Y = Y;
    C.HotX = C.HotY = Hot;
    C.Serial = Serial;
    if (Colour) {
        C.Width = C.Height = 2;
        C.Pixels.assign(4, Colour);
    }
    return C;
}

// The pointer comes over the window with its image, goes over a cover, which
// sets an image of its own, and comes back before the window sets its image
// again: the clone shows the window's image over the window, nothing over
// the cover.
TEST(ClonePointerTest, OnlyAnImageThatCameOverTheWindowShows) {
    constexpr std::uint32_t Own = 0xff204060, Cover = 0xff602040, Again = 0xff406020;
    TClonePointer P;
    P.Take(Told(10, 20, 1, Own, 3), true);
    EXPECT_TRUE(P.Shown(true).Visible);
    EXPECT_EQ(P.Shown(true).Pixels[0], Own);
    EXPECT_EQ(P.Shown(true).HotX, 3);

    P.Take(Told(200, 100, 1, Own, 3), false);
    EXPECT_FALSE(P.Shown(false).Visible);
    P.Take(Told(201, 100, 2, Cover, 7), false);
    EXPECT_FALSE(P.Shown(false).Visible);
    std::int32_t X = 0, Y = 0;
    ASSERT_TRUE(P.Place(X, Y));
    EXPECT_EQ(X, 201);
    EXPECT_EQ(Y, 100);
    // The cover goes while the pointer rests: the window's own image shows.
    EXPECT_TRUE(P.Shown(true).Visible);
    EXPECT_EQ(P.Shown(true).Pixels[0], Own);
    EXPECT_EQ(P.Shown(true).HotX, 3);
    EXPECT_EQ(P.Shown(true).Serial, 1u);

    // Back over the window with the cover's image still the stream's.
    P.Take(Told(30, 40, 2, Cover, 7), true);
    const TCursor& Back = P.Shown(true);
    EXPECT_TRUE(Back.Visible);
    EXPECT_EQ(Back.X, 30);
    EXPECT_EQ(Back.Y, 40);
    EXPECT_EQ(Back.Pixels[0], Own);
    EXPECT_EQ(Back.HotX, 3);
    // Then the window sets an image, which comes over it.
    P.Take(Told(31, 40, 3, Again, 5), true);
    EXPECT_EQ(P.Shown(true).Pixels[0], Again);
    EXPECT_EQ(P.Shown(true).HotX, 5);
}

// A stream that tells no pointer, or one made anew that has told nothing yet,
// shows none; a new stream's first place, before it tells an image, shows the
// window's image there.
TEST(ClonePointerTest, NothingShowsWhereTheStreamTellsNoPlace) {
    TClonePointer P;
    EXPECT_FALSE(P.Shown(true).Visible);
    P.Take(Told(10, 20, 1, 0xff102030), true);
    TCursor Gone = Told(10, 20, 1, 0xff102030);
    Gone.Visible = false;
    P.Take(Gone, false);
    std::int32_t X = 0, Y = 0;
    EXPECT_FALSE(P.Place(X, Y));
    EXPECT_FALSE(P.Shown(true).Visible);

    P.Take(Told(10, 20, 1, 0xff102030), true);
    P.Forget();
    EXPECT_FALSE(P.Place(X, Y));
    EXPECT_FALSE(P.Shown(true).Visible);
    P.Take(Told(50, 60, 0), true);
    EXPECT_TRUE(P.Shown(true).Visible);
    EXPECT_EQ(P.Shown(true).Pixels[0], 0xff102030u);
    EXPECT_EQ(P.Shown(true).X, 50);
}

} // namespace
