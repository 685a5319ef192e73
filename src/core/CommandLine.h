// The program's own command-line options: --help, --version and --verbose. Everything
// else on the command line is Qt's (-platform, -display, -style, ...); any
// other option, or an argument, is a mistake the user is told of.
#pragma once

#include <string>

namespace CommandLine {

struct TOutcome {
    // Start the program; otherwise print and exit with ExitCode.
    bool Run = true;
    int ExitCode = 0;
    // For standard output (help, version) and standard error (mistakes).
    std::string Out;
    std::string Err;
    // --verbose: every logging category on, written to standard error.
    bool Verbose = false;
};

// Reads the arguments left to right: the first help, version or mistake
// decides. Argv[0] names the program in the texts.
TOutcome Read(int Argc, const char* const* Argv);

} // namespace CommandLine
