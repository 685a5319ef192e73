// Twinpane itself on a real X server with a window manager and a tray,
// driven as a user would: real clicks, the screen read back.
#include "ProgramDriver.h"

#include <regex>

using namespace TestE2E;

namespace {

TEST_F(ProgramTest, ClonesShowTheWindowFittedThenAtNaturalSizeAndGoWithIt) {
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    WaitViewable(Source);
    const auto Main = Start();
    ClickButton(Main, 0, 1);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));
    // Mirrored, the source keeps what it draws even where other windows cover
    // it; before, covered parts were lost (the test client does not redraw).
    Client.DrawBlocks(Source, 4, 3);
    ExpectBlocksSoon(Client, {1920, 0, 1920, 1080}, 4, 3); // 640 x 360 fits exactly, 3 times

    // The pointer cannot reach the second monitor of the dummy server (it has
    // no output), so the clicks go to a clone on the first one.
    ClickButton(Main, 0, 0);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 2; }));
    ExpectBlocksSoon(Client, {0, 0, 1920, 1080}, 4, 3);
    Click(960, 540);
    ExpectBlocksSoon(Client, {640, 360, 640, 360}, 4, 3); // natural size, centred
    EXPECT_EQ(Client.Screen(10, 10, 1, 1)[0], 0x000000u);
    ExpectBlocks(Client, {1920, 0, 1920, 1080}, 4, 3); // the other clone is still fitted

    // The source redraws: both clones follow.
    Client.DrawBlocks(Source, 4, 3, 1);
    WaitFor([&] {
        return Client.Screen(640 + 80, 360 + 60, 1, 1)[0] == TTestClient::BlockColour(1) &&
               Client.Screen(1920 + 240, 180, 1, 1)[0] == TTestClient::BlockColour(1);
    });
    EXPECT_EQ(Client.Screen(640 + 80, 360 + 60, 1, 1)[0], TTestClient::BlockColour(1));
    EXPECT_EQ(Client.Screen(1920 + 240, 180, 1, 1)[0], TTestClient::BlockColour(1));
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Shell(std::string("import -window root ") + Shots + "/clones.png");

    // The source goes: its row and its clones go too.
    Client.Destroy(Source);
    Client.Sync();
    EXPECT_TRUE(WaitFor([] { return Clones().empty(); }));
    EXPECT_TRUE(FProgram->Running());
}

// The user drags a region on the clone itself: from then on the clone shows
// that part of the window alone, fitted, and the next clone of the window's
// application starts with it.
TEST_F(ProgramTest, ARegionDraggedOnTheCloneIsAllItShows) {
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    WaitViewable(Source);
    const auto Main = Start();
    ClickButton(Main, 0, 0);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    Client.DrawBlocks(Source, 4, 3);
    ExpectBlocksSoon(Client, {0, 0, 1920, 1080}, 4, 3);

    // The menu at the right button, its item by its key; then a drag over
    // block 1,1 (source 160..320 x 120..240, three times as large), and Enter.
    const auto Clone = Clones()[0];
    Shell("xdotool windowactivate --sync " + std::to_string(Clone));
    Shell("xdotool mousemove --sync 900 200 click 3");
    std::this_thread::sleep_for(300ms);
    Shell("xdotool key c");
    std::this_thread::sleep_for(300ms);
    Shell("xdotool mousemove --sync 490 370 mousedown 1 mousemove 700 500 mousemove --sync 950 710 "
          "mouseup 1");
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Shell(std::string("import -window root ") + Shots + "/region-chooser.png");
    Shell("xdotool key Return");
    // The window was let go of while the chooser showed it still, and now
    // draws again, as a window does when it is exposed (the test client
    // draws only when told).
    Client.DrawBlocks(Source, 4, 3);

    // Block 1,1 (index 5) alone, fitted: 9 times as large, with black bars.
    const TColour Block = TTestClient::BlockColour(5);
    const auto Shows = [&](int X, int Y) { return Client.Screen(X, Y, 1, 1)[0]; };
    EXPECT_TRUE(WaitFor([&] { return Shows(960, 540) == Block; }));
    for (const auto& [X, Y] : {std::pair{300, 20}, {1620, 20}, {300, 1060}, {1620, 1060}})
        EXPECT_EQ(Shows(X, Y), Block) << X << "," << Y;
    EXPECT_EQ(Shows(100, 540), 0x000000u);
    EXPECT_EQ(Shows(1820, 540), 0x000000u);
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Shell(std::string("import -window root ") + Shots + "/region.png");
    EXPECT_NE(IniText().find("Region="), std::string::npos) << IniText();

    // A second clone of it shows the same part.
    ClickButton(Main, 0, 1);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return Shows(1920 + 960, 540) == Block; }));
    EXPECT_EQ(Shows(1920 + 100, 540), 0x000000u);
    Client.Destroy(Source);
}

