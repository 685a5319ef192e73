// Twinpane on a headless sway, driven as a user would: a virtual pointer for
// the clicks, sway's window tree and the program's accessible objects to see
// where its windows are and what its list says, and grim for the pictures of
// the outputs.
#include "../support/AccessibleTree.h"
#include "../support/CaseFolder.h"
#include "../support/KWinTestClient.h"
#include "../support/ProgramList.h"
#include "../support/ProgramPictures.h"
#include "../support/TwinpaneProcess.h"
#include "../support/WaitFor.h"
#include "../support/WlrootsUser.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;
using namespace TestSupport;
using TestKWin::TKWinTestClient;
using TestWlroots::TSwayWindow;

constexpr const char* MainTitle = "Kestrelon Twinpane";
constexpr const char* CloneTitle = "Window Clone";
const QSize MonitorSize(1280, 720);
const QRect Monitors[] = {{QPoint(0, 0), MonitorSize}, {QPoint(1280, 0), MonitorSize}};
// Where the pointer rests when a test starts: on the first output, where sway
// then opens new windows.
const QPoint RestingPoint(10, 700);

// A 640 x 480 window on a 1280 x 720 output: fitted, 960 x 720 between
// 160-pixel bars; at natural size, centred with black all around.
const QRect Fitted(160, 0, 960, 720);
const QRect Natural(320, 120, 640, 480);
const std::vector<QPoint> Bars = {{80, 10}, {80, 360}, {1200, 360}, {1200, 710}};
const std::vector<QPoint> AroundNatural = {{10, 10},  {160, 360}, {1120, 360},
                                           {640, 60}, {640, 660}, {1270, 710}};

// The desktop every test shares, and its user.
struct TSession {
    std::unique_ptr<TestWlroots::TWlrootsDesktop> Desktop;
    std::unique_ptr<TestWlroots::TWlrootsUser> User;
    std::string Error;
};

TSession& Session() {
    static TSession S;
    return S;
}

class TSessionEnvironment : public testing::Environment {
public:
    void SetUp() override {
        try {
            Session().Desktop =
                std::make_unique<TestWlroots::TWlrootsDesktop>(TestWlroots::TCompositor::Sway);
            Session().Desktop->UseInThisProcess();
            Session().User = std::make_unique<TestWlroots::TWlrootsUser>(*Session().Desktop);
            if (!Session().User->Available())
                Session().Error = "sway gave no virtual pointer";
        } catch (const std::exception& E) {
            Session().Error = E.what();
        }
    }
    void TearDown() override {
        Session().User.reset();
        Session().Desktop.reset();
    }
};

TestWlroots::TWlrootsDesktop& Desktop() {
    return *Session().Desktop;
}
TestWlroots::TWlrootsUser& User() {
    return *Session().User;
}

std::vector<TSwayWindow> WindowsOf(pid_t Pid) {
    auto Windows = User().Windows();
    std::erase_if(Windows, [Pid](const TSwayWindow& W) { return W.Pid != Pid; });
    return Windows;
}

std::vector<TSwayWindow> ClonesOf(pid_t Pid) {
    auto Windows = WindowsOf(Pid);
    std::erase_if(Windows, [](const TSwayWindow& W) { return W.Title != CloneTitle; });
    return Windows;
}

std::optional<TSwayWindow> MainWindowOf(pid_t Pid) {
    for (auto& W : WindowsOf(Pid))
        if (W.Title == MainTitle)
            return std::move(W);
    return std::nullopt;
}

// A picture that a failed check was about, kept in the suite's build folder.
std::string Kept(const QImage& Picture) {
    static int Count = 0;
    const auto* Test = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = Test ? Test->name() : "run";
    std::ranges::replace(Name, '/', '-');
    const std::filesystem::path File = std::filesystem::current_path() /
                                       ("twinpane-sway-" + Name + "-" + std::to_string(::getpid()) +
                                        "-" + std::to_string(++Count) + ".png");
    return Picture.save(QString::fromStdString(File.string())) ? File.string() : "nothing";
}

