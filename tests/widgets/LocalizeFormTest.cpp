/*
 * Runs the real main, settings and about forms against message catalogues and checks which texts
 * they end up showing. A test writes a catalogue into the temporary install folder, reloads the
 * message resources and then builds forms. The settings form picks its language from the global
 * UserLocale while it is constructed, whereas the main and about forms wait for SetUILocale.
 * Catalogue and locale must therefore be in place before a form is made or localized. The later
 * tests read the catalogues shipped in the source tree and check that captions fit and that no
 * looked-up text is absent.
 */
#include "WidgetTestSupport.h"

#include "core/MainUnit.h"
#include "core/StartUnit.h"
#include "l10n/Localizer.h"
#include "settings/AboutUnit.h"
#include "settings/SettingsUnit.h"

#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

class LocalizeFormTest : public TWidgetTest {
protected:
    // Frees the loaded resources before reading the folder again, so call it before building the
    // forms that should see the new text. Writing the same name again replaces the file, but a
    // different name is added beside the earlier ones: in a loop over 07.lcl and 0C.lcl the second
    // pass finds both in the folder, and the locale decides between them.
    void Catalogue(const std::string& Name, const std::string& Bytes) {
        FTemp.Write("install/Messages/" + Name, Bytes);
        FreeL10NResources();
        LoadL10NResources(GetMessagesFolder());
    }
};

