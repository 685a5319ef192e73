// The GNOME Shell extension on a headless GNOME Shell: its window list, its
// signal, whom it answers, and the form of it that this shell does not load.
#include "../support/GnomeWindows.h"
#include "../support/KWinTestClient.h"
#include "GnomeSession.h"
#include "SignalCounter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TestKWin::TKWinTestClient;

const QString Bus = QStringLiteral("org.example.Twinpane.Shell");
const QString Path = QStringLiteral("/org/example/Twinpane/Shell");
const QString Interface = QStringLiteral("org.example.Twinpane.Shell.Windows");

using TestGnome::WaitFor;

TestGnome::TGnomeDesktop& Desktop() {
    return *TestGnome::Session().Desktop;
}

using TestGnome::ListWindows;
using TestGnome::TGnomeWindow;

using TAccelerators = QMap<QString, QString>;

// The actions refused, sorted and joined by commas; what failed, when the
// call did.
std::string BindShortcuts(QDBusConnection Connection, const TAccelerators& Accelerators) {
    qDBusRegisterMetaType<TAccelerators>();
    auto Call = QDBusMessage::createMethodCall(
        Bus, Path, QStringLiteral("org.example.Twinpane.Shell.Shortcuts"),
        QStringLiteral("BindShortcuts"));
    Call << QVariant::fromValue(Accelerators);
    const QDBusMessage Reply = Connection.call(Call);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() != 1)
        return "no answer: " + Reply.errorMessage().toStdString();
    QStringList Refused = Reply.arguments().constFirst().toStringList();
    Refused.sort();
    return Refused.join(QLatin1Char(',')).toStdString();
}

std::optional<TGnomeWindow> WindowOf(pid_t Pid) {
    if (const auto All = ListWindows())
        for (const TGnomeWindow& W : *All)
            if (W.Pid == static_cast<unsigned>(Pid))
                return W;
    return std::nullopt;
}

class Extension : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestGnome::Session().Error.empty()) << TestGnome::Session().Error;
    }
};

TEST_F(Extension, ListsTheShellsWindowsTopmostFirstAndFollowsThem) {
    // A client's window is ready before the shell shows it, and the shell may
    // show a window it knows of later than one it learns of after: each comes
    // up, focused, before the next starts.
    TKWinTestClient First(Desktop(), {.AppId = "org.twinpane.First", .Title = "First window"});
    ASSERT_TRUE(WaitFor([&] { return First.Active(); })) << Desktop().LogTail();
    TKWinTestClient Second(Desktop(), {.AppId = "org.twinpane.Second", .Title = "Second window"});
    ASSERT_TRUE(WaitFor([&] { return Second.Active(); })) << Desktop().LogTail();
    ASSERT_TRUE(WaitFor([&] { return WindowOf(First.Pid()) && WindowOf(Second.Pid()); }))
        << Desktop().LogTail();
    const auto All = *ListWindows();
    const auto Rank = [&](pid_t Pid) {
        return std::find_if(All.begin(), All.end(),
                            [&](const TGnomeWindow& W) { return W.Pid == unsigned(Pid); }) -
               All.begin();
    };
    EXPECT_LT(Rank(Second.Pid()), Rank(First.Pid())) << "the newer window is on top";
    const TGnomeWindow W = *WindowOf(First.Pid());
    EXPECT_EQ(W.Title, "First window");
    EXPECT_EQ(W.AppId, "org.twinpane.First");
    EXPECT_TRUE(W.Listed);
    EXPECT_NE(W.Id, 0u);

    // Each change is signalled; the list then tells it.
    TSignalCounter Changed(Bus, Path, Interface, QStringLiteral("Changed"));
    ASSERT_TRUE(First.SetTitle("Renamed window"));
    EXPECT_TRUE(WaitFor([&] { return Changed.Seen > 0; })) << "no Changed signal for a new title";
    EXPECT_EQ(WindowOf(First.Pid())->Title, "Renamed window");
    Changed.Seen = 0;
    ASSERT_TRUE(First.Quit());
    EXPECT_TRUE(WaitFor([&] { return Changed.Seen > 0; })) << "no Changed signal for a close";
    EXPECT_FALSE(WindowOf(First.Pid()));
    EXPECT_TRUE(WindowOf(Second.Pid()));
}

// The shell loads the extension only when its metadata names the shell's major;
// otherwise it keeps it, out of date, and its list never appears.
TEST_F(Extension, TheShellHasItEnabledAndActive) {
    auto Call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("GetExtensionInfo"));
    Call << QStringLiteral(TWINPANE_GNOME_EXTENSION_UUID);
    const QDBusMessage Reply = QDBusConnection::sessionBus().call(Call);
    ASSERT_EQ(Reply.type(), QDBusMessage::ReplyMessage) << Reply.errorMessage().toStdString();
    const auto Info = qdbus_cast<QVariantMap>(Reply.arguments().constFirst());
    // 1: enabled and running (called active from Shell 46 on); 4: out of date.
    EXPECT_EQ(Info.value(QStringLiteral("state")).toInt(), 1);
    EXPECT_TRUE(Info.value(QStringLiteral("error")).toString().isEmpty())
        << Info.value(QStringLiteral("error")).toString().toStdString();
}