// Waits for the monitor's output to show the 4 x 3 blocks in Area and black
// at Black.
::testing::AssertionResult OutputShows(int Monitor, QRect Area, const std::vector<QPoint>& Black) {
    QImage Picture;
    if (WaitFor([&] {
            Picture = User().Output(Monitor + 1);
            return Picture.size() == MonitorSize && WrongBlocks(Picture, Area, 4, 3).empty() &&
                   NotBlack(Picture, Black).empty();
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Picture.width() << "x" << Picture.height() << ", not black "
           << Describe(NotBlackArea(Picture)) << ": " << WrongBlocks(Picture, Area, 4, 3)
           << NotBlack(Picture, Black) << "; the output showed " << Kept(Picture);
}

// The program's one clone ends up full screen on the monitor's output,
// whichever output has the focus.
::testing::AssertionResult CloneCovers(pid_t Pid, int Monitor) {
    std::vector<TSwayWindow> Clones;
    const std::string Output = "HEADLESS-" + std::to_string(Monitor + 1);
    if (WaitFor([&] {
            Clones = ClonesOf(Pid);
            return Clones.size() == 1 && Clones[0].Fullscreen && Clones[0].Output == Output &&
                   Clones[0].Geometry == Monitors[Monitor];
        }))
        return ::testing::AssertionSuccess();
    auto Failure = ::testing::AssertionFailure() << Clones.size() << " clones";
    for (const auto& C : Clones)
        Failure << ", one at " << Describe(C.Geometry) << " on " << C.Output
                << (C.Fullscreen ? ", full screen" : "");
    return Failure;
}

// The settings that mark the test client's app id for a clone on output 2.
const char* const TestClientMarked = "[Settings]\r\nAppCount=1\r\n[Application1]\r\n"
                                     "Name=org.twinpane.TestClient\r\nAutoDisplay=01\r\n";

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Session().Error.empty()) << Session().Error;
        FFolder = TestSupport::CaseFolder("twinpane-sway-e2e");
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder / "config/Kestrelon/Twinpane");
        User().MoveTo(RestingPoint.x(), RestingPoint.y());
    }
    void TearDown() override {
        if (FProgram) {
            // Silent unless asked to say more.
            if (!FVerbose) {
                EXPECT_EQ(TestWayland::LoggedLines(Output()), "");
            }
            const pid_t Pid = FProgram->Pid();
            FProgram.reset();
            // Nothing of it stays on the desktop for the next test.
            EXPECT_TRUE(WaitFor([Pid] { return WindowsOf(Pid).empty(); }));
        }
        FClient.reset();
        std::filesystem::remove_all(FFolder);
    }

    void WriteIni(const std::string& Text) const {
        std::ofstream(FFolder / "config/Kestrelon/Twinpane/autoclone.ini", std::ios::binary)
            << Text;
    }
    std::optional<TSwayWindow> Start(const TestWayland::TEnvironment& ExtraEnv = {},
                                     const std::vector<std::string>& Arguments = {}) {
        FVerbose = std::ranges::find(Arguments, "--verbose") != Arguments.end();
        FProgram = std::make_unique<TestWayland::TTwinpane>(
            TWINPANE_PROGRAM, Desktop(), FFolder / "config", FFolder / "output.log", ExtraEnv,
            Arguments);
        std::optional<TSwayWindow> Main;
        WaitFor([&] { return (Main = MainWindowOf(FProgram->Pid())).has_value(); }, 20s);
        return Main;
    }
    TListOfRows List() const { return TListOfRows(AccessibleTreeOf(FProgram->Pid()), MainTitle); }
    bool WaitForRows(int Count, std::chrono::milliseconds Limit = 10s) const {
        return WaitFor([&] { return List().Rows() == Count; }, Limit);
    }
    void ClickToggle(int Row, int Monitor) {
        const auto Main = MainWindowOf(FProgram->Pid());
        ASSERT_TRUE(Main);
        const auto Middle = List().ToggleMiddle(Row, Monitor);
        ASSERT_TRUE(Middle) << "no toggle " << Monitor << " in row " << Row;
        const QPoint Target = Main->Geometry.topLeft() + *Middle;
        User().Click(Target.x(), Target.y());
    }
    // A 640 x 480 window of blocks, the program, and the window's clone on
    // Monitor, fitted; the client stays open while the test holds it.
    void CloneAWindowOfBlocks(const std::string& Title, int Monitor,
                              const std::vector<std::string>& Arguments = {}) {
        FClient = std::make_unique<TKWinTestClient>(
            Desktop(), TestKWin::TClientRecipe{.Title = Title, .Width = 640, .Height = 480});
        ASSERT_TRUE(FClient->DrawBlocks(4, 3)) << FClient->Error();
        ASSERT_TRUE(Start({}, Arguments)) << Logs();
        ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
        ClickToggle(0, Monitor);
        ASSERT_TRUE(CloneCovers(FProgram->Pid(), Monitor)) << Logs();
        ASSERT_TRUE(OutputShows(Monitor, Fitted, Bars));
    }
    // What the program wrote to stdout and stderr so far.
    std::string Output() const {
        std::ifstream In(FFolder / "output.log");
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    std::string Logs() const { return "--- program ---\n" + Output() + Desktop().LogTail(15); }

    std::filesystem::path FFolder;
    bool FVerbose = false;
    std::unique_ptr<TestWayland::TTwinpane> FProgram;
    std::unique_ptr<TKWinTestClient> FClient;
};

