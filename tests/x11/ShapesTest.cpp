// Shaped mirrors: a region of the source, turned, mirrored, scaled smooth or
// sharp; frozen and blank mirrors, and what they cost the program.
#include "../../src/platform/Platform.h"
#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>

using namespace TestX11;
using Platform::TThumbnailProperties;
using Platform::TThumbnailState;

namespace {

using TClock = std::chrono::steady_clock;

// The destination sits at the screen's origin, the sources far to the right.
constexpr int DestSize = 800;
constexpr int SourceLeft = 2000;

// The source: four quadrants of 150 x 100, red, green / blue, yellow, with a
// white mark in the red one's corner, so that a turn or a mirror image shows.
constexpr int SourceWidth = 300, SourceHeight = 200;
constexpr TColour Red = 0xff0000, Green = 0x00ff00, Blue = 0x0000ff, Yellow = 0xffff00,
                  White = 0xffffff, Black = 0x000000;

void DrawQuadrants(TTestClient& Client, xcb_window_t Window, int Shift = 0) {
    Client.DrawBlocks(Window, 2, 2, Shift);
    Client.FillRect(Window, 8, 8, 30, 20, White);
    Client.Sync();
}

TThumbnailProperties Onto(int L, int T, int R, int B) {
    return {L, T, R, B, true, true};
}
TThumbnailProperties WithRegion(TThumbnailProperties P, int X, int Y, int W, int H) {
    P.RegionLeft = X, P.RegionTop = Y, P.RegionWidth = W, P.RegionHeight = H;
    return P;
}
TThumbnailProperties Turned(TThumbnailProperties P, int Rotation, bool Mirrored = false) {
    P.Rotation = Rotation;
    P.Mirrored = Mirrored;
    return P;
}
TThumbnailProperties InState(TThumbnailProperties P, TThumbnailState State) {
    P.State = State;
    return P;
}

std::string Shows(TTestClient& Client, const std::vector<TSample>& Samples) {
    PumpUntil([&] { return Mismatches(Client, Samples).empty(); });
    return Mismatches(Client, Samples);
}

// The layer's descriptor is readable: the program would wake up.
bool Woken(int Milliseconds) {
    pollfd Events{Platform::EventDescriptor(), POLLIN, 0};
    return poll(&Events, 1, Milliseconds) == 1;
}

// Settles, then counts the program's wake-ups over Seconds, while Frame draws
// a frame of the sources Fps times a second; each wake-up is dispatched as
// the program would. Check, when given, runs now and then between frames.
int WakeUpsWhile(double Seconds, int Fps, const std::function<void(int)>& Frame,
                 const std::function<void()>& Check = {}) {
    PumpUntil([] { return !Woken(100); });
    int WakeUps = 0, Number = 0;
    const auto Period = std::chrono::microseconds(1'000'000 / Fps);
    const auto End = TClock::now() + std::chrono::duration<double>(Seconds);
    for (auto Next = TClock::now(); Next < End; Next += Period) {
        Frame(++Number);
        if (Check && Number % 8 == 0)
            Check();
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Next + Period - TClock::now());
        if (Woken(std::max<int>(0, static_cast<int>(Left.count())))) {
            ++WakeUps;
            Platform::DispatchEvents();
        }
        std::this_thread::sleep_until(Next + Period);
    }
    return WakeUps;
}

} // namespace

