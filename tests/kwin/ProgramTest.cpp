// Twinpane on a headless KWin, driven as a user would: KWin's fake input for
// the clicks and keys, KWin's window list and the program's accessible objects
// to see where its windows are and what its list says, and KWin's window
// streams for the pictures, where KWin streams windows.
#include "../support/BlockColours.h"
#include "../support/ProcessActivity.h"
#include "ProgramDriver.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/input-event-codes.h>
#include <map>
#include <set>
#include <thread>

using namespace TestKWinE2E;

namespace {

// A 640 x 480 window on a 1280 x 720 monitor: fitted, 960 x 720 between
// 160-pixel bars; at natural size, centred with black all around.
const QRect Fitted(160, 0, 960, 720);
const QRect Natural(320, 120, 640, 480);
const std::vector<QPoint> Bars = {{80, 10}, {80, 360}, {1200, 360}, {1200, 710}};
const std::vector<QPoint> AroundNatural = {{10, 10},  {160, 360}, {1120, 360},
                                           {640, 60}, {640, 660}, {1270, 710}};

// Waits for the clone to show the 4 x 3 blocks in Area and black at Black.
::testing::AssertionResult CloneShows(const TKWinWindow& Clone, QRect Area,
                                      const std::vector<QPoint>& Black) {
    QImage Picture;
    if (WaitFor([&] {
            Picture = Grab(Clone);
            return Picture.size() == MonitorSize && WrongBlocks(Picture, Area, 4, 3).empty() &&
                   NotBlack(Picture, Black).empty();
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Picture.width() << "x" << Picture.height() << ", not black "
           << Describe(NotBlackArea(Picture)) << ": " << WrongBlocks(Picture, Area, 4, 3)
           << NotBlack(Picture, Black);
}

// The program's one clone ends up exactly on Monitor: it is placed after it
// shows, so it may be elsewhere at first, and shown anew as another window.
::testing::AssertionResult CloneCovers(pid_t Pid, QRect Monitor, TKWinWindow& Clone) {
    std::vector<TKWinWindow> Clones;
    if (WaitFor([&] {
            Clones = ClonesOf(Pid);
            return Clones.size() == 1 && Clones[0].Geometry == Monitor;
        })) {
        Clone = Clones[0];
        return ::testing::AssertionSuccess();
    }
    auto Failure = ::testing::AssertionFailure() << Clones.size() << " clones";
    for (const auto& C : Clones)
        Failure << ", one at " << C.Geometry.width() << "x" << C.Geometry.height() << "+"
                << C.Geometry.x() << "+" << C.Geometry.y();
    return Failure;
}

// Whether one of the program's windows tells a screen reader something that
// contains Part: a clone's notice, which it draws over the image.
bool Describes(pid_t Pid, const std::string& Part) {
    const auto Program = AccessibleTreeOf(Pid);
    return Program && !Program
                           ->FindAll([&](const TAccessible& A) {
                               return A.Description.find(Part) != std::string::npos;
                           })
                           .empty();
}

// The settings that mark the test client's windows for a clone on monitor 2.
const char* const TestClientMarked = "[Settings]\r\nAppCount=1\r\n[Application1]\r\n"
                                     "Name=twinpane_wayland_test_client\r\nAutoDisplay=01\r\n";

TEST_F(ProgramTest, RowsFollowTheWindowsAndAMarkedApplicationsNewWindowIsCloned) {
    WriteIni(TestClientMarked);
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    // Alone on the desktop, the program lists nothing: not its main window.
    ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; }));
    EXPECT_EQ(List().Rows(), 0);

    TKWinTestClient Client(SharedDesktop(), {.Title = "Marked", .Width = 320, .Height = 240});
    ASSERT_TRUE(WaitFor([&] { return !ClonesOf(Pid).empty(); }))
        << "rows: " << List().Rows() << "\n"
        << Logs();
    TKWinWindow Clone;
    EXPECT_TRUE(CloneCovers(Pid, SecondMonitor, Clone));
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

// A presenter points at the window: its clone shows the pointer's own image
// where the pointer is, scaled with the clone, and nothing once the pointer is
// elsewhere or the setting is off. KWin sends the pointer beside the frames.
TEST_F(ProgramTest, TheCloneShowsThePointerOverItsWindowUnlessTurnedOff) {
    constexpr QRgb Cursor = qRgb(0x60, 0x40, 0x20);
    TKWinTestClient Client(SharedDesktop(), {.Title = "Pointed", .Width = 640, .Height = 480});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(Client.SetCursor(Cursor & 0xffffff, 12, 3, 5)) << Client.Error();
    for (const bool On : {true, false}) {
        SCOPED_TRACE(On ? "on" : "off");
        if (!On)
            WriteIni("[Settings]\r\nAppCount=0\r\nShowPointer=0\r\n");
        const auto Main = Start();
        ASSERT_TRUE(Main) << Logs();
        const pid_t Pid = FProgram->Pid();
        ASSERT_TRUE(WaitForRows(1)) << List().Rows() << "\n" << Logs();
        ClickToggle(0, 1);
        TKWinWindow Clone;
        ASSERT_TRUE(CloneCovers(Pid, SecondMonitor, Clone));
        if (!Pictures())
            return;
        ASSERT_TRUE(CloneShows(Clone, Fitted, Bars));
        // The main window out of the way, the pointer goes over the window.
        Minimize(*Main);
        const auto Windows = WindowsOf(Client.Pid());
        ASSERT_EQ(Windows.size(), 1u);
        const QPoint Centre = Windows[0].Geometry.center();
        // The window sets its cursor as the pointer comes in, and KWin sends
        // a new cursor image beside the frames with the pointer's next move:
        // a user's hand moves on, and so does the test's, by a pixel.
        // The window reads the pointer at the middle of the pixel, rounded.
        std::pair<int, int> At{-1, -1};
        for (const QPoint To : {Centre, Centre + QPoint(1, 0)}) {
            const QPoint InWindow = To - Windows[0].Geometry.topLeft();
            const int Before = At.first;
            Input().MoveTo(To.x(), To.y());
            ASSERT_TRUE(WaitFor([&] {
                At = Client.Pointer();
                return At.first > Before && std::abs(At.first - InWindow.x()) <= 1 &&
                       std::abs(At.second - InWindow.y()) <= 1;
            })) << "the pointer did not reach the window: "
                << At.first << "," << At.second;
        }
        const auto [X, Y] = At;
        // The middle of the cursor, in the window and in the clone, which
        // shows the window one and a half times as large.
        const int MidX = X - 3 + 6, MidY = Y - 5 + 6;
        const QPoint InClone(Fitted.x() + int((MidX + 0.5) * 1.5),
                             Fitted.y() + int((MidY + 0.5) * 1.5));
        const QRgb Block = TestSupport::BlockColour(MidY / 160 * 4 + MidX / 160);
        QRgb Shown = 0;
        const auto Shows = [&](QRgb Colour) {
            const QImage Picture = Grab(Clone);
            Shown = Picture.isNull() ? 0 : Picture.pixel(InClone);
            return Near(Shown, Colour & 0xffffff, 24);
        };
        if (On)
            WaitFor([&] { return Shows(Cursor); });
        else
            std::this_thread::sleep_for(1s); // time enough to show it, were it drawn
        if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"); Shots && On)
            Grab(Clone).save(QString::fromUtf8(Shots) + "/pointer.png");
        EXPECT_TRUE(Shows(On ? Cursor : Block))
            << std::hex << Shown << std::dec << " at " << X << "," << Y;
        // A still pointer over a still window costs nothing.
        EXPECT_EQ(WakeUpsOfAQuietProcess(Pid, 3), "") << "woken in 3 s";
        // Away from the window, the clone shows the window alone.
        Input().MoveTo(RestingPoint.x(), RestingPoint.y());
        EXPECT_TRUE(WaitFor([&] { return Shows(Block); })) << std::hex << Shown;
        EXPECT_TRUE(CloneShows(Clone, Fitted, Bars));
        FProgram.reset();
        ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
    }
}

// The pointer over another window that covers the cloned one is not over the
// cloned window: its clone shows the pointer only where nothing covers the
// window, and with the window's own cursor. A window that comes, goes or grows
// over a pointer at rest takes the pointer from the clone or gives it back.
// KWin 5.27 tells the pointer anywhere in the window's rectangle, with the
// cursor of whichever window is under it.
TEST_F(ProgramTest, TheCloneShowsThePointerOnlyWhereNoOtherWindowCoversItsWindow) {
    constexpr QRgb Cursor = qRgb(0x60, 0x40, 0x20), CoverCursor = qRgb(0x20, 0x40, 0x60);
    TKWinTestClient Client(SharedDesktop(), {.Title = "Covered", .Width = 640, .Height = 480});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(Client.SetCursor(Cursor & 0xffffff, 12, 3, 5)) << Client.Error();
    const auto Main = Start();
    ASSERT_TRUE(Main) << Logs();
    ASSERT_TRUE(WaitForRows(1)) << List().Rows() << "\n" << Logs();
    ClickToggle(0, 1);
    TKWinWindow Clone;
    ASSERT_TRUE(CloneCovers(FProgram->Pid(), SecondMonitor, Clone));
    if (!Pictures())
        return;
    ASSERT_TRUE(CloneShows(Clone, Fitted, Bars));
    Minimize(*Main);
    // KWin opens a window in the middle of the monitor: the cover lies in
    // the middle of the window, above it.
    TKWinTestClient Cover(SharedDesktop(), {.Title = "Cover", .Width = 320, .Height = 240});
    ASSERT_TRUE(Cover.SetCursor(CoverCursor & 0xffffff, 12, 3, 5)) << Cover.Error();
    const auto Only = [](pid_t Pid) {
        const auto Windows = WindowsOf(Pid);
        return Windows.size() == 1 ? Windows[0] : TKWinWindow{};
    };
    const QRect Window = Only(Client.Pid()).Geometry, Covering = Only(Cover.Pid()).Geometry;
    ASSERT_TRUE(Window.contains(Covering)) << Describe(Window) << " under " << Describe(Covering);
    // Where the pointer rests: on the cover's middle, and on the window below
    // and right of the cover, where the cover grows to later.
    const QPoint OnTheCover = Covering.center(),
                 Uncovered = Covering.bottomRight() + QPoint(40, 40);

    // The pointer to a place and on by a pixel (see the test above), until
    // the window under it has it there; where it is then.
    const auto PointAt = [&](QPoint To, TKWinTestClient& Under, QPoint Corner) {
        std::pair<int, int> At{-1, -1};
        for (const QPoint P : {To, To + QPoint(1, 0)}) {
            const int Before = At.first;
            Input().MoveTo(P.x(), P.y());
            EXPECT_TRUE(WaitFor([&] {
                At = Under.Pointer();
                return At.first > Before && std::abs(Corner.x() + At.first - P.x()) <= 1 &&
                       std::abs(Corner.y() + At.second - P.y()) <= 1;
            })) << "the pointer did not reach "
                << P.x() << "," << P.y();
        }
        return Corner + QPoint(At.first, At.second);
    };
    // Whether the clone shows Colour in the middle of a cursor whose hotspot
    // is at Hotspot, and the block of the window there when Colour is 0.
    QRgb Shown = 0;
    const auto Shows = [&](QPoint Hotspot, QRgb Colour) {
        const QPoint Mid = Hotspot - Window.topLeft() + QPoint(-3 + 6, -5 + 6);
        if (!Colour)
            Colour = TestSupport::BlockColour(Mid.y() / 160 * 4 + Mid.x() / 160);
        const QImage Picture = Grab(Clone);
        Shown = Picture.isNull() ? 0
                                 : Picture.pixel(Fitted.x() + int((Mid.x() + 0.5) * 1.5),
                                                 Fitted.y() + int((Mid.y() + 0.5) * 1.5));
        return Near(Shown, Colour & 0xffffff, 24);
    };
    constexpr QRgb NoPointer = 0;

    QPoint Pointer = PointAt(Uncovered, Client, Window.topLeft());
    EXPECT_TRUE(WaitFor([&] { return Shows(Pointer, Cursor); }))
        << "uncovered: " << std::hex << Shown;
    const QPoint Before = Pointer;
    Pointer = PointAt(OnTheCover, Cover, Covering.topLeft());
    // Once the clone no longer shows it where it was, the clone has its new
    // place.
    EXPECT_TRUE(WaitFor([&] { return Shows(Before, NoPointer); })) << std::hex << Shown;
    if (const char* Shots = std::getenv("TWINPANE_E2E_SHOTS"))
        Grab(Clone).save(QString::fromUtf8(Shots) + "/covered-pointer.png");
    EXPECT_TRUE(Shows(Pointer, NoPointer)) << "over the cover: " << std::hex << Shown;

    Minimize(Only(Cover.Pid()));
    EXPECT_TRUE(WaitFor([&] { return Shows(Pointer, Cursor); }))
        << "the cover gone: " << std::hex << Shown;
    Restore(Only(Cover.Pid()));
    EXPECT_TRUE(WaitFor([&] { return Shows(Pointer, NoPointer); }))
        << "the cover back: " << std::hex << Shown;

    Pointer = PointAt(Uncovered, Client, Window.topLeft());
    EXPECT_TRUE(WaitFor([&] { return Shows(Pointer, Cursor); }))
        << "uncovered: " << std::hex << Shown;
    ASSERT_TRUE(Cover.Resize(440, 330)) << Cover.Error();
    ASSERT_TRUE(Only(Cover.Pid()).Geometry.contains(Pointer));
    EXPECT_TRUE(WaitFor([&] { return Shows(Pointer, NoPointer); }))
        << "the cover grown: " << std::hex << Shown;
}

// The main window opens on monitor 1, where the pointer rests; a clone there
// covers it, the other covers monitor 2.
class CloneTest : public ProgramTest, public testing::WithParamInterface<int> {};

TEST_P(CloneTest, AToggleClonesFittedThenAClickShowsNaturalSizeAndTheCloneGoesWithItsWindow) {
    const int Monitor = GetParam();
    const QRect Covered = Monitor == 0 ? FirstMonitor : SecondMonitor;
    TKWinTestClient Client(SharedDesktop(), {.Title = "Pattern", .Width = 640, .Height = 480});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
    ClickToggle(0, Monitor);
    ASSERT_TRUE(WaitFor([&] { return !ClonesOf(Pid).empty(); })) << Logs();
    TKWinWindow Clone;
    ASSERT_TRUE(CloneCovers(Pid, Covered, Clone));
    // The clone window shows one black pixel: Qt draws nothing of its size.
    EXPECT_LT(FProgram->LargestQtWindowBuffer(), 4L * Covered.width() * Covered.height());
    EXPECT_TRUE(List().ToggleDown(0, Monitor));
    EXPECT_FALSE(List().ToggleDown(0, 1 - Monitor));

    // Where KWin streams no window, the clone says why instead of staying black.
    if (KWinStreamsWindows())
        EXPECT_FALSE(Describes(Pid, "without OpenGL"));
    else
        EXPECT_TRUE(WaitFor([&] { return Describes(Pid, "without OpenGL"); }, 5s)) << Logs();
    if (Pictures()) {
        EXPECT_TRUE(CloneShows(Clone, Fitted, Bars));
        const QPoint Middle = Covered.center();
        Input().Click(Middle.x(), Middle.y());
        EXPECT_TRUE(CloneShows(Clone, Natural, AroundNatural));
        Input().Click(Middle.x(), Middle.y());
        EXPECT_TRUE(CloneShows(Clone, Fitted, Bars));
    }

    ASSERT_TRUE(Client.Quit()) << Client.Error();
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); }));
    EXPECT_TRUE(FProgram->Running());
}

