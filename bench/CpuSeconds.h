// CPU seconds (user and system) a process has used so far, from /proc; 0 when
// it cannot be read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

inline double CpuSeconds(pid_t Pid) {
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
