/*
 * Drives the settings dialog, its autostart entry, the About box and the address opener on a faked
 * desktop that starts with two monitors. The dialog tests share one path: entries go into the
 * global CloneApplications, Initialize builds rows from them, clicks change widgets only, and
 * GetData writes the result back as OK would. An entry therefore has to be added before Initialize
 * to get a row, and settings are checked both before and after GetData where the delay matters.
 * The tests at the edges of this path call the units directly, comparing entry text, icon pixels
 * and the addresses handed to Qt.
 */
#include "WidgetTestSupport.h"

#include "display/SharedUnit.h"
#include "settings/AboutUnit.h"
#include "settings/AutostartUnit.h"
#include "settings/CloneApplicationUnit.h"
#include "settings/SettingsUnit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

namespace {

class SettingsFormTest : public TWidgetTest {
protected:
    // Reads the live check state in button order, so position N of the result is the toggle for
    // monitor N and its length is the number of toggles in the row.
    static std::vector<bool> Pressed(const TApp& Row) {
        std::vector<bool> Result;
        for (const auto* Button : Row.FDisplayButtons)
            Result.push_back(Button->isChecked());
        return Result;
    }
};

TEST_F(SettingsFormTest, OneRowPerEntryWithTheFlagsThatFitPressed) {
    // Three flags on a two-monitor system: the third has no toggle, and must still be there after
    // GetData.
    AddCloneApplication(u"a&b.bin", {true, false, true});
    AddCloneApplication(u"short.bin", {});
    // A second entry under the same name, put straight into the list, to show that rows are tied
    // to entries and not to names.
    CloneApplications.push_back(
        std::make_unique<TCloneApplication>(TCloneApplication{u"a&b.bin", {false, true}}));
    AddCloneApplication(u"tool.bin", {true});
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    EXPECT_EQ(Dialog.size(), QSize(641, 401));
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Twinpane Settings"));
    EXPECT_EQ(Dialog.MonitorsLabel->text(), QStringLiteral("This system has 2 monitors."));
    ASSERT_EQ(Dialog.Apps().size(), 4u);
    EXPECT_EQ(Pressed(*Dialog.Apps()[0]), (std::vector<bool>{true, false}));
    // An entry without flags still gets one toggle per monitor, all released.
    EXPECT_EQ(Pressed(*Dialog.Apps()[1]), (std::vector<bool>{false, false}));
    EXPECT_EQ(Pressed(*Dialog.Apps()[2]), (std::vector<bool>{false, true}));
    EXPECT_EQ(Pressed(*Dialog.Apps()[3]), (std::vector<bool>{true, false}));
    EXPECT_EQ(Dialog.Apps()[0]->FLabel->text(), QStringLiteral("a&b.bin"));
    // A QLabel guesses its format by default, so a file name that looks like markup would
    // otherwise be rendered as rich text.
    EXPECT_EQ(Dialog.Apps()[0]->FLabel->textFormat(), Qt::PlainText);
    for (int R = 0; R < 4; ++R) {
        const TApp& Row = *Dialog.Apps()[static_cast<size_t>(R)];
        // Rows are 28 pixels apart, so row 3 has its name at y = 90. The name starts at x = 84 and
        // is 625 - 84 - 33 = 508 wide. The second toggle ends at 45 + 33 = 78, leaving 6 pixels
        // before the name.
        EXPECT_EQ(Row.FLabel->geometry(), QRect(84, 28 * R + 6, 625 - 84 - 33, 15));
        EXPECT_EQ(Row.FDisplayButtons[1]->geometry(), QRect(45, 28 * R + 1, 33, 25));
    }

    // OK: pressed toggles become flags; flags beyond the monitors are kept.
    Dialog.Apps()[0]->FDisplayButtons[1]->click();
    Dialog.Apps()[1]->FDisplayButtons[0]->click();
    Dialog.GetData();
    // Started as 1,0,1; the click set the second flag and the third, which no toggle shows,
    // survived.
    EXPECT_EQ(BooleansToString(CloneApplications[0]->FAutoDisplays), u"111");
    EXPECT_EQ(BooleansToString(CloneApplications[1]->FAutoDisplays), u"10"); // lengthened
    // Has the same name as entry 0, yet keeps 01 while that one became 111.
    EXPECT_EQ(BooleansToString(CloneApplications[2]->FAutoDisplays), u"01"); // its own entry
}

// Beside each application whose clones are shaped: what is kept, and a way
// to forget it, which takes effect at OK as everything else here.
TEST_F(SettingsFormTest, KeptShapesAreShownAndForgottenOnOk) {
    AddCloneApplication(u"plain.bin", {true, false});
    AddCloneApplication(u"wall.bin", {false, true});
    AddCloneApplication(u"emulator.bin", {false, false});
    // Only the members named here differ from the defaults, and the row's text lists just those.
    CloneApplications[1]->FShape = {.Rotation = 90, .Region = {0, 0, 100, 100}};
    CloneApplications[2]->FShape = {.Scaling = TScaling::Multiple, .Sharp = true, .Mirrored = true};
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    // Children of a hidden dialog are never visible, so without this the isVisible checks after
    // the click would pass whatever the button did.
    Dialog.show();
    const auto& Rows = Dialog.Apps();
    // A default shape creates neither label nor button; the pointers stay null, so code using them
    // has to check first.
    EXPECT_EQ(Rows[0]->FShapeLabel, nullptr);
    EXPECT_EQ(Rows[0]->FForgetButton, nullptr);
    ASSERT_NE(Rows[1]->FShapeLabel, nullptr);
    EXPECT_EQ(Rows[1]->FShapeLabel->text(), QStringLiteral("rotated 90°, region"));
    EXPECT_EQ(Rows[2]->FShapeLabel->text(),
              QStringLiteral("whole multiple, sharp pixels, mirrored"));
    for (const auto& Row : {Rows[1].get(), Rows[2].get()}) {
        // Name, words and button side by side in the row, nothing overlapping.
        EXPECT_LE(Row->FLabel->geometry().right(), Row->FShapeLabel->x());
        // QRect::right() is the last pixel inside the rectangle, so a strict comparison means the
        // two share no column.
        EXPECT_LT(Row->FShapeLabel->geometry().right(), Row->FForgetButton->x());
        EXPECT_LE(Row->FForgetButton->geometry().right(), 625 - 33);
        EXPECT_EQ(Row->FForgetButton->text(), QStringLiteral("Forget"));
    }

    Rows[1]->FForgetButton->click();
    EXPECT_FALSE(Rows[1]->FShapeLabel->isVisible());
    EXPECT_FALSE(Rows[1]->FForgetButton->isVisible());
    EXPECT_EQ(CloneApplications[1]->FShape.Rotation, 90); // not before OK
    Dialog.GetData();
    // Only the row whose button was clicked is reset: the other entry keeps its shape, and this
    // one keeps its monitor flags.
    EXPECT_TRUE(CloneApplications[1]->FShape.IsDefault());
    EXPECT_EQ(CloneApplications[2]->FShape.Scaling, TScaling::Multiple);
    EXPECT_EQ(BooleansToString(CloneApplications[1]->FAutoDisplays), u"01");
}

// The box is the autostart entry: checked, the entry runs this program
// hidden; unchecked, it is gone. An entry that runs another copy shows the
// box unchecked, stays while the box does, and is replaced once it is checked.
TEST_F(SettingsFormTest, TheAutostartBoxWritesAndRemovesTheEntry) {
    const std::string Entry = FTemp.Path() + "/config/autostart/twinpane.desktop";
    // The space, the quote and the dollar sign all need quoting or escaping in an Exec line.
    FakeDesktop::SetExecutablePath(u"/opt/Twin Pane/bin/twin\"pane$");
    // Builds a fresh dialog each time, since the box takes its state from the entry during
    // Initialize. Each block below thus stands for one opening and closing of the settings.
    const auto Dialog = [] {
        auto Form = std::make_unique<TSettingsForm>();
        Form->Initialize(CloneApplications);
        return Form;
    };
    EXPECT_FALSE(Dialog()->AutostartCheckBox->isChecked());
    {
        auto Form = Dialog();
        Form->AutostartCheckBox->setChecked(true);
        EXPECT_TRUE(Form->GetData());
    }
    EXPECT_EQ(ReadBytes(Entry), AutostartEntry(u"/opt/Twin Pane/bin/twin\"pane$"));
    // Two layers of escaping meet here. Quoting the argument puts a backslash before the quote and
    // the dollar sign, then the escaping of string values doubles each backslash, so the file
    // holds two before either character. The newlines at both ends pin the whole line.
    EXPECT_NE(ReadBytes(Entry).find("\nExec=\"/opt/Twin Pane/bin/twin\\\\\"pane\\\\$\" --hidden\n"),
              std::string::npos)
        << ReadBytes(Entry);
    // The validator is optional: the check runs only where the shell finds the tool.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + Entry + "'").c_str()), 0);
    }
    EXPECT_TRUE(Dialog()->AutostartCheckBox->isChecked());

