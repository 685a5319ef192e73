#include "WidgetTestSupport.h"

#include "core/MainUnit.h"
#include "core/StartUnit.h"
#include "display/MonitorNumUnit.h"
#include "display/WindowCloneUnit.h"
#include "platform/TextCodec.h"
#include "settings/CloneApplicationUnit.h"
#include "settings/SettingsUnit.h"
#include "settings/ShortcutsUnit.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeySequenceEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// Counts the saves of autoclone.ini: each one renames a new file into place.
class TSaveCounter {
public:
    // The folder has to exist by now, since inotify can only watch a path that is there. The
    // non-blocking flag lets Take() find the queue empty and return instead of waiting for the
    // next save.
    explicit TSaveCounter(const std::string& Folder)
        : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(FFd, Folder.c_str(), IN_MOVED_TO);
    }
    ~TSaveCounter() { ::close(FFd); }
    // Returns the saves since the last call and empties the queue, so a call whose result is
    // ignored resets the count.
    int Take() {
        int Count = 0;
        // Events are read in place through a cast pointer, hence the alignment. The kernel hands
        // over whole events only, so none is split between two reads.
        alignas(inotify_event) char Buffer[4096];
        for (ssize_t N; (N = ::read(FFd, Buffer, sizeof Buffer)) > 0;)
            for (char* P = Buffer; P < Buffer + N;) {
                const auto* Event = reinterpret_cast<inotify_event*>(P);
                // Adds 1 for the settings file and 0 for another name that is moved into the
                // folder.
                Count += std::string(Event->name) == "autoclone.ini";
                // Records vary in length: the fixed part is followed by Event->len bytes, which
                // hold the name and its padding.
                P += sizeof(inotify_event) + Event->len;
            }
        return Count;
    }

private:
    // Owned by the counter; closing it also ends the watch.
    int FFd;
};

class MainFormTest : public TWidgetTest {
protected:
    // The order matters: the folder is made before the counter that watches it, and the counter is
    // there before a test builds a form that may save.
    void SetUp() override {
        TWidgetTest::SetUp();
        Platform::ForceDirectories(Platform::Utf8ToUtf16(Folder()));
        FSaves = std::make_unique<TSaveCounter>(Folder());
    }
    std::string Folder() const { return FTemp.Path() + "/config/Kestrelon/Twinpane"; }
    // Puts the bytes on disk and loads them into CloneApplications, so it belongs before the form
    // is built. The last call drops what this did to the folder from the count of saves.
    void WriteIni(const std::string& Bytes) {
        FTemp.Write("config/Kestrelon/Twinpane/autoclone.ini", Bytes);
        LoadCloneApplications();
        FSaves->Take();
    }
    static std::vector<QString> Titles(const TMainForm& Form) {
        std::vector<QString> Result;
        for (const auto& Row : Form.Windows())
            Result.push_back(Row->FLabel->text());
        return Result;
    }
    // Gives one "name:flags " for each remembered application, in list order and with a space
    // after the last one too. An entry auto.bin with the flags true, false, true reads
    // "auto.bin:101 ".
    static std::string Entries() {
        std::string Result;
        for (const auto& A : CloneApplications)
            Result +=
                Platform::Utf16ToUtf8(A->FExeName + u":" + BooleansToString(A->FAutoDisplays)) +
                " ";
        return Result;
    }
    // Returns the indexes, counted from 0, of the monitors that show a clone of this row. On the
    // way it checks that a toggle is pressed exactly where a clone exists, so each test that asks
    // for the clones checks the buttons too.
    static std::vector<int> ClonedMonitors(const TWindow& Row) {
        std::vector<int> Result;
        for (size_t I = 0; I < Row.FClones.size(); ++I) {
            EXPECT_EQ(Row.FClones[I] != nullptr, Row.FDisplayButtons[I]->isChecked());
            if (Row.FClones[I])
                Result.push_back(static_cast<int>(I));
        }
        return Result;
    }
    std::unique_ptr<TSaveCounter> FSaves;
};

TEST_F(MainFormTest, RefreshFollowsTheDesktop) {
    const auto A = FakeDesktop::AddAppWindow(u"Alpha", u"alpha.bin");
    const auto B = FakeDesktop::AddAppWindow(u"Beta", u"beta.bin");
    const auto Untitled = FakeDesktop::AddAppWindow(u"", u"untitled.bin");
    const auto C = FakeDesktop::AddAppWindow(u"R&D notes", u"gamma.bin");
    TMainForm Form;
    // The constructor has filled the list without a call to UpdateWindows, and the window with no
    // title got no row.
    EXPECT_EQ(Titles(Form), (std::vector<QString>{"Alpha", "Beta", "R&D notes"}));
    EXPECT_EQ(Form.Windows()[2]->FLabel->textFormat(), Qt::PlainText); // "&" shown as typed
    EXPECT_EQ(Form.Windows()[0]->FExeName, u"alpha.bin");
    // Three applications were new, but they are written together in one save.
    EXPECT_EQ(FSaves->Take(), 1);
    // untitled.bin is missing here: an application is remembered when its window gets a row, not
    // when the window merely exists.
    EXPECT_EQ(Entries(), "alpha.bin:00 beta.bin:00 gamma.bin:00 ");

    // Nothing changed: nothing is made, freed or written.
    QLabel* FirstLabel = Form.Windows()[0]->FLabel;
    Form.UpdateWindows();
    Form.UpdateWindows();
    // The same pointer shows that the row was kept and not rebuilt with equal text.
    EXPECT_EQ(Form.Windows()[0]->FLabel, FirstLabel);
    EXPECT_EQ(FSaves->Take(), 0);

    // A window goes, a title changes, an untitled window gets a title, a new
    // window shows up above the others: old rows keep their order.
    FakeDesktop::CloseWindow(B);
    FakeDesktop::SetTitle(A, u"Alpha 2");
    FakeDesktop::SetTitle(Untitled, u"Now titled");
    // Raised to the top, Delta comes ahead of the older untitled window among the new rows, yet
    // both go below the rows that were already listed.
    FakeDesktop::RaiseWindow(FakeDesktop::AddAppWindow(u"Delta", u"delta.bin"));
    Form.UpdateWindows();
    Form.ArrangeWindows();
    EXPECT_EQ(Titles(Form), (std::vector<QString>{"Alpha 2", "R&D notes", "Delta", "Now titled"}));
    // "R&D notes" was the third row, at 6 + 28 * 2 = 62, and moves up to 34 once Beta is gone.
    EXPECT_EQ(Form.Windows()[1]->FLabel->y(), 6 + 28);
    EXPECT_EQ(FSaves->Take(), 1); // two rows added, one save

    // A listed window whose title goes empty keeps its row.
    FakeDesktop::SetTitle(C, u"");
    Form.UpdateWindows();
    EXPECT_EQ(Form.Windows()[1]->FLabel->text(), QString());
    EXPECT_EQ(Form.Windows().size(), 4u);
}

