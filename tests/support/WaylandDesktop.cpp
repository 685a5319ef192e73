/*
 * Builds a private Wayland session out of child processes and takes it down again. The constructor
 * makes the folder, the buses and the sound services; StartCompositor then adds the compositor and
 * waits until it and WirePlumber are up, and only after that do Run and Spawn have a display to
 * offer. Services run with one environment and clients with a copy that also names the display.
 * Every child goes through StartProcess, and the ids kept in the object are what StopAll ends,
 * newest clients first and the buses last.
 */
#include "WaylandDesktop.h"

#include "WaitFor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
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

namespace TestWayland {

bool Accepts(const std::string& Path) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The path has to fit with its closing NUL: Linux has 108 bytes here, so 107 characters are
    // the most.
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    std::strcpy(Address.sun_path, Path.c_str());
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Fd);
    return Ok;
}

std::map<std::string, int> AnnouncedGlobals(const std::string& Socket) {
    std::map<std::string, int> Globals;
    if (!Accepts(Socket))
        return Globals;
    wl_display* Display = wl_display_connect(Socket.c_str());
    if (!Display)
        return Globals;
    static const wl_registry_listener Listener = {
        [](void* Data, wl_registry*, uint32_t, const char* Interface, uint32_t) {
            // A new key starts at 0, so a compositor with two outputs ends up with wl_output at 2.
            ++(*static_cast<std::map<std::string, int>*>(Data))[Interface];
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* Registry = wl_display_get_registry(Display);
    wl_registry_add_listener(Registry, &Listener, &Globals);
    // The server sends the globals in answer to the registry request, ahead of the round trip's
    // own reply, so one round trip collects them all. A failure clears the map, so that no partial
    // list is returned.
    if (wl_display_roundtrip(Display) < 0)
        Globals.clear();
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
    return Globals;
}

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// Clients get this name as WAYLAND_DISPLAY and Socket() builds its path from it, so the compositor
// has to listen under it.
constexpr const char* SocketName = "wayland-twinpane";

// Nothing is activated on demand: what the session needs is started here.
constexpr const char* BusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>@TYPE@</type>
  <listen>unix:path=@BUS@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

pid_t StartBus(const std::string& Folder, const std::string& Type, const std::string& Path,
               const TEnvironment& Env);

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
        // Dropped applies to inherited values only: a name such as WAYLAND_DISPLAY that Env sets
        // is still passed on by the next loop. Skipping the names in Env keeps each of them from
        // appearing twice.
        if (!Dropped.contains(Name) && !Env.contains(Name))
            Vars.push_back(Var);
    }
    for (const auto& [Name, Value] : Env)
        Vars.push_back(Name + "=" + Value);
    std::vector<char*> Envp;
    // Envp and Argv point into the strings of Vars and Args, which must not change or go away
    // before the exec.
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
    // The death signal covers only a parent that dies after the prctl. If the test was gone before
    // that, the child already has another parent and has to end by itself.
    if (::getppid() != Parent)
        ::_exit(127);
    // Out of 0..2 first, in case the test runs with those closed.
    In = ::fcntl(In, F_DUPFD, 3);
    // If the test runs with stdin closed, the log may have been opened as 0, and copying In onto 0
    // would replace it before it reached 1 and 2.
    Out = ::fcntl(Out, F_DUPFD, 3);
    Err = ::fcntl(Err, F_DUPFD, 3);
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    ::close_range(3, ~0u, 0);
    ::execvpe(Argv[0], Argv.data(), Envp.data());
    // Reached only when the exec failed. Descriptor 2 is already Err, so the message lands in the
    // service's or client's log, and 127 is the shell's code for a command that was not found.
    const std::string Error = "cannot run " + Args[0] + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t Written = ::write(2, Error.data(), Error.size());
    ::_exit(127);
}