    // Another copy's entry: unchecked, and left alone until checked.
    FakeDesktop::SetExecutablePath(u"/usr/bin/twinpane");
    {
        // The entry still names the first path, so the box is unchecked, and GetData with an
        // untouched box must succeed without removing that entry.
        auto Form = Dialog();
        EXPECT_FALSE(Form->AutostartCheckBox->isChecked());
        EXPECT_TRUE(Form->GetData());
    }
    EXPECT_EQ(AutostartProgram(ReadBytes(Entry)), u"/opt/Twin Pane/bin/twin\"pane$");
    {
        auto Form = Dialog();
        Form->AutostartCheckBox->setChecked(true);
        EXPECT_TRUE(Form->GetData());
    }
    EXPECT_EQ(AutostartProgram(ReadBytes(Entry)), u"/usr/bin/twinpane");
    {
        auto Form = Dialog();
        EXPECT_TRUE(Form->AutostartCheckBox->isChecked());
        Form->AutostartCheckBox->setChecked(false);
        EXPECT_TRUE(Form->GetData());
    }
    EXPECT_FALSE(std::filesystem::exists(Entry));
    // Nothing of it went into autoclone.ini.
    EXPECT_EQ(CloneApplicationsToBytes().find("utostart"), std::string::npos);
}

// Exec lines as desktop entries quote them, read back to the program.
TEST(AutostartUnitTest, ExecLinesAreReadAsDesktopEntriesQuoteThem) {
    // Covers a bare path, CRLF line ends with a quoted path, %% read as a single percent sign, no
    // Exec key, and an Exec key in a group other than [Desktop Entry]. The last two give an empty
    // program.
    const std::pair<std::string, std::u16string> Cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/twinpane --hidden\n", u"/usr/bin/twinpane"},
        {"[Desktop Entry]\r\nExec=\"/a b/twinpane\" --hidden\r\n", u"/a b/twinpane"},
        {"[Desktop Entry]\nExec=\"/x/100%%\"\n", u"/x/100%"},
        {"[Desktop Entry]\nName=x\n", u""},
        {"[Other]\nExec=/usr/bin/twinpane\n[Desktop Entry]\nName=x\n", u""},
    };
    for (const auto& [Entry, Program] : Cases)
        EXPECT_EQ(AutostartProgram(Entry), Program) << Entry;
    // Writing and reading must be inverses, here also for a path with a space, quote, dollar sign,
    // backtick, backslash and percent sign.
    for (const std::u16string Program : {u"/usr/bin/twinpane", u"/odd \"$`\\%/twinpane"})
        EXPECT_EQ(AutostartProgram(AutostartEntry(Program)), Program);
}

