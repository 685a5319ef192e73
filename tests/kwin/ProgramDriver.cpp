/*
 * Runs the program's tests on one KWin desktop that is started before the first test and ended
 * after the last. main registers the environment that fills the globals here; if that fails, it
 * leaves an error text, which ProgramTest::SetUp turns into a failure of each of its tests. Each
 * such test gets a folder of its own for settings and log, starts the program there, finds its
 * windows by process id and title, and acts on them through fake input or a Wayland connection
 * opened for that one request. TearDown ends the program and waits until its windows are gone, so
 * that tests sharing the desktop do not see each other's.
 */
#include "ProgramDriver.h"

#include "../support/BlockColours.h"
#include "../support/CaseFolder.h"
#include "plasma-window-management-client-protocol.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

extern char** environ;

namespace TestKWinE2E {

namespace {

// Set and cleared by the environment below, so they are valid only while tests run. An empty
// GStartError means that the start succeeded.
std::unique_ptr<TKWinDesktop> GDesktop;
std::unique_ptr<TKWinFakeInput> GInput;
std::string GStartError;

// The test program itself reads the program's windows back and clicks.
constexpr const char* TestsGrant = "twinpane-kwin-program-tests";

class TDesktopEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The order matters: the fake input is open only to programs granted it, so the grant has
        // to come before the input is made. An exception is kept as text, so that it shows up as
        // the reason in the tests.
        try {
            GDesktop = std::make_unique<TKWinDesktop>();
            GDesktop->UseInThisProcess();
            GrantTheRun(*GDesktop);
            GInput = std::make_unique<TKWinFakeInput>();
            if (!GInput->Available())
                GStartError = "KWin gave no fake input\n" + GDesktop->LogTail();
        } catch (const std::exception& E) {
            GStartError = E.what();
        }
    }
    void TearDown() override {
        // The input works on the desktop, so it goes first.
        GInput.reset();
        GDesktop.reset();
    }
};

// Whether a window above Window in KWin's stacking covers Point.
bool Covered(const TKWinWindow& Window, QPoint Point) {
    // Relies on the list running from the bottom window to the top. The flag is raised after the
    // check, so Window never counts as covering itself: in the order A, Window, B only B is
    // tested. A Window missing from the list gives false.
    bool Above = false;
    for (const auto& W : ListWindows()) {
        if (Above && W.Geometry.contains(Point) && !W.Minimized)
            return true;
        Above = Above || W.Uuid == Window.Uuid;
    }
    return false;
}

} // namespace

TKWinDesktop& SharedDesktop() {
    return *GDesktop;
}

TKWinFakeInput& Input() {
    return *GInput;
}

void GrantTheRun(TKWinDesktop& Desktop) {
    Desktop.GrantWindowAccess("twinpane", TWINPANE_PROGRAM);
    // The grant goes by the path of the executable, and /proc/self/exe links to the one running
    // now.
    Desktop.GrantWindowAccess(TestsGrant, std::filesystem::read_symlink("/proc/self/exe").string(),
                              {"org_kde_kwin_fake_input"});
}

std::vector<TKWinWindow> WindowsOf(pid_t Pid) {
    std::vector<TKWinWindow> Result;
    for (auto& W : ListWindows())
        if (W.Pid == static_cast<unsigned>(Pid))
            Result.push_back(std::move(W));
    return Result;
}

std::vector<TKWinWindow> ClonesOf(pid_t Pid) {
    auto Windows = WindowsOf(Pid);
    // KWin tells same-titled windows apart by a " <2>" after the title.
    std::erase_if(Windows, [](const TKWinWindow& W) { return !W.Title.starts_with(CloneTitle); });
    return Windows;
}

std::optional<TKWinWindow> MainWindowOf(pid_t Pid) {
    // The title must match exactly, unlike the prefix used for clones. The first match wins.
    for (auto& W : WindowsOf(Pid))
        if (W.Title == MainTitle)
            return std::move(W);
    return std::nullopt;
}

QImage Grab(const TKWinWindow& Window) {
    // Matched by Uuid, because several clones can share a title.
    return GrabWindow([&](const TKWinWindow& W) { return W.Uuid == Window.Uuid; });
}

