#include "CommandLine.h"
#include "RemoteCommands.h"
#include "StartUnit.h"

#include "platform/ChooseDesktop.h"
#include "platform/Logging.h"

#include <cstdio>

int main(int Argc, char** Argv) {
    const CommandLine::TOutcome Options = CommandLine::Read(Argc, Argv);
    if (!Options.Run) {
        std::fputs(Options.Out.c_str(), stdout);
        std::fputs(Options.Err.c_str(), stderr);
        // Help or version that never reached their reader (a closed or full
        // output) is a failure, not a success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fputs("twinpane: write error\n", stderr);
            return 1;
        }
        return Options.ExitCode;
    }
    if (Options.Verbose)
        Platform::LogEverything();
    if (Options.Command.Kind != CommandLine::TCommandKind::None)
        return RemoteCommands::RunRemoteCommand(Options.Command, Argc, Argv);
    return RunTwinpane(Argc, Argv, Platform::ChooseDesktopLayer(), Options.Hidden);
}