INSTANTIATE_TEST_SUITE_P(OnEachMonitor, CloneTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& Info) {
                             return "Monitor" + std::to_string(Info.param + 1);
                         });

// The region chooser on KWin: the outline lies above the clone's image while
// the user drags; Enter takes the region, which the clone then shows alone.
TEST_F(ProgramTest, ARegionDraggedOnTheCloneIsAllItShows) {
    TKWinTestClient Client(SharedDesktop(), {.Title = "Pattern", .Width = 640, .Height = 480});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    ASSERT_TRUE(WaitForRows(1)) << Logs();
    ClickToggle(0, 0);
    TKWinWindow Clone;
    ASSERT_TRUE(WaitFor([&] { return !ClonesOf(Pid).empty(); })) << Logs();
    ASSERT_TRUE(CloneCovers(Pid, FirstMonitor, Clone));
    if (!Pictures() || !Input().HasKeyboard())
        return;
    ASSERT_TRUE(CloneShows(Clone, Fitted, Bars));
    // The menu at the right button, its item by its key (KEY_C); a drag over
    // block 1,1 (160..320 of the window each way, 1.5 times as large).
    Input().RightClick(1100, 600);
    std::this_thread::sleep_for(300ms);
    Input().PressKey(46);
    std::this_thread::sleep_for(300ms);
    Input().Drag(410, 250, 630, 470);
    const auto Yellow = [](QRgb P) { return qRed(P) > 200 && qGreen(P) > 150 && qBlue(P) < 90; };
    QImage Picture;
    EXPECT_TRUE(WaitFor([&] {
        Picture = Grab(Clone);
        return Picture.size() == MonitorSize && Yellow(Picture.pixel(408, 360)) &&
               Yellow(Picture.pixel(520, 248)) && !Yellow(Picture.pixel(520, 360));
    })) << Describe(NotBlackArea(Picture));
    if (const char* Shots = std::getenv("TWINPANE_KWIN_SHOTS"))
        Picture.save(QString::fromUtf8(Shots) + "/region-chooser.png");
    Input().PressKey(28);

    // Block 5 alone, fitted: 720 x 720 between black bars.
    const QRgb Block = TestSupport::BlockColour(5);
    EXPECT_TRUE(WaitFor([&] {
        Picture = Grab(Clone);
        const auto Shows = [&](int X, int Y) { return (Picture.pixel(X, Y) & 0xffffff) == Block; };
        return Picture.size() == MonitorSize && Shows(640, 360) && Shows(300, 20) &&
               Shows(980, 700) && NotBlack(Picture, {{100, 360}, {1180, 360}}).empty();
    })) << Describe(NotBlackArea(Picture));
    if (const char* Shots = std::getenv("TWINPANE_KWIN_SHOTS"))
        Picture.save(QString::fromUtf8(Shots) + "/region.png");
    ASSERT_TRUE(Client.Quit()) << Client.Error();
}