TEST_F(SettingsFormTest, EntriesAddedWhileOpenGetNoRowAndKeepTheirFlags) {
    AddCloneApplication(u"a.bin", {false, false});
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    // Comes after Initialize, so it has no row, and GetData must leave its flags as they are.
    AddCloneApplication(u"late.bin", {true, true});
    Dialog.Apps()[0]->FDisplayButtons[0]->click();
    Dialog.GetData();
    EXPECT_EQ(Dialog.Apps().size(), 1u);
    EXPECT_EQ(BooleansToString(CloneApplications[0]->FAutoDisplays), u"10");
    EXPECT_EQ(BooleansToString(CloneApplications[1]->FAutoDisplays), u"11");
}

TEST_F(SettingsFormTest, OneMonitorAndKeyboard) {
    FakeDesktop::RemoveMonitor(FRight);
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    EXPECT_EQ(Dialog.MonitorsLabel->text(), QStringLiteral("This system has 1 monitor."));
    EXPECT_TRUE(Dialog.OKButton->isDefault());
    // Tab order follows the line of commands: About, the pointer box, OK, Cancel.
    EXPECT_EQ(Dialog.AboutButton->nextInFocusChain(), Dialog.ShowPointerCheckBox);
    EXPECT_EQ(Dialog.ShowPointerCheckBox->nextInFocusChain(), Dialog.OKButton);
    EXPECT_EQ(Dialog.OKButton->nextInFocusChain(), Dialog.CancelButton);
    Dialog.show();
    QTest::keyClick(&Dialog, Qt::Key_Escape);
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
}

