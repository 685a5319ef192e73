// Twinpane on desktops set up as many people have them: scaled, without a
// window manager or a tray, in a Wayland session, named in other ways.
#include "../support/ProcessActivity.h"
#include "ProgramDriver.h"

#include <algorithm>

using namespace TestE2E;

namespace {

std::string SelfName() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// This test program's windows are cloned as they come, onto Monitors ("01").
std::string MarkSelf(const std::string& Monitors) {
    return "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=" + SelfName() +
           "\r\nAutoDisplay=" + Monitors + "\r\n";
}

std::vector<TRect> SortedGeometries(const std::vector<unsigned long>& Windows) {
    std::vector<TRect> Result;
    for (const auto W : Windows)
        Result.push_back(Geometry(W));
    std::sort(Result.begin(), Result.end(),
              [](const TRect& A, const TRect& B) { return A.Left < B.Left; });
    return Result;
}

const std::vector<TRect> BothMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};

// The test process's own windows go to the desktop named, for a while.
class TUseDisplay {
public:
    explicit TUseDisplay(const std::string& Display) : FSaved(std::getenv("DISPLAY")) {
        ::setenv("DISPLAY", Display.c_str(), 1);
    }
    ~TUseDisplay() { ::setenv("DISPLAY", FSaved.c_str(), 1); }

private:
    std::string FSaved;
};

struct TScale {
    const char* Name;
    TEnvironment Environment;
    const char* XftDpi = nullptr; // through the X resources, as desktops set it
};

std::ostream& operator<<(std::ostream& Os, const TScale& S) {
    return Os << S.Name;
}

const TScale Scales[] = {
    {"Factor150", {{"QT_SCALE_FACTOR", "1.5"}}},
    {"Factor200", {{"QT_SCALE_FACTOR", "2"}}},
    {"Factor125", {{"QT_SCALE_FACTOR", "1.25"}}},
    {"XftDpi144", {}, "144"},
};

class ScaledDesktopTest : public ProgramTest, public testing::WithParamInterface<TScale> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (GetParam().XftDpi)
            Shell(std::string("echo 'Xft.dpi: ") + GetParam().XftDpi + "' | xrdb -merge");
    }
    void TearDown() override {
        if (GetParam().XftDpi)
            Shell("xrdb -remove");
        ProgramTest::TearDown();
    }

    // A 640 x 360 pattern cloned onto both monitors covers each exactly, fitted
    // three times over; at natural size it is 640 x 360 device pixels; each
    // overlay covers its monitor.
    void CheckClonesAndOverlays(unsigned long Main) {
        TTestClient Client;
        const auto Source = Client.Create(PatternWindow);
        ASSERT_TRUE(WaitFor([] { return Clones().size() == 2; }));
        EXPECT_TRUE(WaitFor([] { return SortedGeometries(Clones()) == BothMonitors; }));
        EXPECT_EQ(SortedGeometries(Clones()), BothMonitors);
        // The main window may have come up above a clone.
        for (const auto Clone : Clones())
            Shell("xdotool windowraise " + std::to_string(Clone));
        Client.DrawBlocks(Source, 4, 3);
        ExpectBlocksSoon(Client, {0, 0, 1920, 1080}, 4, 3);
        ExpectBlocksSoon(Client, {1920, 0, 1920, 1080}, 4, 3);

        // A click on a clone activates the program, which raises its main
        // window: out of the way, it hides nothing of the image.
        const std::string Id = std::to_string(Main);
        Shell("xdotool windowmove --sync " + Id + " 3840 0");
        Click(960, 540);
        ExpectBlocksSoon(Client, {640, 360, 640, 360}, 4, 3);
        EXPECT_EQ(Client.Screen(639, 540, 1, 1)[0], 0x000000u);
        EXPECT_EQ(Client.Screen(1280, 540, 1, 1)[0], 0x000000u);

        // Identify Monitors, from the keyboard wherever the button is drawn.
        // Without a window manager the keyboard follows the pointer. The key
        // waits for the program to have taken in the focus.
        Shell("xdotool windowmove --sync " + Id + " 50 50");
        Shell("xdotool windowraise " + Id + "; xdotool windowactivate --sync " + Id);
        const TRect R = Geometry(Main);
        Shell("xdotool mousemove --sync " +
              std::to_string(std::clamp(R.Left + R.Width / 2, 0, 1919)) + " " +
              std::to_string(std::clamp(R.Top + R.Height / 2, 0, 1079)));
        TestSupport::WaitUntilCaughtUp(FProgram->Pid());
        Shell("xdotool key alt+i");
        std::vector<TRect> Overlays;
        EXPECT_TRUE(WaitFor([&] {
            Overlays.clear();
            for (int N = 1; N <= 2; ++N)
                for (const auto W :
                     Search("--onlyvisible --name '^Monitor " + std::to_string(N) + "$'"))
                    Overlays.push_back(Geometry(W));
            return Overlays == BothMonitors;
        })) << Overlays.size()
            << " overlays";
        Client.Destroy(Source);
    }
};