// A key sequence as KDE's global shortcut service takes it: four key codes
// with their modifiers, 0 where there is none.
struct TKeySequence {
    int Keys[4] = {};
};

QDBusArgument& operator<<(QDBusArgument& Argument, const TKeySequence& Sequence) {
    Argument.beginStructure();
    Argument.beginArray(QMetaType::fromType<int>());
    for (const int Key : Sequence.Keys)
        Argument << Key;
    Argument.endArray();
    Argument.endStructure();
    return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TKeySequence& Sequence) {
    Argument.beginStructure();
    Argument.beginArray();
    for (int I = 0; !Argument.atEnd(); ++I) {
        int Key = 0;
        Argument >> Key;
        if (I < 4)
            Sequence.Keys[I] = Key;
    }
    Argument.endArray();
    Argument.endStructure();
    return Argument;
}

} // namespace

Q_DECLARE_METATYPE(TKeySequence)

namespace {

const QString GlobalAccel = QStringLiteral("org.kde.kglobalaccel");

// Gives one of the program's actions other keys, as Plasma's shortcut
// settings do.
void ChangeInPlasmasSettings(const QString& Action, int Key) {
    qDBusRegisterMetaType<TKeySequence>();
    qDBusRegisterMetaType<QList<TKeySequence>>();
    auto Call = QDBusMessage::createMethodCall(GlobalAccel, QStringLiteral("/kglobalaccel"),
                                               QStringLiteral("org.kde.KGlobalAccel"),
                                               QStringLiteral("setForeignShortcutKeys"));
    Call << QStringList{QStringLiteral("twinpane"), Action, QString(), QString()}
         << QVariant::fromValue(QList<TKeySequence>{TKeySequence{{Key}}});
    const QDBusMessage Reply = CurrentSessionBus().call(Call);
    EXPECT_EQ(Reply.type(), QDBusMessage::ReplyMessage) << Reply.errorMessage().toStdString();
}

// Whether any of the program's keys is taken now.
bool KeysTaken() {
    const QDBusMessage Path = CurrentSessionBus().call(
        QDBusMessage::createMethodCall(GlobalAccel, QStringLiteral("/kglobalaccel"),
                                       QStringLiteral("org.kde.KGlobalAccel"),
                                       QStringLiteral("getComponent"))
        << QStringLiteral("twinpane"));
    if (Path.type() != QDBusMessage::ReplyMessage || Path.arguments().isEmpty())
        return false;
    const QDBusMessage Reply = CurrentSessionBus().call(QDBusMessage::createMethodCall(
        GlobalAccel, Path.arguments().constFirst().value<QDBusObjectPath>().path(),
        QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("isActive")));
    return Reply.type() == QDBusMessage::ReplyMessage && !Reply.arguments().isEmpty() &&
           Reply.arguments().constFirst().toBool();
}

// The user's keys reach the program through KWin's global shortcut service,
// wherever the focus is: one clones the active window onto the second
// monitor, where the clone shows it, another removes the window's clones. A
// combination KWin holds itself (Alt+Tab) is refused, and said so. The keys
// reach other programs again once the program quits; those that Plasma's
// shortcut settings gave an action meanwhile are the ones its next start
// takes.
TEST_F(ProgramTest, GlobalShortcutsCloneTheActiveWindowAndPlasmasSettingsHaveTheLastWord) {
    TKWinTestClient Client(SharedDesktop(), {.Title = "Active", .Width = 640, .Height = 480});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    WriteIni("[Settings]\r\nAppCount=0\r\n[Shortcuts]\r\nCloneActive2=Ctrl+Alt+2\r\n"
             "ReleaseActive=Ctrl+Alt+0\r\nShow=Alt+Tab\r\n");
    const auto StartBesideTheActiveWindow = [&] {
        ASSERT_TRUE(Start({"--verbose"})) << Logs();
        ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
        // The user turns to the window, as with a click on its taskbar entry.
        Restore(WindowsOf(Client.Pid()).at(0));
        ASSERT_TRUE(WaitFor([&] { return Client.Active(); })) << Logs();
    };
    ASSERT_NO_FATAL_FAILURE(StartBesideTheActiveWindow());
    ASSERT_TRUE(Input().HasKeyboard()) << "KWin's fake input has no keys";
    const pid_t Pid = FProgram->Pid();
    Input().PressKeys({KEY_LEFTCTRL, KEY_LEFTALT, KEY_2});
    TKWinWindow Clone;
    ASSERT_TRUE(CloneCovers(Pid, SecondMonitor, Clone)) << Logs();
    if (Pictures()) {
        EXPECT_TRUE(CloneShows(Clone, Fitted, Bars));
    }
    Input().PressKeys({KEY_LEFTCTRL, KEY_LEFTALT, KEY_0});
    EXPECT_TRUE(WaitFor([&] { return ClonesOf(Pid).empty(); })) << Logs();
    EXPECT_NE(Output().find("twinpane.kde: bound Ctrl+Alt+2 for CloneActive2"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find(
                  "twinpane.kde: cannot bind Alt+Tab for Show: KWin: Walk Through Windows has it"),
              std::string::npos)
        << Output();

    EXPECT_TRUE(KeysTaken());
    TTwinpane Quit(FFolder / "config", FFolder / "quit.log", SharedDesktop(), {"--quit"});
    EXPECT_EQ(Quit.WaitExit(10s), 0);
    EXPECT_EQ(FProgram->WaitExit(10s), 0) << Logs();
    EXPECT_FALSE(KeysTaken());

    ChangeInPlasmasSettings(QStringLiteral("CloneActive2"),
                            (Qt::CTRL | Qt::ALT | Qt::Key_3).toCombined());
    ASSERT_NO_FATAL_FAILURE(StartBesideTheActiveWindow());
    Input().PressKeys({KEY_LEFTCTRL, KEY_LEFTALT, KEY_3});
    EXPECT_TRUE(CloneCovers(FProgram->Pid(), SecondMonitor, Clone)) << Logs();
    EXPECT_NE(Output().find("twinpane.kde: bound Ctrl+Alt+3 for CloneActive2, as Plasma's "
                            "shortcut settings say, in place of Ctrl+Alt+2"),
              std::string::npos)
        << Output();
}

// A desktop of its own at twice or one and a half times the device pixels a
// side, started for the test: the suite's is unscaled. Its monitors measure as
// the shared ones in logical pixels.
class ScaledDesktopTest : public ProgramTest, public testing::WithParamInterface<double> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        FScaled =
            std::make_unique<TKWinDesktop>(MonitorSize.width(), MonitorSize.height(), GetParam());
        // Window lists, pictures and clicks of this process go to it.
        FScaled->UseInThisProcess();
        GrantTheRun(*FScaled);
        FInput = std::make_unique<TKWinFakeInput>();
        ASSERT_TRUE(FInput->Available()) << FScaled->LogTail();
        FInput->MoveTo(RestingPoint.x(), RestingPoint.y());
    }
    void TearDown() override {
        // The program's windows are looked for on the scaled desktop.
        ProgramTest::TearDown();
        FInput.reset();
        SharedDesktop().UseInThisProcess();
        FScaled.reset();
    }
    TKWinDesktop& Desktop() const override { return *FScaled; }

