// A headless KWin Wayland session for the Wayland tests: a private session
// bus, PipeWire with WirePlumber (for screencasts) and KWin with two virtual
// outputs side by side, Virtual-0 at (0,0) and Virtual-1 at (Width,0), in
// logical pixels: at a Scale of 2 each has twice as many device pixels a side.
// Everything lives in a private folder and dies with the object, and with the
// test process should that crash.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestKWin {

// Variable name to value.
using TEnvironment = std::map<std::string, std::string>;

// The test's ends of a child's stdin and stdout. They are sockets, so that
// send(..., MSG_NOSIGNAL) to a child that died fails instead of raising SIGPIPE.
struct TChildPipes {
    int In = -1;
    int Out = -1;
};

class TKWinDesktop {
public:
    explicit TKWinDesktop(int Width = 1280, int Height = 720, double Scale = 1);
    ~TKWinDesktop();
    TKWinDesktop(const TKWinDesktop&) = delete;
    TKWinDesktop& operator=(const TKWinDesktop&) = delete;

    // What a client of this session runs with; DISPLAY is never passed on.
    const TEnvironment& Environment() const { return FEnvironment; }
    // The full path of KWin's socket.
    std::string Socket() const;
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    pid_t Pid() const { return FKWin; }
    // Points this process at the session, for a layer under test that
    // connects in-process.
    void UseInThisProcess() const;

    // Runs a program in the session; true when it exits with 0.
    bool Run(const std::vector<std::string>& Args) const;
    // Starts a program in the session; it is killed by Stop or the destructor.
    // Its output goes to the clients' log unless Pipes asks for its stdin and
    // stdout, which the caller then owns.
    pid_t Spawn(const std::vector<std::string>& Args, const TEnvironment& ExtraEnv = {},
                TChildPipes* Pipes = nullptr);
    void Stop(pid_t Pid);

    // KWin hands its window list and screencasts only to programs a desktop
    // file names with X-KDE-Wayland-Interfaces, looked up when a client
    // connects. Both return once the change holds for new connections, which
    // takes up to 1.6 s; connections made before keep what they had.
    // MoreInterfaces lists other restricted ones to grant with them, such as
    // org_kde_kwin_fake_input.
    void GrantWindowAccess(const std::string& DesktopFileId, const std::string& ExecPath,
                           const std::vector<std::string>& MoreInterfaces = {});
    void RevokeWindowAccess(const std::string& DesktopFileId);

    // The last lines of the logs of the bus, PipeWire, WirePlumber, KWin and
    // the clients, for failure messages.
    std::string LogTail(int Lines = 30) const;

private:
    bool KWinReady() const;
    void StopAll();

    int FWidth, FHeight;
    std::string FFolder;
    std::string FRuntimeDir;
    std::string FApplications;
    TEnvironment FServiceEnvironment;
    TEnvironment FEnvironment;
    pid_t FBus = -1;
    pid_t FPipeWire = -1;
    pid_t FWirePlumber = -1;
    pid_t FKWin = -1;
    std::vector<pid_t> FChildren;
};

} // namespace TestKWin
