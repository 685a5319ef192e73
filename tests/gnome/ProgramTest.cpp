// Twinpane on a headless GNOME Shell, driven as a user would: Mutter's
// remote-desktop service for the clicks and keys, the program's shell
// extension to find the windows and Mutter's screen casts of the monitors to
// see what the program shows.
#include "../support/BlockColours.h"
#include "../support/CaseFolder.h"
#include "../support/GnomeGrab.h"
#include "../support/GnomeWindows.h"
#include "../support/KWinTestClient.h"
#include "../support/ProgramPictures.h"
#include "../support/TwinpaneProcess.h"
#include "GnomeSession.h"
#include "SignalCounter.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace TestSupport;
using TestGnome::TGnomeWindow;
using TestKWin::TKWinTestClient;

using TestGnome::ShellMajorVersion;
using TestGnome::WaitFor;

TestGnome::TGnomeDesktop& Desktop() {
    return *TestGnome::Session().Desktop;
}
TestGnome::TGnomeInput& Input() {
    return *TestGnome::Session().Input;
}

constexpr const char* MainTitle = "Kestrelon Twinpane";
constexpr const char* CloneTitle = "Window Clone";
const QString Connectors[] = {"Meta-0", "Meta-1"};
const QSize MonitorSize(1280, 720);
const QRect MonitorAreas[] = {{QPoint(0, 0), MonitorSize}, {QPoint(1280, 0), MonitorSize}};
// Where the pointer rests when a test starts: on the first monitor, where
// Mutter then opens new windows.
const QPoint RestingPoint(10, 700);

// A 4:3 window on a 1280 x 720 monitor: fitted, 960 x 720 between 160-pixel
// bars; at natural size (800 x 600), centred with black all around.
const QRect Fitted(160, 0, 960, 720);
const QRect Natural(240, 60, 800, 600);
const std::vector<QPoint> Bars = {{80, 10}, {80, 360}, {1200, 360}, {1200, 710}};
const std::vector<QPoint> AroundNatural = {{10, 10},  {160, 360}, {1120, 360},
                                           {640, 30}, {640, 690}, {1270, 710}};

std::vector<TGnomeWindow> WindowsOf(pid_t Pid) {
    std::vector<TGnomeWindow> Result;
    for (auto& W : TestGnome::ListWindows().value_or(std::vector<TGnomeWindow>{}))
        if (W.Pid == static_cast<unsigned>(Pid))
            Result.push_back(std::move(W));
    return Result;
}

std::vector<TGnomeWindow> ClonesOf(pid_t Pid) {
    auto Windows = WindowsOf(Pid);
    std::erase_if(Windows, [](const TGnomeWindow& W) { return W.Title != CloneTitle; });
    return Windows;
}

std::optional<TGnomeWindow> MainWindowOf(pid_t Pid) {
    for (auto& W : WindowsOf(Pid))
        if (W.Title == MainTitle)
            return std::move(W);
    return std::nullopt;
}

