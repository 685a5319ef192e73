// What the running program does with a script's command: the same as the
// user's clicks, with an answer to print and an exit code.
#include "WidgetTestSupport.h"

#include "core/CommandsUnit.h"
#include "core/MainUnit.h"
#include "display/WindowCloneUnit.h"

#include <QTest>

namespace {

using CommandLine::TCommand;
using K = CommandLine::TCommandKind;
using RemoteCommands::TAnswer;

class CommandsTest : public TWidgetTest {
protected:
    static std::string Id(NativeUInt W) {
        char Text[24];
        std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(W));
        return Text;
    }
};

TEST_F(CommandsTest, ListCloneReleaseAndStatesActAsTheTogglesDo) {
    const auto Slides = FakeDesktop::AddAppWindow(u"Slides\tv2\nfinal", u"slides.bin");
    const auto Notes = FakeDesktop::AddAppWindow(u"Notes", u"notes.bin");
    const auto More = FakeDesktop::AddAppWindow(u"More notes", u"notes.bin");
    TMainForm Form;
    const auto Run = [&](TCommand C) { return PerformCommand(Form, C); };

    // One line per row, in the list's order; a title on one line.
    EXPECT_EQ(Run({.Kind = K::List}),
              (TAnswer{0,
                       Id(Slides) + "\t-\tslides.bin\tSlides v2 final\n" + Id(Notes) +
                           "\t-\tnotes.bin\tNotes\n" + Id(More) + "\t-\tnotes.bin\tMore notes\n",
                       ""}));
    // By id, by application (each of its windows), and the active window.
    EXPECT_EQ(Run({K::Clone, Id(Slides), 2}), TAnswer{});
    EXPECT_EQ(Run({K::Clone, "notes.bin", 1}), TAnswer{});
    FakeDesktop::SetActiveWindow(Notes);
    EXPECT_EQ(Run({K::Clone, "active", 2}), TAnswer{});
    const auto& Rows = Form.Windows();
    EXPECT_TRUE(Rows[0]->FDisplayButtons[1]->isChecked());
    EXPECT_NE(Rows[0]->FClones[1], nullptr);
    EXPECT_NE(Run({.Kind = K::List}).Out.find("\n" + Id(Notes) + "\t1,2\tnotes.bin\tNotes\n"),
              std::string::npos);
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 4u);

    // Freeze one application's clones, then blank every clone; live again.
    EXPECT_EQ(Run({K::Freeze, "notes.bin"}), TAnswer{});
    EXPECT_EQ(Rows[1]->FClones[0]->State(), Platform::TThumbnailState::Frozen);
    EXPECT_EQ(Rows[0]->FClones[1]->State(), Platform::TThumbnailState::Live);
    EXPECT_EQ(Rows[1]->FDisplayButtons[0]->text(), QStringLiteral("1\u2016"));
    EXPECT_EQ(Run({.Kind = K::Blank}), TAnswer{});
    EXPECT_EQ(Rows[0]->FClones[1]->State(), Platform::TThumbnailState::Blank);
    EXPECT_EQ(Run({.Kind = K::Live}), TAnswer{});
    EXPECT_EQ(Rows[1]->FClones[1]->State(), Platform::TThumbnailState::Live);

    // Release one monitor, then all of a window's clones.
    EXPECT_EQ(Run({K::Release, "notes.bin", 2}), TAnswer{});
    EXPECT_EQ(Rows[1]->FClones[1], nullptr);
    EXPECT_NE(Rows[1]->FClones[0], nullptr);
    EXPECT_EQ(Run({K::Release, "notes.bin"}), TAnswer{});
    EXPECT_FALSE(Rows[1]->FDisplayButtons[0]->isChecked());
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);

    // Nothing named, nothing done: exit 1 with one line that names it.
    EXPECT_EQ(Run({K::Clone, "nothing.bin", 1}),
              (TAnswer{1, "", "twinpane: no window 'nothing.bin' in the list\n"}));
    EXPECT_EQ(Run({K::Clone, "0x1234567", 1}),
              (TAnswer{1, "", "twinpane: no window '0x1234567' in the list\n"}));
    EXPECT_EQ(Run({K::Clone, Id(Slides), 3}),
              (TAnswer{1, "", "twinpane: no monitor 3: this system has 2\n"}));
    FakeDesktop::SetActiveWindow(0);
    EXPECT_EQ(Run({K::Freeze, "active"}),
              (TAnswer{1, "", "twinpane: no active window in the list\n"}));
    EXPECT_EQ(FakeDesktop::ActiveThumbnails().size(), 1u);
}

// --show does what a second start does; --quit what Exit does, once the
// answer has gone.
TEST_F(CommandsTest, ShowBringsTheWindowBackAndQuitEndsTheProgram) {
    FakeDesktop::AddAppWindow(u"Slides", u"slides.bin");
    TMainForm Form;
    Form.ShowAtStart(true);
    EXPECT_FALSE(Form.isVisible()); // a tray holds it
    EXPECT_EQ(PerformCommand(Form, {.Kind = K::Show}), TAnswer{});
    EXPECT_TRUE(Form.isVisible());
    QTest::mouseClick(Form.Windows()[0]->FDisplayButtons[0], Qt::LeftButton);
    EXPECT_EQ(PerformCommand(Form, {.Kind = K::Quit}), TAnswer{});
    EXPECT_TRUE(Form.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_TRUE(FakeDesktop::ActiveThumbnails().empty());
}

// Commands and answers cross the channel whole; what is not one of ours is
// refused.
TEST(RemoteCommandsTest, CommandsAndAnswersCrossTheChannelWhole) {
    const TCommand Commands[] = {{K::List, "", 0},
                                 {K::Clone, "org.example.Dashboard", 2},
                                 {K::Release, "0x3a00004", 0},
                                 {K::Freeze, "", 0},
                                 {K::Quit, "", 0}};
    for (const TCommand& C : Commands) {
        std::string Token;
        const auto Back =
            RemoteCommands::DecodeCommand(RemoteCommands::EncodeCommand(C, "tok"), Token);
        ASSERT_TRUE(Back);
        EXPECT_EQ(*Back, C);
        EXPECT_EQ(Token, "tok");
    }
    // A name with a line break cannot add a field.
    std::string Token;
    const auto Broken = RemoteCommands::DecodeCommand(
        RemoteCommands::EncodeCommand({K::Clone, "a\nquit", 1}, ""), Token);
    ASSERT_TRUE(Broken);
    EXPECT_EQ(Broken->Window, "a quit");
    for (const char* Bad :
         {"", "S", "Ctwinpane-command-1\nexplode\n\n0\n\n",
          "Ctwinpane-command-1\nclone\nx\n99999\n\n", "Ctwinpane-command-1\nclone\nx\n1\n"})
        EXPECT_FALSE(RemoteCommands::DecodeCommand(Bad, Token)) << Bad;

    const TAnswer Answers[] = {
        {0, "", ""}, {0, "a\tb\nc\n", ""}, {1, "", "twinpane: no\n"}, {3, "x\n", "y\n"}};
    for (const TAnswer& A : Answers)
        EXPECT_EQ(RemoteCommands::DecodeAnswer(RemoteCommands::EncodeAnswer(A)), A);
    EXPECT_FALSE(RemoteCommands::DecodeAnswer("x\n"));
    EXPECT_FALSE(RemoteCommands::DecodeAnswer("0\n3oops\n"));
}

} // namespace
