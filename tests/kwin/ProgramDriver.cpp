#include "ProgramDriver.h"

#include "../support/BlockColours.h"
#include "plasma-window-management-client-protocol.h"

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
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

std::unique_ptr<TKWinDesktop> GDesktop;
std::unique_ptr<TKWinFakeInput> GInput;
std::string GStartError;

// The test program itself reads the program's windows back and clicks.
constexpr const char* TestsGrant = "twinpane-kwin-program-tests";

class TDesktopEnvironment : public testing::Environment {
public:
    void SetUp() override {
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
        GInput.reset();
        GDesktop.reset();
    }
};

// The list's content starts inside its 1-pixel frame; rows are 28 pixels
// apart and each toggle is 33 x 25, 39 pixels after the one before.
constexpr int ListLeft = 7, ListTop = 65;
constexpr int Monitors = 2;

bool Near(QRgb Got, std::uint32_t Expected, int Tolerance = 16) {
    return std::abs(qRed(Got) - int(Expected >> 16 & 0xff)) <= Tolerance &&
           std::abs(qGreen(Got) - int(Expected >> 8 & 0xff)) <= Tolerance &&
           std::abs(qBlue(Got) - int(Expected & 0xff)) <= Tolerance;
}

std::string Hex(QRgb Colour) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%06x", Colour & 0xffffff);
    return Text;
}

// Whether a window above Window in KWin's stacking covers Point.
bool Covered(const TKWinWindow& Window, QPoint Point) {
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
    Desktop.GrantWindowAccess(TestsGrant, std::filesystem::read_symlink("/proc/self/exe").string(),
                              {"org_kde_kwin_fake_input"});
}

TTwinpane::TTwinpane(const std::filesystem::path& ConfigHome, const std::filesystem::path& Output,
                     const TKWinDesktop& Desktop) {
    // Put together before the fork: the child only execs.
    auto Environment = Desktop.Environment();
    Environment["XDG_CONFIG_HOME"] = ConfigHome.string();
    Environment["LANG"] = "C.UTF-8";
    std::vector<std::string> Vars;
    for (char** E = environ; *E; ++E) {
        const std::string Var = *E;
        const std::string Name = Var.substr(0, Var.find('='));
        if (!Environment.contains(Name) && Name != "LC_ALL" && Name != "LC_MESSAGES" &&
            Name != "DISPLAY")
            Vars.push_back(Var);
    }
    for (const auto& [Name, Value] : Environment)
        Vars.push_back(Name + "=" + Value);
    std::vector<char*> Envp;
    for (auto& V : Vars)
        Envp.push_back(V.data());
    Envp.push_back(nullptr);
    const int Log = ::open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const char* Program = TWINPANE_PROGRAM;
    char* const Argv[] = {const_cast<char*>(Program), nullptr};

    FPid = ::fork();
    if (FPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(Null, 0);
        ::dup2(Log, 1);
        ::dup2(Log, 2);
        ::execve(Program, Argv, Envp.data());
        ::_exit(127);
    }
    ::close(Log);
    ::close(Null);
}

TTwinpane::~TTwinpane() {
    if (FPid > 0 && !FExited) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
}

int TTwinpane::WaitExit(std::chrono::milliseconds Limit) {
    int Status = 0;
    if (FExited || !WaitFor([&] { return ::waitpid(FPid, &Status, WNOHANG) == FPid; }, Limit))
        return -1;
    FExited = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

bool TTwinpane::Running() {
    return !FExited && ::waitpid(FPid, nullptr, WNOHANG) == 0;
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
    std::erase_if(Windows, [](const TKWinWindow& W) { return W.Title != CloneTitle; });
    return Windows;
}

std::optional<TKWinWindow> MainWindowOf(pid_t Pid) {
    for (auto& W : WindowsOf(Pid))
        if (W.Title == MainTitle)
            return std::move(W);
    return std::nullopt;
}

QImage Grab(const TKWinWindow& Window) {
    return GrabWindow([&](const TKWinWindow& W) { return W.Uuid == Window.Uuid; });
}

void Minimize(const TKWinWindow& Window) {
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
    wl_registry_add_listener(Registry, &Listener, &Management);
    wl_display_roundtrip(Display);
    EXPECT_NE(Management, nullptr);
    if (Management) {
        auto* W =
            org_kde_plasma_window_management_get_window_by_uuid(Management, Window.Uuid.c_str());
        org_kde_plasma_window_set_state(W, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED,
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED);
        wl_display_roundtrip(Display);
        org_kde_plasma_window_destroy(W);
        org_kde_plasma_window_management_destroy(Management);
    }
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
}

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

QRect TListView::Toggle(int Row, int Monitor) {
    return {ListLeft + 6 + 39 * Monitor, ListTop + 1 + 28 * Row, 33, 25};
}

// A toggle shows as its dark frame on the list's white.
bool TListView::HasToggle(int Row, int Monitor) const {
    const QRect R = Toggle(Row, Monitor);
    if (!FPicture.rect().contains(R))
        return false;
    const int Y = R.center().y();
    return qGray(FPicture.pixel(R.left(), Y)) < 0xd0 && qGray(FPicture.pixel(R.right(), Y)) < 0xd0;
}

int TListView::Rows() const {
    if (FPicture.isNull())
        return -1;
    int Row = 0;
    while (HasToggle(Row, 0) && HasToggle(Row, Monitors - 1))
        ++Row;
    return Row;
}

// Down, the toggle is darker inside.
bool TListView::ToggleDown(int Row, int Monitor) const {
    const QRect R = Toggle(Row, Monitor);
    return HasToggle(Row, Monitor) && qGray(FPicture.pixel(R.left() + 7, R.center().y())) < 0xe8;
}

int TListView::TitleWidth(int Row) const {
    const QRect Title(ListLeft + 6 + 39 * Monitors, ListTop + 6 + 28 * Row, 500, 15);
    if (!FPicture.rect().contains(Title))
        return -1;
    for (int X = Title.right(); X >= Title.left(); --X)
        for (int Y = Title.top(); Y <= Title.bottom(); ++Y)
            if (qGray(FPicture.pixel(X, Y)) < 0x80)
                return X - Title.left() + 1;
    return 0;
}

std::map<std::string, long> ContextSwitches(pid_t Pid) {
    std::map<std::string, long> Result;
    const std::filesystem::path Tasks = "/proc/" + std::to_string(Pid) + "/task";
    std::error_code Error;
    for (const auto& Task : std::filesystem::directory_iterator(Tasks, Error)) {
        std::ifstream In(Task.path() / "status");
        std::string Name;
        long Switches = 0;
        for (std::string Line; std::getline(In, Line);) {
            if (Line.starts_with("Name:"))
                Name = Line.substr(Line.find_first_not_of(" \t", 5));
            else if (Line.find("voluntary_ctxt_switches:") != std::string::npos)
                Switches += std::stol(Line.substr(Line.find(':') + 1));
        }
        Result[Task.path().filename().string() + ":" + Name] = Switches;
    }
    return Result;
}

std::string WrongBlocks(const QImage& Picture, QRect Area, int Columns, int Rows) {
    if (Picture.isNull())
        return "no picture";
    std::ostringstream Report;
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Columns; ++C) {
            const int X = Area.left() + (2 * C + 1) * Area.width() / (2 * Columns);
            const int Y = Area.top() + (2 * R + 1) * Area.height() / (2 * Rows);
            const QRgb Got = Picture.pixel(X, Y);
            if (!Near(Got, TestSupport::BlockColour(R * Columns + C)))
                Report << "block " << C << "," << R << " at " << X << "," << Y << " is " << Hex(Got)
                       << "; ";
        }
    return Report.str();
}