    std::unique_ptr<TKWinDesktop> FScaled;
    std::unique_ptr<TKWinFakeInput> FInput;
};

// A 320 x 240 window, 640 x 480 device pixels: fitted, 960 x 720 between
// 160-pixel bars as anywhere; at natural size its device pixels one to one,
// so 320 x 240 in the middle, in the logical pixels KWin streams the clone in.
// Half or twice that size would show black on blocks or blocks on the black.
TEST_P(ScaledDesktopTest, AMarkedWindowIsClonedFittedThenAClickShowsItsDevicePixelsOneToOne) {
    // wl_output tells whole scales, a fractional one rounded up.
    ASSERT_EQ(OutputScales(), std::vector<int>({2, 2}));
    WriteIni(TestClientMarked);
    ASSERT_TRUE(Start()) << Logs();
    const pid_t Pid = FProgram->Pid();
    // Up and showing before the marked window opens.
    ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; })) << Logs();

    TKWinTestClient Client(*FScaled, {.Title = "Scaled", .Width = 320, .Height = 240});
    ASSERT_TRUE(Client.DrawBlocks(4, 3)) << Client.Error();
    TKWinWindow Clone;
    ASSERT_TRUE(CloneCovers(Pid, SecondMonitor, Clone)) << Logs();
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
    EXPECT_TRUE(List().ToggleDown(0, 1));
    if (!Pictures())
        return;
    EXPECT_TRUE(CloneShows(Clone, Fitted, Bars));
    EXPECT_EQ(Describe(NotBlackArea(Grab(Clone))), Describe(Fitted));

    const QRect Natural(480, 240, 320, 240);
    const QPoint Middle = SecondMonitor.center();
    FInput->Click(Middle.x(), Middle.y());
    EXPECT_TRUE(CloneShows(Clone, Natural, {{479, 360}, {800, 360}, {640, 239}, {640, 480}}));
    EXPECT_EQ(Describe(NotBlackArea(Grab(Clone))), Describe(Natural));
}