// What a script gets from "twinpane COMMAND": exit code, standard output and
// standard error.
struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

TRun RunCommand(const std::filesystem::path& Config, const std::string& Arguments,
                const std::string& Prefix = "") {
    const std::string ErrFile = (Config / "command.err").string();
    const std::string Line = "XDG_CONFIG_HOME=" + Config.string() + " " + Prefix + " " +
                             TWINPANE_PROGRAM + " " + Arguments + " 2>" + ErrFile;
    TRun Run;
    if (FILE* P = ::popen(Line.c_str(), "r")) {
        char Buffer[4096];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;)
            Run.Out.append(Buffer, N);
        const int Status = ::pclose(P);
        Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    std::ifstream In(ErrFile);
    Run.Err.assign(std::istreambuf_iterator<char>(In), {});
    return Run;
}

// A script drives Twinpane: --clone starts a hidden one when none runs,
// --list prints its rows, --release and --quit undo; another user is not
// answered, and the running Twinpane carries on.
TEST_F(ProgramTest, CommandsFromAScriptActOnTheRunningTwinpane) {
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    WaitViewable(Source);
    char Id[24];
    std::snprintf(Id, sizeof Id, "0x%lx", static_cast<unsigned long>(Source));
    // Whatever happens, the Twinpane the commands started goes at the end.
    struct TQuit {
        std::filesystem::path Config;
        ~TQuit() { RunCommand(Config, "--quit"); }
    } Quit{FConfig};

    EXPECT_EQ(RunCommand(FConfig, "--list").ExitCode, 3);
    EXPECT_EQ(RunCommand(FConfig, "--list").Err, "twinpane: no Twinpane is running\n");
    const TRun Cloned = RunCommand(FConfig, std::string("--clone ") + Id + " --on 2");
    EXPECT_EQ(Cloned.ExitCode, 0) << Cloned.Err;
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));
    // Started hidden: the tray holds it.
    EXPECT_TRUE(Search("--onlyvisible --name '^Kestrelon Twinpane$'").empty());
    const TRun Listed = RunCommand(FConfig, "--list");
    EXPECT_EQ(Listed.ExitCode, 0);
    EXPECT_NE(Listed.Out.find(std::string(Id) + "\t2\t"), std::string::npos) << Listed.Out;
    EXPECT_NE(Listed.Out.find("\tPattern\n"), std::string::npos) << Listed.Out;

    const TRun Unknown = RunCommand(FConfig, "--clone no.such.app --on 1");
    EXPECT_EQ(Unknown.ExitCode, 1);
    EXPECT_EQ(Unknown.Err, "twinpane: no window 'no.such.app' in the list\n");
    // Another user reaches no Twinpane of this one's.
    const TRun Stranger =
        RunCommand(FConfig, "--list", "setpriv --reuid=nobody --regid=nogroup --clear-groups");
    EXPECT_EQ(Stranger.ExitCode, 3) << Stranger.Err;
    EXPECT_EQ(RunCommand(FConfig, "--list").ExitCode, 0);

    EXPECT_EQ(RunCommand(FConfig, std::string("--release ") + Id).ExitCode, 0);
    EXPECT_TRUE(WaitFor([] { return Clones().empty(); }));
    EXPECT_EQ(RunCommand(FConfig, "--quit").ExitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return RunCommand(FConfig, "--list").ExitCode == 3; }));
    Client.Destroy(Source);
}

