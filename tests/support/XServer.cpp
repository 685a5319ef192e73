/*
 * Runs a private Xorg on the dummy driver, with its configuration and logs in a temporary folder,
 * and starts the programs a test needs on it. The constructor returns once the server has reported
 * its display number, which later calls hand to their programs as DISPLAY. Run waits for its
 * program, while Spawn leaves it running and notes it in FChildren; the window manager is kept
 * apart in FManager. The destructor ends these clients before the server and then removes the
 * folder.
 */
#include "XServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace TestX11 {

namespace {

// Virtual sets the largest framebuffer, here three 1920-pixel widths across, and the constructor's
// 5760x1080 has to fit within it. AutoAddDevices keeps the machine's own input devices out of the
// server.
constexpr const char* Config =
    R"(Section "Device"  Identifier "d" Driver "dummy" VideoRam 256000 EndSection
Section "Monitor" Identifier "m" HorizSync 5.0-1000.0 VertRefresh 5.0-200.0 EndSection
Section "Screen"  Identifier "s" Device "d" Monitor "m" DefaultDepth 24
  SubSection "Display" Depth 24 Virtual 5760 2160 EndSubSection EndSection
Section "ServerFlags" Option "AutoAddDevices" "false" EndSection
)";

constexpr const char* NoComposite = R"(Section "Extensions" Option "Composite" "Disable" EndSection
)";