// In logical pixels: a scaled monitor's picture comes in device pixels, and
// each logical pixel is read at its device pixel.
QImage Monitor(int Index) {
    const QImage Picture = TestGnome::GrabMonitor(Connectors[Index]);
    if (Picture.isNull() || Picture.size() == MonitorSize)
        return Picture;
    return Picture.scaled(MonitorSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A picture that a failed check was about, kept in the suite's build folder.
std::string Kept(const QImage& Picture) {
    static int Count = 0;
    const auto* Test = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path File =
        std::filesystem::current_path() /
        ("twinpane-gnome-" + std::string(Test ? Test->name() : "run") + "-" +
         std::to_string(::getpid()) + "-" + std::to_string(++Count) + ".png");
    return Picture.save(QString::fromStdString(File.string())) ? File.string() : "nothing";
}

// The 4 x 3 blocks in Area and black at Black.
bool Shows(const QImage& Picture, QRect Area, const std::vector<QPoint>& Black) {
    return Picture.size() == MonitorSize && WrongBlocks(Picture, Area, 4, 3).empty() &&
           NotBlack(Picture, Black).empty();
}

// Waits for monitor 2 to show them.
::testing::AssertionResult SecondMonitorShows(QRect Area, const std::vector<QPoint>& Black) {
    QImage Picture;
    if (WaitFor([&] { return Shows(Picture = Monitor(1), Area, Black); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Picture.width() << "x" << Picture.height() << ", not black "
           << Describe(NotBlackArea(Picture)) << ": " << WrongBlocks(Picture, Area, 4, 3)
           << NotBlack(Picture, Black) << "; the monitor showed " << Kept(Picture);
}

// Waits for Mutter's stream of the program's one clone window, which a
// program that shares the window shows (a meeting's "share a window",
// through the desktop portal), to be as large as the monitor in its device
// pixels and, at a whole scale, to show what the monitor shows. At a
// fractional scale Mutter draws the frames it sends in memory at the next
// whole scale and crops them at the window's buffer, so that there a shared
// window, this one as any other, shows its top left part; frames in GPU
// memory show it whole. With TWINPANE_E2E_SHOTS, the stream's picture is
// kept as it came.
::testing::AssertionResult SharedCloneShows(pid_t Pid, QRect Area, const std::vector<QPoint>& Black,
                                            const QString& Shot) {
    const double Scale = Desktop().Scale();
    const QSize Device(int(std::lround(MonitorSize.width() * Scale)),
                       int(std::lround(MonitorSize.height() * Scale)));
    const bool Whole = Scale == std::floor(Scale);
    QImage Picture;
    std::vector<TGnomeWindow> Clones;
    const auto Logical = [&] {
        return Picture.size() == MonitorSize
                   ? Picture
                   : Picture.scaled(MonitorSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };
    const bool Shown = WaitFor([&] {
        Clones = ClonesOf(Pid);
        if (Clones.size() != 1)
            return false;
        Picture = TestGnome::GrabWindow(Clones[0].Id);
        return Picture.size() == Device && (!Whole || Shows(Logical(), Area, Black));
    });
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"); Shots && !Picture.isNull())
        Picture.save(QString::fromUtf8(Shots) + "/" + Shot);
    if (Shown)
        return ::testing::AssertionSuccess();
    auto Failure = ::testing::AssertionFailure()
                   << Clones.size() << " clones; the clone's stream gave " << Picture.width() << "x"
                   << Picture.height() << " for " << Device.width() << "x" << Device.height();
    if (Picture.size() == Device)
        Failure << ", not black " << Describe(NotBlackArea(Logical())) << ": "
                << WrongBlocks(Logical(), Area, 4, 3) << NotBlack(Logical(), Black);
    return Failure << "; it showed " << Kept(Picture) << ", the monitor " << Kept(Monitor(1));
}

// The program's one clone ends up exactly on the second monitor.
::testing::AssertionResult CloneCoversTheSecondMonitor(pid_t Pid) {
    std::vector<TGnomeWindow> Clones;
    if (WaitFor([&] {
            Clones = ClonesOf(Pid);
            return Clones.size() == 1 && Clones[0].Geometry == MonitorAreas[1];
        }))
        return ::testing::AssertionSuccess();
    auto Failure = ::testing::AssertionFailure() << Clones.size() << " clones";
    for (const auto& C : Clones)
        Failure << ", one at " << Describe(C.Geometry);
    return Failure;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (!TestGnome::Session().Skipped.empty())
            GTEST_SKIP() << TestGnome::Session().Skipped;
        ASSERT_TRUE(TestGnome::Session().Error.empty()) << TestGnome::Session().Error;
        FFolder = TestSupport::CaseFolder("twinpane-gnome-e2e");
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder / "config/Kestrelon/Twinpane");
        Input().MoveTo(Connectors[0], RestingPoint.x(), RestingPoint.y());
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
        std::filesystem::remove_all(FFolder);
    }

    void WriteIni(const std::string& Text) const {
        std::ofstream(FFolder / "config/Kestrelon/Twinpane/autoclone.ini", std::ios::binary)
            << Text;
    }
    // Starts the program; with its list, waits for the main window.
    std::optional<TGnomeWindow> Start(bool WaitForMain = true,
                                      const std::vector<std::string>& Arguments = {}) {
        FVerbose = std::ranges::find(Arguments, "--verbose") != Arguments.end();
        // Qt draws no title bar of its own, so that the window's frame is its
        // content, where the list's rows are looked for.
        FProgram = std::make_unique<TestWayland::TTwinpane>(
            TWINPANE_PROGRAM, Desktop(), FFolder / "config", FFolder / "output.log",
            TestWayland::TEnvironment{{"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}}, Arguments);
        std::optional<TGnomeWindow> Main;
        if (WaitForMain)
            WaitFor([&] { return (Main = MainWindowOf(FProgram->Pid())).has_value(); }, 20s);
        return Main;
    }
    // The main window's picture now, from the monitor it is on.
    TListView List() const {
        const auto Main = MainWindowOf(FProgram->Pid());
        if (!Main)
            return TListView(QImage());
        for (int M = 0; M < 2; ++M)
            if (MonitorAreas[M].contains(Main->Geometry.center()))
                return TListView(
                    Monitor(M).copy(Main->Geometry.translated(-MonitorAreas[M].topLeft())));
        return TListView(QImage());
    }
    bool WaitForRows(int Count, std::chrono::milliseconds Limit = 10s) const {
        return WaitFor([&] { return List().Rows() == Count; }, Limit);
    }
    // A click on a toggle of the list, which must not be covered there.
    void ClickToggle(int Row, int Monitor) {
        const auto Main = MainWindowOf(FProgram->Pid());
        ASSERT_TRUE(Main);
        const QPoint Target = Main->Geometry.topLeft() + TListView::Toggle(Row, Monitor).center();
        const auto Windows = TestGnome::ListWindows();
        ASSERT_TRUE(Windows);
        for (const TGnomeWindow& W : *Windows) {
            if (W.Id == Main->Id)
                break;
            ASSERT_FALSE(W.Geometry.contains(Target) && !W.Minimized)
                << "the main window is covered there by " << W.Title;
        }
        for (int M = 0; M < 2; ++M)
            if (MonitorAreas[M].contains(Target))
                Input().Click(Connectors[M], Target.x() - MonitorAreas[M].x(),
                              Target.y() - MonitorAreas[M].y());
    }
    // What the program wrote to stdout and stderr so far.
    std::string Output() const {
        std::ifstream In(FFolder / "output.log");
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    std::string Logs() const { return "--- program ---\n" + Output() + Desktop().LogTail(15); }

    // The program started beside a 640 x 480 window of blocks, which it then
    // clones onto the second monitor by a click on its toggle.
    void CloneAPattern(TKWinTestClient& Client, const std::vector<std::string>& Arguments = {}) {
        ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
        ASSERT_TRUE(Start(true, Arguments)) << Logs();
        ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
        ClickToggle(0, 1);
        ASSERT_TRUE(CloneCoversTheSecondMonitor(FProgram->Pid()))
            << "the first monitor showed " << Kept(Monitor(0)) << "\n"
            << Logs();
    }

    // Moves the pointer onto a point of the client's window that the main
    // window does not cover, the farthest from the window's corner, where a
    // wrong scale misplaces it the most; At: where the client saw it, in its
    // pixels.
    void PointAtTheWindow(TKWinTestClient& Client, std::pair<int, int>& At) {
        const auto Main = MainWindowOf(FProgram->Pid());
        const auto Windows = WindowsOf(Client.Pid());
        ASSERT_TRUE(Main && Windows.size() == 1u);
        const QRect Window = Windows[0].Geometry;
        std::optional<QPoint> Free;
        for (int Y = Window.bottom() - 10; !Free && Y > Window.top() + 10; Y -= 10)
            for (int X = Window.right() - 10; !Free && X > Window.left() + 10; X -= 10)
                if (const QPoint Inside(X, Y);
                    !Main->Geometry.adjusted(-20, -20, 20, 20).contains(Inside) &&
                    MonitorAreas[0].adjusted(20, 20, -20, -20).contains(Inside))
                    Free = Inside;
        ASSERT_TRUE(Free) << "the main window (" << Describe(Main->Geometry)
                          << ") covers the window (" << Describe(Window) << ") on the monitor ("
                          << Describe(MonitorAreas[0]) << ")";
        Input().MoveTo(Connectors[0], Free->x(), Free->y());
        ASSERT_TRUE(WaitFor([&] { return (At = Client.Pointer()).first >= 0; }))
            << "the pointer did not reach the window";
        // The window sets its cursor as the pointer comes in, and the shell
        // may send the new image with the pointer's next move only: a user's
        // hand moves on, and so does the test's, by a pixel away from the
        // window's edge, which the clone's image ends at.
        const int Entered = At.first;
        Input().MoveTo(Connectors[0], Free->x() - 1, Free->y());
        ASSERT_TRUE(WaitFor([&] {
            return (At = Client.Pointer()).first >= 0 && At.first != Entered;
        })) << "the pointer did not move on over the window";
    }

    std::filesystem::path FFolder;
    bool FVerbose = false;
    std::unique_ptr<TestWayland::TTwinpane> FProgram;
};

TEST_F(ProgramTest, AToggleClonesFittedThenAClickShowsNaturalSizeAndTheCloneGoesWithItsWindow) {
    // Larger than the main window, which therefore never covers it whole:
    // Mutter suspends a covered window, and Qt then draws it no more.
    TKWinTestClient Client(Desktop(), {.Title = "Pattern", .Width = 800, .Height = 600});
    ASSERT_NO_FATAL_FAILURE(CloneAPattern(Client));
    const pid_t Pid = FProgram->Pid();
    EXPECT_TRUE(List().ToggleDown(0, 1));

    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars));
    // Qt draws nothing of the clone window's size: the black under its image
    // is the program's own, which it never maps.
    EXPECT_LT(FProgram->LargestQtWindowBuffer(), 4L * MonitorSize.width() * MonitorSize.height());
    const QPoint Middle(MonitorSize.width() / 2, MonitorSize.height() / 2);
    Input().Click(Connectors[1], Middle.x(), Middle.y());
    EXPECT_TRUE(SecondMonitorShows(Natural, AroundNatural));
    Input().Click(Connectors[1], Middle.x(), Middle.y());
    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars));

    // A square window: fitted, 720 x 720 between 280-pixel bars. The clone
    // keeps its layout while only the window changes size, and takes the new
    // size at the next click, once a frame of that size has come: two clicks,
    // back to fitted, until then. Mutter may leave out the last of frames
    // that follow each other closely, such as those of a resize and the
    // picture drawn for it, until the window changes again: the window
    // draws itself anew meanwhile, as a live one would.
    const QRect Square(280, 0, 720, 720);
    const std::vector<QPoint> SquareBars = {{140, 360}, {1140, 360}};
    ASSERT_TRUE(Client.Resize(600, 600)) << Client.Error();
    WaitFor(
        [&] {
            Client.DrawBlocks(4, 3);
            Input().Click(Connectors[1], Middle.x(), Middle.y());
            Input().Click(Connectors[1], Middle.x(), Middle.y());
            return WaitFor([&] { return Shows(Monitor(1), Square, SquareBars); }, 2s);
        },
        15s);
    EXPECT_TRUE(SecondMonitorShows(Square, SquareBars)) << Logs();
    // Minimised, the window sends no more; the clone keeps its last image.
    ASSERT_TRUE(Client.Minimize()) << Client.Error();
    EXPECT_TRUE(WaitFor([&] {
        const auto Windows = WindowsOf(Client.Pid());
        return !Windows.empty() && Windows[0].Minimized;
    }));
    EXPECT_TRUE(SecondMonitorShows(Square, SquareBars));
    EXPECT_EQ(ClonesOf(Pid).size(), 1u);

    ASSERT_TRUE(Client.Quit()) << Client.Error();
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
    EXPECT_TRUE(FProgram->Running());
}

// A presenter shares the clone's window in a meeting, as one shares any
// window: the stream shows what the clone shows on its monitor, fitted and
// at natural size, as large as the monitor.
TEST_F(ProgramTest, SharingTheCloneWindowShowsWhatItsMonitorShows) {
    TKWinTestClient Client(Desktop(), {.Title = "Shared", .Width = 800, .Height = 600});
    ASSERT_NO_FATAL_FAILURE(CloneAPattern(Client));
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(SecondMonitorShows(Fitted, Bars));
    EXPECT_TRUE(SharedCloneShows(Pid, Fitted, Bars, "shared-fitted.png")) << Logs();

    const QPoint Middle(MonitorSize.width() / 2, MonitorSize.height() / 2);
    Input().Click(Connectors[1], Middle.x(), Middle.y());
    ASSERT_TRUE(SecondMonitorShows(Natural, AroundNatural));
    EXPECT_TRUE(SharedCloneShows(Pid, Natural, AroundNatural, "shared-natural.png")) << Logs();
}

// The user's keys reach the program through its shell extension, wherever
// the focus is: one clones the active window onto the second monitor, where
// the clone shows it, and no other program on the bus hears of the press. A
// combination the shell holds itself (Alt+F4 closes a window) is refused, and
// said so.
TEST_F(ProgramTest, GlobalShortcutsCloneTheActiveWindowAndOneTheShellHoldsIsRefused) {
    TKWinTestClient Client(Desktop(), {.Title = "Active", .Width = 800, .Height = 600});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    WriteIni("[Settings]\r\nAppCount=0\r\n[Shortcuts]\r\nCloneActive2=Ctrl+Alt+2\r\n"
             "Show=Alt+F4\r\n");
    ASSERT_TRUE(Start(true, {"--verbose"})) << Logs();
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
    TSignalCounter Overheard(
        QStringLiteral("org.example.Twinpane.Shell"), QStringLiteral("/org/example/Twinpane/Shell"),
        QStringLiteral("org.example.Twinpane.Shell.Shortcuts"), QStringLiteral("ShortcutPressed"));

    ASSERT_TRUE(Input().Keys({0xffe3, 0xffe9, 0x32})); // Control_L, Alt_L, 2
    ASSERT_TRUE(CloneCoversTheSecondMonitor(Pid)) << Logs();
    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars));
    EXPECT_EQ(Overheard.Seen, 0);
    EXPECT_NE(Output().find("twinpane.gnome: bound Ctrl+Alt+2 for CloneActive2"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("twinpane.gnome: cannot bind Alt+F4 for Show"), std::string::npos)
        << Output();

    // The extension turned off lets go of the keys, and takes them again once
    // it is back: the clone, which went with the list, comes anew.
    ASSERT_TRUE(Desktop().SetExtensionEnabled(false));
    struct TEnableAgain {
        ~TEnableAgain() { Desktop().SetExtensionEnabled(true); }
    } EnableAgain;
    ASSERT_TRUE(Desktop().SetExtensionEnabled(true));
    const auto Bound = [&] {
        const std::string Said = Output();
        const std::string Line = "twinpane.gnome: bound Ctrl+Alt+2 for CloneActive2";
        const auto First = Said.find(Line);
        return First != std::string::npos && Said.find(Line, First + 1) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(Bound)) << Logs();
    ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); })) << Logs();
    ASSERT_TRUE(Input().Keys({0xffe3, 0xffe9, 0x32}));
    EXPECT_TRUE(CloneCoversTheSecondMonitor(Pid)) << Logs();
    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars));
}