// The pointer box sits on the line of commands, between About and OK, and
// changes the setting on OK only.
TEST_F(SettingsFormTest, PointerBoxShowsTheSettingAndSetsItOnOk) {
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    QCheckBox* Box = Dialog.ShowPointerCheckBox;
    EXPECT_EQ(Box->text(), QStringLiteral("Show the mouse pointer in clones"));
    EXPECT_TRUE(Box->isChecked());
    EXPECT_GT(Box->x(), Dialog.AboutButton->geometry().right());
    EXPECT_LT(Box->geometry().right(), Dialog.OKButton->x());
    EXPECT_GE(Box->width(), Box->sizeHint().width());
    // Widgets of different heights can have centres one pixel apart through integer rounding.
    EXPECT_LE(std::abs(Box->geometry().center().y() - Dialog.OKButton->geometry().center().y()), 1);

    Dialog.show();
    Box->setFocus();
    QTest::keyClick(Box, Qt::Key_Space);
    EXPECT_FALSE(Box->isChecked());
    // The click changed the box alone; the global follows in GetData.
    EXPECT_TRUE(ShowPointer);
    Dialog.GetData();
    EXPECT_FALSE(ShowPointer);
    TSettingsForm Again;
    Again.Initialize(CloneApplications);
    EXPECT_FALSE(Again.ShowPointerCheckBox->isChecked());
}

TEST_F(SettingsFormTest, AboutBoxIsModalOverTheDialogAndLeavesItUnchanged) {
    AddCloneApplication(u"a.bin", {true, false});
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    Dialog.show();
    QString Title, Product;
    QWidget* AboutParent = nullptr;
    // Has to be set up before the click, because the click does not return until the modal box is
    // closed. The handler copies what is checked later and closes the box itself with Return,
    // through its default button.
    OnNextModal([&](QWidget* Box) {
        auto* About = qobject_cast<TAboutForm*>(Box);
        ASSERT_NE(About, nullptr);
        Title = About->windowTitle();
        Product = About->ProductLabel->text();
        AboutParent = About->parentWidget();
        EXPECT_EQ(About->size(), QSize(362, 217));
        EXPECT_TRUE(About->OKButton->isDefault());
        QTest::keyClick(About, Qt::Key_Return);
    });
    Dialog.AboutButton->click();
    EXPECT_EQ(Title, QStringLiteral("About Twinpane"));
    EXPECT_EQ(Product, QStringLiteral("Twinpane 2.1"));
    EXPECT_EQ(AboutParent, &Dialog);
    EXPECT_EQ(Pressed(*Dialog.Apps()[0]), (std::vector<bool>{true, false}));
}

// Copy details puts what a bug report needs on the clipboard, and nothing of
// the windows' titles.
TEST_F(SettingsFormTest, CopyDetailsPutsTheFactsOfABugReportOnTheClipboard) {
    // A window with a title of its own, so that the last check has something that could leak.
    FakeDesktop::AddAppWindow(u"Private notes", u"notes.bin");
    // Cleared first, so the text read below can only come from the button.
    QGuiApplication::clipboard()->clear();
    TAboutForm About;
    About.CopyDetailsButton->click();
    const QString Text = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(Text.startsWith(QStringLiteral("Twinpane 2.1\nQt "))) << Text.toStdString();
    for (const char* Fact : {"platform offscreen", "Session: ", "Screen 1: "})
        EXPECT_TRUE(Text.contains(QLatin1String(Fact))) << Fact << " in " << Text.toStdString();
    EXPECT_FALSE(Text.contains(QStringLiteral("Private notes")));
}