int OpenLog(const std::string& Path) {
    // Several processes share a log, as both buses do with dbus.log; appending keeps them from
    // writing over each other.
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
    // Read and write, as the one descriptor serves as stdin and as both outputs.
    const int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t Pid = StartProcess(Args, Env, Null, Null, Null);
    ::close(Null);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void KillAndReap(pid_t Pid) {
    // An id of -1 means not started or already reaped. It must not reach kill, where -1 addresses
    // every process the user may signal and 0 the test's own group.
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    // 300 tries 10 ms apart leave about three seconds to end in good order before SIGKILL.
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
        // Service is the caller's own variable: it becomes -1 when the process has died, so a
        // later StopAll passes over it.
        if (Exited(Service))
            throw std::runtime_error(What + " quit while starting");
        if (TClock::now() > Deadline)
            throw std::runtime_error(What + " did not come up within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string Tail(const std::string& Path, int Lines) {
    std::ifstream In(Path);
    std::deque<std::string> Last;
    for (std::string Line; std::getline(In, Line);) {
        Last.push_back(Line);
        // Holds no more than Lines lines at a time, however long the log is. A log that does not
        // exist gives an empty text.
        if (static_cast<int>(Last.size()) > Lines)
            Last.pop_front();
    }
    std::string Text;
    for (const auto& L : Last)
        Text += L + "\n";
    return Text;
}

pid_t StartBus(const std::string& Folder, const std::string& Type, const std::string& Path,
               const TEnvironment& Env) {
    std::string Config = BusConfig;
    Config.replace(Config.find("@TYPE@"), 6, Type);
    Config.replace(Config.find("@BUS@"), 5, Path);
    // Type is part of the name, so the session and system buses do not overwrite each other's
    // configuration.
    const std::string File = Folder + "/" + Type + "-bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(File) << Config;
    // With --nofork the daemon stays the process started here, so its id is the one to watch and
    // kill.
    pid_t Bus = StartLogged({"dbus-daemon", "--config-file=" + File, "--nofork", "--nopidfile"},
                            Env, Folder + "/dbus.log");
    if (!WaitForSocket(Path, Bus, std::chrono::seconds(10)))
        throw std::runtime_error("the " + Type + " bus did not start");
    return Bus;
}

} // namespace

TWaylandDesktop::TWaylandDesktop(const std::string& Prefix, const std::string& Desktop,
                                 bool SystemBus) {
    std::string Template = "/tmp/" + Prefix + "-XXXXXX";
    // mkdtemp replaces the X's in Template itself, which then holds the folder's real name.
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp failed");
    FFolder = Template;
    try {
        FRuntimeDir = FFolder + "/run";
        FHome = FFolder + "/home";
        fs::create_directories(FHome + "/.local/share/applications");
        fs::create_directories(FHome + "/.config");
        fs::create_directories(FHome + "/.cache");
        fs::create_directories(FFolder + "/bin");
        ::mkdir(FRuntimeDir.c_str(), 0700);

        const std::string Bus = FRuntimeDir + "/bus";
        FServiceEnvironment = {{"XDG_RUNTIME_DIR", FRuntimeDir},
                               {"HOME", FHome},
                               {"XDG_DATA_HOME", FHome + "/.local/share"},
                               {"XDG_CONFIG_HOME", FHome + "/.config"},
                               {"XDG_CACHE_HOME", FHome + "/.cache"},
                               {"XDG_STATE_HOME", FHome + "/.local/state"},
                               {"XDG_CURRENT_DESKTOP", Desktop},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Bus}};
        FBus = StartBus(FFolder, "session", Bus, FServiceEnvironment);
        if (SystemBus) {
            const std::string System = FRuntimeDir + "/system-bus";
            FSystemBus = StartBus(FFolder, "system", System, FServiceEnvironment);
            // Added before the copy below, so services started from now on and clients both find
            // the system bus.
            FServiceEnvironment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + System;
        }
        // Only the clients' copy names the display. The compositor starts from the services'
        // environment and so is not pointed at its own socket.
        FEnvironment = FServiceEnvironment;
        FEnvironment.insert({{"WAYLAND_DISPLAY", SocketName},
                             {"XDG_SESSION_TYPE", "wayland"},
                             {"QT_QPA_PLATFORM", "wayland"}});

        // WirePlumber is only launched here; StartCompositor waits for it.
        StartSound();
    } catch (const std::exception& E) {
        // No destructor runs for an object whose constructor throws, so the processes and the
        // folder have to go here.
        Fail(E);
    }
}

TWaylandDesktop::~TWaylandDesktop() {
    StopAll();
}

void TWaylandDesktop::StartCompositor(const std::string& What, const std::vector<std::string>& Args,
                                      const TEnvironment& ExtraEnv,
                                      const std::function<bool()>& Ready) {
    TEnvironment Env = FServiceEnvironment;
    for (const auto& [Name, Value] : ExtraEnv)
        Env[Name] = Value;
    FCompositor = StartLogged(Args, Env, FFolder + "/compositor.log");
    // The compositor and WirePlumber are waited for one after the other, each with a minute of its
    // own.
    WaitUntil(What, FCompositor, Ready);
    WaitForWirePlumber();
}

void TWaylandDesktop::StartSound() {
    FPipeWire = StartLogged({"pipewire"}, FServiceEnvironment, FFolder + "/pipewire.log");
    // WirePlumber is a client of PipeWire, so the socket has to accept connections before it
    // starts.
    if (!WaitForSocket(FRuntimeDir + "/pipewire-0", FPipeWire, std::chrono::seconds(10)))
        throw std::runtime_error("PipeWire did not start");
    FWirePlumber = StartLogged({"wireplumber"}, FServiceEnvironment, FFolder + "/wireplumber.log");
}