// A cloned window that draws wakes the program through the desktop's
// descriptor many times a second, with nothing but its image changed.
TEST_F(MainFormTest, WakeUpsThatOnlyMirrorDoNoListWorkAndANewWindowStillShowsAtOnce) {
    FakeDesktop::AddAppWindow(u"Alpha", u"alpha.bin");
    TMainForm Form;
    Form.FormLoad(0x0409);
    // Ties the desktop's descriptor to the event loop, so that from here on the loop refreshes the
    // form and the test makes no direct call to do it.
    WatchDesktop(Form);
    // The loop runs until another thread ends it: a timer would be an event
    // of its own, and make a refresh due.
    const auto RunLoop = [](const std::function<void()>& Meanwhile) {
        // The pause in the other thread has two uses: exit() comes after exec() has started, as an
        // earlier one would be lost, and the loop gets time to handle the last wake-up.
        QEventLoop Loop;
        std::thread Other([&] {
            Meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Loop.exit();
        });
        Loop.exec();
        // The thread uses Loop and Meanwhile by reference, so it has to end before they go out of
        // scope.
        Other.join();
    };
    // Lets the loop work off what start-up left pending, so that the counts below begin from a
    // quiet state.
    RunLoop([] {});

    const int Enumerated = FakeDesktop::EnumerationCount();
    const int Dispatched = FakeDesktop::DispatchCount();
    RunLoop([] {
        for (int I = 0; I < 40; ++I) {
            ::eventfd_write(Platform::EventDescriptor(), 1);
            // An eventfd adds up writes that nobody has read yet, so 40 writes without a pause
            // could arrive as a single wake-up.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Some writes may still merge on a busy machine, so 10 wake-ups out of 40 writes are enough.
    // This check gives the next one its meaning: the program did wake, and still did not enumerate
    // the windows.
    EXPECT_GE(FakeDesktop::DispatchCount() - Dispatched, 10);
    EXPECT_EQ(FakeDesktop::EnumerationCount(), Enumerated);

    FakeDesktop::AddAppWindow(u"Beta", u"beta.bin");
    FakeDesktop::NotifyChange();
    // No UpdateWindows here: the row for Beta has to come from the loop's own refresh after the
    // notification.
    RunLoop([] {});
    EXPECT_EQ(Titles(Form), (std::vector<QString>{"Alpha", "Beta"}));
}

TEST_F(MainFormTest, RowsAreLaidOutIn28PixelSteps) {
    FakeDesktop::AddAppWindow(u"One", u"a");
    FakeDesktop::AddAppWindow(u"Two", u"b");
    TMainForm Form;
    const int ScrollWidth = Form.WindowsScrollBox->width();
    for (int R = 0; R < 2; ++R) {
        const TWindow& Row = *Form.Windows()[static_cast<size_t>(R)];
        ASSERT_EQ(Row.FDisplayButtons.size(), 2u);
        for (int I = 0; I < 2; ++I) {
            const QToolButton* Button = Row.FDisplayButtons[static_cast<size_t>(I)];
            // Toggles are 33 wide with gaps of 6, hence the step of 39, and start 5 above their
            // label. The second toggle of the second row is at x = 6 + 39 = 45 and y = 6 + 28 - 5
            // = 29.
            EXPECT_EQ(Button->geometry(), QRect(6 + 39 * I, 6 + 28 * R - 5, 33, 25));
            EXPECT_EQ(Button->text(), QString::number(I + 1));
            EXPECT_EQ(Button->toolTip(), QStringLiteral("Clone/unclone on display %1").arg(I + 1));
            EXPECT_TRUE(Button->isCheckable());
            EXPECT_FALSE(Button->isChecked());
        }
        // The label starts where a third toggle would, at 6 + 39 * 2 = 84, and leaves 33 pixels
        // free at the right end of the list.
        EXPECT_EQ(Row.FLabel->geometry(), QRect(84, 6 + 28 * R, ScrollWidth - 84 - 33, 15));
        EXPECT_EQ(Row.FLabel->toolTip(),
                  QStringLiteral("Click to bring clones of this window in the front"));
    }
    // Labels follow the scroll box's width.
    Form.show();
    Form.resize(1000, 700);
    // The list grows with the window: 6 + 986 leaves 8 pixels at the right, and 64 + 550 leaves 86
    // below for the line of commands.
    EXPECT_EQ(Form.WindowsScrollBox->geometry(), QRect(6, 64, 986, 550));
    EXPECT_EQ(Form.Windows()[0]->FLabel->width(), 986 - 84 - 33);
    // The button follows the bottom right corner: it is at (905, 669) and ends 6 pixels short of
    // both edges.
    EXPECT_EQ(Form.ExitButton->geometry(), QRect(1000 - 95, 700 - 31, 89, 25));
}

TEST_F(MainFormTest, ScrolledListPlacesNewRowsInTheScrollableArea) {
    for (int I = 0; I < 30; ++I)
        FakeDesktop::AddAppWindow(u"Window " + Platform::IntToStr(I), u"a");
    TMainForm Form;
    Form.show();
    QWidget* Rows = Form.WindowsScrollBox->Rows();
    // The height covers the top margin and 30 steps, 846 pixels, which is more than the list shows
    // at once and so makes it scroll.
    EXPECT_EQ(Rows->minimumHeight(), 6 + 28 * 30);
    QScrollBar* Bar = Form.WindowsScrollBox->verticalScrollBar();
    Bar->setValue(Bar->maximum());
    // Without a real scroll offset the positions below would prove nothing, so the test stops here
    // if the list did not scroll.
    ASSERT_GT(Bar->value(), 0);
    FakeDesktop::AddAppWindow(u"Late", u"a");
    Form.UpdateWindows();
    Form.ArrangeWindows();
    // The position is counted from the top of the scrolled content: row 30 is at 846 however far
    // the list is scrolled. A position counted from the visible part would be smaller by the bar's
    // value.
    EXPECT_EQ(Form.Windows().back()->FLabel->y(), 6 + 28 * 30);
    EXPECT_EQ(Rows->minimumHeight(), 6 + 28 * 31);
}

// A desktop with thousands of windows (or a broken window list that sends
// them): every row in its place, and rows that go close the gaps.
TEST_F(MainFormTest, AListOfThousandsOfRowsIsLaidOutWhole) {
    constexpr int Count = 5000;
    // I % 7 spreads the 5000 windows over seven names, app0 to app6.
    for (int I = 0; I < Count; ++I)
        FakeDesktop::AddAppWindow(u"Window " + Platform::IntToStr(I),
                                  u"app" + Platform::IntToStr(I % 7));
    TMainForm Form;
    Form.show();
    ASSERT_EQ(Form.Windows().size(), size_t(Count));
    EXPECT_EQ(Form.WindowsScrollBox->Rows()->minimumHeight(), 6 + 28 * Count);
    // Samples both ends and the middle, since an error that adds up from row to row shows most in
    // the last one.
    for (const int R : {0, 1, Count / 2, Count - 1}) {
        const TWindow& Row = *Form.Windows()[size_t(R)];
        EXPECT_EQ(Row.FLabel->y(), 6 + 28 * R);
        EXPECT_EQ(Row.FDisplayButtons[1]->y(), 6 + 28 * R - 5);
        EXPECT_EQ(Row.FLabel->text(), QStringLiteral("Window %1").arg(R));
    }
    // Seven entries of 8 characters make 56: an application is remembered once, however many
    // windows it has.
    EXPECT_EQ(Entries().size(), std::string("app0:00 ").size() * 7);
    EXPECT_EQ(FSaves->Take(), 1);

    const auto Listed = FakeDesktop::Windows();
    // Closes every second window from the first on, so "Window 1", "Window 3" and so on up to
    // "Window 4999" stay, 2500 in all.
    for (size_t I = 0; I < Listed.size(); I += 2)
        FakeDesktop::CloseWindow(Listed[I]);
    Form.UpdateWindows();
    Form.ArrangeWindows();
    ASSERT_EQ(Form.Windows().size(), size_t(Count / 2));
    // The last of 2500 rows has index 2499 and is at 6 + 28 * 2499 = 69978.
    EXPECT_EQ(Form.Windows().back()->FLabel->y(), 6 + 28 * (Count / 2 - 1));
    EXPECT_EQ(Form.Windows().back()->FLabel->text(), QStringLiteral("Window %1").arg(Count - 1));
    EXPECT_EQ(Form.WindowsScrollBox->Rows()->minimumHeight(), 6 + 28 * (Count / 2));
}

// A window whose process is unknown (ended, or not told by the desktop) is
// listed, but names no application to remember.
TEST_F(MainFormTest, AWindowOfAnUnknownProcessIsListedButNotRemembered) {
    FakeDesktop::AddAppWindow(u"Known", u"known.bin");
    // Only a title is given, so this window has no process to take a name from.
    FakeDesktop::AddWindow({.Title = u"No process"});
    const auto Gone = FakeDesktop::AddAppWindow(u"Gone", u"gone.bin");
    // The process ends while its window stays on the desktop, the other way to have no name.
    FakeDesktop::EndProcess(FakeDesktop::FindWindow(Gone)->ProcessId);
    TMainForm Form;
    EXPECT_EQ(Titles(Form), (std::vector<QString>{"Known", "No process", "Gone"}));
    EXPECT_EQ(Entries(), "known.bin:00 ");
    // An entry with no name would be written as "Name=" with the line end right behind it.
    EXPECT_EQ(ReadBytes(IniPath()).find("Name=\r\n"), std::string::npos);
}

// GNOME's window list goes with the program's shell extension: the rows and
// clones of windows that can no longer be known go, the list says why and
// how to bring it back, and everything comes back with it.
TEST_F(MainFormTest, AWindowListThatIsGoneSaysSoAndComesBack) {
    // The flags 01 ask for a clone on the second monitor only, which the form opens as soon as it
    // lists the window.
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=auto.bin\r\nAutoDisplay=01\r\n");
    FakeDesktop::AddAppWindow(u"Marked", u"auto.bin");
    TMainForm Form;
    // The form must be visible for Message below, because a child of a hidden window never counts
    // as visible.
    Form.show();
    ASSERT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);
    // Gives an empty text both when the label does not exist and when it is hidden, so the tests
    // below do not depend on which of the two the form chooses.
    const auto Message = [&]() -> QString {
        const auto* Label = Form.findChild<QLabel*>(QStringLiteral("ListTroubleLabel"));
        return Label && Label->isVisible() ? Label->text() : QString();
    };
    Form.ApplicationIdle();
    EXPECT_EQ(Message(), QString());

    FakeDesktop::SetWindowListTrouble(Platform::TWindowListTrouble::GnomeExtensionOff);
    Form.ApplicationIdle();
    // The window itself is still open on the desktop. The rows go because the list can no longer
    // be had, not because something was closed.
    EXPECT_TRUE(Form.Windows().empty());
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
    EXPECT_TRUE(Message().startsWith(QStringLiteral("The window list is unavailable")))
        << Message().toStdString();
    EXPECT_TRUE(Message().contains(QStringLiteral("gnome-extensions enable ")))
        << Message().toStdString();
    const auto* Label = Form.findChild<QLabel*>(QStringLiteral("ListTroubleLabel"));
    EXPECT_EQ(Label->textFormat(), Qt::PlainText);
    // The message fills the whole area of the list, in place of the rows.
    EXPECT_EQ(Label->geometry(), Form.WindowsScrollBox->rect());

    FakeDesktop::SetWindowListTrouble(Platform::TWindowListTrouble::None);
    Form.ApplicationIdle();
    EXPECT_EQ(Message(), QString());
    ASSERT_EQ(Titles(Form), std::vector<QString>{"Marked"});
    // The row is new to the form, so the flags are applied to it as to a window that has just
    // opened, and the clone comes back without a click.
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);
    EXPECT_EQ(Entries(), "auto.bin:01 ");
}

TEST_F(MainFormTest, ButtonsCloneAndUncloneAndTheLabelRaisesClones) {
    const auto W = FakeDesktop::AddAppWindow(u"Slides", u"slides.bin");
    TMainForm Form;
    TWindow& Row = *Form.Windows()[0];
    QTest::mouseClick(Row.FDisplayButtons[1], Qt::LeftButton);
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{1});
    // The second monitor starts at x = 1920, and the clone covers it whole.
    EXPECT_EQ(Row.FClones[1]->geometry(), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(Row.FClones[1]->SourceWindow(), W);
    // The hand shows that a click on the label does something, which holds as long as the row has
    // at least one clone.
    EXPECT_EQ(Row.FLabel->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(Row.FDisplayButtons[0], Qt::LeftButton);
    EXPECT_EQ(ClonedMonitors(Row), (std::vector<int>{0, 1}));
    QTest::mouseClick(Row.FLabel, Qt::LeftButton);
    // Bringing the clones to the front neither adds nor removes one.
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 2u);

    QTest::mouseClick(Row.FDisplayButtons[1], Qt::LeftButton);
    EXPECT_EQ(Row.FLabel->cursor().shape(), Qt::PointingHandCursor); // monitor 1 still cloned
    QTest::mouseClick(Row.FDisplayButtons[0], Qt::LeftButton);
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{});
    EXPECT_EQ(Row.FLabel->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

TEST_F(MainFormTest, AVanishedWindowTakesItsClonesAlong) {
    const auto A = FakeDesktop::AddAppWindow(u"A", u"a");
    FakeDesktop::AddAppWindow(u"B", u"b");
    TMainForm Form;
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[0], Qt::LeftButton);
    QTest::mouseClick(Form.Windows()[1]->FDisplayButtons[1], Qt::LeftButton);
    // A now has clones on both monitors and B has one on the second, so closing A has to end
    // exactly two of the three.
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[1], Qt::LeftButton);
    FakeDesktop::CloseWindow(A);
    Form.UpdateWindows();
    Form.ArrangeWindows();
    ASSERT_EQ(Form.Windows().size(), 1u);
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[0]), std::vector<int>{1}); // kept its state
    EXPECT_EQ(Form.Windows()[0]->FLabel->y(), 6);
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);
}