TEST(ProductIconTest, HoldsTheImagesRenderedFromTheSvg) {
    const QIcon Icon = ProductIcon();
    EXPECT_EQ(Icon.availableSizes(),
              (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
    // The 64-pixel image is the SVG at its own size: a transparent corner and
    // the left monitor's dark frame at (3, 11).
    const QImage Image = Icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    // Stops here on another size, as the pixel positions below hold only for a 64 by 64 image.
    ASSERT_EQ(Image.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 0);
    // qRgb sets alpha to 255, so this also requires the frame to be opaque.
    EXPECT_EQ(Image.pixel(3, 11), qRgb(0x2b, 0x3a, 0x55));
}

// Takes the addresses Qt would hand to the desktop.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Opened;
public slots:
    // Has to be a slot, since setUrlHandler finds it by its name, "Open".
    void Open(const QUrl& Url) { Opened.push_back(Url); }
};

TEST(AboutUnitTest, OnlyWebAndMailAddressesAreOpened) {
    TUrlCatcher Catcher;
    // The schemes to be refused get a handler too: an address wrongly let through is then recorded
    // instead of reaching the desktop.
    const char* Schemes[] = {"http", "https", "mailto", "file", "javascript", "ftp", "smb"};
    for (const char* Scheme : Schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(Scheme), &Catcher, "Open");
    // Besides the refused schemes, this includes a plain path and an empty string, which have no
    // scheme at all.
    for (const char* Refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.org/",
                                "/usr/bin/xterm", "", "smb://host/share"})
        EXPECT_FALSE(OpenAddress(QString::fromUtf8(Refused))) << Refused;
    EXPECT_TRUE(Catcher.Opened.empty());

    // The upper-case HTTP shows that the scheme is matched without regard to case.
    for (const char* Passed :
         {"https://example.org/a?b=c", "HTTP://example.org/", "mailto:a@b.org"})
        EXPECT_TRUE(OpenAddress(QString::fromUtf8(Passed))) << Passed;
    ASSERT_EQ(Catcher.Opened.size(), 3u);
    EXPECT_EQ(Catcher.Opened[0], QUrl(QStringLiteral("https://example.org/a?b=c")));
    EXPECT_EQ(Catcher.Opened[2], QUrl(QStringLiteral("mailto:a@b.org")));

    // The About box's two labels hand on the product's addresses.
    Catcher.Opened.clear();
    TAboutForm About;
    QTest::mouseClick(About.ProductLabel, Qt::LeftButton);
    QTest::mouseClick(About.MakerLabel, Qt::LeftButton);
    ASSERT_EQ(Catcher.Opened.size(), 2u);
    EXPECT_EQ(Catcher.Opened[0], QUrl(ProductHomePage()));
    EXPECT_EQ(Catcher.Opened[1], QUrl(QStringLiteral("mailto:") + ContactMailAddress()));
    // URL handlers are registered for the whole process, so they are removed before other tests
    // run.
    for (const char* Scheme : Schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(Scheme));
}

} // namespace

namespace {

// Sixteen monitors and more: the toggles run past the dialog's width, so the
// list scrolls sideways and every name keeps room to be read.
TEST_F(SettingsFormTest, ManyMonitorsScrollSideways) {
    // Adds 16 monitors, I = 2 to 17, to the fixture's two, which makes the 18 toggles counted
    // below. Each is placed 1920 pixels further right, the last at x = 32640.
    for (int I = 2; I < 18; ++I)
        FakeDesktop::AddMonitor({1920 * I, 0, 1920, 1080});
    AddCloneApplication(u"wide.bin", {});
    TSettingsForm Dialog;
    Dialog.Initialize(CloneApplications);
    Dialog.show();
    // Lets pending layout and resize events run, so that the scroll range and geometries are final
    // when read.
    QCoreApplication::processEvents();
    const QScrollBar* Bar = Dialog.ApplicationsScrollBox->horizontalScrollBar();
    EXPECT_GT(Bar->maximum(), 0);
    const QWidget* Rows = Dialog.ApplicationsScrollBox->Rows();
    const auto Labels = Rows->findChildren<QLabel*>();
    // The entry's shape is the default, so its name is the only label in the row.
    ASSERT_EQ(Labels.size(), 1);
    EXPECT_GE(Labels[0]->width(), RowLabelMinWidth);
    EXPECT_LE(Labels[0]->geometry().right(), Rows->width());
    const auto Buttons = Rows->findChildren<QToolButton*>();
    ASSERT_EQ(Buttons.size(), 18);
    for (const QToolButton* Button : Buttons)
        EXPECT_LE(Button->geometry().right(), Rows->width());
}

} // namespace

#include "SettingsFormTest.moc"