// Keys pressed through XTest reach Twinpane's passive grabs wherever the
// focus is: the active window is cloned onto monitor 2 and its clones go; a
// combination another client grabbed first is reported.
TEST_F(ProgramTest, GlobalShortcutsCloneTheActiveWindowAndAHeldOneIsReported) {
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    WaitViewable(Source);
    // Another client holds Ctrl+Alt+9 (as a desktop's own shortcut would).
    xcb_connection_t* Conn = Client.Conn();
    const xcb_setup_t* Setup = xcb_get_setup(Conn);
    const xcb_window_t Root = xcb_setup_roots_iterator(Setup).data->root;
    const std::string Nine = Capture("xmodmap -pke | awk '$4 == \"9\" {print $2; exit}'");
    const auto Keycode = static_cast<xcb_keycode_t>(std::atoi(Nine.c_str()));
    ASSERT_NE(Keycode, 0);
    xcb_grab_key(Conn, 1, Root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, Keycode,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    Client.Sync();
    WriteIni("[Settings]\r\nAppCount=0\r\n[Shortcuts]\r\nCloneActive2=Ctrl+Alt+2\r\n"
             "ReleaseActive=Ctrl+Alt+0\r\nShow=Ctrl+Alt+9\r\n");
    const std::string Log = (FConfig / "twinpane.log").string();
    Start("C.UTF-8", TWINPANE_PROGRAM, Log, {}, {"--verbose"});

    Shell("xdotool windowactivate --sync " + std::to_string(Source));
    Shell("xdotool key ctrl+alt+2");
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));
    // With Num Lock on too.
    Shell("xdotool key Num_Lock key ctrl+alt+0 key Num_Lock");
    EXPECT_TRUE(WaitFor([] { return Clones().empty(); }));
    std::ifstream In(Log);
    const std::string Said((std::istreambuf_iterator<char>(In)), {});
    EXPECT_NE(Said.find("cannot grab Ctrl+Alt+9 for Show"), std::string::npos) << Said;
    EXPECT_NE(Said.find("grabbed Ctrl+Alt+2 for CloneActive2"), std::string::npos) << Said;
    Client.Destroy(Source);
}

// A presenter points at the window: its clone shows the pointer's own image
// where the pointer is, scaled with the clone, and nothing once the pointer
// is elsewhere or the setting is off.
TEST_F(ProgramTest, ClonesShowThePointerOverTheirWindowUnlessTurnedOff) {
    constexpr TColour Cursor = 0x604020;
    TTestClient Client;
    const auto Source = Client.Create(PatternWindow);
    WaitViewable(Source);
    Client.SetSolidCursor(Source, 12, 3, 5, Cursor);
    for (const bool On : {true, false}) {
        SCOPED_TRACE(On ? "on" : "off");
        WriteIni(On ? "[Settings]\r\nAppCount=0\r\n"
                    : "[Settings]\r\nAppCount=0\r\nShowPointer=0\r\n");
        const auto Main = Start();
        ClickButton(Main, 0, 1);
        ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
        // Drawn once mirrored: the test client does not redraw what it loses.
        Client.DrawBlocks(Source, 4, 3);
        ExpectBlocksSoon(Client, {1920, 0, 1920, 1080}, 4, 3); // fitted, 3 times
        // The window comes to the front, as the presenter turns to it.
        Shell("xdotool windowactivate --sync " + std::to_string(Source));
        // The hotspot at (150, 150) of the window: the cursor's middle is
        // at (153, 151), which the clone shows three times as large.
        const TRect Window = Geometry(Source);
        Client.MovePointer(Window.Left + 150, Window.Top + 150);
        const auto Shown = [&] { return Client.Screen(1920 + 3 * 153 + 1, 3 * 151 + 1, 1, 1)[0]; };
        const TColour Block = TTestClient::BlockColour(4);
        if (On)
            WaitFor([&] { return Shown() == Cursor; });
        else
            std::this_thread::sleep_for(1s); // time enough to show it, were it drawn
        EXPECT_EQ(Shown(), On ? Cursor : Block);
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"); Shots && On)
            Shell(std::string("import -window root ") + Shots + "/pointer.png");
        // Away from the window, the clone shows the window alone.
        Client.MovePointer(1800, 1000);
        EXPECT_TRUE(WaitFor([&] { return Shown() == Block; }));
        ExpectBlocks(Client, {1920, 0, 1920, 1080}, 4, 3);
        FProgram.reset();
        ASSERT_TRUE(WaitFor([] { return Clones().empty(); }));
    }
    Client.Destroy(Source);
}

