// What the running program does with a command from a script: the window
// list's rows and clones are changed as the user's clicks change them.
#pragma once

#include "RemoteCommands.h"

class TMainForm;

RemoteCommands::TAnswer PerformCommand(TMainForm& Form, const CommandLine::TCommand& Command);
