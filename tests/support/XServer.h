// A real Xorg with the dummy driver for the X11 tests, with RandR monitors and
// optionally a window manager. Everything it starts dies with it, and with
// the test process should that crash.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace TestX11 {

struct TMonitorLayout {
    std::string Name;
    int Left, Top, Width, Height;
    std::string Outputs = "none";
};

class TXServer {
public:
    // Randr false starts a server without the RandR extension, as older ones.
    explicit TXServer(bool Composite = true, bool Randr = true);
    ~TXServer();
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    // ":N"
    const std::string& Display() const { return FDisplay; }
    pid_t Pid() const { return FServer; }
    // Runs a program against this server; true when it exits with 0.
    bool Run(const std::vector<std::string>& Args) const;
    // Starts a program against this server; it is killed by Stop or the destructor.
    pid_t Spawn(const std::vector<std::string>& Args);
    void Stop(pid_t Pid);
    void SetMonitor(const TMonitorLayout& M) const;
    void DeleteMonitor(const std::string& Name) const;
    // Replaces every monitor the server has with these.
    void SetMonitors(const std::vector<TMonitorLayout>& Monitors) const;
    // Starts openbox and waits until it manages the screen.
    void StartWindowManager();
    void StopWindowManager();
    // Starts an XEmbed tray at the bottom right of the primary monitor: trayer,
    // or tint2's tray alone where the release has no trayer.
    pid_t StartTrayHost();

private:
    std::string FFolder;
    std::string FDisplay;
    pid_t FServer = -1;
    pid_t FManager = -1;
    std::vector<pid_t> FChildren;
};

// Runs an action when the scope ends, also when a failed assertion leaves it
// early: a test that changes the shared server puts it back for the next.
class TOnExit {
public:
    explicit TOnExit(std::function<void()> Action) : FAction(std::move(Action)) {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    std::function<void()> FAction;
};

} // namespace TestX11