TEST_F(MainFormTest, MarkedApplicationsAreClonedWhenTheirWindowsAppear) {
    // One entry has three flags and the other none, while the desktop has two monitors.
    WriteIni("[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=auto.bin\r\nAutoDisplay=101\r\n"
             "[Application2]\r\nName=short.bin\r\nAutoDisplay=\r\n");
    FakeDesktop::AddAppWindow(u"Already open", u"auto.bin");
    TMainForm Form;
    // Flag arrays shorter than the monitor count were widened; longer ones kept.
    EXPECT_EQ(Entries(), "auto.bin:101 short.bin:00 ");
    // Monitor 3 does not exist: one clone, on monitor 1.
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[0]), std::vector<int>{0});

    FakeDesktop::AddAppWindow(u"New", u"auto.bin");
    // Names are compared with case, so this window finds no flags and gets an entry of its own.
    FakeDesktop::AddAppWindow(u"Other case", u"Auto.bin");
    FakeDesktop::AddAppWindow(u"First", u"fresh.bin");
    // The second window of fresh.bin adds no second entry.
    FakeDesktop::AddAppWindow(u"Second", u"fresh.bin");
    Form.UpdateWindows();
    ASSERT_EQ(Form.Windows().size(), 5u);
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[1]), std::vector<int>{0});
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[2]), std::vector<int>{});
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[3]), std::vector<int>{});
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[4]), std::vector<int>{});
    EXPECT_EQ(Entries(), "auto.bin:101 short.bin:00 Auto.bin:00 fresh.bin:00 ");
    // Both searches must stop at the same place, which means that the first AutoDisplay line in
    // the file still has its third flag although no such monitor is connected.
    EXPECT_EQ(ReadBytes(IniPath()).find("AutoDisplay=101"),
              ReadBytes(IniPath()).find("AutoDisplay="));

    // Marking an application acts on its next window only.
    CloneApplications[3]->FAutoDisplays = {false, true};
    Form.UpdateWindows();
    // Flags are applied when a row is made, so the windows of fresh.bin that are already listed
    // stay as they are.
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[3]), std::vector<int>{});
    FakeDesktop::AddAppWindow(u"Third", u"fresh.bin");
    Form.UpdateWindows();
    EXPECT_EQ(ClonedMonitors(*Form.Windows()[5]), std::vector<int>{1});
}

