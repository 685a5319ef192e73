// What a process under test is doing, read from /proc: whether it still
// runs, how often each of its threads has slept and woken again, and whether
// it has caught up with what it was sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>

namespace TestSupport {

// Whether the process runs: it exists and has not ended unreaped.
inline bool ProcessRuns(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line))
        return false;
    const auto Name = Line.rfind(')');
    return Name != std::string::npos && Name + 2 < Line.size() && Line[Name + 2] != 'Z';
}

// Voluntary context switches of each thread of a process, by "tid:name": a
// thread that waits and is woken counts one.
inline std::map<std::string, long> ContextSwitches(pid_t Pid) {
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

// Waits until no thread of the process has woken for Still, so that it has
// handled every event it was sent; false when that did not happen in Limit.
// Input sent to a window the desktop has just focused reaches a toolkit
// that may not have taken the focus in yet, on a busy machine most of all.
inline bool WaitUntilCaughtUp(pid_t Pid,
                              std::chrono::milliseconds Still = std::chrono::milliseconds(150),
                              std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    auto Before = ContextSwitches(Pid);
    while (std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(Still);
        auto After = ContextSwitches(Pid);
        if (After == Before)
            return !After.empty();
        Before = std::move(After);
    }
    return false;
}

} // namespace TestSupport