TEST_F(Extension, AnswersNoOtherProgram) {
    // gdbus is not a program the extension was built to answer.
    const std::string Calls[] = {"Windows.GetWindows",
                                 "Shortcuts.BindShortcuts \"{'Show': '<Control><Alt>9'}\""};
    for (const std::string& Call : Calls)
        EXPECT_TRUE(
            Desktop().Run({"sh", "-c",
                           "gdbus call --session --dest org.example.Twinpane.Shell "
                           "--object-path /org/example/Twinpane/Shell --method "
                           "org.example.Twinpane.Shell." +
                               Call + " 2>&1 | grep -q org.freedesktop.DBus.Error.AccessDenied"}))
            << Call;
    // While it answers this test.
    EXPECT_TRUE(ListWindows());
    EXPECT_EQ(BindShortcuts(QDBusConnection::sessionBus(), {}), "");
}

// A caller's grabs are its own until it leaves the bus; what the shell holds
// itself (Alt+F4 closes a window) and what names no key are refused.
TEST_F(Extension, ACallersGrabsHoldUntilItLeavesTheBus) {
    const QString First = QStringLiteral("twinpane-first");
    const QString Second = QStringLiteral("twinpane-second");
    const TAccelerators Two = {{"CloneActive2", "<Control><Alt>2"}};
    EXPECT_EQ(BindShortcuts(QDBusConnection::connectToBus(QDBusConnection::SessionBus, First),
                            {{"CloneActive2", "<Control><Alt>2"},
                             {"Show", "<Alt>F4"},
                             {"BlankAll", "<Control>NoSuchKey"}}),
              "BlankAll,Show");
    const auto Other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, Second);
    EXPECT_EQ(BindShortcuts(Other, Two), "CloneActive2") << "held by the first caller";
    QDBusConnection::disconnectFromBus(First);
    std::string Refused;
    EXPECT_TRUE(WaitFor([&] { return (Refused = BindShortcuts(Other, Two)).empty(); }))
        << Refused << " once the first caller left";
    EXPECT_EQ(BindShortcuts(Other, {}), "");
    QDBusConnection::disconnectFromBus(Second);
}

TEST_F(Extension, TheOtherFormParsesAndGivesTheSharedCode) {
    // The form for the shells this machine does not run, put together as the
    // install does, loaded as an ES module: it may not find the shell's own
    // modules here, but must parse and export the shared code.
    const std::string Other = std::string(TWINPANE_OTHER_GNOME_FORM);
    const std::filesystem::path Folder = std::filesystem::temp_directory_path() /
                                         ("twinpane-extension-" + std::to_string(::getpid()));
    ASSERT_EQ(std::system((std::string(TWINPANE_CMAKE) + " -DSOURCE=" + TWINPANE_EXTENSION_SOURCE +
                           " -DOUTPUT=" + Folder.string() + " -DFORM=" + Other +
                           " -DPROGRAMS=/x -DHOME_PAGE=h -P " + TWINPANE_EXTENSION_SCRIPT +
                           " > /dev/null")
                              .c_str()),
              0);
    std::ofstream(Folder / "check.js")
        << (Other == "45" ? "import {WindowList, BUS_NAME} from './windowlist.js';\n"
                            "import {Shortcuts} from './shortcuts.js';\n"
                            "print(typeof WindowList, typeof Shortcuts, BUS_NAME);\n"
                          : "imports.searchPath.unshift('.');\n"
                            "const {WindowList, BUS_NAME} = imports.windowlist;\n"
                            "const {Shortcuts} = imports.shortcuts;\n"
                            "print(typeof WindowList, typeof Shortcuts, BUS_NAME);\n");
    const std::string Run =
        "cd " + Folder.string() + " && gjs " + (Other == "45" ? "-m " : "") + "check.js 2>&1";
    FILE* Out = ::popen(Run.c_str(), "r");
    ASSERT_NE(Out, nullptr);
    std::string Printed;
    for (char Line[256]; std::fgets(Line, sizeof Line, Out);)
        Printed += Line;
    ::pclose(Out);
    EXPECT_NE(Printed.find("function function org.example.Twinpane.Shell\n"), std::string::npos)
        << Printed;
    // The entry file parses: what fails is only that the shell is not here.
    const std::string Entry = "cd " + Folder.string() + " && gjs " + (Other == "45" ? "-m " : "") +
                              "extension.js 2>&1 | grep -q SyntaxError";
    EXPECT_NE(std::system(Entry.c_str()), 0) << "the entry file does not parse";
    std::filesystem::remove_all(Folder);
}

} // namespace

int main(int Argc, char** Argv) {
    QCoreApplication App(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    testing::AddGlobalTestEnvironment(new TestGnome::TSessionEnvironment(false));
    return RUN_ALL_TESTS();
}