// Children get SIGKILL when the test process dies, however it dies.
pid_t StartProcess(const std::vector<std::string>& Args, const std::string& Display,
                   int KeepFd = -1) {
    // Taken before the fork, so the child can tell whether its parent is still there.
    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    // A failed fork returns -1 here too, which KillAndReap ignores.
    if (Pid != 0)
        return Pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; the changed parent
    // id shows that case. The signal is tied to the thread that forked, so that thread must live
    // as long as the child is needed.
    if (::getppid() != Parent)
        ::_exit(127);
    const int Null = ::open("/dev/null", O_RDWR);
    ::dup2(Null, 0);
    ::dup2(Null, 1);
    ::dup2(Null, 2);
    // Inherited descriptors would keep pipes and sockets of the test open in the child. KeepFd
    // spares the one the server writes its display number to.
    for (int Fd = 3; Fd < 1024; ++Fd)
        if (Fd != KeepFd)
            ::close(Fd);
    if (!Display.empty())
        ::setenv("DISPLAY", Display.c_str(), 1);
    // The pointers refer to the strings in Args, which stay valid in the child until exec replaces
    // it.
    std::vector<char*> Argv;
    for (const auto& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    // execvp needs the closing null. If it returns, the program could not be run, and the child
    // leaves with 127 without running the test's exit handlers.
    Argv.push_back(nullptr);
    ::execvp(Argv[0], Argv.data());
    ::_exit(127);
}

// Zero and negative ids must stop here, because kill would take them as process groups or as all
// processes. A child gets 200 waits of 10 ms, about 2 seconds, to end on SIGTERM before SIGKILL.
void KillAndReap(pid_t Pid) {
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    for (int I = 0; I < 200; ++I) {
        if (::waitpid(Pid, nullptr, WNOHANG) == Pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
}

bool ManagerRunning(const std::string& Display) {
    xcb_connection_t* C = xcb_connect(Display.c_str(), nullptr);
    bool Found = false;
    // xcb_connect returns an object even on failure, so it is checked here and released below in
    // both cases.
    if (!xcb_connection_has_error(C)) {
        const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
        auto* Atom = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, 24, "_NET_SUPPORTING_WM_CHECK"),
                                           nullptr);
        if (Atom) {
            auto* P = xcb_get_property_reply(
                C, xcb_get_property(C, 0, Root, Atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // The property holds one window id of 32 bits, hence 4 bytes. While no manager has set
            // it, the reply has length 0.
            Found = P && xcb_get_property_value_length(P) == 4;
            std::free(P);
        }
        std::free(Atom);
    }
    xcb_disconnect(C);
    return Found;
}

// The manager announces itself before it takes windows on: wait until it
// has framed a probe window of ours.
void WaitUntilManaging(const std::string& Display) {
    xcb_connection_t* C = xcb_connect(Display.c_str(), nullptr);
    if (xcb_connection_has_error(C)) {
        xcb_disconnect(C);
        return;
    }
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
    const xcb_window_t Probe = xcb_generate_id(C);
    xcb_create_window(C, XCB_COPY_FROM_PARENT, Probe, Screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(C, Probe);
    // A manager that takes the window on moves it into a frame, so its parent is no longer the
    // root. Asking for the reply also flushes the map request. After 1000 tries of 10 ms, about 10
    // seconds, the wait ends without an error.
    for (int I = 0; I < 1000; ++I) {
        auto* Tree = xcb_query_tree_reply(C, xcb_query_tree(C, Probe), nullptr);
        const bool Framed = Tree && Tree->parent != Screen->root;
        std::free(Tree);
        if (Framed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing the connection makes the server destroy the probe window.
    xcb_disconnect(C);
}

} // namespace

TXServer::TXServer(bool Composite, bool Randr) {
    char Template[] = "/tmp/twinpane-xtest-XXXXXX";
    if (!::mkdtemp(Template))
        throw std::runtime_error("mkdtemp failed");
    FFolder = Template;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server reads it.
    std::ofstream(FFolder + "/xorg.conf") << Config << (Composite ? "" : NoComposite);

    // The server picks a free display and writes its number once it listens.
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    // With -noreset the server keeps its state when the last client leaves. Each xrandr run is
    // such a client, and a reset would undo the monitors it had just set.
    std::vector<std::string> Args = {"/usr/lib/xorg/Xorg",
                                     "-displayfd",
                                     std::to_string(Pipe[1]),
                                     "-noreset",
                                     "-nolisten",
                                     "tcp",
                                     "-config",
                                     FFolder + "/xorg.conf",
                                     "-configdir",
                                     FFolder,
                                     "-logfile",
                                     FFolder + "/Xorg.log"};
    if (!Randr)
        Args.insert(Args.end(), {"-extension", "RANDR"});
    // The server inherits the write end. The parent must close its own copy next, or the read loop
    // would never see the end of the pipe if the server exits without a number.
    FServer = StartProcess(Args, "", Pipe[1]);
    ::close(Pipe[1]);
    std::string Number;
    char Ch;
    // "99" and a newline give Number "99" and the display ":99". An empty Number means that the
    // server closed the pipe without writing one.
    while (::read(Pipe[0], &Ch, 1) == 1 && Ch != '\n')
        Number += Ch;
    ::close(Pipe[0]);
    if (Number.empty()) {
        // The destructor doesn't run when the constructor throws, so the server is ended here. The
        // folder stays, and with it the log that the message names.
        KillAndReap(FServer);
        throw std::runtime_error("Xorg did not start; see " + FFolder + "/Xorg.log");
    }
    FDisplay = ":" + Number;
    // The one real output covers the left 1920 pixels of a 5760-pixel framebuffer; the rest is
    // room for monitors defined by SetMonitor. Without RANDR xrandr can't do this, and the step is
    // left out.
    if (Randr && !Run({"xrandr", "--fb", "5760x1080", "--output", "DUMMY0", "--mode", "1920x1080"}))
        throw std::runtime_error("xrandr --fb failed");
}

TXServer::~TXServer() {
    for (const pid_t Pid : FChildren)
        KillAndReap(Pid);
    KillAndReap(FManager);
    KillAndReap(FServer);
    // With an error code, a folder that can't be removed doesn't throw out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
}

// Waits without a time limit, so it suits only programs that end by themselves. Death by a signal
// counts as failure, and so does a missing program, through exit code 127.
bool TXServer::Run(const std::vector<std::string>& Args) const {
    const pid_t Pid = StartProcess(Args, FDisplay);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The id says nothing about whether the program could be run: a missing one also gets an id and
// ends at once.
pid_t TXServer::Spawn(const std::vector<std::string>& Args) {
    const pid_t Pid = StartProcess(Args, FDisplay);
    FChildren.push_back(Pid);
    return Pid;
}

void TXServer::Stop(pid_t Pid) {
    // Removed from the list so that the destructor doesn't signal an id the system may have given
    // to another process since.
    std::erase(FChildren, Pid);
    KillAndReap(Pid);
}

void TXServer::SetMonitor(const TMonitorLayout& M) const {
    // A 1920x1080 monitor at (1920,0) becomes "1920/508x1080/286+1920+0". The numbers after the
    // slashes are the size in millimetres, the same for every monitor whatever its pixels.
    const std::string Geometry = std::to_string(M.Width) + "/508x" + std::to_string(M.Height) +
                                 "/286+" + std::to_string(M.Left) + "+" + std::to_string(M.Top);
    Run({"xrandr", "--setmonitor", M.Name, Geometry, M.Outputs});
}

void TXServer::DeleteMonitor(const std::string& Name) const {
    Run({"xrandr", "--delmonitor", Name});
}

void TXServer::SetMonitors(const std::vector<TMonitorLayout>& Monitors) const {
    // "xrandr --listmonitors" lines read " 0: +*NAME 1920/508x1080/286+0+0  DUMMY0".
    std::string Listing;
    if (FILE* P =
            ::popen(("DISPLAY=" + FDisplay + " xrandr --listmonitors 2>/dev/null").c_str(), "r")) {
        char Buffer[4096];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;)
            Listing.append(Buffer, N);
        ::pclose(P);
    }
    std::istringstream Lines(Listing);
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        std::string Index, Name;
        if (!(Fields >> Index >> Name) || Index.back() != ':')
            continue;
        // The marks for an automatic and a primary monitor are not part of the name: "+*DUMMY0"
        // has to become "DUMMY0" before it can be deleted.
        Name.erase(0, Name.find_first_not_of("+*"));
        DeleteMonitor(Name);
    }
    // Set only after the deletions, so a name used before can return with a new geometry.
    for (const auto& M : Monitors)
        SetMonitor(M);
}

pid_t TXServer::StartTrayHost() {
    // The shell's exit status tells whether trayer is installed; otherwise tint2 is set up as a
    // panel with nothing but a system tray. Either one goes through Spawn, so the destructor ends
    // it.
    if (Run({"sh", "-c", "command -v trayer >/dev/null"}))
        return Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                      "--height", "24", "--monitor", "primary"});
    const std::string Config = FFolder + "/tint2rc";
    std::ofstream(Config) << "panel_items = S\n"
                             "panel_monitor = primary\n"
                             "panel_position = bottom right horizontal\n"
                             "panel_size = 72 24\n"
                             "panel_shrink = 1\n"
                             "strut_policy = none\n"
                             "systray_icon_size = 22\n";
    return Spawn({"tint2", "-c", Config});
}

void TXServer::StartWindowManager() {
    // A home of its own keeps the tester's openbox configuration from changing how windows behave.
    const std::string Home = FFolder + "/home";
    ::mkdir(Home.c_str(), 0700);
    // Forks by itself because StartProcess would send the output to /dev/null, while here it goes
    // to openbox.log, and because the home variables must change in the child only.
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::setenv("HOME", Home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", Home.c_str(), 1);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int Log = ::open((FFolder + "/openbox.log").c_str(), O_WRONLY | O_CREAT, 0600);
        ::dup2(Log, 1);
        ::dup2(Log, 2);
        ::setenv("DISPLAY", FDisplay.c_str(), 1);
        ::execlp("openbox", "openbox", "--sm-disable", nullptr);
        ::_exit(127);
    }
    FManager = Pid;
    // Waits up to about 10 seconds for the announcement, then for a framed window. Neither wait
    // reports a failure to the caller.
    for (int I = 0; I < 1000 && !ManagerRunning(FDisplay); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    WaitUntilManaging(FDisplay);
}

void TXServer::StopWindowManager() {
    KillAndReap(FManager);
    // With -1 the destructor's KillAndReap does nothing, and StartWindowManager can be called
    // again.
    FManager = -1;
}

} // namespace TestX11