// A clone's shape is its application's: kept in the file at once and given
// to the application's next clones, manual or automatic. Its state is not:
// the toggle shows it, for the user who cannot see it on the projector.
TEST_F(MainFormTest, AShapeIsKeptPerApplicationAndAStateIsShownOnTheToggle) {
    using Platform::TThumbnailState;
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=auto.bin\r\nAutoDisplay=01\r\n");
    FakeDesktop::AddAppWindow(u"Slides", u"slides.bin");
    FakeDesktop::AddAppWindow(u"Notes", u"notes.bin");
    TMainForm Form;
    TWindow& Slides = *Form.Windows()[0];
    QTest::mouseClick(Slides.FDisplayButtons[1], Qt::LeftButton);
    TCloneForm& Clone = *Slides.FClones[1];
    FSaves->Take();
    QTest::keyClick(&Clone, Qt::Key_R);
    EXPECT_EQ(FSaves->Take(), 1);
    QTest::keyClick(&Clone, Qt::Key_M);
    EXPECT_EQ(FSaves->Take(), 1);
    EXPECT_NE(ReadBytes(IniPath()).find("Name=slides.bin\r\nAutoDisplay=00\r\nRotation=90\r\n"
                                        "Mirror=1\r\n"),
              std::string::npos)
        << ReadBytes(IniPath());

    // Freeze and blank: saved nowhere, shown on the toggle.
    QToolButton* Toggle = Slides.FDisplayButtons[1];
    QTest::keyClick(&Clone, Qt::Key_F);
    EXPECT_EQ(Toggle->text(), QStringLiteral("2\u2016"));
    EXPECT_EQ(Toggle->toolTip(), QStringLiteral("Clone/unclone on display 2 (frozen)"));
    QTest::keyClick(&Clone, Qt::Key_B);
    EXPECT_EQ(Toggle->toolTip(), QStringLiteral("Clone/unclone on display 2 (blank)"));
    EXPECT_EQ(FSaves->Take(), 0);
    QTest::keyClick(&Clone, Qt::Key_B);
    EXPECT_EQ(Toggle->text(), QStringLiteral("2"));
    EXPECT_EQ(Toggle->toolTip(), QStringLiteral("Clone/unclone on display 2"));

    // The next clone of the application starts shaped and live; another
    // application's starts fitted.
    QTest::keyClick(&Clone, Qt::Key_F);
    QTest::mouseClick(Slides.FDisplayButtons[0], Qt::LeftButton);
    EXPECT_EQ(Slides.FClones[0]->Shape(), (TCloneShape{.Rotation = 90, .Mirrored = true}));
    EXPECT_EQ(Slides.FClones[0]->State(), TThumbnailState::Live);
    QTest::mouseClick(Form.Windows()[1]->FDisplayButtons[0], Qt::LeftButton);
    EXPECT_TRUE(Form.Windows()[1]->FClones[0]->Shape().IsDefault());
    // Released while frozen, the toggle reads as it always did.
    QTest::mouseClick(Toggle, Qt::LeftButton);
    EXPECT_EQ(Toggle->text(), QStringLiteral("2"));
    EXPECT_EQ(Toggle->toolTip(), QStringLiteral("Clone/unclone on display 2"));

    // An automatic clone takes the kept shape too.
    FindCloneApplication(u"auto.bin")->FShape = {.Scaling = TScaling::Fill};
    FakeDesktop::AddAppWindow(u"Dashboard", u"auto.bin");
    Form.UpdateWindows();
    ASSERT_EQ(ClonedMonitors(*Form.Windows()[2]), std::vector<int>{1});
    EXPECT_EQ(Form.Windows()[2]->FClones[1]->Shape().Scaling, TScaling::Fill);
}

