// CPU seconds a process has used so far, from /proc; 0 when it cannot be read.
//
// The scheduler's own count (each thread's se.sum_exec_runtime, in
// nanoseconds) is read where the kernel gives it: the user and system ticks
// of /proc/PID/stat come in 10 ms steps, too coarse for the few milliseconds a
// second that a mirror of a small change costs. Threads that have ended are
// not counted there; the programs measured keep theirs.
#pragma once

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

inline double CpuTicksSeconds(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    // The command name in brackets may hold blanks: fields count from after it.
    const auto Close = Line.rfind(')');
    if (Close == std::string::npos)
        return 0;
    std::istringstream Fields(Line.substr(Close + 2));
    std::string Skip;
    for (int I = 3; I < 14; ++I)
        Fields >> Skip;
    double User = 0, System = 0;
    Fields >> User >> System;
    return (User + System) / double(::sysconf(_SC_CLK_TCK));
}

inline double CpuSeconds(pid_t Pid) {
    const std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
    DIR* Dir = ::opendir(Tasks.c_str());
    if (!Dir)
        return 0;
    double Ms = 0;
    bool Found = false;
    while (const dirent* Entry = ::readdir(Dir)) {
        if (Entry->d_name[0] == '.')
            continue;
        std::ifstream Sched(Tasks + "/" + Entry->d_name + "/sched");
        for (std::string Line; std::getline(Sched, Line);) {
            if (Line.rfind("se.sum_exec_runtime", 0) == 0) {
                const auto Colon = Line.find(':');
                if (Colon != std::string::npos) {
                    Ms += std::stod(Line.substr(Colon + 1));
                    Found = true;
                }
                break;
            }
        }
    }
    ::closedir(Dir);
    return Found ? Ms / 1000 : CpuTicksSeconds(Pid);
}