TEST_F(ProgramTest, AMarkedApplicationsNewWindowIsClonedAndItsRowFollowsIt) {
    // Marked by its executable's name, which the program reads from the
    // window's process.
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=twinpane_wayland_test_client"
             "\r\nAutoDisplay=01\r\n");
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    // Alone on the desktop, the program lists nothing: not its main window.
    ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; }));
    EXPECT_EQ(List().Rows(), 0);

    TKWinTestClient Client(Desktop(), {.Title = "Marked", .Width = 320, .Height = 240});
    EXPECT_TRUE(CloneCoversTheSecondMonitor(Pid)) << Logs();
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
    EXPECT_TRUE(List().ToggleDown(0, 1));
    const int Before = List().TitleWidth(0);
    EXPECT_GT(Before, 0);
    ASSERT_TRUE(Client.SetTitle("Marked, then renamed at length")) << Client.Error();
    EXPECT_TRUE(WaitFor([&] { return List().TitleWidth(0) > Before + 50; }))
        << Before << " -> " << List().TitleWidth(0);

    ASSERT_TRUE(Client.Quit()) << Client.Error();
    EXPECT_TRUE(WaitForRows(0)) << List().Rows();
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
}

TEST_F(ProgramTest, ASecondStartEndsAtOnceAndTheFirstOneAsksToBeShownAgain) {
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    const auto Minimized = [&] {
        const auto M = MainWindowOf(Pid);
        return M && M->Minimized;
    };
    // Super+H minimises the focused window: the main window, just shown.
    ASSERT_TRUE(WaitFor(
        [&] {
            Input().Keys({0xffeb, 0x68});
            return WaitFor(Minimized, 2s);
        },
        10s))
        << Logs();

    // Started without a launcher's token, it may not take the focus: GNOME
    // marks the window as wanting attention and says in a banner at the top
    // that it is ready; a click on the banner brings it back. Another banner
    // may come first. GNOME 50 now and then shows no banner, as it does
    // while the screen is cast, and the test sees the monitor through casts:
    // the mark then says that the program asked.
    TestWayland::TTwinpane Second(TWINPANE_PROGRAM, Desktop(), FFolder / "config",
                                  FFolder / "second.log");
    EXPECT_EQ(Second.WaitExit(5s), 0);
    const auto Banner = [] {
        const QRgb P = Monitor(0).pixel(640, 50);
        return std::abs(qRed(P) - qBlue(P)) < 12 && qRed(P) > 0x20 && qRed(P) < 0x70;
    };
    bool Asked = false;
    const bool Shown = WaitFor(
        [&] {
            if (WaitFor(Banner, 2s))
                Input().Click(Connectors[0], 640, 75);
            return WaitFor(
                [&] {
                    const auto M = MainWindowOf(Pid);
                    Asked = Asked || (M && M->DemandsAttention);
                    return M && !M->Minimized;
                },
                1s);
        },
        20s);
    EXPECT_TRUE(Shown || Asked)
        << "the first one's main window stays minimised and asks for nothing; the monitor showed "
        << Kept(Monitor(0)) << "\n"
        << Logs();
    EXPECT_TRUE(FProgram->Running());
}

