// Shaped mirrors on a Wayland desktop, read back from its pictures: the test
// client's four quadrants (red, green / blue, yellow) with a white mark in
// the top left corner, mirrored onto a window of the test's own that covers
// the second monitor, with the regions, turns, mirror images and destination
// rectangles that the program's layouts give; and mirrors that are frozen
// or blank, which keep their image or show black, and take no frames
// meanwhile.
#include "../../src/platform/Platform.h"
#include "../../src/platform/ThumbnailShape.h"
#include "../../src/platform/wayland/MirrorStatistics.h"
#include "../support/KWinTestClient.h"
#include "../support/ProgramPictures.h"
#include "WaylandLayerDriver.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace LayerCases {

namespace {

using namespace std::chrono_literals;
using Platform::TThumbnailProperties;
using Platform::TThumbnailState;

constexpr const char* DestinationTitle = "Shaped mirrors";
const QSize MonitorSize(1280, 720);
// The source is 320 x 240: quadrants of 160 x 120, the mark 40 x 30.
constexpr std::uint32_t Red = 0xff0000, Green = 0x00ff00, Blue = 0x0000ff, Yellow = 0xffff00,
                        White = 0xffffff, Black = 0x000000, Cyan = 0x00ffff, Magenta = 0xff00ff;

// A colour the picture must have at a point of the monitor.
struct TSpot {
    QPoint At;
    std::uint32_t Colour;
};

std::string Hex(std::uint32_t Colour) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%06x", Colour & 0xffffff);
    return Text;
}

// The spots that the picture does not show; empty when it shows them all.
std::string WrongSpots(const QImage& Picture, const std::vector<TSpot>& Spots) {
    if (Picture.size() != MonitorSize)
        return "a picture of " + std::to_string(Picture.width()) + "x" +
               std::to_string(Picture.height());
    std::ostringstream Report;
    for (const TSpot& S : Spots)
        if (!TestSupport::Near(Picture.pixel(S.At), S.Colour, 40))
            Report << S.At.x() << "," << S.At.y() << " is " << Hex(Picture.pixel(S.At)) << ", not "
                   << Hex(S.Colour) << "; ";
    return Report.str();
}