TEST_F(ProgramTest, MarkedApplicationsAreClonedAndRecorded) {
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=" + Self +
             "\r\nAutoDisplay=01\r\n");
    const auto Main = Start();
    ASSERT_NE(Main, 0u);
    EXPECT_TRUE(Clones().empty());
    TTestClient Client;
    Client.Create({.Left = 50,
                   .Top = 50,
                   .Width = 320,
                   .Height = 240,
                   .NetTitle = "Marked",
                   .ClassName = "Marked"});
    Client.Sync();
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    EXPECT_EQ(Geometry(Clones()[0]), (TRect{1920, 0, 1920, 1080}));

    // An application seen for the first time is recorded, all monitors off.
    const pid_t Terminal = SharedDesktop().Spawn(
        {"xterm", "-geometry", "40x10+300+300", "-title", "Terminal", "-e", "sleep", "30"});
    EXPECT_TRUE(WaitFor([&] { return IniText().find("Name=xterm") != std::string::npos; }));
    const std::string Ini = IniText();
    EXPECT_EQ(Ini.rfind("[Settings]\r\nAppCount=", 0), 0u) << Ini;
    EXPECT_NE(Ini.find("Name=" + Self + "\r\nAutoDisplay=01\r\n"), std::string::npos) << Ini;
    EXPECT_NE(Ini.find("Name=xterm\r\nAutoDisplay=00\r\n"), std::string::npos) << Ini;
    EXPECT_TRUE(Clones().size() == 1);
    SharedDesktop().Stop(Terminal); // this test's terminal only
}

TEST_F(ProgramTest, ClonesRefuseTheWindowManagersCloseAndExitEndsThemAll) {
    TTestClient Client;
    const auto Source = Client.Create({.Left = 100,
                                       .Top = 100,
                                       .Width = 400,
                                       .Height = 300,
                                       .NetTitle = "Closable",
                                       .ClassName = "Closable"});
    Client.Sync();
    const auto Main = Start();
    ClickButton(Main, 0, 0);
    ClickButton(Main, 0, 1);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 2; }));
    for (const auto Clone : Clones()) {
        Shell("xdotool windowactivate --sync " + std::to_string(Clone) + " key alt+F4");
        Shell("wmctrl -i -c " + std::to_string(Clone));
    }
    // Refusing shows as nothing happening: give a close time to happen.
    EXPECT_FALSE(WaitFor([] { return Clones().size() < 2; }, 2s));

    // A second start changes nothing and ends at once.
    TTwinpane Second(FConfig.string());
    EXPECT_EQ(Second.WaitExit(), 0);
    EXPECT_EQ(Clones().size(), 2u);
    EXPECT_EQ(Search("--onlyvisible --name '^Kestrelon Twinpane$'").size(), 1u);

    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    const TRect R = Geometry(Main);
    Click(R.Left + R.Width - 95 + 44, R.Top + R.Height - 31 + 12); // Exit
    EXPECT_EQ(FProgram->WaitExit(), 0);
    EXPECT_TRUE(Clones().empty());
    Client.Destroy(Source);
}

TEST_F(ProgramTest, HidesInTheTrayAndComesBack) {
    const auto Main = Start();
    const TRect R = Geometry(Main);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    Click(R.Left + 231 + 61, R.Top + R.Height - 31 + 12); // Hide in System Tray
    ASSERT_TRUE(
        WaitFor([] { return Search("--onlyvisible --name '^Kestrelon Twinpane$'").empty(); }));
    // The icon sits in the tray host: a window of ours inside the host's.
    unsigned long Icon = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto W : Search("--onlyvisible --class twinpane")) {
            const TRect G = Geometry(W);
            if (G.Width > 0 && G.Width <= 64 && G.Height <= 64)
                Icon = W;
        }
        return Icon != 0;
    }));
    const TRect I = Geometry(Icon);
    Click(I.Left + I.Width / 2, I.Top + I.Height / 2);
    EXPECT_TRUE(
        WaitFor([] { return !Search("--onlyvisible --name '^Kestrelon Twinpane$'").empty(); }));
}