// WirePlumber links screencast streams to their readers; it is up once it has
// published its default metadata.
void TWaylandDesktop::WaitForWirePlumber() {
    WaitUntil("WirePlumber", FWirePlumber, [this] {
        // The shell returns grep's status, so a pw-cli that cannot connect yet counts as not ready
        // and is tried again.
        return RunService(
            {"sh", "-c", "pw-cli ls Metadata | grep -q 'metadata.name = \"default\"'"});
    });
}

void TWaylandDesktop::StopPipeWire() {
    // The client goes before the server it is connected to.
    KillAndReap(FWirePlumber);
    KillAndReap(FPipeWire);
    // KillAndReap gets copies of the ids. Without this reset, StopAll would signal numbers that
    // may belong to other processes by then.
    FWirePlumber = FPipeWire = -1;
    // Its socket stays behind when it is killed.
    ::unlink((FRuntimeDir + "/pipewire-0").c_str());
    ::unlink((FRuntimeDir + "/pipewire-0.lock").c_str());
}

void TWaylandDesktop::StartPipeWire() {
    StartSound();
    WaitForWirePlumber();
}

bool TWaylandDesktop::RunService(const std::vector<std::string>& Args) const {
    return RunQuietly(Args, FServiceEnvironment);
}

void TWaylandDesktop::StartAccessibilityBus() {
    FAccessibility = StartLogged({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                 FServiceEnvironment, FFolder + "/accessibility.log");
    // The launcher counts as up once a call for the bus address succeeds; this is tried for
    // WaitFor's default ten seconds.
    if (!TestSupport::WaitFor([&] {
            return RunService({"gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                               "--object-path", "/org/a11y/bus", "--method",
                               "org.a11y.Bus.GetAddress"});
        }))
        throw std::runtime_error("the accessibility bus did not start");
    // Reaches only clients started after this, as each start takes its own copy of the
    // environment.
    FEnvironment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
}

// May run more than once, as when a derived destructor calls it before the base's: the list is
// emptied, the ids become -1, and removing a missing folder does nothing.
void TWaylandDesktop::StopAll() {
    for (auto It = FChildren.rbegin(); It != FChildren.rend(); ++It)
        KillAndReap(*It);
    FChildren.clear();
    // Ordered so that users go before what they use: the compositor first, the sound services next
    // and the buses last.
    for (pid_t* Pid :
         {&FCompositor, &FAccessibility, &FWirePlumber, &FPipeWire, &FSystemBus, &FBus}) {
        KillAndReap(*Pid);
        *Pid = -1;
    }
    std::error_code Ignored;
    // The overload with an error code reports failure without a filesystem exception, which must
    // not leave the destructor.
    if (!FFolder.empty())
        fs::remove_all(FFolder, Ignored);
}

void TWaylandDesktop::Fail(const std::exception& E) {
    // Read first, since StopAll removes the folder with the logs.
    const std::string Logs = LogTail();
    StopAll();
    throw std::runtime_error(std::string(E.what()) + "\n" + Logs);
}

std::string TWaylandDesktop::Socket() const {
    return FRuntimeDir + "/" + SocketName;
}

void TWaylandDesktop::UseInThisProcess() const {
    // The clearing comes first: WAYLAND_DISPLAY and QT_QPA_PLATFORM are then set again from
    // FEnvironment, while DISPLAY, WAYLAND_SOCKET and XAUTHORITY stay unset. This changes the
    // whole process and is not undone, so call it before other threads read the environment.
    for (const auto& Name : Dropped)
        ::unsetenv(Name.c_str());
    for (const auto& [Name, Value] : FEnvironment)
        ::setenv(Name.c_str(), Value.c_str(), 1);
}

bool TWaylandDesktop::Run(const std::vector<std::string>& Args) const {
    // Waits without a time limit and reaps the child itself, so the id is not added to FChildren.
    const pid_t Pid = StartLogged(Args, FEnvironment, FFolder + "/clients.log");
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

pid_t TWaylandDesktop::Spawn(const std::vector<std::string>& Args, const TEnvironment& ExtraEnv,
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
        // The child gets In[0] as stdin and Out[1] as stdout, and the test keeps In[1] and Out[0].
        // This process closes the child's ends afterwards; otherwise reading Out[0] would never
        // report the end when the child exits. Errors still go to the clients' log.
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

void TWaylandDesktop::Stop(pid_t Pid) {
    // Taken off the list first, so StopAll will not signal an id that has been reaped and perhaps
    // reused.
    std::erase(FChildren, Pid);
    KillAndReap(Pid);
}

std::string TWaylandDesktop::LogTail(int Lines) const {
    std::string Text;
    for (const char* Log : {"dbus.log", "pipewire.log", "wireplumber.log", "accessibility.log",
                            "compositor.log", "clients.log"}) {
        const std::string Last = Tail(FFolder + "/" + Log, Lines);
        // Logs that are empty or were never made, such as accessibility.log without that bus, get
        // no heading.
        if (!Last.empty())
            Text += std::string("--- ") + Log + " ---\n" + Last;
    }
    return Text;
}

} // namespace TestWayland