// Shortcuts are bound as the program starts and after the settings; a press
// acts on the active window, or on every clone; keys another program holds
// are kept, and the settings say which.
TEST_F(MainFormTest, GlobalShortcutsActOnTheActiveWindowAndHeldKeysAreReported) {
    WriteIni("[Settings]\r\nAppCount=0\r\n[Shortcuts]\r\nCloneActive2=Ctrl+Alt+2\r\n"
             "ReleaseActive=Ctrl+Alt+0\r\nFreezeAll=Ctrl+Alt+F\r\nShow=Ctrl+Alt+T\r\n");
    FakeDesktop::HoldShortcutElsewhere("Ctrl+Alt+T");
    const auto Slides = FakeDesktop::AddAppWindow(u"Slides", u"slides.bin");
    TMainForm Form;
    Form.FormLoad(0x0409);
    EXPECT_EQ(FakeDesktop::BoundShortcuts().size(), 3u);
    EXPECT_EQ(Form.RefusedShortcuts(), std::vector<std::string>{"Show"});
    TWindow& Row = *Form.Windows()[0];
    const auto Press = [&](const char* Keys) {
        ASSERT_TRUE(FakeDesktop::PressShortcut(Keys));
        Form.TakeShortcutPresses();
    };
    FakeDesktop::SetActiveWindow(Slides);
    Press("Ctrl+Alt+2");
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{1});
    Press("Ctrl+Alt+F");
    EXPECT_EQ(Row.FClones[1]->State(), Platform::TThumbnailState::Frozen);
    Press("Ctrl+Alt+F"); // all frozen: live again
    EXPECT_EQ(Row.FClones[1]->State(), Platform::TThumbnailState::Live);
    Press("Ctrl+Alt+0");
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{});

    // The settings: the held one says so; a new combination is bound at OK
    // and saved.
    OnNextModal([](QWidget* Settings) {
        OnNextModal([](QWidget* Keys) {
            auto* Shortcuts = static_cast<TShortcutsForm*>(Keys);
            EXPECT_EQ(Shortcuts->findChildren<QLabel*>(QStringLiteral("HeldLabel")).size(), 1);
            Shortcuts->Edits[0]->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+1")));
            Shortcuts->accept();
        });
        static_cast<TSettingsForm*>(Settings)->ShortcutsButton->click();
        // Ctrl+Alt+T is still held: said once more after OK.
        OnNextModal([](QWidget* Error) { static_cast<QMessageBox*>(Error)->accept(); });
        static_cast<TSettingsForm*>(Settings)->OKButton->click();
    });
    Form.SettingsButtonClick();
    EXPECT_NE(ReadBytes(IniPath()).find("[Shortcuts]\r\nCloneActive1=Ctrl+Alt+1\r\n"),
              std::string::npos)
        << ReadBytes(IniPath());
    Press("Ctrl+Alt+1");
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{0});
}