TEST_F(ProgramTest, IdentifyMonitorsNumbersEveryMonitorForAWhile) {
    SharedDesktop().SetMonitor({"THIRD", 3840, 0, 1920, 1080});
    const TOnExit Restore([] { SharedDesktop().DeleteMonitor("THIRD"); });
    const auto Main = Start();
    const TRect R = Geometry(Main);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    Click(R.Left + 103 + 61, R.Top + R.Height - 31 + 12); // Identify Monitors
    std::vector<TRect> Overlays(3);
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int N = 1; N <= 3; ++N) {
                const auto Found =
                    Search("--onlyvisible --name '^Monitor " + std::to_string(N) + "$'");
                if (Found.size() != 1)
                    return false;
                Overlays[static_cast<size_t>(N - 1)] = Geometry(Found[0]);
            }
            return true;
        },
        3s));
    EXPECT_EQ(Overlays, (std::vector<TRect>{
                            {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}}));
    EXPECT_TRUE(
        WaitFor([] { return Search("--onlyvisible --name '^Monitor [0-9]$'").empty(); }, 8s));
}

// The program as installed, in German: every form in the language of the
// shipped catalogue; in a language without one, in English.
class InstalledProgramTest : public ProgramTest {
protected:
    static void SetUpTestSuite() {
        Prefix = std::filesystem::temp_directory_path() /
                 ("twinpane-prefix-" + std::to_string(::getpid()));
        Shell("cmake --install '" TWINPANE_BINARY_DIR "' --prefix '" + Prefix.string() +
              "' >/dev/null");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Prefix); }
    unsigned long StartInstalled(const std::string& Lang) {
        return Start(Lang, (Prefix / "bin/twinpane").string());
    }
    void Shoot(const std::string& Name) {
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
            Shell(std::string("import -window root ") + Shots + "/" + Name + ".png");
    }
    static inline std::filesystem::path Prefix;
};

TEST_F(InstalledProgramTest, GermanCatalogueTranslatesEveryForm) {
    ASSERT_TRUE(std::filesystem::exists(Prefix / "share/twinpane/Messages/07.lcl"));
    // KWin grants the window list to the program the entry names by its path.
    std::ifstream Entry(Prefix / "share/applications/twinpane.desktop");
    const std::string EntryText{std::istreambuf_iterator<char>(Entry), {}};
    EXPECT_NE(EntryText.find("\nExec=" + (Prefix / "bin/twinpane").string() + "\n"),
              std::string::npos);
    EXPECT_NE(EntryText.find("\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management,"
                             "zkde_screencast_unstable_v1\n"),
              std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(Prefix / "share/icons/hicolor/scalable/apps/twinpane.svg"));
    const auto Main = StartInstalled("de_DE.UTF-8");
    Shoot("main-de");
    const TRect R = Geometry(Main);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    Click(R.Left + 8 + 44, R.Top + R.Height - 31 + 12); // Einstellungen...
    unsigned long Settings = 0;
    ASSERT_TRUE(WaitFor([&] {
        const auto Found = Search("--onlyvisible --name '^Twinpane-Einstellungen$'");
        Settings = Found.empty() ? 0 : Found[0];
        return Settings != 0;
    }));
    Shoot("settings-de");
    const TRect S = Geometry(Settings);
    Click(S.Left + 8 + 36, S.Top + 368 + 12); // Über...
    EXPECT_TRUE(
        WaitFor([&] { return !Search("--onlyvisible --name '^.+ber Twinpane$'").empty(); }));
    Shoot("about-de");
    Shell("xdotool key Escape");
    EXPECT_TRUE(WaitFor([&] { return Search("--onlyvisible --name '^.+ber Twinpane$'").empty(); }));
    Shell("xdotool key Escape");
    EXPECT_TRUE(WaitFor([&] { return Search("--onlyvisible --name 'Einstellungen'").empty(); }));
}

TEST_F(InstalledProgramTest, ALanguageWithoutCatalogueStaysEnglish) {
    const auto Main = StartInstalled("sv_SE.UTF-8");
    const TRect R = Geometry(Main);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    Click(R.Left + 8 + 44, R.Top + R.Height - 31 + 12); // Settings...
    EXPECT_TRUE(
        WaitFor([&] { return !Search("--onlyvisible --name '^Twinpane Settings$'").empty(); }));
    Shell("xdotool key Escape");
}