TEST_F(ProgramTest, WithoutTheExtensionItSaysHowToEnableItAndEndsWithZero) {
    ASSERT_TRUE(Desktop().SetExtensionEnabled(false));
    struct TEnableAgain {
        ~TEnableAgain() { Desktop().SetExtensionEnabled(true); }
    } EnableAgain;
    Start(false);
    // A message box with the red icon of an error, which waits for the user.
    const auto RedPixels = [] {
        const QImage Picture = Monitor(0);
        int Red = 0;
        for (int Y = 0; Y < Picture.height(); ++Y)
            for (int X = 0; X < Picture.width(); ++X) {
                const QRgb P = Picture.pixel(X, Y);
                Red += qRed(P) > 160 && qGreen(P) < 80 && qBlue(P) < 80;
            }
        return Red;
    };
    ASSERT_TRUE(WaitFor([&] { return RedPixels() > 100; }, 20s)) << "no error box\n" << Logs();
    EXPECT_FALSE(WaitFor([&] { return !FProgram->Running(); }, 1s)) << Logs();
    // Return closes it, once it has the keyboard.
    int Exit = -1;
    WaitFor(
        [&] {
            Input().Key(0xff0d);
            return (Exit = FProgram->WaitExit(1s)) >= 0;
        },
        20s);
    EXPECT_EQ(Exit, 0) << Logs();
}

