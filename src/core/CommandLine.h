// The program's own command-line options: --help, --version, --verbose,
// --hidden, and the commands that a script gives the running program. Everything
// else on the command line is Qt's (-platform, -display, -style, ...); any
// other option, or an argument, is a mistake the user is told of.
#pragma once

#include <string>

namespace CommandLine {

// A command for the running program.
enum class TCommandKind { None, List, Clone, Release, Freeze, Blank, Live, Show, Quit };

struct TCommand {
    TCommandKind Kind = TCommandKind::None;
    // An id that --list printed, "active", or an application's name; empty
    // where the command takes none (for freeze, blank and live: every clone).
    std::string Window;
    // 1-based, as the toggles show; 0 for none given.
    int Monitor = 0;
    friend bool operator==(const TCommand&, const TCommand&) = default;
};

struct TOutcome {
    // Start the program; otherwise print and exit with ExitCode.
    bool Run = true;
    int ExitCode = 0;
    // For standard output (help, version) and standard error (mistakes).
    std::string Out;
    std::string Err;
    // --verbose: every logging category on, written to standard error.
    bool Verbose = false;
    // --hidden: the main window starts in the tray, where there is one.
    bool Hidden = false;
    TCommand Command;
};

// Reads the arguments left to right: the first help, version or mistake
// decides. Argv[0] names the program in the texts.
TOutcome Read(int Argc, const char* const* Argv);

} // namespace CommandLine