namespace {

// Sets the window's state as a taskbar would, through KWin's window list:
// the flags of Mask to those of State.
void SetState(const TKWinWindow& Window, std::uint32_t Mask, std::uint32_t State) {
    // A connection for this one request, closed again at the end. A failed ASSERT only leaves this
    // function; the calling test goes on, with the failure recorded.
    wl_display* Display = wl_display_connect(nullptr);
    ASSERT_NE(Display, nullptr);
    org_kde_plasma_window_management* Management = nullptr;
    wl_registry* Registry = wl_display_get_registry(Display);
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry* R, std::uint32_t Name, const char* Interface,
           std::uint32_t Version) {
            if (std::strcmp(Interface, org_kde_plasma_window_management_interface.name) == 0)
                *static_cast<org_kde_plasma_window_management**>(Data) =
                    static_cast<org_kde_plasma_window_management*>(
                        wl_registry_bind(R, Name, &org_kde_plasma_window_management_interface,
                                         std::min<std::uint32_t>(Version, 16)));
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    // The listener receives the address of Management and fills it in when KWin announces the
    // interface, which happens during the round trip below.
    wl_registry_add_listener(Registry, &Listener, &Management);
    wl_display_roundtrip(Display);
    // An EXPECT, not an ASSERT, so that the registry and the connection are still released when
    // the interface is missing.
    EXPECT_NE(Management, nullptr);
    if (Management) {
        auto* W =
            org_kde_plasma_window_management_get_window_by_uuid(Management, Window.Uuid.c_str());
        org_kde_plasma_window_set_state(W, Mask, State);
        // Waits until KWin has handled the request. Without it the connection could close with the
        // request still in the client's buffer.
        wl_display_roundtrip(Display);
        org_kde_plasma_window_destroy(W);
        org_kde_plasma_window_management_destroy(Management);
    }
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
}

} // namespace

void Minimize(const TKWinWindow& Window) {
    // The same bit in mask and state switches it on and leaves the window's other states alone.
    SetState(Window, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED,
             ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED);
}

void Restore(const TKWinWindow& Window) {
    // Both bits are in the mask but only ACTIVE is in the state, so one request clears the
    // minimised state and activates the window.
    SetState(Window,
             ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED |
                 ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
             ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
}

// Needs two round trips: the first finds and binds the outputs, the second brings the events that
// the bound outputs send. Without a connection the list is empty.
std::vector<int> OutputScales() {
    std::vector<int> Scales;
    wl_display* Display = wl_display_connect(nullptr);
    if (!Display)
        return Scales;
    std::vector<wl_output*> Outputs;
    wl_registry* Registry = wl_display_get_registry(Display);
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry* R, std::uint32_t Name, const char* Interface,
           std::uint32_t Version) {
            // Version 2 brought the scale; nothing later is listened to.
            if (std::strcmp(Interface, wl_output_interface.name) == 0 && Version >= 2)
                static_cast<std::vector<wl_output*>*>(Data)->push_back(
                    static_cast<wl_output*>(wl_registry_bind(R, Name, &wl_output_interface, 2)));
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, &Outputs);
    wl_display_roundtrip(Display);
    // Bound at version 2, the outputs never send name or description, which came later; those
    // entries only complete the table.
    static const wl_output_listener OutputListener = {
        .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t) {},
        .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
        .done = [](void*, wl_output*) {},
        .scale = [](void* Data, wl_output*,
                    std::int32_t Factor) { *static_cast<int*>(Data) = Factor; },
        .name = [](void*, wl_output*, const char*) {},
        .description = [](void*, wl_output*, const char*) {},
    };
    // Sized before the listeners are added, as each keeps a pointer to its own element, which a
    // later growth of the vector could move. An output that sends no scale keeps 1.
    Scales.assign(Outputs.size(), 1);
    for (std::size_t I = 0; I < Outputs.size(); ++I)
        wl_output_add_listener(Outputs[I], &OutputListener, &Scales[I]);
    wl_display_roundtrip(Display);
    for (auto* Output : Outputs)
        wl_output_destroy(Output);
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
    return Scales;
}

bool KWinStreamsWindows() {
    // Asked once per session bus and then remembered, as another desktop in the same run has
    // another bus and may composite differently.
    static std::map<std::string, bool> Known; // by session bus
    const std::string Bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").toStdString();
    if (const auto It = Known.find(Bus); It != Known.end())
        return It->second;
    const QDBusMessage Reply = CurrentSessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"),
        QStringLiteral("supportInformation")));
    // Only a reply that names QPainter counts as no streaming. An error or an empty reply counts
    // as streaming, so a failed question does not quietly skip the picture checks.
    const bool Streams = Reply.type() != QDBusMessage::ReplyMessage ||
                         Reply.arguments().isEmpty() ||
                         !Reply.arguments().constFirst().toString().contains(
                             QStringLiteral("Compositing Type: QPainter"));
    return Known[Bus] = Streams;
}