TEST_F(ProgramTest, MarkingAnApplicationClonesItsNextWindowOnly) {
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    TTestClient Client;
    const auto Existing = Client.Create({.Left = 50,
                                         .Top = 50,
                                         .Width = 320,
                                         .Height = 240,
                                         .NetTitle = "Existing",
                                         .ClassName = "Existing"});
    Client.Sync();
    const auto Main = Start();
    const TRect R = Geometry(Main);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    Click(R.Left + 8 + 44, R.Top + R.Height - 31 + 12); // Settings...
    unsigned long Settings = 0;
    ASSERT_TRUE(WaitFor([&] {
        const auto Found = Search("--onlyvisible --name '^Twinpane Settings$'");
        Settings = Found.empty() ? 0 : Found[0];
        return Settings != 0;
    }));
    // The only entry is this test program: press its "2", then OK.
    const TRect S = Geometry(Settings);
    Click(S.Left + 8 + 1 + 6 + 39 + 16, S.Top + 64 + 1 + 1 + 12);
    Click(S.Left + 480 + 36, S.Top + 368 + 12);
    ASSERT_TRUE(WaitFor([&] {
        return IniText().find("Name=" + Self + "\r\nAutoDisplay=01") != std::string::npos;
    })) << IniText();
    // The window already listed stays as it is: no clone comes.
    EXPECT_FALSE(WaitFor([] { return !Clones().empty(); }, 2s));
    // The dialog, open during refreshes, never became a row of its own.
    EXPECT_EQ(IniText().find("Name=twinpane"), std::string::npos) << IniText();
    const auto Next = Client.Create({.Left = 80,
                                     .Top = 80,
                                     .Width = 320,
                                     .Height = 240,
                                     .NetTitle = "Next",
                                     .ClassName = "Next"});
    Client.Sync();
    EXPECT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    Client.Destroy(Next);
    Client.Destroy(Existing);
}