TEST_F(ProgramTest, RowsFollowTheWindowsAndAMarkedAppIdsNewWindowIsCloned) {
    WriteIni(TestClientMarked);
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    // Alone on the desktop, the program lists nothing: not its main window.
    ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; }));
    EXPECT_EQ(List().Rows(), 0);

    TKWinTestClient Client(Desktop(), {.Title = "Marked", .Width = 320, .Height = 240});
    ASSERT_TRUE(WaitFor([&] { return !ClonesOf(Pid).empty(); }))
        << "rows: " << List().Rows() << "\n"
        << Logs();
    EXPECT_TRUE(CloneCovers(Pid, 1));
    // One row, the client's: neither the main window nor the clone is one.
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
    EXPECT_FALSE(WaitFor([&] { return List().Rows() != 1; }, 1s)) << List().Rows();
    EXPECT_FALSE(List().ToggleDown(0, 0));
    EXPECT_TRUE(List().ToggleDown(0, 1));

    EXPECT_EQ(List().Title(0), "Marked");
    ASSERT_TRUE(Client.SetTitle("Marked, then renamed")) << Client.Error();
    EXPECT_TRUE(WaitFor([&] { return List().Title(0) == "Marked, then renamed"; }))
        << List().Title(0);

    // The window goes: its row and its clone go with it.
    ASSERT_TRUE(Client.Quit()) << Client.Error();
    EXPECT_TRUE(WaitForRows(0)) << List().Rows();
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
    EXPECT_TRUE(FProgram->Running());
}

// The clone shows the window as the compositor captured it, on either
// output: fitted, then at natural size after a click on it; a new size of
// the window follows.
class CloneTest : public ProgramTest, public testing::WithParamInterface<int> {};

TEST_P(CloneTest, AToggleClonesFittedThenAClickShowsNaturalSizeAndANewSizeFollows) {
    const int Monitor = GetParam();
    ASSERT_NO_FATAL_FAILURE(CloneAWindowOfBlocks("Pattern", Monitor));
    const pid_t Pid = FProgram->Pid();
    EXPECT_TRUE(List().ToggleDown(0, Monitor));
    EXPECT_FALSE(List().ToggleDown(0, 1 - Monitor));
    // The clone window shows one black pixel: Qt draws nothing of its size.
    EXPECT_LT(FProgram->LargestQtWindowBuffer(), 4L * MonitorSize.width() * MonitorSize.height());

    const QPoint Middle = Monitors[Monitor].center();
    User().Click(Middle.x(), Middle.y());
    EXPECT_TRUE(OutputShows(Monitor, Natural, AroundNatural));
    User().Click(Middle.x(), Middle.y());
    EXPECT_TRUE(OutputShows(Monitor, Fitted, Bars));

    // 16:9 now: fitted, it fills the output.
    ASSERT_TRUE(FClient->Resize(640, 360)) << FClient->Error();
    ASSERT_TRUE(FClient->DrawBlocks(4, 3)) << FClient->Error();
    EXPECT_TRUE(OutputShows(Monitor, QRect(QPoint(0, 0), MonitorSize), {}));

    ASSERT_TRUE(FClient->Quit()) << FClient->Error();
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
    EXPECT_TRUE(FProgram->Running());
}