INSTANTIATE_TEST_SUITE_P(AtEachScale, ScaledDesktopTest, testing::Values(2.0, 1.5),
                         [](const testing::TestParamInfo<double>& Info) {
                             return "Scale" + std::to_string(std::lround(Info.param * 100));
                         });

TEST_F(ProgramTest, ASecondStartShowsTheFirstOneAndEndsAtOnce) {
    const auto Main = Start();
    ASSERT_TRUE(Main) << Logs();
    const pid_t Pid = FProgram->Pid();
    const auto Minimized = [&] {
        const auto M = MainWindowOf(Pid);
        return M && M->Minimized;
    };
    // KWin 6 may pass over a request that comes while it still maps the
    // window, as a user's click on the taskbar would be: asked again then.
    ASSERT_TRUE(WaitFor([&] {
        Minimize(*Main);
        return WaitFor(Minimized, 1s);
    }));

    TTwinpane Second(FFolder / "config", FFolder / "second.log");
    EXPECT_EQ(Second.WaitExit(5s), 0);
    EXPECT_TRUE(WaitFor([&] { return !Minimized(); }))
        << "the first one's main window stays minimised";
    EXPECT_TRUE(FProgram->Running());
    // The first one carries on: a new window gets its row.
    TKWinTestClient Client(SharedDesktop(), {.Title = "Later"});
    EXPECT_TRUE(WaitForRows(1)) << List().Rows();
}

TEST_F(ProgramTest, WithoutKWinsGrantAnErrorBoxAloneThenExitCodeZero) {
    SharedDesktop().RevokeWindowAccess("twinpane");
    struct TGrantAgain {
        ~TGrantAgain() { SharedDesktop().GrantWindowAccess("twinpane", TWINPANE_PROGRAM); }
    } GrantAgain;
    const auto Box = Start();
    ASSERT_TRUE(Box) << Logs();
    const pid_t Pid = FProgram->Pid();
    // A message box that says what to do, smaller than the main window.
    EXPECT_LT(Box->Geometry.width() * Box->Geometry.height(), 727 * 551);
    std::optional<TAccessible> Program;
    EXPECT_TRUE(WaitFor([&] {
        Program = AccessibleTreeOf(Pid);
        return Program && !Program
                               ->FindAll([](const TAccessible& A) {
                                   return A.Name.find("no entry names this copy of Twinpane") !=
                                          std::string::npos;
                               })
                               .empty();
    })) << (Program ? Describe(*Program) : "no accessible objects");
    if (Pictures()) {
        // With the red icon of an error. A still window's first frame may
        // take KWin longer than one grab waits on a busy machine.
        QImage Picture;
        ASSERT_TRUE(WaitFor([&] { return !(Picture = Grab(*Box)).isNull(); }, 30s));
        int Red = 0;
        for (int Y = 0; Y < Picture.height(); ++Y)
            for (int X = 0; X < Picture.width(); ++X) {
                const QRgb P = Picture.pixel(X, Y);
                Red += qRed(P) > 160 && qGreen(P) < 80 && qBlue(P) < 80;
            }
        EXPECT_GT(Red, 100) << "no error icon";
    }
    // Nothing else comes.
    EXPECT_FALSE(WaitFor([&] { return WindowsOf(Pid).size() != 1; }, 1s));

    ASSERT_TRUE(FProgram->Running());
    ASSERT_TRUE(Input().HasKeyboard()) << "KWin's fake input has no keys";
    // The keys go to the active window: a click on the box's text makes it so
    // whatever KWin thought of a window that came while the test was busy.
    Input().Click(Box->Geometry.x() + Box->Geometry.width() / 2, Box->Geometry.y() + 20);
    Input().PressKey(KEY_ENTER);
    EXPECT_EQ(FProgram->WaitExit(5s), 0) << Logs();
}