// A picture that a failed check was about, kept in the suite's build folder.
std::string Kept(const QImage& Picture) {
    static int Count = 0;
    const auto* Test = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = Test ? Test->name() : "run";
    std::replace(Name.begin(), Name.end(), '/', '-');
    const std::filesystem::path File =
        std::filesystem::current_path() / ("shape-" + Name + "-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(++Count) + ".png");
    return Picture.save(QString::fromStdString(File.string())) ? File.string() : "nothing";
}

// Context switches of this process's threads but the calling one and Qt's
// D-Bus thread, which answers a peer's ping by itself: a thread that waits
// and is woken counts one.
long Switches() {
    long Total = 0;
    const std::string Self = "/proc/self/task/" + std::to_string(::gettid());
    for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string Name;
        std::getline(std::ifstream(Task.path() / "comm"), Name);
        if (Task.path() == Self || Name == "QDBusConnection")
            continue;
        std::ifstream Status(Task.path() / "status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                Line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                Total += std::atol(Line.c_str() + Line.find(':') + 1);
    }
    return Total;
}

// Wake-ups over five seconds that come from the desktop's bus rather than
// from a still clone (see the frozen case).
constexpr long StrayWakeUps = 2;

// The process's wake-ups while its event loop runs for Time, the layer's
// events handled as the program handles them; counted by another thread.
long WakeUps(std::chrono::milliseconds Time) {
    QEventLoop Loop;
    std::unique_ptr<QSocketNotifier> Events;
    if (Platform::EventDescriptor() >= 0) {
        Events =
            std::make_unique<QSocketNotifier>(Platform::EventDescriptor(), QSocketNotifier::Read);
        QObject::connect(Events.get(), &QSocketNotifier::activated,
                         [] { Platform::DispatchEvents(); });
    }
    Platform::FlushEvents();
    long Woken = 0;
    std::thread Counter([&] {
        // What the test did before settles first: GNOME Shell tells of a
        // change of its windows up to 0.6 s after a picture's screen cast
        // ends. The count starts once the process has been still for a
        // second, or after four.
        long Before = Switches();
        for (int Tries = 0; Tries < 4; ++Tries) {
            std::this_thread::sleep_for(1s);
            const long Now = Switches();
            if (Now == Before)
                break;
            Before = Now;
        }
        std::this_thread::sleep_for(Time);
        Woken = Switches() - Before;
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Loop.exec();
    Counter.join();
    return Woken;
}

// The source, a window of the test's own covering the second monitor, and a
// mirror of the one in the other, made once for all the cases: a desktop
// takes seconds to show a new window full screen.
struct TStage {
    std::unique_ptr<TestKWin::TKWinTestClient> Source;
    NativeUInt Window = 0;
    std::unique_ptr<QWindow> Destination;
    NativeUInt Mirror = 0;
    std::string Error;
};

TStage* GStage = nullptr;

// Made for the first case that needs it, and kept for the others.
void SetTheStage() {
    TWaylandLayerDriver* Driver = TWaylandLayerDriver::Current();
    if (!Driver) {
        GStage->Error = "no desktop";
        return;
    }
    Driver->AtEnd([] {
        if (GStage->Mirror)
            Platform::UnregisterThumbnail(GStage->Mirror);
        delete GStage;
        GStage = nullptr;
    });
    // On the other monitor than the destination's: sway neither draws nor
    // captures a window under a full-screen one.
    Driver->OpenOnMonitor(0);
    try {
        GStage->Source = std::make_unique<TestKWin::TKWinTestClient>(
            Driver->Desktop(), TestKWin::TClientRecipe{.AppId = "org.twinpane.ShapeSource",
                                                       .Title = "Shape source",
                                                       .Width = 320,
                                                       .Height = 240});
    } catch (const std::exception& E) {
        GStage->Error = E.what();
        return;
    }
    if (!GStage->Source->Send("quadrants")) {
        GStage->Error = "the source drew no quadrants: " + GStage->Source->Error();
        return;
    }
    PumpUntil(*Driver, [] {
        for (const NativeUInt W : Platform::EnumTopLevelWindows())
            if (Platform::WindowTitle(W) == u"Shape source")
                GStage->Window = W;
        return GStage->Window != 0;
    });
    Platform::TMonitorId Second = 0;
    for (const Platform::TMonitor& M : Platform::Monitors())
        if (M.Bounds.Left > 0)
            Second = M.Id;
    if (!GStage->Window || !Second) {
        GStage->Error = GStage->Window ? "no second monitor" : "the source is not listed";
        return;
    }
    GStage->Destination = std::make_unique<QWindow>();
    GStage->Destination->setTitle(DestinationTitle);
    GStage->Destination->setFlag(Qt::FramelessWindowHint);
    QWindow& Destination = *GStage->Destination;
    Destination.create();
    Driver->OpenOnMonitor(1);
    const NativeUInt Handle =
        Platform::OwnWindowHandle(static_cast<std::uintptr_t>(Destination.winId()), &Destination);
    Platform::CoverMonitor(Handle, Second);
    if (!PumpUntil(*Driver,
                   [&] { return Destination.isExposed() && Destination.size() == MonitorSize; })) {
        GStage->Error = "the destination did not cover the second monitor";
        return;
    }
    GStage->Mirror = Platform::RegisterThumbnail(Handle, GStage->Window);
    if (!GStage->Mirror)
        GStage->Error = "the source cannot be mirrored";
}

class ShapeCase : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (GStage)
            return;
        GStage = new TStage;
        SetTheStage();
    }
    void SetUp() override {
        if (!Driver().NoPictures().empty())
            GTEST_SKIP() << Driver().NoPictures();
        ASSERT_TRUE(GStage->Error.empty()) << GStage->Error;
    }

    static TWaylandLayerDriver& Driver() { return *TWaylandLayerDriver::Current(); }
    static TestKWin::TKWinTestClient& Source() { return *GStage->Source; }

    // The source's client area fitted onto the monitor, live.
    static TThumbnailProperties Fitted() {
        return {.Left = 160,
                .Top = 0,
                .Right = 1120,
                .Bottom = 720,
                .Visible = true,
                .SourceClientAreaOnly = true};
    }
    static void Shape(const TThumbnailProperties& Properties) {
        Platform::UpdateThumbnailProperties(GStage->Mirror, Properties);
        Driver().Pump();
    }

    // Waits for the monitor to show the spots.
    static ::testing::AssertionResult Shows(const std::vector<TSpot>& Spots) {
        QImage Picture;
        std::string Wrong;
        if (PumpUntil(Driver(), [&] {
                Picture = Driver().Picture(*GStage->Destination);
                Wrong = WrongSpots(Picture, Spots);
                return Wrong.empty();
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << Wrong << "the monitor showed " << Kept(Picture);
    }
    // Whether the monitor shows the spots in every picture taken for Time.
    static ::testing::AssertionResult GoesOnShowing(const std::vector<TSpot>& Spots,
                                                    std::chrono::milliseconds Time) {
        const auto End = std::chrono::steady_clock::now() + Time;
        int Pictures = 0;
        while (std::chrono::steady_clock::now() < End) {
            Driver().Pump();
            const QImage Picture = Driver().Picture(*GStage->Destination);
            ++Pictures;
            if (const std::string Wrong = WrongSpots(Picture, Spots); !Wrong.empty())
                return ::testing::AssertionFailure() << "picture " << Pictures << ": " << Wrong
                                                     << "the monitor showed " << Kept(Picture);
        }
        return ::testing::AssertionSuccess();
    }
};

// The quadrants fitted: 960 x 720 at 160, the mark 120 x 90 in the corner.
const std::vector<TSpot> FittedQuadrants = {
    {{100, 360}, Black}, {{1180, 360}, Black}, {{200, 40}, White},   {{400, 200}, Red},
    {{880, 180}, Green}, {{400, 540}, Blue},   {{880, 540}, Yellow},
};

struct TShapeCase {
    const char* Name;
    TThumbnailProperties Properties;
    std::vector<TSpot> Spots;
};

TThumbnailProperties Laid(std::int32_t Left, std::int32_t Top, std::int32_t Right,
                          std::int32_t Bottom, std::int32_t Rotation = 0, bool Mirrored = false,
                          Platform::TShapeArea Region = {}) {
    return {.Left = Left,
            .Top = Top,
            .Right = Right,
            .Bottom = Bottom,
            .Visible = true,
            .SourceClientAreaOnly = true,
            .RegionLeft = Region.X,
            .RegionTop = Region.Y,
            .RegionWidth = Region.W,
            .RegionHeight = Region.H,
            .Rotation = Rotation,
            .Mirrored = Mirrored};
}

// Turned sideways and fitted, the image is 540 x 720 at 370.
const TShapeCase ShapeCases[] = {
    {"Fitted", Laid(160, 0, 1120, 720), FittedQuadrants},
    // Four times as large, 1280 x 960 at 0, -120: the mark lies above the
    // monitor, and the window shows nothing past its edges.
    {"Filled",
     Laid(0, -120, 1280, 840),
     {{{20, 20}, Red},
      {{1260, 20}, Green},
      {{20, 700}, Blue},
      {{1260, 700}, Yellow},
      {{600, 330}, Red},
      {{680, 390}, Yellow}}},
    {"Stretched",
     Laid(0, 0, 1280, 720),
     {{{40, 40}, White},
      {{320, 200}, Red},
      {{960, 180}, Green},
      {{320, 540}, Blue},
      {{960, 540}, Yellow}}},
    {"TwiceItsSize",
     Laid(320, 120, 960, 600),
     {{{160, 360}, Black},
      {{1120, 360}, Black},
      {{640, 60}, Black},
      {{640, 660}, Black},
      {{340, 140}, White},
      {{500, 300}, Red},
      {{800, 240}, Green},
      {{480, 480}, Blue},
      {{800, 480}, Yellow}}},
    {"TurnedRight",
     Laid(370, 0, 910, 720, 90),
     {{{200, 360}, Black},
      {{1100, 360}, Black},
      {{890, 30}, White},
      {{500, 180}, Blue},
      {{780, 250}, Red},
      {{500, 540}, Yellow},
      {{780, 540}, Green}}},
    {"TurnedLeft",
     Laid(370, 0, 910, 720, 270),
     {{{200, 360}, Black},
      {{1100, 360}, Black},
      {{390, 700}, White},
      {{500, 180}, Green},
      {{780, 180}, Yellow},
      {{540, 500}, Red},
      {{780, 540}, Blue}}},
    {"UpsideDown",
     Laid(160, 0, 1120, 720, 180),
     {{{1100, 700}, White},
      {{400, 180}, Yellow},
      {{880, 180}, Blue},
      {{400, 540}, Green},
      {{800, 500}, Red}}},
    {"Mirrored",
     Laid(160, 0, 1120, 720, 0, true),
     {{{1100, 20}, White},
      {{400, 180}, Green},
      {{800, 250}, Red},
      {{400, 540}, Yellow},
      {{880, 540}, Blue}}},
    {"TurnedRightAndMirrored",
     Laid(370, 0, 910, 720, 90, true),
     {{{390, 30}, White},
      {{540, 250}, Red},
      {{780, 180}, Blue},
      {{500, 540}, Green},
      {{780, 540}, Yellow}}},
    {"TurnedLeftAndMirrored",
     Laid(370, 0, 910, 720, 270, true),
     {{{890, 700}, White},
      {{500, 180}, Yellow},
      {{780, 180}, Green},
      {{500, 540}, Blue},
      {{760, 500}, Red}}},
    // The top left quadrant alone, six times as large: red with the mark,
    // 240 x 180.
    {"OneQuadrantFitted",
     Laid(160, 0, 1120, 720, 0, false, {0, 0, 160, 120}),
     {{{100, 360}, Black},
      {{1180, 360}, Black},
      {{200, 40}, White},
      {{500, 100}, Red},
      {{640, 360}, Red},
      {{1100, 700}, Red}}},
    // The top half turned right: 120 x 320, fitted into 270 x 720 at 505,
    // red above green, the mark at the top right.
    {"TopHalfTurnedRight",
     Laid(505, 0, 775, 720, 90, false, {0, 0, 320, 120}),
     {{{450, 360}, Black},
      {{830, 360}, Black},
      {{760, 30}, White},
      {{560, 200}, Red},
      {{640, 540}, Green}}},
    // The right half turned left and filled: 240 x 160, green left of
    // yellow, 1280 x 853 at 0, -67.
    {"RightHalfTurnedLeftAndFilled",
     Laid(0, -67, 1280, 787, 270, false, {160, 0, 160, 240}),
     {{{20, 20}, Green},
      {{20, 700}, Green},
      {{600, 360}, Green},
      {{1260, 20}, Yellow},
      {{1260, 700}, Yellow},
      {{680, 360}, Yellow}}},
};

class ShapedMirror : public ShapeCase, public testing::WithParamInterface<TShapeCase> {
protected:
    // Whatever a case before left the source showing.
    void SetUp() override {
        ShapeCase::SetUp();
        ASSERT_TRUE(Source().Send("quadrants")) << Source().Error();
    }
};

// Each shape shows first on the frame the mirror already has, then on a new
// one.
TEST_P(ShapedMirror, ShowsItsRegionTurnedMirroredAndScaled) {
    const TShapeCase& Case = GetParam();
    Shape(Case.Properties);
    EXPECT_TRUE(Shows(Case.Spots)) << "on the frame shown before";
    ASSERT_TRUE(Source().Send("quadrants")) << Source().Error();
    EXPECT_TRUE(Shows(Case.Spots)) << "on a new frame";
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Driver()
            .Picture(*GStage->Destination)
            .save(QString::fromUtf8(Shots) + "/shape-" + Case.Name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedMirror, testing::ValuesIn(ShapeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

using StillMirror = ShapeCase;

std::vector<TSpot> All(std::uint32_t Colour) {
    return {{{200, 40}, Colour}, {{640, 360}, Colour}, {{1100, 700}, Colour}};
}

// Frozen, the mirror keeps its image, shown in the shapes it is given, and
// neither wakes nor takes a frame while its source changes; live again, it
// shows the source as it is now at once.
TEST_F(StillMirror, AFrozenMirrorKeepsItsImageAndGoesLiveAtOnce) {
    auto& Statistics = Platform::Wayland::MirrorStatistics();
    ASSERT_TRUE(Source().Send("quadrants")) << Source().Error();
    Shape(Fitted());
    ASSERT_TRUE(Shows(FittedQuadrants));

    TThumbnailProperties Frozen = Fitted();
    Frozen.State = TThumbnailState::Frozen;
    Shape(Frozen);
    ASSERT_TRUE(Source().SetColour(Cyan)) << Source().Error();
    EXPECT_TRUE(GoesOnShowing(FittedQuadrants, 3s));

    ASSERT_TRUE(Source().Send("animate 30")) << Source().Error();
    const auto Delivered = Statistics.FramesDelivered;
    // A frozen clone that still took the source's frames would wake some 150
    // times; no frame may reach it at all. Under the sanitizers on a busy
    // machine, the session bus of a GNOME Shell that has just streamed the
    // tests' pictures still wakes the process once or twice meanwhile.
    EXPECT_LE(WakeUps(5s), StrayWakeUps) << "woke while frozen, its source animating";
    EXPECT_EQ(Statistics.FramesDelivered, Delivered) << "frames taken while frozen";
    ASSERT_TRUE(Source().Send("animate 0")) << Source().Error();
    ASSERT_TRUE(Source().SetColour(Cyan)) << Source().Error();

    TThumbnailProperties Turned = Frozen;
    Turned.Left = 370;
    Turned.Right = 910;
    Turned.Rotation = 90;
    Shape(Turned);
    EXPECT_TRUE(Shows(ShapeCases[4].Spots)) << "the frozen image, turned";

    const auto Frames = Statistics.FramesDelivered;
    const auto Live = std::chrono::steady_clock::now();
    Shape(Fitted());
    PumpUntil(Driver(), [&] { return Statistics.FramesDelivered != Frames; });
    const auto Waited = std::chrono::steady_clock::now() - Live;
    EXPECT_LT(Waited, 500ms)
        << "the first frame came after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Waited).count() << " ms";
    EXPECT_TRUE(Shows(All(Cyan)));
}

// Blank, the mirror is black and takes no frames; frozen from blank, it
// takes one frame of the source as it is now, and keeps it.
TEST_F(StillMirror, ABlankMirrorIsBlackThenFrozenItTakesOneCurrentImage) {
    auto& Statistics = Platform::Wayland::MirrorStatistics();
    ASSERT_TRUE(Source().Send("quadrants")) << Source().Error();
    Shape(Fitted());
    ASSERT_TRUE(Shows(FittedQuadrants));

    TThumbnailProperties Blank = Fitted();
    Blank.State = TThumbnailState::Blank;
    Shape(Blank);
    EXPECT_TRUE(Shows(All(Black)));
    ASSERT_TRUE(Source().Send("animate 30")) << Source().Error();
    const auto Delivered = Statistics.FramesDelivered;
    EXPECT_LE(WakeUps(5s), StrayWakeUps) << "woke while blank, its source animating";
    EXPECT_EQ(Statistics.FramesDelivered, Delivered) << "frames taken while blank";
    ASSERT_TRUE(Source().Send("animate 0")) << Source().Error();
    ASSERT_TRUE(Source().SetColour(Magenta)) << Source().Error();

    TThumbnailProperties Frozen = Fitted();
    Frozen.State = TThumbnailState::Frozen;
    Shape(Frozen);
    EXPECT_TRUE(Shows(All(Magenta)));
    ASSERT_TRUE(Source().SetColour(Cyan)) << Source().Error();
    EXPECT_TRUE(GoesOnShowing(All(Magenta), 1s));
    const auto Taken = Statistics.FramesDelivered;
    ASSERT_TRUE(Source().SetColour(Yellow)) << Source().Error();
    EXPECT_EQ(WakeUps(1s), 0) << "woke while frozen";
    EXPECT_EQ(Statistics.FramesDelivered, Taken) << "frames taken after the one";

    Shape(Fitted());
    EXPECT_TRUE(Shows(All(Yellow)));
}

// The pointer over the source, a magenta square of 40 with its hotspot in
// its corner at 200, 50 (the green quadrant), shows where the turned image
// puts it, cut at the region's edge, and not at all outside the region or
// over a frozen image.
TEST_F(StillMirror, ThePointerTurnsWithTheImageAndShowsOnlyOverTheRegionOfALiveImage) {
    if (!Driver().NoPointer().empty())
        GTEST_SKIP() << Driver().NoPointer();
    ASSERT_TRUE(Source().Send("quadrants")) << Source().Error();
    ASSERT_TRUE(Source().SetCursor(Magenta, 40, 0, 0)) << Source().Error();
    const auto WithPointer = [](TThumbnailProperties P) {
        P.ShowPointer = true;
        return P;
    };
    // Turned right and fitted, 2.25 times as large: the square covers 707 to
    // 797 across, 450 to 540 down.
    const TThumbnailProperties Turned = WithPointer(Laid(370, 0, 910, 720, 90));
    Shape(Turned);
    // The window sets its cursor as the pointer comes in, and Mutter may send
    // the new image with the pointer's next move only: the hand moves on.
    ASSERT_TRUE(Driver().MovePointer("Shape source", 201, 51));
    ASSERT_TRUE(Driver().MovePointer("Shape source", 200, 50));
    EXPECT_TRUE(Shows({{{750, 495}, Magenta}, {{500, 180}, Blue}, {{780, 250}, Red}}));
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Driver()
            .Picture(*GStage->Destination)
            .save(QString::fromUtf8(Shots) + "/shape-pointer.png");

    // The left 220 of the source, three times as large at 310: the square
    // shows up to the region's edge at 970, and the black bar beyond stays.
    Shape(WithPointer(Laid(310, 0, 970, 720, 0, false, {0, 0, 220, 240})));
    EXPECT_TRUE(Shows({{{940, 210}, Magenta}, {{990, 210}, Black}, {{1100, 210}, Black}}));
    // The left half: the square is outside it, and shows nowhere.
    Shape(WithPointer(Laid(400, 0, 880, 720, 0, false, {0, 0, 160, 240})));
    EXPECT_TRUE(Shows({{{600, 200}, Red}, {{1000, 210}, Black}, {{1060, 240}, Black}}));

    TThumbnailProperties Frozen = Turned;
    Frozen.State = TThumbnailState::Frozen;
    Shape(Frozen);
    EXPECT_TRUE(Shows({{{750, 495}, Green}, {{500, 180}, Blue}}));
    Shape(Fitted());
}

} // namespace

} // namespace LayerCases