TEST_F(LocalizeFormTest, GermanExampleOnTheRealForms) {
    Catalogue("0407.lcl", ReadGolden("0407.lcl"));
    // The fixture starts with two monitors, so this one makes the count 3 that the German monitor
    // sentence must contain.
    const auto Third = FakeDesktop::AddMonitor({3840, 0, 1920, 1080});
    // Has to precede the settings form, which gets no SetUILocale call and is already translated
    // when its constructor returns.
    UserLocale = 0x0407;

    TSettingsForm Settings;
    EXPECT_EQ(Settings.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(Settings.toolTip(), QString());
    EXPECT_EQ(Settings.OKButton->text(), QStringLiteral("&OK"));
    EXPECT_EQ(Settings.OKButton->toolTip(), QStringLiteral("Übernehmen"));
    EXPECT_EQ(Settings.CancelButton->text(), QStringLiteral("&Abbrechen"));
    EXPECT_EQ(Settings.CancelButton->toolTip(), QString());
    EXPECT_EQ(Settings.MonitorsLabel->text(), QStringLiteral("Dieses System hat 3 Bildschirme."));
    EXPECT_EQ(Settings.AboutButton->text(), QStringLiteral("&About..."));

    TAboutForm About;
    About.SetUILocale(UserLocale);
    EXPECT_EQ(About.OKButton->toolTip(), QStringLiteral("Übernehmen"));
    EXPECT_EQ(About.windowTitle(), QStringLiteral("About Twinpane"));
    EXPECT_EQ(About.ProductLabel->text(), QStringLiteral("Twinpane 2.1"));

    TMainForm Main;
    Main.SetUILocale(UserLocale);
    EXPECT_EQ(Main.HelpLabel->text(), QStringLiteral("Zeile eins\r\nZeile zwei"));
    EXPECT_EQ(Main.windowTitle(), QStringLiteral("Kestrelon Twinpane"));

    // One monitor: the file has no entry for that message.
    FakeDesktop::RemoveMonitor(FRight);
    // Both extra monitors are gone now, 3 - 2 = 1, which selects the singular message. A new form
    // is built because the count is checked straight after construction.
    FakeDesktop::RemoveMonitor(Third);
    TSettingsForm One;
    EXPECT_EQ(One.MonitorsLabel->text(), QStringLiteral("This system has 1 monitor."));

    // Another sublanguage: nothing applies.
    UserLocale = 0x0807;
    // 0x0807 and 0x0407 share the primary language 0x07 and differ only in the sublanguage bits,
    // so a file named with the full 0407 must not serve it.
    TSettingsForm Swiss;
    EXPECT_EQ(Swiss.windowTitle(), QStringLiteral("Twinpane Settings"));
}

TEST_F(LocalizeFormTest, FormEntriesWinOverAllInEitherOrder) {
    for (const std::string& Lines :
         {std::string("<ALL>~OKButton~'all'~'h1'\r\nSettingsForm~OKButton~'own'\r\n"),
          std::string("SettingsForm~OKButton~'own'\r\n<ALL>~OKButton~'all'~'h1'\r\n")}) {
        // The added line tries to give every form the same window title; the About title checked
        // below shows that a default entry under ALL is not used that way.
        Catalogue("0409.lcl", Lines + "<ALL>~<DEFAULT>~'never'\r\n");
        // No locale is passed here, so this form depends on the fixture's UserLocale matching
        // 0409.lcl.
        TSettingsForm Settings;
        TAboutForm About;
        About.SetUILocale(0x0409);
        EXPECT_EQ(Settings.OKButton->text(), QStringLiteral("own"));
        EXPECT_EQ(Settings.OKButton->toolTip(), QString()); // the form entry has no hint
        EXPECT_EQ(About.OKButton->text(), QStringLiteral("all"));
        EXPECT_EQ(About.OKButton->toolTip(), QStringLiteral("h1"));
        EXPECT_EQ(About.windowTitle(), QStringLiteral("About Twinpane"));
    }
}

TEST_F(LocalizeFormTest, OnlyButtonsLabelsAndGroupBoxesChangeButEveryContainerIsSearched) {
    // Added before the form exists, so that the constructor already makes a row whose unnamed
    // label the catalogue can reach.
    FakeDesktop::AddAppWindow(u"Row title", u"a.bin");
    Catalogue("0409.lcl", "MainForm~WindowsScrollBox~'scroll'\r\nMainForm~ExitItem~'menu'\r\n"
                          "MainForm~~'unnamed'\r\nMainForm~MonitorsLabel~'catalogue'\r\n"
                          "MainForm~Box~'group'\r\nMainForm~Inner~'inside'\r\n"
                          "MainForm~WindowListLabel~'<b>Bold</b>'\r\n");
    TMainForm Main;
    // Both widgets are made after the form's constructor but before SetUILocale, which must find
    // them by object name at the time of the call. Inner sits inside Box, so it is reached only if
    // the search goes below the form's direct children. Qt's parent links delete both together
    // with Main.
    auto* Box = new QGroupBox(&Main);
    Box->setObjectName(QStringLiteral("Box"));
    auto* Inner = new QLabel(Box);
    Inner->setObjectName(QStringLiteral("Inner"));
    Main.SetUILocale(0x0409);
    EXPECT_EQ(Main.ExitItem->text(), QStringLiteral("Exit"));
    EXPECT_EQ(Main.WindowsScrollBox->toolTip(), QString());
    EXPECT_EQ(Box->title(), QStringLiteral("group"));
    EXPECT_EQ(Inner->text(), QStringLiteral("inside"));
    EXPECT_EQ(Main.WindowListLabel->textFormat(), Qt::PlainText); // markup shows as typed
    // The row's label inside the scroll box has no name and was reached; its
    // toggles are no push buttons and keep their numbers.
    EXPECT_EQ(Main.Windows()[0]->FLabel->text(), QStringLiteral("unnamed"));
    EXPECT_EQ(Main.Windows()[0]->FDisplayButtons[0]->text(), QStringLiteral("1"));
    // The monitor count is set after the catalogue, whenever the window is activated.
    Main.show();
    ASSERT_TRUE(Activate(Main));
    // The catalogue did set this label, but it has no monitor count message, so the built-in
    // English sentence replaces its text.
    EXPECT_EQ(Main.MonitorsLabel->text(), QStringLiteral("This system has 2 monitors."));
    // The next refresh brings the row's title back.
    Main.UpdateWindows();
    EXPECT_EQ(Main.Windows()[0]->FLabel->text(), QStringLiteral("Row title"));
}

// Catalogue texts are shown as they are written, never as markup, and no
// entry turns the About box's logo into text.
TEST_F(LocalizeFormTest, CatalogueTextsAreTextAndTheLogoStaysAnImage) {
    // The file name holds only the primary language: 0x0407 & 0x3FF is 0x07, so 07.lcl serves this
    // locale. The placeholder in the first message becomes the monitor count 2, while the tags
    // around it must survive as plain characters. The logo is named under its own form and under
    // ALL, so both ways of reaching it are tried.
    Catalogue("07.lcl", "<SP>~MainForm:MonitorCountMulti~'<b>%s1%</b> Bildschirme'\n"
                        "<SP>~5~'<i>kein</i> Compositing'\n"
                        "AboutForm~ProductLogoImage~'<h1>LOGO</h1>'\n"
                        "<ALL>~ProductLogoImage~'LOGO'\n");
    UserLocale = 0x0407;
    TMainForm Main;
    Main.SetUILocale(UserLocale);
    Main.show();
    ASSERT_TRUE(Activate(Main));
    EXPECT_EQ(Main.MonitorsLabel->text(), QStringLiteral("<b>2</b> Bildschirme"));
    EXPECT_EQ(Main.MonitorsLabel->textFormat(), Qt::PlainText);
    TSettingsForm Settings;
    EXPECT_EQ(Settings.MonitorsLabel->text(), QStringLiteral("<b>2</b> Bildschirme"));
    EXPECT_EQ(Settings.MonitorsLabel->textFormat(), Qt::PlainText);

    // Starts at a value other than the expected one, so the check fails if the callback never
    // runs.
    Qt::TextFormat Shown = Qt::AutoText;
    QString Text;
    // Must be armed before ShowErrorBox, since the box is modal. The callback copies what it needs
    // while the box exists and then accepts it, which lets the call below return.
    OnNextModal([&](QWidget* Box) {
        Shown = static_cast<QMessageBox*>(Box)->textFormat();
        Text = static_cast<QMessageBox*>(Box)->text();
        static_cast<QMessageBox*>(Box)->accept();
    });
    ShowErrorBox(nullptr, QString::fromStdU16String(GetMessageById(UserLocale, 5, u"")));
    EXPECT_EQ(Shown, Qt::PlainText);
    EXPECT_EQ(Text, QStringLiteral("<i>kein</i> Compositing"));

    TAboutForm About;
    About.SetUILocale(UserLocale);
    // Setting a text on a QLabel drops its pixmap, so a catalogue entry that got through would
    // fail both this check and the next.
    EXPECT_FALSE(About.ProductLogoImage->pixmap().isNull());
    EXPECT_EQ(About.ProductLogoImage->text(), QString());
}

// Each button is as wide as its caption needs, in every shipped language; the
// designed widths are the least.
TEST_F(LocalizeFormTest, ButtonsFitTheirCaptionsInEveryLanguage) {
    const std::string Shipped = std::string(TWINPANE_SOURCE_DIR) + "/data/Messages/";
    for (const auto& [File, Locale] :
         {std::pair{"07.lcl", 0x0407u}, std::pair{"0C.lcl", 0x040Cu}}) {
        SCOPED_TRACE(File);
        Catalogue(File, ReadBytes(Shipped + File));
        UserLocale = Locale;
        TMainForm Main;
        Main.SetUILocale(UserLocale);
        Main.show();
        TSettingsForm Settings;
        Settings.show();
        TAboutForm About;
        About.SetUILocale(UserLocale);
        About.show();
        // The casts give the three form pointers one common type, which the braced list needs.
        for (QWidget* Form : {static_cast<QWidget*>(&Main), static_cast<QWidget*>(&Settings),
                              static_cast<QWidget*>(&About)})
            for (const QPushButton* Button : Form->findChildren<QPushButton*>()) {
                SCOPED_TRACE(Button->text().toStdString());
                // The size hint is computed from the current caption, so a longer translation
                // raises the width required here.
                EXPECT_GE(Button->width(), Button->sizeHint().width());
                // A widget's geometry is in its parent's coordinates, so this comparison is
                // meaningful for buttons placed directly on the form.
                EXPECT_TRUE(Form->rect().contains(Button->geometry()));
            }
        // The row of commands does not overlap.
        EXPECT_LE(Main.HideButton->geometry().right(), Main.ExitButton->x());
        EXPECT_LE(Settings.OKButton->geometry().right(), Settings.CancelButton->x());
        const QCheckBox* Box = Settings.ShowPointerCheckBox;
        // Makes sure the caption was really translated; otherwise the width check would only
        // measure the English text.
        EXPECT_NE(Box->text(), QStringLiteral("Show the mouse pointer in clones"));
        EXPECT_GE(Box->width(), Box->sizeHint().width());
        // QRect::right() is x + width - 1: a button at 10 that is 80 wide ends at 89, so the box
        // may start at 90 at the earliest.
        EXPECT_LT(Settings.AboutButton->geometry().right(), Box->x());
        EXPECT_LT(Box->geometry().right(), Settings.OKButton->x());
    }
}

// The keys of the messages the program looks up ("Form:Name" literals).
std::vector<std::u16string> MessageKeysInTheSources() {
    std::vector<std::u16string> Keys;
    // For u"MainForm:MonitorCountMulti" the groups are MainForm and MonitorCountMulti, joined
    // again with a colon below. A key is found only when it is written as one literal in this
    // shape, so one put together at run time escapes the coverage test.
    const std::regex Key(R"re(u"([A-Za-z]+Form|Start):([A-Za-z]+)")re");
    for (const auto& Entry :
         std::filesystem::recursive_directory_iterator(std::string(TWINPANE_SOURCE_DIR) + "/src")) {
        if (Entry.path().extension() != ".cpp")
            continue;
        // Kept in a named variable because the regex iterators point into it for the whole inner
        // loop.
        const std::string Text = ReadBytes(Entry.path().string());
        for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Key);
             It != std::sregex_iterator(); ++It)
            Keys.push_back(Platform::Utf8ToUtf16((*It)[1].str() + ":" + (*It)[2].str()));
    }
    // std::unique removes only adjacent duplicates, hence the sort first.
    std::sort(Keys.begin(), Keys.end());
    Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
    // With an empty list the caller's loop would check nothing and still pass.
    EXPECT_FALSE(Keys.empty()) << "the sources were not found";
    return Keys;
}

