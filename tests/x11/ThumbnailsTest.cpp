#include "../../src/platform/Platform.h"
#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

using namespace TestX11;
using Platform::TThumbnailProperties;

namespace {

// The destination sits at the screen's origin, the source far to the right.
constexpr int DestSize = 800;
constexpr int SourceLeft = 2000;

// Cell centres of a Columns x Rows block pattern shown in Target, plus the
// black outside it.
std::vector<TSample> ExpectedSamples(const TThumbnailProperties& Target, int Columns, int Rows,
                                     int Shift) {
    std::vector<TSample> Samples;
    const int W = Target.Right - Target.Left, H = Target.Bottom - Target.Top;
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Columns; ++C) {
            const int X = Target.Left + (2 * C + 1) * W / (2 * Columns);
            const int Y = Target.Top + (2 * R + 1) * H / (2 * Rows);
            if (X >= 0 && Y >= 0 && X < DestSize && Y < DestSize)
                Samples.push_back({X, Y, TTestClient::BlockColour(R * Columns + C + Shift)});
        }
    for (const auto& [X, Y] : {std::pair{Target.Left - 5, Target.Top - 5},
                               std::pair{Target.Right + 5, Target.Bottom + 5}})
        if (X >= 0 && Y >= 0 && X < DestSize && Y < DestSize)
            Samples.push_back({X, Y, 0x000000});
    return Samples;
}

// The image settles once the layer has handled the server's events.
std::string ShowsBlocks(TTestClient& Client, const TThumbnailProperties& Target, int Columns,
                        int Rows, int Shift = 0) {
    const auto Samples = ExpectedSamples(Target, Columns, Rows, Shift);
    PumpUntil([&] { return Mismatches(Client, Samples).empty(); });
    return Mismatches(Client, Samples);
}

TThumbnailProperties Rect(int L, int T, int R, int B, bool ClientOnly = true) {
    return {L, T, R, B, true, ClientOnly};
}

} // namespace

class Thumbnails : public testing::TestWithParam<bool> {};