// The extension turned off while the program runs: the windows can no longer
// be known, so their rows and clones go (the list says how to turn it on
// again), and they come back with it.
TEST_F(ProgramTest, TheListGoesWithTheExtensionAndComesBackWithIt) {
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=twinpane_wayland_test_client"
             "\r\nAutoDisplay=01\r\n");
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    TKWinTestClient Client(Desktop(), {.Title = "Marked", .Width = 320, .Height = 240});
    ASSERT_TRUE(Client.SetColour(0xff00ff));
    ASSERT_TRUE(CloneCoversTheSecondMonitor(Pid)) << Logs();
    const auto Cloned = [] {
        const QImage Picture = Monitor(1);
        return !Picture.isNull() && (Picture.pixel(640, 360) & 0xffffff) == 0xff00ff;
    };
    ASSERT_TRUE(WaitFor(Cloned)) << "the second monitor showed " << Kept(Monitor(1));
    const auto Main = MainWindowOf(Pid);
    ASSERT_TRUE(Main);

    // The message in the list's place: dark text on the list's light ground.
    const auto ListArea = [&] {
        return Monitor(0).copy(Main->Geometry.adjusted(10, 70, -10, -100));
    };
    const auto DarkPixels = [](const QImage& Picture) {
        int Dark = 0;
        for (int Y = 0; Y < Picture.height(); ++Y)
            for (int X = 0; X < Picture.width(); ++X)
                Dark += qGray(Picture.pixel(X, Y)) < 96;
        return Dark;
    };
    const int WithRow = DarkPixels(ListArea());

    ASSERT_TRUE(Desktop().SetExtensionEnabled(false));
    struct TEnableAgain {
        ~TEnableAgain() { Desktop().SetExtensionEnabled(true); }
    } EnableAgain;
    EXPECT_TRUE(WaitFor([&] { return !Cloned(); }))
        << "the clone stays; the second monitor showed " << Kept(Monitor(1));
    EXPECT_TRUE(WaitFor([&] { return DarkPixels(ListArea()) > 3 * WithRow; }))
        << "no message; the list showed " << Kept(ListArea());
    EXPECT_TRUE(FProgram->Running());

    ASSERT_TRUE(Desktop().SetExtensionEnabled(true));
    EXPECT_TRUE(WaitFor(Cloned, 20s)) << "the second monitor showed " << Kept(Monitor(1)) << "\n"
                                      << Logs();
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
}