// The colour in the middle of each of the program's clones, in no order.
std::multiset<QRgb> CloneColours(pid_t Pid) {
    std::multiset<QRgb> Colours;
    for (const TKWinWindow& Clone : ClonesOf(Pid)) {
        const QImage Picture = Grab(Clone);
        if (!Picture.isNull())
            Colours.insert(Picture.pixel(Picture.width() / 2, Picture.height() / 2) | 0xff000000);
    }
    return Colours;
}

// Qt's pooled threads, which Qt starts while it paints much at once (as many
// as the machine has cores) and ends after half a minute of rest.
int PooledThreadsOf(pid_t Pid) {
    int Count = 0;
    std::error_code Error;
    for (const auto& Task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
        std::ifstream Name(Task.path() / "comm");
        std::string Line;
        if (std::getline(Name, Line) && Line == "Thread (pooled)")
            ++Count;
    }
    return Count;
}

// The descriptors a process holds, by what they are ("anon_inode:[eventfd]",
// "socket", "/memfd:..."), but for the wake-up descriptor that each of Qt's
// pooled threads holds for its event dispatcher, which comes and goes with
// the thread.
std::map<std::string, int> DescriptorsOf(pid_t Pid) {
    std::map<std::string, int> Kinds;
    std::error_code Error;
    for (const auto& Entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error)) {
        const std::string Target = std::filesystem::read_symlink(Entry.path(), Error).string();
        ++Kinds[Target.starts_with("anon_inode:")
                    ? Target
                    : Target.substr(0, Target.find_first_of(":[", 1))];
    }
    if (const int Pooled = PooledThreadsOf(Pid); Pooled > 0)
        Kinds["anon_inode:[eventfd]"] -= Pooled;
    return Kinds;
}

int Total(const std::map<std::string, int>& Kinds) {
    int Sum = 0;
    for (const auto& [Kind, Count] : Kinds)
        Sum += Count;
    return Sum;
}

std::string Describe(const std::map<std::string, int>& Kinds) {
    std::string Text;
    for (const auto& [Kind, Count] : Kinds)
        Text += " " + Kind + " " + std::to_string(Count);
    return Text;
}

// The program, then two windows of the test client, red and blue, which the
// settings mark for a clone each.
class TwoWindowsTest : public ProgramTest {
protected:
    void StartBesideTwoWindows(const char* Ini) {
        WriteIni(Ini);
        ASSERT_TRUE(Start()) << Logs();
        ASSERT_TRUE(WaitFor([&] { return List().Rows() >= 0; })) << Logs();
        FFirst = std::make_unique<TKWinTestClient>(
            SharedDesktop(), TClientRecipe{.Title = "First", .Width = 320, .Height = 240});
        FSecond = std::make_unique<TKWinTestClient>(
            SharedDesktop(), TClientRecipe{.Title = "Second", .Width = 320, .Height = 240});
        ASSERT_TRUE(FFirst->SetColour(0xff0000) && FSecond->SetColour(0x0000ff));
    }

    // Beside a marked application whose windows come and go: what the
    // program holds, and the clones' colours, the first window's set by the
    // test.
    void StartBesideTheChurn() {
        ASSERT_NO_FATAL_FAILURE(StartBesideTwoWindows(
            "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=twinpane_wayland_test_client"
            "\r\nAutoDisplay=01\r\n[Application2]\r\nName=twinpane_wayland_churn_client"
            "\r\nAutoDisplay=01\r\n"));
        FPid = FProgram->Pid();
        ASSERT_TRUE(WaitFor([&] { return Settled(); }, 10s)) << State();
        FBefore = DescriptorsOf(FPid);
    }
    bool Settled() {
        return ClonesOf(FPid).size() == 2 && List().Rows() == 2 &&
               (!Pictures() ||
                CloneColours(FPid) == std::multiset<QRgb>{0xff000000 | FFirstColour, 0xff0000ff});
    }
    std::string State() {
        std::string Text = std::to_string(ClonesOf(FPid).size()) + " clones showing";
        for (const QRgb C : CloneColours(FPid))
            Text += " " + QString::number(C, 16).toStdString();
        return Text + ", " + std::to_string(List().Rows()) + " rows\n" + Logs();
    }
    // The program holds what it held before, give or take a buffer.
    ::testing::AssertionResult HoldsWhatItDid(const std::map<std::string, int>& Before) {
        std::map<std::string, int> After;
        if (WaitFor(
                [&] { return std::abs(Total(After = DescriptorsOf(FPid)) - Total(Before)) <= 2; },
                5s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "before" << Describe(Before) << ", after" << Describe(After);
    }

    std::unique_ptr<TKWinTestClient> FFirst, FSecond;
    pid_t FPid = 0;
    std::uint32_t FFirstColour = 0xff0000;
    std::map<std::string, int> FBefore;
};

// PipeWire restarts on updates, and users restart it to mend their sound:
// the clones come back by themselves, with pictures that follow their
// windows again, also one made while PipeWire was away, and after a long
// absence.
TEST_F(TwoWindowsTest, ClonesComeBackWhenPipeWireRestarts) {
    ASSERT_NO_FATAL_FAILURE(StartBesideTwoWindows(TestClientMarked));
    const pid_t Pid = FProgram->Pid();
    TKWinTestClient& First = *FFirst;
    TKWinTestClient& Second = *FSecond;
    ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).size() == 2; }))
        << ClonesOf(Pid).size() << " clones, rows: " << List().Rows() << "\n"
        << Logs();
    const bool Pictured = Pictures();
    const auto Show = [&](std::multiset<QRgb> Expected, std::chrono::milliseconds Limit) {
        std::multiset<QRgb> Seen;
        if (WaitFor([&] { return (Seen = CloneColours(Pid)) == Expected; }, Limit))
            return ::testing::AssertionSuccess();
        auto Failure = ::testing::AssertionFailure() << "the clones show";
        for (const QRgb C : Seen)
            Failure << " " << QString::number(C, 16).toStdString();
        return Failure << "\n" << Logs();
    };
    if (Pictured) {
        ASSERT_TRUE(Show({0xffff0000, 0xff0000ff}, 10s));
    }

    SharedDesktop().StopPipeWire();
    std::this_thread::sleep_for(500ms);
    SharedDesktop().StartPipeWire();
    ASSERT_TRUE(First.SetColour(0x00ff00) && Second.SetColour(0xffff00));
    if (Pictured) {
        EXPECT_TRUE(Show({0xff00ff00, 0xffffff00}, 10s));
    }

    // Away for long, with a new window meanwhile: the clones say that they
    // are not live, and all three come back.
    SharedDesktop().StopPipeWire();
    TKWinTestClient Third(SharedDesktop(), {.Title = "Third", .Width = 320, .Height = 240});
    ASSERT_TRUE(Third.SetColour(0xff00ff));
    ASSERT_TRUE(WaitFor([&] { return ClonesOf(Pid).size() == 3; })) << Logs();
    // Where KWin streams nothing, the clones say that instead.
    if (Pictured) {
        EXPECT_TRUE(WaitFor([&] { return Describes(Pid, "not live"); }, 10s)) << Logs();
    }
    std::this_thread::sleep_for(30s);
    ASSERT_TRUE(FProgram->Running()) << Logs();
    SharedDesktop().StartPipeWire();
    ASSERT_TRUE(First.SetColour(0x00ffff) && Second.SetColour(0xffffff));
    // After a long absence KWin and the session manager reconnect on their own
    // schedule too, and the program asks PipeWire at its longest step: more time.
    if (Pictured) {
        EXPECT_TRUE(Show({0xff00ffff, 0xffffffff, 0xffff00ff}, 10s));
    }
    EXPECT_TRUE(WaitFor([&] { return !Describes(Pid, "not live"); }, 5s)) << Logs();
    EXPECT_TRUE(FProgram->Running());
}