// What each shape shows of the quadrants, at points worked out by hand: the
// destination rectangles are those the program computes for an 800 x 800
// clone of the 300 x 200 source.
TEST(ThumbnailShapes, EachShapeShowsItsPartOfTheSourceTurnedAndScaled) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(
        {.Left = SourceLeft, .Width = SourceWidth, .Height = SourceHeight, .NetTitle = "Source"});
    DrawQuadrants(Client, Source);
    const auto ResourcesBefore = ResourceCount(Client);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    EXPECT_TRUE(Platform::MirrorFilterChoosable());

    const struct {
        const char* Name;
        TThumbnailProperties Properties;
        std::vector<TSample> Samples;
    } Cases[] = {
        // 8/3: 800 x 533, bars above and below.
        {"fit",
         Onto(0, 133, 800, 666),
         {{200, 266, Red},
          {600, 266, Green},
          {200, 533, Blue},
          {600, 533, Yellow},
          {61, 181, White},
          {400, 60, Black},
          {400, 740, Black}}},
        // 4: 1200 x 800, 200 cut on each side, the mark with them.
        {"fill",
         Onto(-200, 0, 1000, 800),
         {{200, 200, Red},
          {600, 200, Green},
          {200, 600, Blue},
          {600, 600, Yellow},
          {10, 72, Red},
          {2, 300, Red},
          {798, 500, Yellow}}},
        {"stretch",
         Onto(0, 0, 800, 800),
         {{200, 200, Red},
          {600, 200, Green},
          {200, 600, Blue},
          {600, 600, Yellow},
          {61, 72, White}}},
        // The largest whole multiple that fits: 2.
        {"whole multiple",
         Onto(100, 200, 700, 600),
         {{250, 300, Red},
          {550, 300, Green},
          {250, 500, Blue},
          {550, 500, Yellow},
          {146, 236, White},
          {50, 400, Black},
          {400, 150, Black},
          {750, 400, Black},
          {400, 650, Black}}},
        // Turned, 200 x 300 fitted at 8/3: the source's top left goes to the
        // top right.
        {"turned 90",
         Turned(Onto(133, 0, 666, 800), 90),
         {{533, 200, Red},
          {533, 600, Green},
          {266, 200, Blue},
          {266, 600, Yellow},
          {618, 61, White},
          {60, 400, Black},
          {740, 400, Black}}},
        // ... and to the bottom left.
        {"turned 270",
         Turned(Onto(133, 0, 666, 800), 270),
         {{266, 600, Red},
          {266, 200, Green},
          {533, 600, Blue},
          {533, 200, Yellow},
          {181, 739, White}}},
        {"mirrored",
         Turned(Onto(0, 133, 800, 666), 0, true),
         {{600, 266, Red},
          {200, 266, Green},
          {600, 533, Blue},
          {200, 533, Yellow},
          {739, 181, White}}},
        // Turned, then mirrored: the top left stays there.
        {"turned 90 and mirrored",
         Turned(Onto(133, 0, 666, 800), 90, true),
         {{266, 200, Red},
          {266, 600, Green},
          {533, 200, Blue},
          {533, 600, Yellow},
          {181, 61, White}}},
        // The red quadrant alone, 150 x 100 fitted at 16/3: nothing of its
        // neighbours, up to two pixels of the source from its edges.
        {"one quadrant",
         WithRegion(Onto(0, 133, 800, 666), 0, 0, 150, 100),
         {{123, 229, White},
          {533, 506, Red},
          {790, 400, Red},
          {400, 656, Red},
          {790, 656, Red},
          {400, 60, Black},
          {400, 740, Black}}},
        // 200 x 150 from the mark's corner, turned to 150 x 200 and fitted at
        // 4: the mark at the top right, the quadrants' edges at x 332, y 568.
        {"region turned 90",
         Turned(WithRegion(Onto(100, 0, 700, 800), 8, 8, 200, 150), 90),
         {{660, 60, White},
          {492, 368, Red},
          {492, 688, Green},
          {212, 368, Blue},
          {212, 688, Yellow},
          {50, 400, Black},
          {750, 400, Black}}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Platform::UpdateThumbnailProperties(Id, Case.Properties);
        EXPECT_EQ(Shows(Client, Case.Samples), "");
    }

    Platform::UnregisterThumbnail(Id);
    PumpUntil([] { return true; });
    EXPECT_EQ(ResourceCount(Client), ResourcesBefore);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// A 2 x 2 checker scaled up 400 times: sharp, each pixel a square with hard
// edges; smooth, the colours blend across the middle.
TEST(ThumbnailShapes, SharpScalesWithHardEdges) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source =
        Client.Create({.Left = SourceLeft, .Width = 2, .Height = 2, .NetTitle = "Checker"});
    Client.DrawBlocks(Source, 2, 2);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    auto Sharp = Onto(0, 0, 800, 800);
    Sharp.Sharp = true;
    const std::vector<TSample> Edges = {{399, 200, Red},  {400, 200, Green}, {200, 399, Red},
                                        {200, 400, Blue}, {399, 399, Red},   {400, 400, Yellow}};
    Platform::UpdateThumbnailProperties(Id, Sharp);
    EXPECT_EQ(Shows(Client, Edges), "");

    // Smooth: half red, half green at the edge between them, pure in the
    // middle of each pixel.
    Platform::UpdateThumbnailProperties(Id, Onto(0, 0, 800, 800));
    EXPECT_EQ(Shows(Client, {{399, 100, 0x808000}, {400, 100, 0x808000}, {100, 100, Red}}), "");

    Platform::UnregisterThumbnail(Id);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// Two sources at 30 frames a second: one mirrored frozen, one blank. Neither
// wakes the program; the frozen mirror keeps its image through new shapes,
// and each shows the source as it is once live. A blank mirror frozen takes
// the image its source has then.
TEST(ThumbnailStates, FrozenAndBlankMirrorsOfAnimatingSourcesCostNoWakeUp) {
    TTestClient Client;
    const auto FrozenDest =
        Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Frozen clone"});
    const auto BlankDest = Client.Create(
        {.Left = DestSize, .Width = DestSize, .Height = DestSize, .NetTitle = "Blank clone"});
    const auto Source = Client.Create(
        {.Left = SourceLeft, .Width = SourceWidth, .Height = SourceHeight, .NetTitle = "Frozen"});
    const auto Other = Client.Create({.Left = SourceLeft + 400,
                                      .Width = SourceWidth,
                                      .Height = SourceHeight,
                                      .NetTitle = "Blanked"});
    DrawQuadrants(Client, Source);
    Client.FillRect(Other, 0, 0, SourceWidth, SourceHeight, Blue);
    Client.Sync();
    const auto ResourcesBefore = ResourceCount(Client);
    const auto Frozen = Platform::RegisterThumbnail(FrozenDest, Handle(Source));
    const auto Blank = Platform::RegisterThumbnail(BlankDest, Handle(Other));
    ASSERT_NE(Frozen, 0u);
    ASSERT_NE(Blank, 0u);
    const auto Fit = Onto(0, 133, 800, 666);
    Platform::UpdateThumbnailProperties(Frozen, Fit);
    Platform::UpdateThumbnailProperties(Blank, Fit);
    const std::vector<TSample> Quadrants = {
        {200, 266, Red}, {600, 266, Green}, {200, 533, Blue}, {600, 533, Yellow}, {61, 181, White}};
    const auto InBlank = [](std::vector<TSample> Samples) {
        for (auto& S : Samples)
            S.X += DestSize;
        return Samples;
    };
    ASSERT_EQ(Shows(Client, Quadrants), "");
    ASSERT_EQ(Shows(Client, InBlank({{400, 400, Blue}})), "");

    Platform::UpdateThumbnailProperties(Frozen, InState(Fit, TThumbnailState::Frozen));
    Platform::UpdateThumbnailProperties(Blank, InState(Fit, TThumbnailState::Blank));
    // Colours that neither mirror may show meanwhile: the sources' frames.
    const auto Frame = [&](int Number) {
        DrawQuadrants(Client, Source, 2 + Number % 2);
        Client.FillRect(Other, 0, 0, SourceWidth, SourceHeight, Number % 2 ? Green : Yellow);
    };
    const auto AllBlack = InBlank({{400, 60, Black}, {400, 400, Black}, {100, 300, Black}});
    std::string Kept;
    const auto Check = [&] {
        Kept += Mismatches(Client, Quadrants) + Mismatches(Client, AllBlack);
    };
    EXPECT_EQ(WakeUpsWhile(5, 30, Frame, Check), 0);
    EXPECT_EQ(Kept, "");

    // A new shape while frozen shows the frozen image: the green quadrant alone.
    Platform::UpdateThumbnailProperties(
        Frozen, InState(WithRegion(Fit, 150, 0, 150, 100), TThumbnailState::Frozen));
    EXPECT_EQ(Shows(Client, {{400, 400, Green}, {790, 200, Green}, {10, 600, Green}}), "");
    // Live again: the source's last frame (the quadrants from the fourth
    // colour on), within half a second.
    Frame(1);
    for (const auto Id : {Frozen, Blank}) {
        const auto Start = TClock::now();
        Platform::UpdateThumbnailProperties(Id, Fit);
        const auto& Now = Id == Frozen
                              ? std::vector<TSample>{{200, 266, TTestClient::BlockColour(3)},
                                                     {600, 266, TTestClient::BlockColour(4)},
                                                     {200, 533, TTestClient::BlockColour(5)}}
                              : InBlank({{400, 400, Green}});
        PumpUntil([&] { return Mismatches(Client, Now).empty(); });
        EXPECT_EQ(Mismatches(Client, Now), "");
        EXPECT_LT(TClock::now() - Start, std::chrono::milliseconds(500));
    }
    // Blank, the source changes; frozen from blank, it shows that change.
    Platform::UpdateThumbnailProperties(Blank, InState(Fit, TThumbnailState::Blank));
    EXPECT_EQ(Shows(Client, AllBlack), "");
    Client.FillRect(Other, 0, 0, SourceWidth, SourceHeight, Red);
    Client.Sync();
    Platform::X11Diagnostics::Sync();
    Platform::UpdateThumbnailProperties(Blank, InState(Fit, TThumbnailState::Frozen));
    EXPECT_EQ(Shows(Client, InBlank({{400, 400, Red}})), "");
    Client.FillRect(Other, 0, 0, SourceWidth, SourceHeight, Green);
    Client.Sync();
    EXPECT_FALSE(Woken(200));
    EXPECT_EQ(Mismatches(Client, InBlank({{400, 400, Red}})), "");
    // The window goes: its frozen image stays, and takes a new shape.
    Client.Destroy(Other);
    PumpUntil([] { return true; });
    Platform::UpdateThumbnailProperties(
        Blank, InState(WithRegion(Fit, 0, 0, 100, 100), TThumbnailState::Frozen));
    EXPECT_EQ(Shows(Client, InBlank({{400, 400, Red}, {20, 600, Red}})), "");

    Platform::UnregisterThumbnail(Frozen);
    Platform::UnregisterThumbnail(Blank);
    PumpUntil([] { return true; });
    EXPECT_EQ(ResourceCount(Client), ResourcesBefore);
    Client.Destroy(Source);
    Client.Destroy(BlankDest);
    Client.Destroy(FrozenDest);
}

// A region costs what changes inside it: drawing elsewhere in the source
// wakes nothing, drawing inside is shown.
TEST(ThumbnailShapes, ChangesOutsideTheRegionWakeNothing) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(
        {.Left = SourceLeft, .Width = SourceWidth, .Height = SourceHeight, .NetTitle = "Source"});
    DrawQuadrants(Client, Source);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    // The green quadrant, turned.
    const auto Green90 = Turned(WithRegion(Onto(133, 0, 666, 800), 150, 0, 150, 100), 270);
    Platform::UpdateThumbnailProperties(Id, Green90);
    ASSERT_EQ(Shows(Client, {{400, 400, Green}}), "");

    // Everywhere but there, a few pixels from its edges too.
    const auto Outside = [&](int Number) {
        const TColour Colour = TTestClient::BlockColour(Number);
        Client.FillRect(Source, (Number * 37) % 140, (Number * 23) % 190, 8, 8, Colour);
        Client.FillRect(Source, 150 + (Number * 29) % 140, 103 + (Number * 13) % 90, 8, 8, Colour);
        Client.FillRect(Source, 147 - Number % 3, Number % 90, 1, 8, Colour);
        Client.Sync();
    };
    EXPECT_EQ(WakeUpsWhile(1, 30, Outside), 0);

    Client.FillRect(Source, 200, 40, 20, 20, White);
    Client.Sync();
    EXPECT_TRUE(Woken(1000));
    // The square (50, 40) in the region, turned 270: at (40, 80) of 100 x 150,
    // times 16/3.
    EXPECT_EQ(Shows(Client, {{400, 480, White}, {400, 600, Green}}), "");

    Platform::UnregisterThumbnail(Id);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}