// A presenter points at the window: its clone shows the pointer's own image
// where the pointer is, scaled with the clone, and nothing once the pointer is
// elsewhere or the setting is off. Mutter sends the pointer beside the frames.
TEST_F(ProgramTest, TheCloneShowsThePointerOverItsWindowUnlessTurnedOff) {
    if (ShellMajorVersion() < 48)
        GTEST_SKIP() << "GNOME Shell " << ShellMajorVersion()
                     << " sends a window's frames at the display's rate while it sends the "
                        "pointer beside them; the program leaves the pointer out there";
    constexpr QRgb Cursor = qRgb(0x60, 0x40, 0x20);
    TKWinTestClient Client(Desktop(), {.Title = "Pointed", .Width = 800, .Height = 600});
    ASSERT_TRUE(Client.SetCursor(Cursor & 0xffffff, 12, 3, 5)) << Client.Error();
    for (const bool On : {true, false}) {
        SCOPED_TRACE(On ? "on" : "off");
        if (!On)
            WriteIni("[Settings]\r\nAppCount=0\r\nShowPointer=0\r\n");
        ASSERT_NO_FATAL_FAILURE(CloneAPattern(Client));
        const pid_t Pid = FProgram->Pid();
        ASSERT_TRUE(SecondMonitorShows(Fitted, Bars));
        std::pair<int, int> At;
        ASSERT_NO_FATAL_FAILURE(PointAtTheWindow(Client, At));
        // The middle of the cursor, in the window and in the clone, which
        // shows the window 1.2 times as large.
        const int MidX = At.first - 3 + 6, MidY = At.second - 5 + 6;
        const QPoint InClone(Fitted.x() + int((MidX + 0.5) * 1.2),
                             Fitted.y() + int((MidY + 0.5) * 1.2));
        const QRgb Block = TestSupport::BlockColour(MidY / 200 * 4 + MidX / 200);
        QRgb Shown = 0;
        const auto Shows = [&](QRgb Colour) {
            const QImage Picture = Monitor(1);
            Shown = Picture.isNull() ? 0 : Picture.pixel(InClone);
            return Near(Shown, Colour & 0xffffff, 24);
        };
        if (On)
            WaitFor([&] { return Shows(Cursor); });
        else
            std::this_thread::sleep_for(1s); // time enough to show it, were it drawn
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"); Shots && On)
            Monitor(1).save(QString::fromUtf8(Shots) + "/pointer.png");
        EXPECT_TRUE(Shows(On ? Cursor : Block))
            << std::hex << Shown << std::dec << " at " << At.first << "," << At.second
            << "; the monitor showed " << Kept(Monitor(1));
        // A still pointer over a still window costs nothing.
        EXPECT_EQ(WakeUpsOfAQuietProcess(Pid, 3), "") << "woken in 3 s";
        // Away from the window, the clone shows the window alone.
        Input().MoveTo(Connectors[0], RestingPoint.x(), RestingPoint.y());
        EXPECT_TRUE(WaitFor([&] { return Shows(Block); })) << std::hex << Shown;
        EXPECT_TRUE(SecondMonitorShows(Fitted, Bars));
        FProgram.reset();
        ASSERT_TRUE(WaitFor([&] { return WindowsOf(Pid).empty(); }));
    }
}

TEST_F(ProgramTest, AStillCloneOfAStillWindowNeverWakesTheProgram) {
    TKWinTestClient Client(Desktop(), {.Title = "Still", .Width = 640, .Height = 480});
    ASSERT_NO_FATAL_FAILURE(CloneAPattern(Client));
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(SecondMonitorShows(Fitted, Bars));
    // Away from the program's windows: a pointer at rest on a toggle would
    // show a tooltip, which times out.
    Input().MoveTo(Connectors[0], RestingPoint.x(), RestingPoint.y());

    EXPECT_EQ(WakeUpsOfAQuietProcess(Pid, 10), "") << "woken in 10 s";
}