// Windows of a marked application come and go by the thousand: each new
// window is cloned, and its stream torn down again, often before it was set
// up. Nothing of it stays behind.
TEST_F(TwoWindowsTest, WindowsThatComeAndGoLeaveNoDescriptorBehind) {
    ASSERT_NO_FATAL_FAILURE(StartBesideTheChurn());
    for (int Run = 1; Run <= 10; ++Run) {
        // Qt 6.4's Wayland client now and then trips over an assertion of
        // its own under such churn; its windows then go all at once, which
        // is churn too.
        SharedDesktop().Run({TWINPANE_CHURN_CLIENT, "1000", "100", "250"});
        ASSERT_TRUE(FProgram->Running()) << "run " << Run << "\n" << Logs();
        ASSERT_TRUE(WaitFor([&] { return Settled(); }, 30s)) << "run " << Run << ": " << State();
        EXPECT_TRUE(HoldsWhatItDid(FBefore)) << "run " << Run;
    }

    // The churn's windows go before their streams are asked for: the KDE
    // layer waits for a new window to have been there a while. Streams that
    // go before PipeWire has set them up come from a clone toggled off at
    // once. The count is taken once the clone has been made anew: a new
    // stream may hold a buffer more than the first one did.
    const auto Toggle = [&](int Times) {
        for (int I = 0; I < Times; ++I) {
            ClickToggle(0, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (I % 10)));
        }
        return WaitFor([&] { return Settled(); }, 30s);
    };
    ASSERT_TRUE(Toggle(20)) << "after the first toggles: " << State();
    std::this_thread::sleep_for(2s);
    const auto Toggled = DescriptorsOf(FPid);
    ASSERT_TRUE(Toggle(60)) << "after the toggles: " << State();
    EXPECT_TRUE(HoldsWhatItDid(Toggled)) << "after the toggles";
}

// Windows of a marked application that each live for a while, twenty a
// second, as a splash screen or a short dialog would: KWin 5.27 falls over
// when a window closes as its stream starts, whatever the lifetime at which
// the program asks for streams. KWin stays up, and the long-lived clone goes
// on following its window.
TEST_F(TwoWindowsTest, ShortLivedWindowsOfEachLifetimeLeaveKWinAndTheClonesWorking) {
    ASSERT_NO_FATAL_FAILURE(StartBesideTheChurn());
    const pid_t KWin = SharedDesktop().Pid();
    int Run = 0;
    for (int Twice = 0; Twice < 2; ++Twice)
        for (const char* Lifetime : {"300", "500", "800", "1500"}) {
            ++Run;
            SharedDesktop().Run({TWINPANE_CHURN_CLIENT, "100", "20", Lifetime});
            ASSERT_TRUE(TestSupport::ProcessRuns(KWin))
                << "KWin fell over in run " << Run << " (" << Lifetime << " ms)\n"
                << Logs();
            ASSERT_TRUE(FProgram->Running()) << "run " << Run << "\n" << Logs();
            FFirstColour = Run % 2 ? 0x00ff00 : 0xff0000;
            ASSERT_TRUE(FFirst->SetColour(FFirstColour)) << FFirst->Error();
            ASSERT_TRUE(WaitFor([&] { return Settled(); }, 30s))
                << "run " << Run << " (" << Lifetime << " ms): " << State();
            EXPECT_TRUE(HoldsWhatItDid(FBefore)) << "run " << Run;
        }
}

// A 640 x 480 window of the test client, which a toggle clones fitted onto
// monitor 2.
class OneCloneTest : public ProgramTest {
protected:
    void CloneAWindow(const std::string& Title, const std::vector<std::string>& Arguments = {}) {
        FClient = std::make_unique<TKWinTestClient>(
            SharedDesktop(), TClientRecipe{.Title = Title, .Width = 640, .Height = 480});
        ASSERT_TRUE(FClient->DrawBlocks(4, 3)) << FClient->Error();
        ASSERT_TRUE(Start(Arguments)) << Logs();
        FPid = FProgram->Pid();
        ASSERT_TRUE(WaitForRows(1)) << "rows: " << List().Rows() << "\n" << Logs();
        ClickToggle(0, 1);
        ASSERT_TRUE(CloneCovers(FPid, SecondMonitor, FClone)) << Logs();
        // Away from the window, whose clone would show the pointer.
        Input().MoveTo(RestingPoint.x(), RestingPoint.y());
    }

    std::unique_ptr<TKWinTestClient> FClient;
    pid_t FPid = 0;
    TKWinWindow FClone;
};