// "Close clone" does what releasing the toggle does, once the menu is done.
TEST_F(MainFormTest, CloseCloneInTheClonesMenuPopsTheToggleUp) {
    FakeDesktop::AddAppWindow(u"Slides", u"slides.bin");
    TMainForm Form;
    TWindow& Row = *Form.Windows()[0];
    QTest::mouseClick(Row.FDisplayButtons[1], Qt::LeftButton);
    QTest::keyClick(Row.FClones[1], Qt::Key_Menu);
    QMenu* Menu = Row.FClones[1]->Menu();
    ASSERT_NE(Menu, nullptr);
    QAction* Close = Menu->actions().last();
    ASSERT_EQ(Close->text(), QStringLiteral("Close cl&one"));
    Close->trigger();
    EXPECT_NE(Row.FClones[1], nullptr); // not from inside the menu's own handling
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ClonedMonitors(Row), std::vector<int>{});
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

TEST_F(MainFormTest, RowsKeepTheirButtonCountWhenMonitorsChange) {
    FakeDesktop::AddAppWindow(u"Before", u"a");
    TMainForm Form;
    FakeDesktop::AddMonitor({3840, 0, 1280, 1024});
    FakeDesktop::AddAppWindow(u"After", u"b");
    Form.UpdateWindows();
    // The row was made with two monitors and keeps two toggles; only the row made afterwards has a
    // third.
    EXPECT_EQ(Form.Windows()[0]->FDisplayButtons.size(), 2u);
    EXPECT_EQ(Form.Windows()[1]->FDisplayButtons.size(), 3u);
    // Three toggles push the label to 123, where a row with two has it at 84. Labels of older and
    // newer rows need not line up.
    EXPECT_EQ(Form.Windows()[1]->FLabel->x(), 6 + 39 * 3);

    // A clone on a monitor that went away stays up and goes with its row.
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[1], Qt::LeftButton);
    FakeDesktop::RemoveMonitor(FRight);
    FakeDesktop::CloseWindow(FakeDesktop::Windows()[0]);
    Form.UpdateWindows();
    EXPECT_EQ(Form.Windows().size(), 1u);
    // The clone belongs to its row and not to the monitor, so it ends when the window closes.
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

TEST_F(MainFormTest, MonitorCountShowsWhenTheWindowIsShownAndActivated) {
    TMainForm Form;
    // Shown but not active, as behind GNOME's overview: the count is there.
    Form.show();
    EXPECT_FALSE(Form.isActiveWindow());
    EXPECT_EQ(Form.MonitorsLabel->text(), QStringLiteral("This system has 2 monitors."));
    ASSERT_TRUE(Activate(Form));
    EXPECT_EQ(Form.MonitorsLabel->text(), QStringLiteral("This system has 2 monitors."));
    FakeDesktop::RemoveMonitor(FRight);
    // Another window has the focus for a while, then the form again.
    QWidget Other;
    Other.show();
    // The form has to lose the focus first: activating a window that is already active would send
    // it no event.
    ASSERT_TRUE(Activate(Other));
    ASSERT_TRUE(Activate(Form));
    EXPECT_EQ(Form.MonitorsLabel->text(), QStringLiteral("This system has 1 monitor."));
}