std::string NotBlack(const QImage& Picture, const std::vector<QPoint>& Points) {
    if (Picture.isNull())
        return "no picture";
    std::ostringstream Report;
    for (const QPoint P : Points)
        if (!Near(Picture.pixel(P), 0x000000, 8))
            Report << P.x() << "," << P.y() << " is " << Hex(Picture.pixel(P)) << "; ";
    return Report.str();
}

QRect NotBlackArea(const QImage& Picture) {
    QRect Area;
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            if (!Near(Picture.pixel(X, Y), 0x000000, 8))
                Area |= QRect(X, Y, 1, 1);
    return Area;
}

std::string Describe(QRect Area) {
    std::ostringstream Text;
    Text << Area.width() << "x" << Area.height() << "+" << Area.x() << "+" << Area.y();
    return Text.str();
}

void ProgramTest::SetUp() {
    ASSERT_TRUE(GDesktop && GStartError.empty()) << GStartError;
    // A parameterised test's name has a slash.
    std::string Name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(Name, '/', '-');
    FFolder = std::filesystem::temp_directory_path() /
              ("twinpane-kwin-e2e-" + std::to_string(::getpid()) + "-" + Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "config/Kestrelon/Twinpane");
    Input().MoveTo(RestingPoint.x(), RestingPoint.y());
}

void ProgramTest::TearDown() {
    if (FProgram) {
        const pid_t Pid = FProgram->Pid();
        FProgram.reset();
        // Nothing of it stays on the desktop for the next test.
        EXPECT_TRUE(WaitFor([Pid] { return WindowsOf(Pid).empty(); }));
    }
    std::filesystem::remove_all(FFolder);
}

void ProgramTest::WriteIni(const std::string& Text) const {
    std::ofstream(FFolder / "config/Kestrelon/Twinpane/autoclone.ini", std::ios::binary) << Text;
}

std::optional<TKWinWindow> ProgramTest::Start() {
    FProgram = std::make_unique<TTwinpane>(FFolder / "config", FFolder / "output.log", Desktop());
    std::optional<TKWinWindow> Main;
    WaitFor([&] { return (Main = MainWindowOf(FProgram->Pid())).has_value(); }, 20s);
    return Main;
}

TListView ProgramTest::List() const {
    const auto Main = MainWindowOf(FProgram->Pid());
    return TListView(Main ? Grab(*Main) : QImage());
}

bool ProgramTest::WaitForRows(int Count, std::chrono::milliseconds Limit) const {
    return WaitFor([&] { return List().Rows() == Count; }, Limit);
}

void ProgramTest::ClickToggle(int Row, int Monitor) {
    const auto Main = MainWindowOf(FProgram->Pid());
    ASSERT_TRUE(Main);
    const QPoint Target = Main->Geometry.topLeft() + TListView::Toggle(Row, Monitor).center();
    // Elsewhere the click would reach another window.
    ASSERT_FALSE(Covered(*Main, Target)) << "the main window is covered there";
    Input().Click(Target.x(), Target.y());
}

std::string ProgramTest::Logs() const {
    std::ifstream In(FFolder / "output.log");
    const std::string Output(std::istreambuf_iterator<char>(In), {});
    return "--- program ---\n" + Output + Desktop().LogTail(15);
}

} // namespace TestKWinE2E

int main(int Argc, char** Argv) {
    // Reading windows' pictures back runs Qt's event loop.
    QCoreApplication App(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    testing::AddGlobalTestEnvironment(new TestKWinE2E::TDesktopEnvironment);
    return RUN_ALL_TESTS();
}