// Fit, natural size and cropping; again after a resize and after a redraw.
TEST_P(Thumbnails, MirrorMatchesTheSource) {
    ASSERT_TRUE(Platform::LiveMirroringAvailable());
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create({.Left = SourceLeft,
                                       .Width = 400,
                                       .Height = 300,
                                       .NetTitle = "Source",
                                       .Argb = GetParam()});
    Client.DrawBlocks(Source, 4, 3);
    const auto ResourcesBefore = ResourceCount(Client);

    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    std::int32_t W = 0, H = 0;
    ASSERT_TRUE(Platform::QueryThumbnailSourceSize(Id, W, H));
    EXPECT_EQ(W, 400);
    EXPECT_EQ(H, 300);

    const TThumbnailProperties Cases[] = {
        Rect(0, 100, 800, 700),    // fit: black bars above and below
        Rect(200, 250, 600, 550),  // natural size, centred
        Rect(-100, -50, 300, 250), // natural size, larger than shown: cropped
        Rect(500, 600, 900, 900),  // off the far corner: cropped
    };
    for (const auto& Target : Cases) {
        SCOPED_TRACE(testing::Message() << "rect " << Target.Left << "," << Target.Top);
        Platform::UpdateThumbnailProperties(Id, Target);
        EXPECT_EQ(ShowsBlocks(Client, Target, 4, 3), "");
    }

    // A resize names a new image.
    Client.Resize(Source, 200, 150);
    Client.DrawBlocks(Source, 2, 2, 5);
    const auto Fit = Rect(0, 100, 800, 700);
    ASSERT_TRUE(PumpUntil(
        [&] { return Platform::QueryThumbnailSourceSize(Id, W, H) && W == 200 && H == 150; }));
    Platform::UpdateThumbnailProperties(Id, Fit);
    EXPECT_EQ(ShowsBlocks(Client, Fit, 2, 2, 5), "");

    // A redraw arrives through Damage alone.
    Client.DrawBlocks(Source, 2, 2, 7);
    EXPECT_EQ(ShowsBlocks(Client, Fit, 2, 2, 7), "");

    // Hidden: the destination's own black background shows where the image was.
    Platform::UpdateThumbnailProperties(Id, {0, 100, 800, 700, false, true});
    auto Gone = ExpectedSamples(Fit, 2, 2, 7);
    for (auto& Sample : Gone)
        Sample.Colour = 0x000000;
    PumpUntil([&] { return Mismatches(Client, Gone).empty(); });
    EXPECT_EQ(Mismatches(Client, Gone), "");

    Platform::UnregisterThumbnail(Id);
    PumpUntil([] { return true; });
    EXPECT_EQ(ResourceCount(Client), ResourcesBefore);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

INSTANTIATE_TEST_SUITE_P(Depth, Thumbnails, testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Depth32" : "Depth24"; });

// Only what changed is drawn again, yet the mirrors end up as a whole redraw
// of the same image would draw them: fitted (scaled up or down, filtered), at
// natural size, and a region turned, mirrored and fitted, four mirrors of one
// source. The source draws one piece at a time, or in bursts of many small
// pieces, as a terminal draws its lines.
class ChangedParts : public testing::TestWithParam<bool> {};

TEST_P(ChangedParts, RedrawnAsAWholeRedrawWould) {
    const bool InPieces = GetParam();
    TTestClient Client;
    // Three clones side by side: fitted at 1.5 and at 0.65, and at natural
    // size; a fourth right of the source.
    const auto Left = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Fitted"});
    const auto Right = Client.Create(
        {.Left = DestSize, .Width = DestSize, .Height = DestSize, .NetTitle = "Natural"});
    const auto Small = Client.Create({.Left = 2 * DestSize,
                                      .Width = SourceLeft - 2 * DestSize,
                                      .Height = DestSize,
                                      .NetTitle = "Smaller"});
    constexpr int TurnedLeft = SourceLeft + 450;
    const auto Turn = Client.Create(
        {.Left = TurnedLeft, .Width = DestSize, .Height = DestSize, .NetTitle = "Turned"});
    const auto Source =
        Client.Create({.Left = SourceLeft, .Width = 400, .Height = 300, .NetTitle = "Source"});
    Client.DrawBlocks(Source, 4, 3);
    Client.Sync(); // drawn before the mirrors watch it: no burst of pieces
    const auto Fitted = Rect(100, 0, 700, 450), Natural = Rect(200, 250, 600, 550),
               Smaller = Rect(10, 20, 270, 215);
    // 300 x 200 from (50, 40), turned to 200 x 300 and fitted at 8/3.
    auto Turned = Rect(133, 0, 666, 800);
    Turned.RegionLeft = 50, Turned.RegionTop = 40, Turned.RegionWidth = 300,
    Turned.RegionHeight = 200, Turned.Rotation = 90, Turned.Mirrored = true;
    const auto Watched = Handle(Source);
    const auto A = Platform::RegisterThumbnail(Left, Watched);
    const auto B = Platform::RegisterThumbnail(Right, Watched);
    const auto C = Platform::RegisterThumbnail(Small, Watched);
    const auto D = Platform::RegisterThumbnail(Turn, Watched);
    ASSERT_NE(A, 0u);
    ASSERT_NE(B, 0u);
    ASSERT_NE(C, 0u);
    ASSERT_NE(D, 0u);
    Platform::UpdateThumbnailProperties(A, Fitted);
    Platform::UpdateThumbnailProperties(B, Natural);
    Platform::UpdateThumbnailProperties(C, Smaller);
    Platform::UpdateThumbnailProperties(D, Turned);
    EXPECT_EQ(ShowsBlocks(Client, Fitted, 4, 3), "");

    // A small square wanders over the blocks and their edges, with the
    // mirrors drawing as it goes.
    for (int I = 0; I < 60; ++I) {
        const int X = (I * 37) % 390, Y = (I * 23) % 290;
        const TColour Colour = TTestClient::BlockColour(I % 12 + 1);
        if (InPieces) {
            for (int Row = 0; Row < 9; ++Row) {
                Client.FillRect(Source, X, Y + Row, 6, 1, Colour);
                Client.FillRect(Source, X + 6, Y + Row, 5, 1, Colour);
            }
            Client.Sync();
        } else
            Client.FillRect(Source, X, Y, 11, 9, Colour);
        if (InPieces || I % 3 == 0)
            PumpUntil([] { return true; });
    }
    EXPECT_EQ(Platform::X11Diagnostics::DrawsInPieces(Watched), InPieces);
    Client.Sync();
    // Pieces are painted once their region has come back: a pass more.
    PumpUntil([] { return true; });
    PumpUntil([] { return true; });
    constexpr int Width = SourceLeft;
    const auto Partly = Client.Screen(0, 0, Width, DestSize);
    const auto TurnedPartly = Client.Screen(TurnedLeft, 0, DestSize, DestSize);

    // The same image drawn whole.
    Platform::UpdateThumbnailProperties(A, Fitted);
    Platform::UpdateThumbnailProperties(B, Natural);
    Platform::UpdateThumbnailProperties(C, Smaller);
    Platform::UpdateThumbnailProperties(D, Turned);
    PumpUntil([] { return true; });
    const auto Whole = Client.Screen(0, 0, Width, DestSize);
    const auto TurnedWhole = Client.Screen(TurnedLeft, 0, DestSize, DestSize);
    const auto Compare = [](const std::vector<TColour>& Whole, const std::vector<TColour>& Partly,
                            int Left, int Width) {
        int Worst = 0, WorstAt = 0;
        for (std::size_t I = 0; I < Whole.size(); ++I)
            for (int Shift = 0; Shift < 24; Shift += 8) {
                const int D =
                    std::abs(int((Whole[I] >> Shift) & 0xff) - int((Partly[I] >> Shift) & 0xff));
                if (D > Worst) {
                    Worst = D;
                    WorstAt = static_cast<int>(I);
                }
            }
        EXPECT_LE(Worst, 2) << "at (" << Left + WorstAt % Width << "," << WorstAt / Width << ")";
    };
    Compare(Whole, Partly, 0, Width);
    Compare(TurnedWhole, TurnedPartly, TurnedLeft, DestSize);
    // At natural size the pixels are the source's own.
    const auto Own = Client.Screen(SourceLeft, 0, 400, 300);
    int Differ = 0;
    for (int Y = 0; Y < 300; ++Y)
        for (int X = 0; X < 400; ++X)
            Differ += Whole[(250 + Y) * Width + DestSize + 200 + X] != Own[Y * 400 + X];
    EXPECT_EQ(Differ, 0);

    Platform::UnregisterThumbnail(A);
    Platform::UnregisterThumbnail(B);
    Platform::UnregisterThumbnail(C);
    Platform::UnregisterThumbnail(D);
    Client.Destroy(Source);
    Client.Destroy(Turn);
    Client.Destroy(Small);
    Client.Destroy(Right);
    Client.Destroy(Left);
}

INSTANTIATE_TEST_SUITE_P(ThumbnailSources, ChangedParts, testing::Bool(), [](const auto& Info) {
    return Info.param ? "ManyPiecesAtOnce" : "OnePieceAtATime";
});

// Two mirrors of one source; the source then vanishes under them.
TEST(ThumbnailSources, SharedSourceDestroyedLeavesBlack) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Other = Client.Create({.Left = 900, .Width = 300, .Height = 300});
    const auto Source =
        Client.Create({.Left = SourceLeft, .Width = 400, .Height = 400, .NetTitle = "Source"});
    Client.DrawBlocks(Source, 2, 2);
    const auto First = Platform::RegisterThumbnail(Dest, Handle(Source));
    const auto Second = Platform::RegisterThumbnail(Other, Handle(Source));
    ASSERT_NE(First, 0u);
    ASSERT_NE(Second, 0u);
    const auto Whole = Rect(0, 0, 800, 800);
    Platform::UpdateThumbnailProperties(First, Whole);
    Platform::UpdateThumbnailProperties(Second, Rect(0, 0, 300, 300));
    EXPECT_EQ(ShowsBlocks(Client, Whole, 2, 2), "");

    // One mirror going must not end the other's redirection.
    Platform::UnregisterThumbnail(Second);
    Client.DrawBlocks(Source, 2, 2, 3);
    EXPECT_EQ(ShowsBlocks(Client, Whole, 2, 2, 3), "");

    Client.Destroy(Source);
    std::vector<TSample> Black;
    for (int Y = 100; Y < DestSize; Y += 200)
        for (int X = 100; X < DestSize; X += 200)
            Black.push_back({X, Y, 0});
    PumpUntil([&] { return Mismatches(Client, Black).empty(); });
    EXPECT_EQ(Mismatches(Client, Black), "");
    std::int32_t W, H;
    EXPECT_FALSE(Platform::QueryThumbnailSourceSize(First, W, H));
    EXPECT_EQ(Platform::RegisterThumbnail(Dest, Handle(Source)), 0u);
    Platform::UnregisterThumbnail(First);
    PumpUntil([] { return true; });
    Client.Destroy(Other);
    Client.Destroy(Dest);
}

// Client-side decorations: their shadow margins are not part of the mirror.
// Four different margins over a pattern that changes along rows and columns:
// a margin left out, or two of them swapped, moves the image.
TEST(ThumbnailSources, GtkFrameExtentsAreLeftOut) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    constexpr int Left = 20, Right = 60, Top = 40, Bottom = 80;
    constexpr int Columns = 16, Rows = 13; // blocks of 30 x 40 pixels
    const auto Source = Client.Create({.Left = SourceLeft,
                                       .Width = Left + 400 + Right,
                                       .Height = Top + 400 + Bottom,
                                       .GtkFrameExtents = {Left, Right, Top, Bottom}});
    Client.DrawBlocks(Source, Columns, Rows);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    std::int32_t W, H;
    ASSERT_TRUE(Platform::QueryThumbnailSourceSize(Id, W, H));
    EXPECT_EQ(W, 400);
    EXPECT_EQ(H, 400);
    // Natural size: the client area's pixel (X, Y) is the window's (Left + X, Top + Y).
    Platform::UpdateThumbnailProperties(Id, Rect(0, 0, 400, 400));
    std::vector<TSample> Samples;
    for (const auto& [X, Y] : {std::pair{5, 5}, std::pair{200, 10}, std::pair{15, 300},
                               std::pair{395, 395}, std::pair{255, 170}})
        Samples.push_back(
            {X, Y, TTestClient::BlockColour((Top + Y) / 40 * Columns + (Left + X) / 30)});
    PumpUntil([&] { return Mismatches(Client, Samples).empty(); });
    EXPECT_EQ(Mismatches(Client, Samples), "");
    Platform::UnregisterThumbnail(Id);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// The pointer over a mirrored source, in its own image: a square cursor of one
// colour, moved as a mouse moves it. The source sits where the pointer can go
// (the screen's first monitor), beside the destination.
namespace {

constexpr int PointerLeft = 1000, PointerTop = 100;
constexpr TColour Dark = 0x604020, Teal = 0x20a060;
constexpr int CursorSize = 12, HotX = 3, HotY = 5;

// What Target shows of the source's point (X, Y): the block there, or the
// cursor when the pointer's hotspot is at (PX, PY); a child window, if any,
// shows ChildColour from x = ChildLeft on.
struct TPointerScene {
    TThumbnailProperties Target;
    int ChildLeft = 400;
    TColour ChildColour = 0;

    TColour SourceColour(int X, int Y) const {
        return X >= ChildLeft ? ChildColour : TTestClient::BlockColour(Y / 100 * 4 + X / 100);
    }
    TSample At(int X, int Y, TColour Colour) const {
        const double Scale = double(Target.Right - Target.Left) / 400;
        return {Target.Left + int((X + 0.5) * Scale), Target.Top + int((Y + 0.5) * Scale), Colour};
    }
    // The middle of the cursor, and a point beside it that it leaves alone.
    std::vector<TSample> Pointer(int PX, int PY, bool Shown, TColour Cursor) const {
        const int MidX = PX - HotX + CursorSize / 2, MidY = PY - HotY + CursorSize / 2;
        const int BesideX = PX - HotX + CursorSize + 3;
        return {At(MidX, MidY, Shown ? Cursor : SourceColour(MidX, MidY)),
                At(BesideX, MidY, SourceColour(BesideX, MidY))};
    }
};

std::string ShowsPointer(TTestClient& Client, const TPointerScene& Scene, int PX, int PY,
                         bool Shown, TColour Cursor = Dark) {
    const auto Samples = Scene.Pointer(PX, PY, Shown, Cursor);
    PumpUntil([&] { return Mismatches(Client, Samples).empty(); });
    return Mismatches(Client, Samples);
}

// The source, where the pointer can reach it.
const TWindowRecipe PointerSource{
    .Left = PointerLeft, .Top = PointerTop, .Width = 400, .Height = 300, .NetTitle = "Source"};

TThumbnailProperties WithPointer(TThumbnailProperties Target, bool On = true) {
    Target.ShowPointer = On;
    return Target;
}

// Sets a mirror's properties and waits until the server has them, and with
// them the pointer's events that the layer selects for them: the test's
// pointer comes on a connection of its own, which the server may serve first.
void UpdateAndSync(Platform::NativeUInt Id, const TThumbnailProperties& Properties) {
    Platform::UpdateThumbnailProperties(Id, Properties);
    Platform::X11Diagnostics::Sync();
}

} // namespace

TEST(ThumbnailPointer, DrawnWhereItIsOverTheSourceFittedAndAtNaturalSize) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(PointerSource);
    Client.DrawBlocks(Source, 4, 3);
    Client.SetSolidCursor(Source, CursorSize, HotX, HotY, Dark);
    Client.MovePointer(1700, 900);
    const auto ResourcesBefore = ResourceCount(Client);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    const auto Move = [&](int X, int Y) { Client.MovePointer(PointerLeft + X, PointerTop + Y); };

    for (const auto& Target : {Rect(200, 250, 600, 550), Rect(0, 100, 800, 700)}) {
        const TPointerScene Scene{WithPointer(Target)};
        SCOPED_TRACE(testing::Message() << "scale " << (Target.Right - Target.Left) / 400.0);
        UpdateAndSync(Id, Scene.Target);
        EXPECT_EQ(ShowsBlocks(Client, Target, 4, 3), "");
        Move(150, 150);
        EXPECT_EQ(ShowsPointer(Client, Scene, 150, 150, true), "");
        // It moves: the image comes back where it was.
        Move(262, 118);
        EXPECT_EQ(ShowsPointer(Client, Scene, 262, 118, true), "");
        EXPECT_EQ(ShowsPointer(Client, Scene, 150, 150, false), "");
        // The source draws under it: the pointer stays over the new image.
        Client.FillRect(Source, 200, 100, 100, 100, 0xffffff);
        const TPointerScene White{Scene.Target, 200, 0xffffff};
        EXPECT_EQ(ShowsPointer(Client, White, 262, 118, true), "");
        Client.DrawBlocks(Source, 4, 3);
    }
    const TPointerScene Fitted{WithPointer(Rect(0, 100, 800, 700))};

    // The box unchecked: the window's own pixels.
    UpdateAndSync(Id, WithPointer(Fitted.Target, false));
    EXPECT_EQ(ShowsPointer(Client, Fitted, 262, 118, false), "");
    Move(80, 220);
    EXPECT_EQ(ShowsPointer(Client, Fitted, 80, 220, false), "");

    // Checked again; then the pointer leaves the window, and the clone.
    UpdateAndSync(Id, Fitted.Target);
    Move(60, 250);
    EXPECT_EQ(ShowsPointer(Client, Fitted, 60, 250, true), "");
    Client.MovePointer(1700, 900);
    EXPECT_EQ(ShowsPointer(Client, Fitted, 60, 250, false), "");

    Platform::UnregisterThumbnail(Id);
    PumpUntil([] { return true; });
    EXPECT_EQ(ResourceCount(Client), ResourcesBefore);
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// A mouse reports far more moves than a monitor shows frames: a quick run of
// moves is drawn about once a frame, and where the pointer stops it is drawn
// with no further event, when the frame is over.
TEST(ThumbnailPointer, AMovingPointerIsDrawnAboutOnceAFrameAndWhereItStops) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(PointerSource);
    Client.DrawBlocks(Source, 4, 3);
    Client.SetSolidCursor(Source, CursorSize, HotX, HotY, Dark);
    const TPointerScene Scene{WithPointer(Rect(0, 100, 800, 700))};
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    UpdateAndSync(Id, Scene.Target);
    Client.MovePointer(PointerLeft + 20, PointerTop + 150);
    ASSERT_EQ(ShowsPointer(Client, Scene, 20, 150, true), "");

    // 30 moves, 2 ms apart, each taken as it comes, as the program's loop
    // does. A draw is a composite of the image and one of the cursor, and
    // the cursor's place; each Sync is one request of its own.
    constexpr int Moves = 30;
    const std::uint32_t Before = Platform::X11Diagnostics::SequenceNow();
    const auto Start = std::chrono::steady_clock::now();
    for (int I = 1; I <= Moves; ++I) {
        Client.MovePointer(PointerLeft + 20 + 10 * I, PointerTop + 150);
        Platform::X11Diagnostics::Sync();
        Platform::FlushEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double Frames = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start) /
                          std::chrono::milliseconds(12);
    const std::uint32_t Sent = Platform::X11Diagnostics::SequenceNow() - Before - 1 - Moves;
    EXPECT_LE(Sent, 3 * (static_cast<std::uint32_t>(Frames) + 2))
        << "over " << Frames << " gaps of 12 ms";

    // Its last place comes with the wake-up of the pump's descriptor alone.
    const auto Last = Scene.Pointer(20 + 10 * Moves, 150, true, Dark);
    pollfd Events{Platform::EventDescriptor(), POLLIN, 0};
    for (int I = 0; I < 20 && !Mismatches(Client, Last).empty(); ++I)
        if (poll(&Events, 1, 50) == 1) {
            Platform::DispatchEvents();
            Platform::X11Diagnostics::Sync();
        }
    EXPECT_EQ(Mismatches(Client, Last), "");
    // Once drawn, nothing more wakes it.
    EXPECT_EQ(poll(&Events, 1, 100), 0);

    Platform::UnregisterThumbnail(Id);
    Client.MovePointer(1700, 900);
    PumpUntil([] { return true; });
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// A window whose child takes the pointer's motion itself (as toolkits with a
// window per widget do), and a cursor that changes its shape.
TEST(ThumbnailPointer, FollowsMotionThatAChildTakesAndTheCursorsShape) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(PointerSource);
    const TColour ChildColour = 0x404040;
    const xcb_window_t Child = xcb_generate_id(Client.Conn());
    const std::uint32_t Values[] = {ChildColour, XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(Client.Conn(), XCB_COPY_FROM_PARENT, Child, Source, 200, 0, 200, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, Values);
    xcb_map_window(Client.Conn(), Child);
    Client.DrawBlocks(Source, 4, 3);
    Client.SetSolidCursor(Source, CursorSize, HotX, HotY, Dark);
    Client.MovePointer(1700, 900);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    const TPointerScene Scene{WithPointer(Rect(200, 250, 600, 550)), 200, ChildColour};
    UpdateAndSync(Id, Scene.Target);

    Client.MovePointer(PointerLeft + 100, PointerTop + 150);
    EXPECT_EQ(ShowsPointer(Client, Scene, 100, 150, true), "");
    // Into the child, and on within it: the child takes every motion event.
    Client.NudgePointer(150, 0);
    EXPECT_EQ(ShowsPointer(Client, Scene, 250, 150, true), "");
    Client.NudgePointer(40, 30);
    EXPECT_EQ(ShowsPointer(Client, Scene, 290, 180, true), "");
    EXPECT_EQ(ShowsPointer(Client, Scene, 250, 150, false), "");

    // Back over the window itself, whose cursor changes under the pointer.
    Client.MovePointer(PointerLeft + 100, PointerTop + 150);
    EXPECT_EQ(ShowsPointer(Client, Scene, 100, 150, true), "");
    Client.SetSolidCursor(Source, CursorSize, HotX, HotY, Teal);
    EXPECT_EQ(ShowsPointer(Client, Scene, 100, 150, true, Teal), "");

    // From elsewhere straight into the child, and on within it.
    Client.MovePointer(1700, 900);
    EXPECT_EQ(ShowsPointer(Client, Scene, 100, 150, false), "");
    Client.MovePointer(PointerLeft + 300, PointerTop + 100);
    EXPECT_EQ(ShowsPointer(Client, Scene, 300, 100, true, Teal), "");
    Client.NudgePointer(20, 30);
    EXPECT_EQ(ShowsPointer(Client, Scene, 320, 130, true, Teal), "");

    Client.MovePointer(1700, 900);
    Platform::UnregisterThumbnail(Id);
    PumpUntil([] { return true; });
    Client.Destroy(Source);
    Client.Destroy(Dest);
}

// Over a region turned a quarter, the pointer is drawn turned with it; with
// its hotspot beside the region, and over a frozen mirror, not at all.
TEST(ThumbnailPointer, DrawnThroughTheTurnAndOnlyOverTheRegion) {
    TTestClient Client;
    const auto Dest = Client.Create({.Width = DestSize, .Height = DestSize, .NetTitle = "Clone"});
    const auto Source = Client.Create(PointerSource);
    Client.DrawBlocks(Source, 4, 3);
    Client.SetSolidCursor(Source, CursorSize, HotX, HotY, Dark);
    Client.MovePointer(1700, 900);
    const auto Id = Platform::RegisterThumbnail(Dest, Handle(Source));
    ASSERT_NE(Id, 0u);
    // 200 x 200 of the source from (100, 50), turned and scaled by 4.
    auto Shape = WithPointer(Rect(0, 0, 800, 800));
    Shape.RegionLeft = 100, Shape.RegionTop = 50, Shape.RegionWidth = 200, Shape.RegionHeight = 200,
    Shape.Rotation = 90;
    UpdateAndSync(Id, Shape);
    const auto Shows = [&](const std::vector<TSample>& Samples) {
        PumpUntil([&] { return Mismatches(Client, Samples).empty(); });
        return Mismatches(Client, Samples);
    };
    const TColour Under = TTestClient::BlockColour(5);
    // The hotspot at (150, 100) shows at (600, 200); the cursor's 12 x 12
    // from 3, 5 before it covers x 572 to 620, y 188 to 236 once turned, and
    // would cover x 588 to 636, y 180 to 228 if it were not.
    Client.MovePointer(PointerLeft + 150, PointerTop + 100);
    EXPECT_EQ(Shows({{576, 232, Dark}, {630, 190, TTestClient::BlockColour(1)}}), "");
    // The hotspot left of the region, the cursor's right edge over it.
    Client.MovePointer(PointerLeft + 98, PointerTop + 120);
    EXPECT_EQ(Shows({{516, 12, Under}, {576, 232, Under}}), "");
    Client.MovePointer(PointerLeft + 150, PointerTop + 100);
    EXPECT_EQ(Shows({{576, 232, Dark}}), "");
    // Frozen, the pointer goes; live, it is back once it moves, as when the
    // box is checked again.
    Shape.State = Platform::TThumbnailState::Frozen;
    UpdateAndSync(Id, Shape);
    EXPECT_EQ(Shows({{576, 232, Under}}), "");
    Shape.State = Platform::TThumbnailState::Live;
    UpdateAndSync(Id, Shape);
    Client.MovePointer(PointerLeft + 151, PointerTop + 100);
    EXPECT_EQ(Shows({{576, 232, Dark}}), "");

    Client.MovePointer(1700, 900);
    Platform::UnregisterThumbnail(Id);
    PumpUntil([] { return true; });
    Client.Destroy(Source);
    Client.Destroy(Dest);
}