TEST_P(ScaledDesktopTest, ClonesAndOverlaysCoverExactlyTheirMonitors) {
    WriteIni(MarkSelf("11"));
    const auto Main = Start("C.UTF-8", TWINPANE_PROGRAM, "", GetParam().Environment);
    ASSERT_NE(Main, 0u);
    CheckClonesAndOverlays(Main);
    if (GetParam().Name == std::string("Factor200")) {
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
            Shell(std::string("import -window root ") + Shots + "/scaled-200.png");
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledDesktopTest, testing::ValuesIn(Scales),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The same without a window manager: nobody but the program places its windows.
class UnmanagedScaledDesktopTest : public ScaledDesktopTest {
protected:
    static void SetUpTestSuite() {
        Plain = std::make_unique<TXServer>();
        Plain->SetMonitor({"LEFT", 0, 0, 1920, 1080, "DUMMY0"});
        Plain->SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
    }
    static void TearDownTestSuite() { Plain.reset(); }
    void SetUp() override {
        Display = std::make_unique<TUseDisplay>(Plain->Display());
        ScaledDesktopTest::SetUp();
    }
    void TearDown() override {
        ScaledDesktopTest::TearDown();
        Display.reset();
    }
    static inline std::unique_ptr<TXServer> Plain;
    std::unique_ptr<TUseDisplay> Display;
};

TEST_P(UnmanagedScaledDesktopTest, ClonesAndOverlaysCoverExactlyTheirMonitors) {
    WriteIni(MarkSelf("11"));
    const auto Main = Start("C.UTF-8", TWINPANE_PROGRAM, "", GetParam().Environment);
    ASSERT_NE(Main, 0u);
    CheckClonesAndOverlays(Main);
}

INSTANTIATE_TEST_SUITE_P(Scales, UnmanagedScaledDesktopTest,
                         testing::Values(Scales[0], Scales[1], Scales[3]),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// In a Wayland session with XWayland, Qt would choose its Wayland plugin (here
// it is even told to), while the window list and the images come from X11.
TEST_F(ProgramTest, AWaylandSessionStillClonesThroughX11) {
    WriteIni(MarkSelf("01"));
    const auto Main = Start("C.UTF-8", TWINPANE_PROGRAM, "",
                            {{"WAYLAND_DISPLAY", "twinpane-test-no-compositor"},
                             {"XDG_SESSION_TYPE", "wayland"},
                             {"QT_QPA_PLATFORM", "wayland"}});
    ASSERT_NE(Main, 0u);
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));
    Client.DrawBlocks(Source, 4, 3);
    ExpectBlocksSoon(Client, {1920, 0, 1920, 1080}, 4, 3);
    Client.Destroy(Source);
}

// However the display is written, it is one display and one instance; each
// later start brings the running one to the front and ends.
TEST_F(ProgramTest, EverySpellingOfTheDisplayIsOneInstance) {
    const auto Main = Start();
    ASSERT_NE(Main, 0u);
    const std::string Number = SharedDesktop().Display().substr(1);
    const std::string Socket = "/tmp/.X11-unix/X" + Number;
    // Which spellings libxcb takes depends on its release: 1.17 reads "unix:N"
    // as a socket path, older ones connect through no path at all. Every
    // spelling it takes finds the running instance; one it refuses ends with
    // the reason on the terminal.
    const std::string Output = (FConfig / "output.txt").string();
    for (const std::string& Spelling : {":" + Number + ".0", "unix:" + Number,
                                        "unix:" + Number + ".0", Socket, "unix:" + Socket}) {
        SCOPED_TRACE(Spelling);
        xcb_connection_t* Probe = xcb_connect(Spelling.c_str(), nullptr);
        const bool Reachable = !xcb_connection_has_error(Probe);
        xcb_disconnect(Probe);
        TTwinpane Second(FConfig.string(), "C.UTF-8", TWINPANE_PROGRAM, Output,
                         {{"DISPLAY", Spelling}});
        if (Reachable) {
            EXPECT_EQ(Second.WaitExit(), 0);
        } else {
            EXPECT_EQ(Second.WaitExit(), 1);
            std::ifstream In(Output);
            const std::string Text{std::istreambuf_iterator<char>(In), {}};
            EXPECT_NE(Text.find("the X server " + Spelling + " cannot be reached"),
                      std::string::npos)
                << Text;
        }
        EXPECT_EQ(Search("--name '^Kestrelon Twinpane$'").size(), 1u);
    }
    EXPECT_TRUE(FProgram->Running());
}

// A window of another process, made by a copy of the window owner under the
// executable name the test wants.
class TOwner {
public:
    TOwner(const std::filesystem::path& Exe, const std::string& Title, unsigned long Id = 0) {
        int Pipe[2];
        if (::pipe(Pipe) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(Pipe[1], 1);
            ::close(Pipe[0]);
            const std::string Wanted = std::to_string(Id);
            ::execl(Exe.c_str(), Exe.c_str(), Title.c_str(), Id ? Wanted.c_str() : nullptr,
                    nullptr);
            ::_exit(127);
        }
        ::close(Pipe[1]);
        std::string Line;
        char Ch;
        while (::read(Pipe[0], &Ch, 1) == 1 && Ch != '\n')
            Line += Ch;
        ::close(Pipe[0]);
        FWindow = std::strtoul(Line.c_str(), nullptr, 10);
    }
    ~TOwner() { Kill(); }
    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }
    // 0 when it could not make its window.
    unsigned long Window() const { return FWindow; }

private:
    pid_t FPid = -1;
    unsigned long FWindow = 0;
};