// Every picture of the clone is one frame of its window, whole: the window
// takes another colour with each frame, as fast as it can, and no picture of
// the clone shows two of them.
TEST_F(OneCloneTest, AFrameIsNeverTornOrMixed) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindow("Flashing", {"--verbose"}));
    TKWinTestClient& Client = *FClient;
    if (!Pictures())
        GTEST_SKIP() << "KWin streams no windows here";
    ASSERT_TRUE(Client.Send("flash 1000")) << Client.Error();
    // Scaling blends the colours of neighbours: a solid colour stays within a
    // step or two of itself.
    const auto Near = [](QRgb A, QRgb B) {
        return std::abs(qRed(A) - qRed(B)) <= 3 && std::abs(qGreen(A) - qGreen(B)) <= 3 &&
               std::abs(qBlue(A) - qBlue(B)) <= 3;
    };
    std::vector<QRgb> Seen;
    for (int Picture = 0; Picture < 40; ++Picture) {
        const QImage Image = Grab(FClone);
        ASSERT_EQ(Image.size(), MonitorSize) << "picture " << Picture;
        const QRgb First = Image.pixel(Fitted.center());
        for (int Y = Fitted.top() + 4; Y < Fitted.bottom() - 4; Y += 31)
            for (int X = Fitted.left() + 4; X < Fitted.right() - 4; X += 37)
                ASSERT_TRUE(Near(Image.pixel(X, Y), First))
                    << "picture " << Picture << ": " << std::hex << Image.pixel(X, Y) << " at "
                    << std::dec << X << "," << Y << " beside " << std::hex << First
                    << " in the middle";
        if (std::none_of(Seen.begin(), Seen.end(), [&](QRgb C) { return Near(C, First); }))
            Seen.push_back(First);
    }
    ASSERT_TRUE(Client.Send("flash 0")) << Client.Error();
    EXPECT_GE(Seen.size(), 5u) << "the clone did not follow its window";
    // One stream all along, but for a stall of a busy KWin: each one asked for
    // anew costs KWin a stream start.
    const std::string Said = Output();
    std::size_t Asked = 0;
    for (auto At = Said.find("is asked for anew"); At != std::string::npos;
         At = Said.find("is asked for anew", At + 1))
        ++Asked;
    EXPECT_LE(Asked, 2u) << Said;
}

// The lines of a process's memory map.
int MappingsOf(pid_t Pid) {
    std::ifstream Maps("/proc/" + std::to_string(Pid) + "/maps");
    int Lines = 0;
    for (std::string Line; std::getline(Maps, Line);)
        ++Lines;
    return Lines;
}

// KWin negotiates the stream anew with each new size of its window; each
// time, the stream's buffers go, and with them what the compositor was
// showing from them. A thousand of them leave nothing behind.
TEST_F(OneCloneTest, AThousandNewSizesOfTheSourceLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindow("Resized"));
    TKWinTestClient& Client = *FClient;
    const pid_t Pid = FPid;
    // Paced at about KWin's frames here, so that each size reaches the stream.
    const auto Resize = [&](int Times) {
        for (int I = 0; I < Times; ++I) {
            if (!Client.Resize(I % 2 ? 640 : 600, I % 2 ? 480 : 450))
                return false;
            std::this_thread::sleep_for(30ms);
        }
        return true;
    };
    // The first new sizes make what every later one reuses.
    ASSERT_TRUE(Resize(20)) << Client.Error();
    std::this_thread::sleep_for(2s);
    const auto Before = DescriptorsOf(Pid);
    const int MappedBefore = MappingsOf(Pid);
    ASSERT_TRUE(Resize(1000)) << Client.Error();
    ASSERT_TRUE(FProgram->Running()) << Logs();
    if (Pictures()) {
        EXPECT_TRUE(CloneShows(FClone, Fitted, Bars));
    }
    std::map<std::string, int> After;
    EXPECT_TRUE(WaitFor(
        [&] { return std::abs(Total(After = DescriptorsOf(Pid)) - Total(Before)) <= 2; }, 5s))
        << "before" << Describe(Before) << ", after" << Describe(After);
    int MappedAfter = 0;
    EXPECT_TRUE(
        WaitFor([&] { return std::abs((MappedAfter = MappingsOf(Pid)) - MappedBefore) <= 4; }, 5s))
        << MappedBefore << " mappings before, " << MappedAfter << " after";
}

// With --verbose the program says which layer serves and what each stream
// negotiated. When the node of a live clone's stream goes, the program asks
// for a new stream at once, not once the clone has counted as not live, and
// the clone follows its window again.
TEST_F(OneCloneTest, AStreamWhoseNodeGoesIsAskedForAnewAtOnce) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindow("Verbose", {"--verbose"}));
    EXPECT_NE(Output().find("twinpane.kde: the KDE Plasma layer serves this session"),
              std::string::npos)
        << Output();
    if (!Pictures())
        GTEST_SKIP() << "KWin streams no windows here";
    ASSERT_TRUE(CloneShows(FClone, Fitted, Bars)) << Logs();
    std::string Failure;
    const auto Asked = TestWayland::ReplaceNewestStream(
        SharedDesktop(), [this] { return Output(); }, "KWin streams clone [0-9]+", Failure);
    ASSERT_TRUE(Asked) << Failure << "\n" << Logs();
    // The clone counts as not live after 3 s without a frame.
    EXPECT_LT(*Asked, 2500ms) << Output();
    // Live again: the clone shows a change of its window.
    ASSERT_TRUE(FClient->DrawBlocks(4, 3, 1)) << FClient->Error();
    EXPECT_TRUE(WaitFor([&] { return !WrongBlocks(Grab(FClone), Fitted, 4, 3).empty(); }))
        << Logs();
    ASSERT_TRUE(FClient->DrawBlocks(4, 3)) << FClient->Error();
    EXPECT_TRUE(CloneShows(FClone, Fitted, Bars)) << Logs();
    EXPECT_TRUE(FProgram->Running());
}

TEST_F(OneCloneTest, AStillCloneOfAStillWindowNeverWakesTheProgram) {
    ASSERT_NO_FATAL_FAILURE(CloneAWindow("Still"));
    const pid_t Pid = FPid;
    if (Pictures()) {
        ASSERT_TRUE(CloneShows(FClone, Fitted, Bars));
    }
    // Away from the program's windows: a pointer at rest on a toggle would
    // show a tooltip, which times out.
    Input().MoveTo(RestingPoint.x(), RestingPoint.y());

    // Start-up work (the tray hosts on the bus, the first frames) ends first.
    EXPECT_EQ(WakeUpsOfAQuietProcess(Pid, 10), "") << "woken in 10 s";
}

} // namespace
