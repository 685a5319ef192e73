// The commands a script gives the running program (twinpane --list, --clone,
// ...), as they travel over the instance channel, and the answers that come
// back: what to print, and the exit code.
#pragma once

#include "CommandLine.h"

#include <optional>
#include <string>

namespace RemoteCommands {

// Exit codes of a command.
constexpr int Done = 0;
constexpr int NoSuchThing = 1; // no such window or monitor
constexpr int NotRunning = 3;

struct TAnswer {
    int ExitCode = Done;
    std::string Out; // for standard output
    std::string Err; // for standard error
    friend bool operator==(const TAnswer&, const TAnswer&) = default;
};

// One line per field; a field never holds a line break (the command line's
// words cannot, and a window's text is made one line).
std::string EncodeCommand(const CommandLine::TCommand& Command, const std::string& Token);
// Nothing for a message that is no command of ours.
std::optional<CommandLine::TCommand> DecodeCommand(const std::string& Message, std::string& Token);
std::string EncodeAnswer(const TAnswer& Answer);
std::optional<TAnswer> DecodeAnswer(const std::string& Message);

// A window's text on one line of --list: tabs, line breaks and other
// control characters become blanks.
std::string OneLine(const std::string& Text);

// Runs the command against the running Twinpane of this session and prints
// its answer; one that clones or shows starts a hidden Twinpane first when
// none runs. Returns the exit code.
int RunRemoteCommand(const CommandLine::TCommand& Command, int Argc, char** Argv);

} // namespace RemoteCommands