TEST_F(LocalizeFormTest, ShippedCataloguesCoverEveryText) {
    const std::string Shipped = std::string(TWINPANE_SOURCE_DIR) + "/data/Messages/";
    for (const auto& [File, Locale] :
         {std::pair{"07.lcl", 0x0407u}, std::pair{"0C.lcl", 0x040Cu}}) {
        Catalogue(File, ReadBytes(Shipped + File));
        UserLocale = Locale;
        // Kept by hand: a new translatable component has to be added here to be covered, while
        // messages looked up by form and name are also collected from the sources further down.
        const std::vector<std::pair<std::u16string, std::u16string>> Texts = {
            {u"MainForm", u"<DEFAULT>"},
            {u"MainForm", u"WindowListLabel"},
            {u"MainForm", u"HelpLabel"},
            {u"MainForm", u"SettingsButton"},
            {u"MainForm", u"IdentifyMonitorsButton"},
            {u"MainForm", u"HideButton"},
            {u"MainForm", u"ExitButton"},
            {u"SettingsForm", u"<DEFAULT>"},
            {u"SettingsForm", u"TitleLabel"},
            {u"SettingsForm", u"AboutButton"},
            {u"SettingsForm", u"CancelButton"},
            {u"SettingsForm", u"ShowPointerCheckBox"},
            {u"SettingsForm", u"AutostartCheckBox"},
            {u"SettingsForm", u"ShortcutsButton"},
            {u"<ALL>", u"OKButton"},
            {u"AboutForm", u"<DEFAULT>"},
            {u"AboutForm", u"MakerLabel"},
            {u"AboutForm", u"CopyDetailsButton"},
            {u"<SP>", u"MainForm:MonitorCountOne"},
            {u"<SP>", u"MainForm:MonitorCountMulti"},
            {u"<SP>", u"5"}};
        for (const auto& [Form, Component] : Texts) {
            // Fresh strings for each lookup, so a caption left from the previous entry cannot
            // satisfy the check. The hint is not checked, as an entry may have none.
            std::u16string Caption, Hint;
            EXPECT_TRUE(
                FindStringResource(FindL10NResource(Locale), Form, Component, Caption, Hint))
                << File << " " << QString::fromStdU16String(Form + u"~" + Component).toStdString();
            EXPECT_FALSE(Caption.empty());
        }
        // Every message the program looks up by key, as its sources name them.
        for (const std::u16string& Key : MessageKeysInTheSources()) {
            std::u16string Caption, Hint;
            EXPECT_TRUE(FindStringResource(FindL10NResource(Locale), u"<SP>", Key, Caption, Hint))
                << File << " " << QString::fromStdU16String(Key).toStdString();
        }
        // Passes 3 as the count and looks for it in the result, which fails if a translation lost
        // its placeholder.
        EXPECT_NE(
            FormatMessageByKey(Locale, u"MainForm:MonitorCountMulti", u"", u"3", u"").find(u"3"),
            std::u16string::npos);
        // Each shipped file must begin with the UTF-8 byte order mark.
        EXPECT_EQ(ReadBytes(Shipped + File).substr(0, 3), "\xEF\xBB\xBF");
    }
}

} // namespace
