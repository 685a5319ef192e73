// The side of a command that runs in the script's process: it finds the
// running Twinpane of this session, starts a hidden one where the command
// needs it, hands the command on and prints the answer.
#include "RemoteCommands.h"

#include "platform/ChooseDesktop.h"
#include "platform/DesktopLayer.h"
#include "platform/Logging.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace RemoteCommands {

using CommandLine::TCommand;
using CommandLine::TCommandKind;

namespace {

// A hidden Twinpane of this executable, on its own: it outlives the command.
bool StartHidden(int Argc, char** Argv) {
    char Self[4096];
    const ssize_t N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (N <= 0)
        return false;
    Self[N] = '\0';
    std::vector<std::string> Words{Self, "--hidden"};
    // Qt's options and --verbose go along; the command does not.
    for (int I = 1; I < Argc; ++I) {
        const std::string_view Arg = Argv[I];
        if (Arg == "--verbose") {
            Words.emplace_back(Arg);
        } else if (Arg == "-platform" || Arg == "-display" || Arg == "--display") {
            if (I + 1 < Argc) {
                Words.emplace_back(Arg);
                Words.emplace_back(Argv[++I]);
            }
        }
    }
    std::vector<char*> Arguments;
    for (std::string& W : Words)
        Arguments.push_back(W.data());
    Arguments.push_back(nullptr);
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    // A session of its own: the script's end or its terminal's hangup does
    // not end it.
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
    // Nothing of the script's: a script that reads the command's output
    // would otherwise wait for the end of the new Twinpane.
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Files, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid = 0;
    const int Error = posix_spawn(&Pid, Self, &Files, &Attributes, Arguments.data(), environ);
    posix_spawn_file_actions_destroy(&Files);
    posix_spawnattr_destroy(&Attributes);
    qCInfo(Platform::CommandsLog) << "started a hidden Twinpane:" << (Error == 0 ? Pid : -1);
    return Error == 0;
}

bool Starts(TCommandKind Kind) {
    return Kind == TCommandKind::Clone || Kind == TCommandKind::Show;
}

void Print(const TAnswer& Answer) {
    std::fputs(Answer.Out.c_str(), stdout);
    std::fputs(Answer.Err.c_str(), stderr);
    std::fflush(stdout);
}

} // namespace

int RunRemoteCommand(const TCommand& Command, int Argc, char** Argv) {
    Platform::TDesktopChoice Desktop = Platform::ChooseDesktopLayer();
    if (!Desktop.Layer) {
        std::fprintf(stderr, "twinpane: no Twinpane can run here: %s\n",
                     Desktop.WhyNot.empty() ? "no desktop" : Desktop.WhyNot.c_str());
        return Starts(Command.Kind) ? NoSuchThing : NotRunning;
    }
    Platform::UseDesktopLayer(std::move(Desktop.Layer));
    const char* Token = std::getenv("XDG_ACTIVATION_TOKEN");
    const std::string Message = EncodeCommand(Command, Token ? Token : "");
    std::string Reply;
    bool Reached = Platform::SendInstanceCommand(u"Twinpane", Message, Reply);
    if (!Reached && Starts(Command.Kind) && StartHidden(Argc, Argv)) {
        // Its channel opens as it starts; it answers once its window list is
        // read.
        for (int Attempt = 0; !Reached && Attempt < 100; ++Attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Reached = Platform::SendInstanceCommand(u"Twinpane", Message, Reply);
        }
    }
    Platform::UseDesktopLayer(nullptr);
    if (!Reached) {
        std::fputs(Starts(Command.Kind) ? "twinpane: Twinpane could not be started\n"
                                        : "twinpane: no Twinpane is running\n",
                   stderr);
        return Starts(Command.Kind) ? NoSuchThing : NotRunning;
    }
    const auto Answer = DecodeAnswer(Reply);
    if (!Answer) {
        std::fputs("twinpane: the running Twinpane gave no answer\n", stderr);
        return NoSuchThing;
    }
    Print(*Answer);
    return Answer->ExitCode;
}

} // namespace RemoteCommands
