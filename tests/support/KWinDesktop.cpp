#include "KWinDesktop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

extern char** environ;

namespace TestKWin {

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr const char* SocketName = "wayland-twinpane";

// Nothing is activated on demand: what the session needs is started here.
constexpr const char* BusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@BUS@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Never inherited from the test's own session.
const std::set<std::string> Dropped = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                       "QT_QPA_PLATFORM", "XAUTHORITY"};

// Children get SIGKILL when the test process dies, however it dies. The
// environment is put together before the fork, so the child only execs.
pid_t StartProcess(const std::vector<std::string>& Args, const TEnvironment& Env, int In, int Out,
                   int Err) {
    std::vector<std::string> Vars;
    for (char** E = environ; *E; ++E) {
        const std::string Var = *E;
        const std::string Name = Var.substr(0, Var.find('='));
        if (!Dropped.contains(Name) && !Env.contains(Name))
            Vars.push_back(Var);
    }
    for (const auto& [Name, Value] : Env)
        Vars.push_back(Name + "=" + Value);
    std::vector<char*> Envp;
    for (auto& V : Vars)
        Envp.push_back(V.data());
    Envp.push_back(nullptr);
    std::vector<char*> Argv;
    for (const auto& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);

    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid != 0)
        return Pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Parent)
        ::_exit(127);
    // Out of 0..2 first, in case the test runs with those closed.
    In = ::fcntl(In, F_DUPFD, 3);
    Out = ::fcntl(Out, F_DUPFD, 3);
    Err = ::fcntl(Err, F_DUPFD, 3);
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    ::close_range(3, ~0u, 0);
    ::execvpe(Argv[0], Argv.data(), Envp.data());
    const std::string Error = "cannot run " + Args[0] + ": " + std::strerror(errno) + "\n";
    ::write(2, Error.data(), Error.size());
    ::_exit(127);
}

