// Shared by the desktop tests: the program's main window in this process,
// with the real X11 layer and Qt's xcb platform, on a real Xorg with a window
// manager and two monitors.
#pragma once

#include "../support/XServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestDesktop {

TestX11::TXServer& Server();

// Runs the event loop (which refreshes the window list when it would sleep).
void RunFor(std::chrono::milliseconds Time);
// Runs it until Done holds; false when Limit passed first.
bool RunUntil(const std::function<bool()>& Done,
              std::chrono::milliseconds Limit = std::chrono::seconds(20));

// Server resources a client holds, by type name ("WINDOW", "PIXMAP", ...),
// read with X-Resource; Xid is any id of the client's range.
std::map<std::string, std::uint32_t> ClientResources(std::uint32_t Xid);
// Id bases of the program's two connections: the X11 layer's and Qt's.
std::uint32_t LayerXid();
std::uint32_t QtXid();
// Bytes the heap has handed out and not taken back.
std::size_t HeapInUse();

// A private folder for one test, removed afterwards.
class TFolder {
public:
    TFolder();
    ~TFolder();
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// A program started with pipes to its stdin and from its stdout.
class TChild {
public:
    TChild(const std::string& Program, const std::vector<std::string>& Args);
    ~TChild();
    // Takes what the child wrote so far without waiting; true at end of file.
    bool ReadSome(std::string& Out);
    // Closes its stdin and waits for it to end.
    void Finish();

private:
    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
};

} // namespace TestDesktop