INSTANTIATE_TEST_SUITE_P(OnEachMonitor, CloneTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& Info) {
                             return "Monitor" + std::to_string(Info.param + 1);
                         });

// A desktop of its own at twice or one and a half times the device pixels a
// side, started for the test: the suite's is unscaled. Its outputs measure as
// the shared ones in logical pixels, and are read back in them.
class ScaledDesktopTest : public ProgramTest, public testing::WithParamInterface<double> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        FShared = std::exchange(Session().Desktop,
                                std::make_unique<TestWlroots::TWlrootsDesktop>(
                                    TestWlroots::TCompositor::Sway, MonitorSize.width(),
                                    MonitorSize.height(), GetParam()));
        FSharedUser =
            std::exchange(Session().User, std::make_unique<TestWlroots::TWlrootsUser>(Desktop()));
        Desktop().UseInThisProcess();
        ASSERT_TRUE(User().Available()) << Desktop().LogTail();
        User().MoveTo(RestingPoint.x(), RestingPoint.y());
    }
    void TearDown() override {
        // The program's windows are looked for on the scaled desktop.
        ProgramTest::TearDown();
        if (!FShared)
            return;
        Session().User = std::move(FSharedUser);
        Session().Desktop = std::move(FShared);
        Desktop().UseInThisProcess();
    }

    std::unique_ptr<TestWlroots::TWlrootsDesktop> FShared;
    std::unique_ptr<TestWlroots::TWlrootsUser> FSharedUser;
};

// A 320 x 240 window: fitted, 960 x 720 between 160-pixel bars as anywhere; at
// natural size as many device pixels as the window has on its output, so 320
// x 240 logical pixels in the middle. Another size would show black on blocks
// or blocks on the black.
TEST_P(ScaledDesktopTest, AMarkedWindowIsClonedFittedThenAClickShowsItsDevicePixelsOneToOne) {
    WriteIni(TestClientMarked);
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; })) << Logs();

    TKWinTestClient Client(Desktop(), {.Title = "Scaled", .Width = 320, .Height = 240});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(CloneCovers(Pid, 1)) << Logs();
    EXPECT_TRUE(OutputShows(1, Fitted, Bars));
    EXPECT_EQ(Describe(NotBlackArea(User().Output(2))), Describe(Fitted));

    const QRect Natural(480, 240, 320, 240);
    const QPoint Middle = Monitors[1].center();
    User().Click(Middle.x(), Middle.y());
    EXPECT_TRUE(OutputShows(1, Natural, {{476, 360}, {803, 360}, {640, 236}, {640, 483}}));
}

INSTANTIATE_TEST_SUITE_P(AtEachScale, ScaledDesktopTest, testing::Values(2.0, 1.5),
                         [](const testing::TestParamInfo<double>& Info) {
                             return "Scale" + std::to_string(std::lround(Info.param * 100));
                         });

// sway hides a window in its scratchpad, as others minimise one: its clone
// keeps the last image.
TEST_F(ProgramTest, WithVerboseItSaysWhichLayerServesAndWhatItCaptures) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindowOfBlocks("Verbose", 1, {"--verbose"}));
    const std::string Said = Output();
    EXPECT_NE(Said.find("twinpane.wlroots: the standard Wayland protocols layer serves this "
                        "session, with Qt's wayland platform"),
              std::string::npos)
        << Said;
    EXPECT_NE(Said.find("twinpane.wlroots: a window's capture: 640 x 480, "), std::string::npos)
        << Said;
}