void ProgramTest::SetUp() {
    ASSERT_TRUE(GDesktop && GStartError.empty()) << GStartError;
    FFolder = TestSupport::CaseFolder("twinpane-kwin-e2e");
    // Clears what an interrupted run may have left, so that no old settings or log reach this
    // test.
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "config/Kestrelon/Twinpane");
    Input().MoveTo(RestingPoint.x(), RestingPoint.y());
}

void ProgramTest::TearDown() {
    // Null when the test never started the program.
    if (FProgram) {
        // Silent unless asked to say more.
        if (!FVerbose) {
            EXPECT_EQ(TestWayland::LoggedLines(Output()), "");
        }
        // Kept aside because the reset destroys the object, while the wait after it still needs
        // the process id.
        const pid_t Pid = FProgram->Pid();
        FProgram.reset();
        // Nothing of it stays on the desktop for the next test.
        EXPECT_TRUE(WaitFor([Pid] { return WindowsOf(Pid).empty(); }));
    }
    std::filesystem::remove_all(FFolder);
}

void ProgramTest::WriteIni(const std::string& Text) const {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // later Start. An earlier file is replaced.
    std::ofstream(FFolder / "config/Kestrelon/Twinpane/autoclone.ini", std::ios::binary) << Text;
}

std::optional<TKWinWindow> ProgramTest::Start(const std::vector<std::string>& Arguments) {
    // Remembered for TearDown, which expects no logged lines unless the test asked for them.
    FVerbose = std::ranges::find(Arguments, "--verbose") != Arguments.end();
    FProgram = std::make_unique<TTwinpane>(FFolder / "config", FFolder / "output.log", Desktop(),
                                           Arguments);
    std::optional<TKWinWindow> Main;
    // The result of the wait is not needed: Main is set anew on every try and is still empty if 20
    // seconds pass without the window.
    WaitFor([&] { return (Main = MainWindowOf(FProgram->Pid())).has_value(); }, 20s);
    return Main;
}

TListOfRows ProgramTest::List() const {
    // Reads the accessible tree anew on every call, which is what lets WaitForRows see the list
    // change. A list kept by a caller does not follow later changes.
    return TListOfRows(AccessibleTreeOf(FProgram->Pid()), MainTitle);
}

bool ProgramTest::Pictures() {
    if (KWinStreamsWindows())
        return true;
    // The fixture is made anew for each test, so the notice appears once per test, however many
    // picture checks ask.
    if (!FSaidNoPictures) {
        const char* Why = "KWin composites with QPainter here (no OpenGL) and streams no window";
        std::printf("[  SKIPPED ] the picture checks: %s\n", Why);
        RecordProperty("pictures", std::string("skipped: ") + Why);
        FSaidNoPictures = true;
    }
    return false;
}

bool ProgramTest::WaitForRows(int Count, std::chrono::milliseconds Limit) const {
    return WaitFor([&] { return List().Rows() == Count; }, Limit);
}

void ProgramTest::ClickToggle(int Row, int Monitor) {
    const auto Main = MainWindowOf(FProgram->Pid());
    ASSERT_TRUE(Main);
    // Where the program's layout put it, with the fonts of this system.
    const auto Middle = List().ToggleMiddle(Row, Monitor);
    ASSERT_TRUE(Middle) << "no toggle " << Monitor << " in row " << Row;
    // The toggle's place is relative to the window: with the window at (100, 50) and the middle at
    // (30, 20), the click goes to (130, 70) on the desktop.
    const QPoint Target = Main->Geometry.topLeft() + *Middle;
    // Elsewhere the click would reach another window.
    ASSERT_FALSE(Covered(*Main, Target)) << "the main window is covered there";
    Input().Click(Target.x(), Target.y());
}

std::string ProgramTest::Output() const {
    // Reads the whole file as it stands, so calls while the program runs may each return more. A
    // file that does not exist yet gives an empty string.
    std::ifstream In(FFolder / "output.log");
    return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string ProgramTest::Logs() const {
    return "--- program ---\n" + Output() + Desktop().LogTail(15);
}

} // namespace TestKWinE2E

int main(int Argc, char** Argv) {
    // Reading windows' pictures back runs Qt's event loop.
    QCoreApplication App(Argc, Argv);
    // Takes GoogleTest's own flags out of the arguments.
    testing::InitGoogleTest(&Argc, Argv);
    // GoogleTest owns the environment from here and deletes it. It must be registered before the
    // run, which calls its SetUp ahead of the first test.
    testing::AddGlobalTestEnvironment(new TestKWinE2E::TDesktopEnvironment);
    return RUN_ALL_TESTS();
}