// With --verbose the program says which layer serves and what each stream
// negotiated. When the node of a live clone's stream goes, the program asks
// for a new stream at once, not once the clone has counted as not live, and
// the clone follows its window again.
TEST_F(ProgramTest, AStreamWhoseNodeGoesIsAskedForAnewAtOnce) {
    TKWinTestClient Client(Desktop(), {.Title = "Verbose", .Width = 640, .Height = 480});
    ASSERT_NO_FATAL_FAILURE(CloneAPattern(Client, {"--verbose"}));
    EXPECT_NE(Output().find("twinpane.gnome: the GNOME layer serves this session"),
              std::string::npos)
        << Output();
    ASSERT_TRUE(SecondMonitorShows(Fitted, Bars)) << Logs();
    std::string Failure;
    const auto Asked = TestWayland::ReplaceNewestStream(
        Desktop(), [this] { return Output(); }, "Mutter streams window [0-9]+", Failure);
    ASSERT_TRUE(Asked) << Failure << "\n" << Logs();
    // The clone counts as not live after 3 s without a frame.
    EXPECT_LT(*Asked, 2500ms) << Output();
    // Live again: the clone shows a change of its window.
    ASSERT_TRUE(Client.DrawBlocks(4, 3, 1)) << Client.Error();
    EXPECT_TRUE(WaitFor([&] { return !Shows(Monitor(1), Fitted, Bars); })) << Logs();
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars)) << Logs();
    EXPECT_TRUE(FProgram->Running());
}

// PipeWire restarts on updates, and users restart it to mend their sound:
// Mutter then ends every screen cast, and the clones come back by
// themselves, also one made while PipeWire was away, and after a long
// absence. Every clone lies on the second monitor, so that no clone covers
// the windows, which Mutter would stop drawing: the top one shows, and each
// one below shows once the windows above have gone.
TEST_F(ProgramTest, ClonesComeBackWhenPipeWireRestarts) {
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=twinpane_wayland_test_client"
             "\r\nAutoDisplay=01\r\n");
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    // The colour in the middle of the second monitor, once it is one of these.
    const auto Shows = [&](std::vector<QRgb> Colours, std::chrono::milliseconds Limit,
                           QRgb* Seen = nullptr) {
        QImage Picture;
        QRgb Middle = 0;
        if (WaitFor(
                [&] {
                    Picture = Monitor(1);
                    Middle = Picture.isNull() ? 0 : Picture.pixel(640, 360) & 0xffffff;
                    return std::ranges::find(Colours, Middle) != Colours.end();
                },
                Limit)) {
            if (Seen)
                *Seen = Middle;
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the second monitor showed #"
               << QString::number(Middle, 16).rightJustified(6, QLatin1Char('0')).toStdString()
               << " in its middle (" << Kept(Picture) << ")\n"
               << Logs();
    };
    std::map<QRgb, std::unique_ptr<TKWinTestClient>> Clients;
    for (const QRgb Colour : {0xff0000u, 0x0000ffu}) {
        auto& Client = Clients[Colour] = std::make_unique<TKWinTestClient>(
            Desktop(), TestKWin::TClientRecipe{.Title = "Window", .Width = 320, .Height = 240});
        ASSERT_TRUE(Client->SetColour(Colour));
    }
    ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).size() == 2; })) << Logs();
    QRgb Top = 0;
    ASSERT_TRUE(Shows({0xff0000, 0x0000ff}, 10s, &Top));

    // The input's session goes with the casts: a new one follows.
    struct TInputAgain {
        ~TInputAgain() {
            TestGnome::Session().Input.reset();
            TestGnome::Session().Input = std::make_unique<TestGnome::TGnomeInput>(
                QStringList{"Meta-0", "Meta-1"}, Desktop().Scale());
            Desktop().CloseOverview();
        }
    } InputAgain;
    Desktop().StopPipeWire();
    std::this_thread::sleep_for(500ms);
    Desktop().StartPipeWire();
    // Both clones follow their windows again: the top one, and the one below
    // once the top one's window has gone. The shell may have restacked the
    // two full-screen clones meanwhile, so either may be on top.
    auto Red = std::move(Clients[0xff0000]);
    auto Blue = std::move(Clients[0x0000ff]);
    ASSERT_TRUE(Red->SetColour(0x00ff00) && Blue->SetColour(0xffff00));
    ASSERT_TRUE(Shows({0x00ff00, 0xffff00}, 10s, &Top));
    const bool RedOnTop = Top == 0x00ff00;
    ASSERT_TRUE((RedOnTop ? Red : Blue)->Quit());
    EXPECT_TRUE(Shows({RedOnTop ? 0xffff00u : 0x00ff00u}, 10s));
    auto Below = std::move(RedOnTop ? Blue : Red);

    // Away for long, with a new window meanwhile.
    Desktop().StopPipeWire();
    TKWinTestClient Third(Desktop(), {.Title = "Third", .Width = 320, .Height = 240});
    ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).size() == 2; })) << Logs();
    std::this_thread::sleep_for(30s);
    ASSERT_TRUE(FProgram->Running()) << Logs();
    Desktop().StartPipeWire();
    ASSERT_TRUE(Third.SetColour(0xff00ff) && Below->SetColour(0xffffff));
    EXPECT_TRUE(Shows({0xff00ff, 0xffffff}, 10s, &Top));
    ASSERT_TRUE(Top == 0xff00ff ? Third.Quit() : Below->Quit());
    EXPECT_TRUE(Shows({Top == 0xff00ff ? 0xffffffu : 0xff00ffu}, 10s));
    EXPECT_TRUE(FProgram->Running());
}