// With no display server at all there is nowhere to show a box: the reason
// goes to the terminal and the exit code says the start failed.
TEST(NoDisplay, ReasonOnTheTerminalAndExitCodeOne) {
    const auto Config = std::filesystem::temp_directory_path() / "twinpane-e2e-nodisplay";
    const auto Output = Config / "output.txt";
    std::filesystem::create_directories(Config);
    TTwinpane Program(Config.string(), "C.UTF-8", TWINPANE_PROGRAM, Output.string(),
                      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(Program.WaitExit(), 1);
    std::ifstream In(Output);
    const std::string Text{std::istreambuf_iterator<char>(In), {}};
    EXPECT_NE(Text.find("Twinpane cannot start: no Wayland session"), std::string::npos) << Text;
    EXPECT_NE(Text.find("no X server is named (DISPLAY is not set)"), std::string::npos) << Text;
    std::filesystem::remove_all(Config);
}

TEST(NoComposite, ErrorBoxThenExitCodeZero) {
    TXServer Plain(false);
    const std::string Saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", Plain.Display().c_str(), 1);
    const auto Config = std::filesystem::temp_directory_path() / "twinpane-e2e-nocomposite";
    std::filesystem::remove_all(Config);
    {
        TTwinpane Program(Config.string());
        std::vector<unsigned long> Box;
        EXPECT_TRUE(WaitFor([&] {
            Box = Search("--onlyvisible --name '^Kestrelon Twinpane$'");
            return !Box.empty();
        }));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Program.Running());
        // No window manager: the keyboard goes to the window under the pointer.
        if (!Box.empty()) {
            const TRect R = Geometry(Box[0]);
            Shell("xdotool mousemove --sync " + std::to_string(R.Left + R.Width / 2) + " " +
                  std::to_string(R.Top + R.Height / 2) + " key Return");
        }
        EXPECT_EQ(Program.WaitExit(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(Config / "Kestrelon/Twinpane/autoclone.ini"));
    std::filesystem::remove_all(Config);
    ::setenv("DISPLAY", Saved.c_str(), 1);
}

// A normal run writes nothing to the terminal, even where Qt would warn (no
// runtime folder).
TEST_F(ProgramTest, NothingIsWrittenToTheTerminal) {
    TTestClient Client;
    const auto Source = Client.Create({.Left = 100,
                                       .Top = 100,
                                       .Width = 400,
                                       .Height = 300,
                                       .NetTitle = "Quiet",
                                       .ClassName = "Quiet"});
    Client.Sync();
    const std::string Output = (FConfig / "output.txt").string();
    const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string SavedRuntime = Runtime ? Runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto Main = Start("C.UTF-8", TWINPANE_PROGRAM, Output);
    if (!SavedRuntime.empty())
        ::setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
    ClickButton(Main, 0, 1);
    ASSERT_TRUE(WaitFor([] { return Clones().size() == 1; }));
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    const TRect R = Geometry(Main);
    Click(R.Left + R.Width - 95 + 44, R.Top + R.Height - 31 + 12); // Exit
    EXPECT_EQ(FProgram->WaitExit(), 0);
    std::ifstream In(Output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "");
    Client.Destroy(Source);
}

// --verbose says what the program found and chose, by part.
TEST_F(ProgramTest, WithVerboseItSaysWhatItFoundAndChose) {
    const std::string Output = (FConfig / "output.txt").string();
    const auto Main = Start("C.UTF-8", TWINPANE_PROGRAM, Output, {}, {"--verbose"});
    ASSERT_NE(Main, 0u);
    Shell("xdotool windowactivate --sync " + std::to_string(Main));
    const TRect R = Geometry(Main);
    Click(R.Left + R.Width - 95 + 44, R.Top + R.Height - 31 + 12); // Exit
    EXPECT_EQ(FProgram->WaitExit(), 0);
    std::ifstream In(Output);
    const std::string Said(std::istreambuf_iterator<char>(In), {});
    for (const char* Line :
         {"twinpane.kde: the KDE Plasma layer does not serve: ", "twinpane.x11: the X server ",
          "twinpane.x11: the X11 layer serves this session, with Qt's xcb platform\n",
          "twinpane.settings: no settings yet: ", "twinpane.x11: the window manager is "})
        EXPECT_NE(Said.find(Line), std::string::npos) << Line << " in:\n" << Said;
}

// autoclone.ini as a save writes it: every section that AppCount announces,
// each line complete.
bool IsWholeIni(const std::string& Text) {
    std::smatch Head;
    if (!std::regex_search(Text, Head, std::regex("^\\[Settings\\]\r\nAppCount=([0-9]+)\r\n")))
        return false;
    std::string Expected = Head.str(0);
    const int Count = std::stoi(Head.str(1));
    std::string Rest = Text.substr(Head.length(0));
    const std::regex Section(
        "^\\[Application([0-9]+)\\]\r\nName=[^\r\n]*\r\nAutoDisplay=[01]*\r\n");
    for (int K = 1; K <= Count; ++K) {
        std::smatch M;
        if (!std::regex_search(Rest, M, Section) || std::stoi(M.str(1)) != K)
            return false;
        Rest = M.suffix();
    }
    return Rest.empty();
}

// The X server dies while the program is busy listing and saving: it ends on
// its own, at once, and leaves a whole file.
TEST(ServerGone, ProgramEndsAndTheFileIsWhole) {
    auto Server = std::make_unique<TXServer>();
    const std::string Saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", Server->Display().c_str(), 1);
    Server->SetMonitor({"LEFT", 0, 0, 1920, 1080, "DUMMY0"});
    Server->SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
    const auto Config = std::filesystem::temp_directory_path() /
                        ("twinpane-e2e-servergone-" + std::to_string(::getpid()));
    const auto Folder = Config / "Kestrelon/Twinpane";
    std::filesystem::remove_all(Config);
    std::filesystem::create_directories(Folder);
    // This test's windows are cloned as they come: every one means work.
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    std::ofstream(Folder / "autoclone.ini", std::ios::binary)
        << "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=" + Self + "\r\nAutoDisplay=01\r\n";
    {
        TTwinpane Program(Config.string());
        ASSERT_TRUE(WaitFor([] { return !Search("--name '^Kestrelon Twinpane$'").empty(); }));
        {
            TTestClient Client;
            for (int I = 0; I < 60; ++I) {
                Client.Create({.Left = 10 * I, .Top = 10, .NetTitle = "Busy " + std::to_string(I)});
                Client.Sync();
                std::this_thread::sleep_for(20ms);
            }
            ::kill(Server->Pid(), SIGKILL);
        }
        const int Code = Program.WaitExit(10s);
        EXPECT_GE(Code, 0) << "still running";
        EXPECT_LT(Code, 128) << "ended by signal " << Code - 128;
    }
    Server.reset();
    std::ifstream In(Folder / "autoclone.ini", std::ios::binary);
    const std::string Text(std::istreambuf_iterator<char>(In), {});
    EXPECT_TRUE(IsWholeIni(Text)) << Text;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
    std::filesystem::remove_all(Config);
    ::setenv("DISPLAY", Saved.c_str(), 1);
}

} // namespace
