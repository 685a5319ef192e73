// The program under test in a Wayland test desktop, with its own
// configuration folder and its output in a file; killed with the object.
#pragma once

#include "WaylandDesktop.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestWayland {

class TTwinpane {
public:
    TTwinpane(const std::string& Program, const TWaylandDesktop& Desktop,
              const std::filesystem::path& ConfigHome, const std::filesystem::path& Output,
              const TEnvironment& ExtraEnv = {}, const std::vector<std::string>& Arguments = {});
    ~TTwinpane();
    TTwinpane(const TTwinpane&) = delete;
    TTwinpane& operator=(const TTwinpane&) = delete;

    pid_t Pid() const { return FPid; }
    // The exit code, or -1 when it has not ended in time.
    int WaitExit(std::chrono::milliseconds Limit = std::chrono::seconds(10));
    bool Running();
    // The size of the largest buffer that Qt draws a window into.
    long LargestQtWindowBuffer() const;

private:
    pid_t FPid = -1;
    bool FExited = false;
};

// The lines of Output that the program's logging categories wrote, which a
// run without --verbose has none of.
std::string LoggedLines(const std::string& Output);
// Destroys the PipeWire node of the newest stream that the program's log
// (read by Output) names after Before ("KWin streams clone [0-9]+", followed
// by " as node N"), once the log says that the stream negotiated a format,
// and waits up to 10 s for the log to name a new stream. The time until then,
// or an empty string and the failure in Failure.
std::optional<std::chrono::milliseconds>
ReplaceNewestStream(const TWaylandDesktop& Desktop, const std::function<std::string()>& Output,
                    const std::string& Before, std::string& Failure);

} // namespace TestWayland