// On a desktop whose monitors are scaled, as a user of a HiDPI monitor has
// them (--scale=2 or --scale=1.5: a desktop of its own, since the test's bus
// is the desktop's). They measure 1280 x 720 logical pixels as unscaled ones.
class ScaledDesktopTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure() && Desktop().Scale() == 1)
            GTEST_SKIP() << "runs with --scale=2 or --scale=1.5";
    }
    void ShowsThePointer(TKWinTestClient& Client);
    // With TWINPANE_E2E_SHOTS, the monitors' pictures in their device pixels.
    void Shot(const QString& Name) const {
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
            for (int M = 0; M < 2; ++M)
                TestGnome::GrabMonitor(Connectors[M])
                    .save(QStringLiteral("%1/scaled-%2-%3-%4.png")
                              .arg(QString::fromUtf8(Shots), QString::number(Desktop().Scale()),
                                   Name, QString::number(M + 1)));
    }
};

// An 800 x 600 window, fitted and at natural size as on an unscaled desktop:
// at natural size the clone shows as many device pixels as the window has on
// its monitor, so 800 x 600 logical pixels. Another size would show black on
// blocks or blocks on the black. The clone window, shared, is as large as its
// monitor in device pixels.
TEST_F(ScaledDesktopTest, AMarkedWindowIsClonedFittedThenAClickShowsItsDevicePixelsOneToOne) {
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=twinpane_wayland_test_client"
             "\r\nAutoDisplay=01\r\n");
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    WaitFor([&] { return List().Rows() >= 0; });
    Shot("main");
    TKWinTestClient Client(Desktop(), {.Title = "Scaled", .Width = 800, .Height = 600});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(CloneCoversTheSecondMonitor(Pid)) << Logs();
    EXPECT_TRUE(SecondMonitorShows(Fitted, Bars)) << Logs();
    EXPECT_TRUE(SharedCloneShows(Pid, Fitted, Bars,
                                 QStringLiteral("scaled-%1-shared.png").arg(Desktop().Scale())))
        << Logs();

    // The pointer in clones comes with GNOME 48.
    if (ShellMajorVersion() >= 48) {
        ASSERT_NO_FATAL_FAILURE(ShowsThePointer(Client));
    }

    const QPoint Middle(MonitorSize.width() / 2, MonitorSize.height() / 2);
    Input().Click(Connectors[1], Middle.x(), Middle.y());
    EXPECT_TRUE(SecondMonitorShows(Natural, AroundNatural)) << Logs();
}

// The pointer over the window is where the clone shows that place of it.
void ScaledDesktopTest::ShowsThePointer(TKWinTestClient& Client) {
    constexpr QRgb Cursor = qRgb(0x60, 0x40, 0x20);
    ASSERT_TRUE(Client.SetCursor(Cursor & 0xffffff, 12, 3, 5)) << Client.Error();
    std::pair<int, int> At;
    ASSERT_NO_FATAL_FAILURE(PointAtTheWindow(Client, At));
    // The middle of the cursor, in the window and in the clone, which shows
    // the window 1.2 times as large.
    const QPoint InClone(Fitted.x() + int((At.first + 3 + 0.5) * 1.2),
                         Fitted.y() + int((At.second + 1 + 0.5) * 1.2));
    QRgb Shown = 0;
    const bool Pointed = WaitFor([&] {
        const QImage Picture = Monitor(1);
        Shown = Picture.isNull() ? 0 : Picture.pixel(InClone);
        return Near(Shown, Cursor & 0xffffff, 24);
    });
    EXPECT_TRUE(Pointed) << std::hex << Shown << std::dec << " at " << At.first << "," << At.second
                         << "; the monitor showed " << Kept(Monitor(1));
    // Scaled with the window: 12 pixels of it across are 14.4 of the clone.
    const QImage Picture = Monitor(1);
    int Across = 0;
    for (int X = InClone.x() - 30; X < InClone.x() + 30; ++X)
        Across += Near(Picture.pixel(X, InClone.y()) & 0xffffff, Cursor & 0xffffff, 24);
    EXPECT_NEAR(Across, 14.4, 1.5) << "the monitor showed " << Kept(Picture);
    Shot("clone");
    Input().MoveTo(Connectors[0], RestingPoint.x(), RestingPoint.y());
}

} // namespace

int main(int Argc, char** Argv) {
    // Reading pictures back and the input run Qt's event loop and the bus.
    QCoreApplication App(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    double Scale = 1;
    for (int I = 1; I < Argc; ++I)
        if (const std::string Arg = Argv[I]; Arg.starts_with("--scale="))
            Scale = std::stod(Arg.substr(8));
    testing::AddGlobalTestEnvironment(new TestGnome::TSessionEnvironment(true, Scale));
    return RUN_ALL_TESTS();
}