TEST_F(MainFormTest, HideShowsTheTrayAndTheTrayBringsTheWindowBack) {
    TMainForm Form;
    Form.show();
    // No tray icon until the window first goes to the tray.
    EXPECT_EQ(Form.findChild<QSystemTrayIcon*>(), nullptr);
    Form.HideButton->click();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_TRUE(Form.TrayIcon->isVisible());
    EXPECT_EQ(Form.TrayIcon->toolTip(), QStringLiteral("Kestrelon Twinpane"));
    // One action brings the window back and takes the icon out of the tray, so the two are not
    // shown together.
    Form.OpenItem->trigger();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_FALSE(Form.TrayIcon->isVisible());
    EXPECT_EQ(Form.TrayPopupMenu->defaultAction(), Form.OpenItem);
    EXPECT_TRUE(Form.OpenItem->font().bold());
}

// Started hidden (at login), the program waits in the tray; where there is
// none, its window shows, since nothing else would bring it back.
TEST_F(MainFormTest, AHiddenStartWaitsInTheTrayAndShowsWhereThereIsNone) {
    for (const bool Tray : {true, false}) {
        SCOPED_TRACE(Tray ? "tray" : "no tray");
        FakeDesktop::SetSystemTrayAvailable(Tray);
        TMainForm Form;
        Form.FormLoad(0x0409);
        Form.ShowAtStart(true);
        // The session bus (none here) answers whether it has a tray.
        (void)QTest::qWaitFor([&] { return Form.isVisible(); }, Tray ? 500 : 5000);
        EXPECT_EQ(Form.isVisible(), !Tray);
        EXPECT_EQ(Form.TrayIcon && Form.TrayIcon->isVisible(), Tray);
    }
}

TEST_F(MainFormTest, WithoutATrayTheWindowCannotHideAndComesBackWhenTheTrayGoes) {
    FakeDesktop::SetSystemTrayAvailable(false);
    TMainForm Form;
    Form.show();
    EXPECT_FALSE(Form.HideButton->isEnabled());
    EXPECT_TRUE(Form.HideButton->toolTip().contains(QStringLiteral("no system tray")));
    // The handler is called directly because click() does nothing on a disabled button. It has to
    // refuse by itself, or the window would vanish with no icon to bring it back.
    Form.HideButtonClick(); // as a keyboard shortcut would
    EXPECT_TRUE(Form.isVisible());

    // A tray appears: the command and its own hint come back.
    FakeDesktop::SetSystemTrayAvailable(true);
    // ApplicationIdle is where the form notices that a tray has come or gone.
    Form.ApplicationIdle();
    EXPECT_TRUE(Form.HideButton->isEnabled());
    EXPECT_EQ(Form.HideButton->toolTip(), QString());
    Form.HideButton->click();
    EXPECT_FALSE(Form.isVisible());

    // The tray goes while the window is in it: the window is the way back.
    FakeDesktop::SetSystemTrayAvailable(false);
    Form.ApplicationIdle();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_FALSE(Form.HideButton->isEnabled());
}

TEST_F(MainFormTest, ExitClosesEveryClone) {
    FakeDesktop::AddAppWindow(u"A", u"a");
    TMainForm Form;
    Form.show();
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[0], Qt::LeftButton);
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[1], Qt::LeftButton);
    // Exit is chosen from the tray's menu while the window is hidden, and must still end the
    // clones that are on the monitors.
    Form.HideButton->click();
    Form.ExitItem->trigger();
    EXPECT_TRUE(Form.Windows().empty());
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

TEST_F(MainFormTest, SettingsSaveOnOkOnly) {
    FakeDesktop::AddAppWindow(u"A", u"a.bin");
    TMainForm Form;
    // Drops the save that listing A has caused, so that the counts below belong to the dialog
    // alone.
    FSaves->Take();
    // Has to be armed before the click: the click opens a modal dialog and does not return until
    // the dialog is closed.
    OnNextModal([](QWidget* Dialog) {
        auto* Settings = qobject_cast<TSettingsForm*>(Dialog);
        ASSERT_NE(Settings, nullptr);
        Settings->Apps()[0]->FDisplayButtons[1]->click();
        Settings->CancelButton->click();
    });
    Form.SettingsButton->click();
    EXPECT_EQ(FSaves->Take(), 0);
    EXPECT_EQ(Entries(), "a.bin:00 ");

    OnNextModal([](QWidget* Dialog) {
        auto* Settings = qobject_cast<TSettingsForm*>(Dialog);
        Settings->Apps()[0]->FDisplayButtons[1]->click();
        Settings->OKButton->click();
    });
    Form.AboutItem->trigger(); // the tray's "About..." opens the settings too
    EXPECT_EQ(FSaves->Take(), 1);
    // The toggle was pressed once in each dialog. Had the cancelled press been kept, this one
    // would have released it and the flags would read 00.
    EXPECT_EQ(Entries(), "a.bin:01 ");

    // OK saves even when nothing changed.
    OnNextModal([](QWidget* Dialog) { qobject_cast<TSettingsForm*>(Dialog)->OKButton->click(); });
    Form.SettingsButton->click();
    EXPECT_EQ(FSaves->Take(), 1);
    EXPECT_EQ(Entries(), "a.bin:01 ");
}