TEST_F(ProgramTest, AHiddenSourceKeepsItsImage) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindowOfBlocks("Hidden", 1));

    ASSERT_TRUE(Desktop().SwayCommand("[title=\"^Hidden$\"] move scratchpad"));
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(OutputShows(1, Fitted, Bars));
    EXPECT_EQ(List().Rows(), 1);
}

// The second start hands its activation on to the first, whose main window
// takes the focus from the window that had it.
TEST_F(ProgramTest, ASecondStartShowsTheFirstOneAndEndsAtOnce) {
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    TKWinTestClient Client(Desktop(), {.Title = "In front", .Width = 320, .Height = 240});
    ASSERT_TRUE(WaitForRows(1)) << List().Rows();
    ASSERT_TRUE(Desktop().SwayCommand("[title=\"^In front$\"] focus"));
    const auto MainFocused = [&] {
        const auto Main = MainWindowOf(Pid);
        return Main && Main->Focused;
    };
    ASSERT_TRUE(WaitFor([&] { return !MainFocused(); }));

    TestWayland::TTwinpane Second(TWINPANE_PROGRAM, Desktop(), FFolder / "config",
                                  FFolder / "second.log");
    EXPECT_EQ(Second.WaitExit(5s), 0);
    EXPECT_TRUE(WaitFor(MainFocused)) << "the first one's main window has no focus";
    EXPECT_TRUE(FProgram->Running());
}

TEST_F(ProgramTest, AStillCloneOfAStillWindowNeverWakesTheProgram) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindowOfBlocks("Still", 1));
    const pid_t Pid = FProgram->Pid();
    // Away from the program's windows: a pointer at rest on a toggle would
    // show a tooltip, which times out.
    User().MoveTo(RestingPoint.x(), RestingPoint.y());

    EXPECT_EQ(WakeUpsOfAQuietProcess(Pid, 10), "") << "woken in 10 s";
}

// A monitor plugged in and unplugged again: the program lets go of the
// output on both of its connections, Qt's and its own, and goes on listing
// the windows. Last, as sway moves the monitor's workspace to the others.
class MonitorTest : public ProgramTest {};

TEST_F(MonitorTest, AnUnpluggedMonitorIsLetGoOf) {
    ASSERT_TRUE(Start({{"WAYLAND_DEBUG", "client"}})) << Logs();
    // The requests of either connection, as libwayland logs them.
    const auto Requests = [&](const std::string& First, const std::string& Second) {
        std::ifstream In(FFolder / "output.log");
        int Found = 0;
        for (std::string Line; std::getline(In, Line);)
            if (Line.find(" -> ") != std::string::npos && Line.find(First) != std::string::npos &&
                Line.find(Second) != std::string::npos)
                ++Found;
        return Found;
    };
    const auto Binds = [&] { return Requests(".bind(", "\"wl_output\""); };
    const auto Releases = [&] { return Requests("wl_output#", ".release()"); };
    const int Bound = Binds();
    ASSERT_TRUE(Desktop().SwayCommand("create_output"));
    ASSERT_TRUE(WaitFor([&] { return Binds() == Bound + 2; })) << Binds() - Bound << " bound";
    ASSERT_EQ(Releases(), 0);
    ASSERT_TRUE(Desktop().SwayCommand("output HEADLESS-3 unplug"));
    EXPECT_TRUE(WaitFor([&] { return Releases() == 2; })) << Releases() << " released";
    TKWinTestClient Client(Desktop(), {.Title = "After the monitor", .Width = 320, .Height = 240});
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
    EXPECT_TRUE(FProgram->Running());
}

} // namespace

int main(int Argc, char** Argv) {
    const std::string Why = TestWlroots::Unavailable(TestWlroots::TCompositor::Sway);
    if (!Why.empty()) {
        std::printf("Skipped: %s\n", Why.c_str());
        return 77;
    }
    // Reading the program's accessible objects runs Qt's event loop.
    QCoreApplication App(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    testing::AddGlobalTestEnvironment(new TSessionEnvironment);
    return RUN_ALL_TESTS();
}