bool Stopped(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    const std::string Text(std::istreambuf_iterator<char>(Stat), {});
    const auto Close = Text.rfind(')');
    return Close != std::string::npos && Text.compare(Close, 4, ") T ") == 0;
}

// A window closes and a window of another program gets its id while the
// program looks away: the new window is a row of its own with its own rule,
// and the old window's clone goes.
TEST_F(ProgramTest, AWindowWithTheIdOfAClosedOneIsANewWindow) {
    const auto Bin = FConfig / "bin";
    std::filesystem::create_directories(Bin);
    for (const char* Name : {"reuse-first", "reuse-second"})
        std::filesystem::copy_file(TWINPANE_WINDOW_OWNER, Bin / Name);
    WriteIni("[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=reuse-first\r\nAutoDisplay=01"
             "\r\n[Application2]\r\nName=reuse-second\r\nAutoDisplay=10\r\n");
    ASSERT_NE(Start(), 0u);
    TOwner First(Bin / "reuse-first", "First");
    ASSERT_NE(First.Window(), 0u);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));

    ::kill(FProgram->Pid(), SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return Stopped(FProgram->Pid()); }));
    First.Kill();
    ASSERT_TRUE(WaitFor([&] { return Geometry(First.Window()).Width < 0; }));
    TOwner Second(Bin / "reuse-second", "Second", First.Window());
    ASSERT_EQ(Second.Window(), First.Window());
    // Managed and listed before the program looks again: it never sees the
    // id missing from the list.
    WaitViewable(Second.Window());
    ::kill(FProgram->Pid(), SIGCONT);

    EXPECT_TRUE(WaitFor([] {
        const auto Now = Clones();
        return Now.size() == 1 && Geometry(Now[0]) == TRect{0, 0, 1920, 1080};
    }));
    EXPECT_EQ(SortedGeometries(Clones()), (std::vector<TRect>{{0, 0, 1920, 1080}}));
    Second.Kill();
}

// A desktop of its own that starts without a tray.
class TraylessDesktopTest : public ProgramTest {
protected:
    static void SetUpTestSuite() {
        Desktop = std::make_unique<TXServer>();
        Desktop->SetMonitor({"LEFT", 0, 0, 1920, 1080, "DUMMY0"});
        Desktop->SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
        Desktop->StartWindowManager();
    }
    static void TearDownTestSuite() { Desktop.reset(); }
    void SetUp() override {
        Display = std::make_unique<TUseDisplay>(Desktop->Display());
        ProgramTest::SetUp();
    }
    void TearDown() override {
        ProgramTest::TearDown();
        Display.reset();
    }
    static bool MainShown() {
        return !Search("--onlyvisible --name '^Kestrelon Twinpane$'").empty();
    }
    // Presses "Hide in System Tray"; true when the window went.
    static bool PressHide(unsigned long Main) {
        const TRect R = Geometry(Main);
        Click(R.Left + 231 + 61, R.Top + R.Height - 31 + 12);
        return WaitFor([] { return !MainShown(); }, 1500ms);
    }
    pid_t StartTray() { return Desktop->StartTrayHost(); }

    static inline std::unique_ptr<TXServer> Desktop;
    std::unique_ptr<TUseDisplay> Display;
};

TEST_F(TraylessDesktopTest, HidingWaitsForATrayAndAnotherStartBringsTheWindowBack) {
    const auto Main = Start();
    ASSERT_NE(Main, 0u);
    // No tray: the command is disabled, so the window stays.
    EXPECT_FALSE(PressHide(Main));
    EXPECT_TRUE(MainShown());

    // A tray comes: the command works.
    const pid_t Tray = StartTray();
    EXPECT_TRUE(WaitFor([&] { return PressHide(Main); }));
    ASSERT_FALSE(MainShown());

    // Starting the program again brings the window back; the new one ends.
    {
        TTwinpane Second(FConfig.string());
        EXPECT_EQ(Second.WaitExit(), 0);
    }
    EXPECT_TRUE(WaitFor(MainShown));
    EXPECT_EQ(Search("--name '^Kestrelon Twinpane$'").size(), 1u);

    // Hidden again, and the tray goes: the window comes back by itself.
    EXPECT_TRUE(WaitFor([&] { return PressHide(Main); }));
    Desktop->Stop(Tray);
    EXPECT_TRUE(WaitFor(MainShown));
    EXPECT_FALSE(PressHide(Main));
    EXPECT_TRUE(FProgram->Running());
}

} // namespace
