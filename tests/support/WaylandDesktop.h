// What the headless Wayland test desktops share: a private folder for the
// session (runtime folder, home, logs), a private session bus (and a system
// bus where the compositor wants one), PipeWire with WirePlumber for
// screencasts, and the programs the tests start in the session. Everything
// dies with the object, and with the test process should that crash. Each
// compositor's desktop (KWinDesktop.h, GnomeDesktop.h) adds the compositor.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestWayland {

// Variable name to value.
using TEnvironment = std::map<std::string, std::string>;

// The test's ends of a child's stdin and stdout. They are sockets, so that
// send(..., MSG_NOSIGNAL) to a child that died fails instead of raising SIGPIPE.
struct TChildPipes {
    int In = -1;
    int Out = -1;
};

class TWaylandDesktop {
public:
    virtual ~TWaylandDesktop();
    TWaylandDesktop(const TWaylandDesktop&) = delete;
    TWaylandDesktop& operator=(const TWaylandDesktop&) = delete;

    // What a client of this session runs with; DISPLAY is never passed on.
    const TEnvironment& Environment() const { return FEnvironment; }
    // The full path of the compositor's socket.
    std::string Socket() const;
    pid_t Pid() const { return FCompositor; }
    // Points this process at the session, for code under test that connects
    // in-process.
    void UseInThisProcess() const;

    // Runs a program in the session; true when it exits with 0.
    bool Run(const std::vector<std::string>& Args) const;
    // Starts a program in the session; it is killed by Stop or the destructor.
    // Its output goes to the clients' log unless Pipes asks for its stdin and
    // stdout, which the caller then owns.
    pid_t Spawn(const std::vector<std::string>& Args, const TEnvironment& ExtraEnv = {},
                TChildPipes* Pipes = nullptr);
    void Stop(pid_t Pid);

    // PipeWire and WirePlumber end, as when the user's sound services
    // restart, and come back: StartPipeWire returns once streams can be linked
    // again, and throws when they cannot.
    void StopPipeWire();
    void StartPipeWire();

    // The last lines of the logs of the buses, PipeWire, WirePlumber, the
    // compositor and the clients, for failure messages.
    std::string LogTail(int Lines = 30) const;

protected:
    // Makes the folder (named after Prefix), the buses, PipeWire and
    // WirePlumber; Desktop is the session's XDG_CURRENT_DESKTOP.
    TWaylandDesktop(const std::string& Prefix, const std::string& Desktop, bool SystemBus);

    // Starts the compositor, logging to compositor.log, and waits until Ready
    // holds and WirePlumber is up; throws when either does not come.
    void StartCompositor(const std::string& What, const std::vector<std::string>& Args,
                         const TEnvironment& ExtraEnv, const std::function<bool()>& Ready);
    // Starts the session's accessibility bus (at-spi-bus-launcher), on which
    // Qt programs of the session then publish their widgets
    // (AccessibleTree.h); returns once it answers, throws when it does not.
    void StartAccessibilityBus();
    // Runs a program with the services' environment, quietly; true on exit 0.
    bool RunService(const std::vector<std::string>& Args) const;
    // Ends everything and removes the folder; the derived destructor's and
    // constructor's last word.
    void StopAll();
    // A failed start: everything ends and E says why, with the logs.
    [[noreturn]] void Fail(const std::exception& E);

    const std::string& Folder() const { return FFolder; }
    const std::string& Home() const { return FHome; }

    // The services' environment, and the clients' (with the display).
    TEnvironment FServiceEnvironment;
    TEnvironment FEnvironment;

private:
    void StartSound();
    void WaitForWirePlumber();

    std::string FFolder;
    std::string FRuntimeDir;
    std::string FHome;
    pid_t FBus = -1;
    pid_t FSystemBus = -1;
    pid_t FPipeWire = -1;
    pid_t FWirePlumber = -1;
    pid_t FCompositor = -1;
    pid_t FAccessibility = -1;
    std::vector<pid_t> FChildren;
};

// Whether a Unix socket accepts connections.
bool Accepts(const std::string& Path);
// The globals the compositor at Socket announces, by interface, with how many
// of each; empty when it does not answer.
std::map<std::string, int> AnnouncedGlobals(const std::string& Socket);

} // namespace TestWayland