int OpenLog(const std::string& Path) {
    return ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

pid_t StartLogged(const std::vector<std::string>& Args, const TEnvironment& Env,
                  const std::string& Log) {
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int Fd = OpenLog(Log);
    const pid_t Pid = StartProcess(Args, Env, Null, Fd, Fd);
    ::close(Fd);
    ::close(Null);
    return Pid;
}

bool RunQuietly(const std::vector<std::string>& Args, const TEnvironment& Env) {
    const int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t Pid = StartProcess(Args, Env, Null, Null, Null);
    ::close(Null);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void KillAndReap(pid_t Pid) {
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    for (int I = 0; I < 300; ++I) {
        if (::waitpid(Pid, nullptr, WNOHANG) == Pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
}

// Reaps it when it has; a reaped id is forgotten, as it may be reused.
bool Exited(pid_t& Pid) {
    if (::waitpid(Pid, nullptr, WNOHANG) != Pid)
        return false;
    Pid = -1;
    return true;
}

bool Accepts(const std::string& Path) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    std::strcpy(Address.sun_path, Path.c_str());
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Fd);
    return Ok;
}

// Waits for a service's socket; false when the service died or the time ran out.
bool WaitForSocket(const std::string& Path, pid_t& Service, std::chrono::seconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    while (!Accepts(Path)) {
        if (Exited(Service) || TClock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Until Done holds; throws when the service dies or a minute passes.
void WaitUntil(const std::string& What, pid_t& Service, const std::function<bool()>& Done) {
    const auto Deadline = TClock::now() + std::chrono::seconds(60);
    while (!Done()) {
        if (Exited(Service))
            throw std::runtime_error(What + " quit while starting");
        if (TClock::now() > Deadline)
            throw std::runtime_error(What + " did not come up within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct TGlobals {
    int Outputs = 0;
    bool Shell = false;
};

void OnGlobal(void* Data, wl_registry*, uint32_t, const char* Interface, uint32_t) {
    auto* G = static_cast<TGlobals*>(Data);
    if (std::strcmp(Interface, "wl_output") == 0)
        ++G->Outputs;
    else if (std::strcmp(Interface, "xdg_wm_base") == 0)
        G->Shell = true;
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

// KWin matches the first word of Exec as QProcess::splitCommand splits it:
// double quotes group, three of them make one quote, backslashes are plain.
// The desktop file itself escapes backslashes once.
std::string ExecValue(const std::string& Path) {
    if (Path.find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("line break in program path");
    if (Path.find_first_of(" \t\"\\") == std::string::npos)
        return Path;
    std::string Value = "\"";
    for (const char C : Path)
        Value += C == '"'    ? std::string("\"\"\"")
                 : C == '\\' ? std::string("\\\\")
                             : std::string(1, C);
    return Value + "\"";
}

// KWin's desktop file cache (KService's) looks at the folders at most every
// 1.5 s: past that, the first lookup after a change sees it.
void WaitForServiceCache() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
}

std::string DesktopFileName(const std::string& Id) {
    const std::string Suffix = ".desktop";
    if (Id.empty() || Id.find('/') != std::string::npos)
        throw std::invalid_argument("bad desktop file id '" + Id + "'");
    return Id.ends_with(Suffix) ? Id : Id + Suffix;
}

std::string Tail(const std::string& Path, int Lines) {
    std::ifstream In(Path);
    std::deque<std::string> Last;
    for (std::string Line; std::getline(In, Line);) {
        Last.push_back(Line);
        if (static_cast<int>(Last.size()) > Lines)
            Last.pop_front();
    }
    std::string Text;
    for (const auto& L : Last)
        Text += L + "\n";
    return Text;
}

} // namespace

TKWinDesktop::TKWinDesktop(int Width, int Height, double Scale) : FWidth(Width), FHeight(Height) {
    char Template[] = "/tmp/twinpane-kwin-XXXXXX";
    if (!::mkdtemp(Template))
        throw std::runtime_error("mkdtemp failed");
    FFolder = Template;
    try {
        FRuntimeDir = FFolder + "/run";
        const std::string Home = FFolder + "/home";
        FApplications = Home + "/.local/share/applications";
        fs::create_directories(FApplications);
        fs::create_directories(Home + "/.config");
        fs::create_directories(Home + "/.cache");
        fs::create_directories(FFolder + "/bin");
        ::mkdir(FRuntimeDir.c_str(), 0700);

        const std::string Bus = FRuntimeDir + "/bus";
        FServiceEnvironment = {{"XDG_RUNTIME_DIR", FRuntimeDir},
                               {"HOME", Home},
                               {"XDG_DATA_HOME", Home + "/.local/share"},
                               {"XDG_CONFIG_HOME", Home + "/.config"},
                               {"XDG_CACHE_HOME", Home + "/.cache"},
                               {"XDG_STATE_HOME", Home + "/.local/state"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Bus}};
        FEnvironment = FServiceEnvironment;
        FEnvironment.insert({{"WAYLAND_DISPLAY", SocketName},
                             {"XDG_SESSION_TYPE", "wayland"},
                             {"XDG_CURRENT_DESKTOP", "KDE"},
                             {"QT_QPA_PLATFORM", "wayland"}});

        std::string Config = BusConfig;
        Config.replace(Config.find("@BUS@"), 5, Bus);
        std::ofstream(FFolder + "/bus.conf") << Config;
        FBus = StartLogged(
            {"dbus-daemon", "--config-file=" + FFolder + "/bus.conf", "--nofork", "--nopidfile"},
            FServiceEnvironment, FFolder + "/dbus.log");
        if (!WaitForSocket(Bus, FBus, std::chrono::seconds(10)))
            throw std::runtime_error("the session bus did not start");

        FPipeWire = StartLogged({"pipewire"}, FServiceEnvironment, FFolder + "/pipewire.log");
        if (!WaitForSocket(FRuntimeDir + "/pipewire-0", FPipeWire, std::chrono::seconds(10)))
            throw std::runtime_error("PipeWire did not start");
        FWirePlumber =
            StartLogged({"wireplumber"}, FServiceEnvironment, FFolder + "/wireplumber.log");

        // The installed binary carries a file capability the container will
        // not grant; a copy has none. Its Qt plugin wants the name kept.
        const std::string KWin = FFolder + "/bin/kwin_wayland";
        fs::copy_file("/usr/bin/kwin_wayland", KWin);
        fs::permissions(KWin, fs::perms::owner_all);
        TEnvironment KWinEnvironment = FServiceEnvironment;
        KWinEnvironment["LIBGL_ALWAYS_SOFTWARE"] = "1";
        std::ostringstream ScaleText;
        ScaleText.imbue(std::locale::classic());
        ScaleText << Scale;
        FKWin = StartLogged({KWin, "--virtual", "--output-count", "2", "--width",
                             std::to_string(Width), "--height", std::to_string(Height), "--scale",
                             ScaleText.str(), "--socket", SocketName, "--no-lockscreen",
                             "--no-global-shortcuts", "--no-kactivities"},
                            KWinEnvironment, FFolder + "/kwin.log");
        WaitUntil("KWin", FKWin, [this] { return KWinReady(); });
        // WirePlumber links screencast streams to their readers; it is up
        // once it has published its default metadata.
        WaitUntil("WirePlumber", FWirePlumber, [this] {
            return RunQuietly(
                {"sh", "-c", "pw-cli ls Metadata | grep -q 'metadata.name = \"default\"'"},
                FServiceEnvironment);
        });
    } catch (const std::exception& E) {
        const std::string Logs = LogTail();
        StopAll();
        throw std::runtime_error(std::string(E.what()) + "\n" + Logs);
    }
}

TKWinDesktop::~TKWinDesktop() {
    StopAll();
}

void TKWinDesktop::StopAll() {
    for (auto It = FChildren.rbegin(); It != FChildren.rend(); ++It)
        KillAndReap(*It);
    FChildren.clear();
    for (pid_t* Pid : {&FKWin, &FWirePlumber, &FPipeWire, &FBus}) {
        KillAndReap(*Pid);
        *Pid = -1;
    }
    std::error_code Ignored;
    fs::remove_all(FFolder, Ignored);
}

// Up once both outputs and the shell are announced and the workspace answers
// on the bus: the socket alone comes well before.
bool TKWinDesktop::KWinReady() const {
    if (!Accepts(Socket()))
        return false;
    wl_display* Display = wl_display_connect(Socket().c_str());
    if (!Display)
        return false;
    TGlobals Globals;
    static const wl_registry_listener Listener = {OnGlobal, OnGlobalRemove};
    wl_registry* Registry = wl_display_get_registry(Display);
    wl_registry_add_listener(Registry, &Listener, &Globals);
    const bool Answered = wl_display_roundtrip(Display) >= 0;
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
    if (!Answered || Globals.Outputs != 2 || !Globals.Shell)
        return false;
    return RunQuietly({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                       "org.freedesktop.DBus.Peer.Ping"},
                      FServiceEnvironment);
}

std::string TKWinDesktop::Socket() const {
    return FRuntimeDir + "/" + SocketName;
}

void TKWinDesktop::UseInThisProcess() const {
    for (const auto& Name : Dropped)
        ::unsetenv(Name.c_str());
    for (const auto& [Name, Value] : FEnvironment)
        ::setenv(Name.c_str(), Value.c_str(), 1);
}

bool TKWinDesktop::Run(const std::vector<std::string>& Args) const {
    const pid_t Pid = StartLogged(Args, FEnvironment, FFolder + "/clients.log");
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

pid_t TKWinDesktop::Spawn(const std::vector<std::string>& Args, const TEnvironment& ExtraEnv,
                          TChildPipes* Pipes) {
    TEnvironment Env = FEnvironment;
    for (const auto& [Name, Value] : ExtraEnv)
        Env[Name] = Value;
    pid_t Pid;
    if (Pipes) {
        int In[2], Out[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, In) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Out) != 0)
            throw std::runtime_error("socketpair failed");
        const int Log = OpenLog(FFolder + "/clients.log");
        Pid = StartProcess(Args, Env, In[0], Out[1], Log);
        ::close(Log);
        ::close(In[0]);
        ::close(Out[1]);
        Pipes->In = In[1];
        Pipes->Out = Out[0];
    } else {
        const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int Log = OpenLog(FFolder + "/clients.log");
        Pid = StartProcess(Args, Env, Null, Log, Log);
        ::close(Log);
        ::close(Null);
    }
    FChildren.push_back(Pid);
    return Pid;
}

void TKWinDesktop::Stop(pid_t Pid) {
    std::erase(FChildren, Pid);
    KillAndReap(Pid);
}

void TKWinDesktop::GrantWindowAccess(const std::string& DesktopFileId, const std::string& ExecPath,
                                     const std::vector<std::string>& MoreInterfaces) {
    const std::string Name = DesktopFileName(DesktopFileId);
    std::string Interfaces = "org_kde_plasma_window_management,zkde_screencast_unstable_v1";
    for (const auto& Interface : MoreInterfaces)
        Interfaces += "," + Interface;
    // Written aside and renamed, so KWin never reads half a file.
    const std::string Temporary = FApplications + "/." + Name + ".part";
    {
        std::ofstream Out(Temporary);
        Out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name="
            << Name << "\nExec=" << ExecValue(ExecPath)
            << "\nX-KDE-Wayland-Interfaces=" << Interfaces << "\n";
        if (!Out.flush())
            throw std::runtime_error("cannot write " + Temporary);
    }
    fs::rename(Temporary, FApplications + "/" + Name);
    WaitForServiceCache();
}

void TKWinDesktop::RevokeWindowAccess(const std::string& DesktopFileId) {
    if (fs::remove(FApplications + "/" + DesktopFileName(DesktopFileId)))
        WaitForServiceCache();
}

std::string TKWinDesktop::LogTail(int Lines) const {
    std::string Text;
    for (const char* Log :
         {"dbus.log", "pipewire.log", "wireplumber.log", "kwin.log", "clients.log"}) {
        const std::string Last = Tail(FFolder + "/" + Log, Lines);
        if (!Last.empty())
            Text += std::string("--- ") + Log + " ---\n" + Last;
    }
    return Text;
}

} // namespace TestKWin