// The pointer box reaches the clones that are open, those made later, and
// the file.
TEST_F(MainFormTest, ThePointerSettingReachesEveryCloneAndTheFile) {
    FakeDesktop::AddAppWindow(u"A", u"a.bin");
    TMainForm Form;
    // Reads the setting from each live clone, so the size of the result also tells how many clones
    // there are.
    const auto Pointer = [] {
        std::vector<bool> Shown;
        for (const auto& T : FakeDesktop::ActiveThumbnails())
            Shown.push_back(T.Properties.ShowPointer);
        return Shown;
    };
    Form.Windows()[0]->FDisplayButtons[0]->click();
    EXPECT_EQ(Pointer(), std::vector<bool>{true});
    // Expects the box to show the opposite of On and then flips it, so it is only to be called
    // with a value that differs from the present one.
    const auto SetPointer = [&](bool On) {
        OnNextModal([On](QWidget* Dialog) {
            auto* Settings = qobject_cast<TSettingsForm*>(Dialog);
            EXPECT_EQ(Settings->ShowPointerCheckBox->isChecked(), !On);
            Settings->ShowPointerCheckBox->click();
            Settings->OKButton->click();
        });
        Form.SettingsButton->click();
    };
    SetPointer(false);
    EXPECT_EQ(Pointer(), std::vector<bool>{false});
    EXPECT_EQ(FSaves->Take(), 1);
    // The line is written only while the pointer is off, directly after AppCount.
    EXPECT_NE(ReadBytes(Folder() + "/autoclone.ini").find("AppCount=1\r\nShowPointer=0\r\n"),
              std::string::npos);
    // This clone is made after the setting changed and has to start with it.
    Form.Windows()[0]->FDisplayButtons[1]->click();
    EXPECT_EQ(Pointer(), (std::vector<bool>{false, false}));
    SetPointer(true);
    EXPECT_EQ(Pointer(), (std::vector<bool>{true, true}));
    // Shown is the default, and the file leaves it out.
    EXPECT_EQ(ReadBytes(Folder() + "/autoclone.ini").find("ShowPointer"), std::string::npos);
}

std::vector<std::pair<QString, QRect>> ShownNumbers() {
    std::vector<std::pair<QString, QRect>> Seen;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* Overlay = qobject_cast<TMonitorNumForm*>(W))
            Seen.emplace_back(Overlay->MonitorNumLabel->text(), Overlay->geometry());
    std::sort(Seen.begin(), Seen.end(), [](auto& A, auto& B) { return A.first < B.first; });
    return Seen;
}

const std::vector<std::pair<QString, QRect>> BothNumbers = {{"1", {0, 0, 1920, 1080}},
                                                            {"2", {1920, 0, 1920, 1080}}};

TEST_F(MainFormTest, IdentifyMonitorsShowsNumbersForAWhile) {
    TMainForm Form;
    QElapsedTimer Clock;
    Clock.start();
    Form.IdentifyMonitorsButton->click();
    EXPECT_LT(Clock.elapsed(), 4000) << "the click waited for the numbers to go";
    EXPECT_EQ(ShownNumbers(), BothNumbers);
    EXPECT_TRUE(QTest::qWaitFor([] { return ShownNumbers().empty(); }, 10000));
    EXPECT_GE(Clock.elapsed(), 4500);
}

// While the numbers show, the form answers: its other commands run, once
// each, and Exit ends the numbers with the rest.
TEST_F(MainFormTest, WhileTheNumbersShowSettingsOpensAndExitEndsThem) {
    TMainForm Form;
    Form.IdentifyMonitorsButton->click();
    int Dialogs = 0;
    OnNextModal([&](QWidget* Dialog) {
        ++Dialogs;
        EXPECT_EQ(ShownNumbers(), BothNumbers);
        qobject_cast<TSettingsForm*>(Dialog)->CancelButton->click();
    });
    Form.SettingsButton->click();
    EXPECT_EQ(Dialogs, 1);
    // Asked again, they show anew, once.
    Form.IdentifyMonitorsButton->click();
    EXPECT_EQ(ShownNumbers(), BothNumbers);
    Form.ExitButton->click();
    EXPECT_TRUE(ShownNumbers().empty());
}

TEST_F(MainFormTest, AFailedSaveIsShownOnceAndTheProgramCarriesOn) {
    TMainForm Form;
    Form.FormLoad(0x0409);
    FakeDesktop::AddAppWindow(u"New", u"new.bin");
    // Set after the form is up, so that the save for the new window is the one to fail.
    TFileSizeLimit Full(8);
    QString Shown;
    int Boxes = 0;
    // The box lifts the limit before it closes, so that the next save can succeed.
    OnNextModal([&](QWidget* Box) {
        Shown = qobject_cast<QMessageBox*>(Box)->text();
        ++Boxes;
        Full.Lift();
        qobject_cast<QMessageBox*>(Box)->accept();
    });
    Form.ApplicationIdle();
    // The box does not open inside ApplicationIdle but later from the event loop, so the test has
    // to let the loop run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes == 1; }, 10000));
    EXPECT_EQ(Shown, QString::fromStdString("Unable to write to " + IniPath()));
    // The window is listed although its entry could not be saved, and no partly written file is
    // left under the real name.
    EXPECT_EQ(Form.Windows().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));

    // The next save that can write writes everything, the failed one's entry too.
    FakeDesktop::AddAppWindow(u"Later", u"later.bin");
    OnNextModal([&](QWidget* Box) {
        ++Boxes;
        qobject_cast<QMessageBox*>(Box)->accept();
    });
    Form.ApplicationIdle();
    // An error box would open from the event loop's next pass.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(Boxes, 1);
    // The action still being there proves that no second box opened. Cancelling it also keeps it
    // from acting on a later dialog.
    EXPECT_EQ(CancelPendingModalActions(), 1); // armed, never opened
    EXPECT_EQ(Form.Windows().size(), 2u);
    EXPECT_EQ(ReadBytes(IniPath()), "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=new.bin\r\n"
                                    "AutoDisplay=00\r\n[Application2]\r\nName=later.bin\r\n"
                                    "AutoDisplay=00\r\n");
}

} // namespace
