/*
 * Sorts the arguments of a program start into one TOutcome: run, perhaps with a command, or print
 * a text and exit. Read walks the arguments once, tries the program's own options first, then the
 * tables of Qt's, and leaves the checks on how options combine until the walk is over. Qt's
 * options are only recognised and stepped over here; nothing of them is kept in the outcome. No
 * function here prints or exits: texts and exit code go back to the caller.
 */
#include "CommandLine.h"

#include <array>
#include <string_view>
#include <utility>

#ifndef TWINPANE_VERSION
#define TWINPANE_VERSION "2.1"
#endif

namespace CommandLine {
namespace {

// Qt's options, as QGuiApplication, QApplication and the xcb plugin read
// them: with one dash or two, some followed by a value.
constexpr std::array QtOptionsWithValue{
    std::string_view("platform"),
    std::string_view("platformpluginpath"),
    std::string_view("platformtheme"),
    std::string_view("plugin"),
    std::string_view("qwindowgeometry"),
    std::string_view("geometry"),
    std::string_view("qwindowtitle"),
    std::string_view("title"),
    std::string_view("qwindowicon"),
    std::string_view("icon"),
    std::string_view("session"),
    std::string_view("display"),
    std::string_view("name"),
    std::string_view("visual"),
    std::string_view("style"),
    std::string_view("stylesheet"),
};
// No value follows these, so Read steps over one argument only. The tables must stay apart: a flag
// listed among the options with a value would swallow the argument after it.
constexpr std::array QtFlags{
    std::string_view("reverse"), std::string_view("widgetcount"), std::string_view("nograb"),
    std::string_view("dograb"),  std::string_view("sync"),        std::string_view("testability"),
};
// Options Qt also takes as "-name=value".
constexpr std::array QtOptionsWithJoinedValue{
    std::string_view("style"),
    std::string_view("stylesheet"),
    std::string_view("qmljsdebugger"),
};

template <size_t N>
bool IsOneOf(std::string_view Name, const std::array<std::string_view, N>& Names) {
    for (std::string_view Candidate : Names)
        if (Name == Candidate)
            return true;
    return false;
}

// "/usr/bin/twinpane" gives "twinpane". The fixed name stands in when Argv[0] is missing, null or
// empty, or ends in a slash and so leaves nothing after it.
std::string ProgramName(int Argc, const char* const* Argv) {
    if (Argc < 1 || !Argv[0] || !*Argv[0])
        return "twinpane";
    const std::string_view Path(Argv[0]);
    const size_t Slash = Path.rfind('/');
    const std::string_view Base = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    return Base.empty() ? "twinpane" : std::string(Base);
}

// Print, then exit with ExitCode.
TOutcome Printed(int ExitCode, std::string Out, std::string Err) {
    TOutcome Outcome;
    Outcome.Run = false;
    Outcome.ExitCode = ExitCode;
    Outcome.Out = std::move(Out);
    Outcome.Err = std::move(Err);
    return Outcome;
}

TOutcome Mistake(const std::string& Program, const std::string& What) {
    return Printed(
        2, {}, Program + ": " + What + "\nTry '" + Program + " --help' for more information.\n");
}

struct TCommandName {
    std::string_view Option;
    TCommandKind Kind;
    // none, optional or required; only clone and release take --on.
    enum { NoWindow, MayName, MustName } Window;
};
// FindCommand hands out pointers into this table, so it must live as long as the program. A new
// kind also needs its case in PerformCommand, whose last switch treats an unlisted one as Live.
constexpr std::array Commands{
    TCommandName{"--list", TCommandKind::List, TCommandName::NoWindow},
    TCommandName{"--clone", TCommandKind::Clone, TCommandName::MustName},
    TCommandName{"--release", TCommandKind::Release, TCommandName::MustName},
    TCommandName{"--freeze", TCommandKind::Freeze, TCommandName::MayName},
    TCommandName{"--blank", TCommandKind::Blank, TCommandName::MayName},
    TCommandName{"--live", TCommandKind::Live, TCommandName::MayName},
    TCommandName{"--show", TCommandKind::Show, TCommandName::NoWindow},
    TCommandName{"--quit", TCommandKind::Quit, TCommandName::NoWindow},
};

const TCommandName* FindCommand(std::string_view Arg) {
    for (const TCommandName& C : Commands)
        if (Arg == C.Option)
            return &C;
    return nullptr;
}

// A monitor number as the toggles show it: 1 and up, in decimal.
bool ReadMonitor(std::string_view Text, int& Monitor) {
    // At most four digits keeps the result at 9999 or less, so the sum cannot overflow. Refusing a
    // leading zero leaves 0 free to mean that no monitor was given.
    if (Text.empty() || Text.size() > 4 || Text[0] == '0')
        return false;
    Monitor = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9')
            return false;
        // "12" goes 0, 1, 12. "1x" fails with 1 already stored, so Monitor counts only after a
        // true result.
        Monitor = Monitor * 10 + (C - '0');
    }
    return true;
}

const char* const Help =
    " [OPTION]...\n"
    "Lists the desktop's windows and shows a live image of any of them\n"
    "full-screen on another monitor.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n"
    "      --verbose  say on standard error what the program finds, chooses\n"
    "                 and negotiates, and what fails and why\n"
    "      --hidden   start with the main window in the tray, where there is one\n"
    "\n"
    "Commands for the running Twinpane:\n"
    "      --list                     print the window list: id, monitors cloned\n"
    "                                 on, application and title, tab-separated\n"
    "      --clone WINDOW --on N      clone WINDOW onto monitor N\n"
    "      --release WINDOW [--on N]  remove WINDOW's clone on N, or all of them\n"
    "      --freeze [WINDOW]          freeze WINDOW's clones, or every clone\n"
    "      --blank [WINDOW]           blank WINDOW's clones, or every clone\n"
    "      --live [WINDOW]            show WINDOW's clones, or every clone, live\n"
    "      --show                     show the main window\n"
    "      --quit                     end the running Twinpane\n"
    "WINDOW is an id that --list printed, 'active' (the window with the focus),\n"
    "or an application's name as --list prints it (each of its windows).\n"
    "--clone and --show start a hidden Twinpane when none runs.\n"
    "\n"
    "Exit status: 0 done, 1 no such window or monitor, 2 bad arguments,\n"
    "3 no Twinpane is running.\n"
    "\n"
    "Qt's own options, such as -platform, -display and -style, are passed on\n"
    "to Qt.\n";

} // namespace

TOutcome Read(int Argc, const char* const* Argv) {
    const std::string Program = ProgramName(Argc, Argv);
    bool OptionsEnded = false;
    bool Verbose = false;
    bool Hidden = false;
    bool OnGiven = false;
    TCommand Command;
    std::string CommandOption;
    for (int I = 1; I < Argc; ++I) {
        const std::string_view Arg = Argv[I] ? Argv[I] : "";
        // A bare word that gets this far is refused, since a command takes its own window further
        // down. A lone "-" is too short to be an option, and after "--" even "--help" is refused.
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-')
            return Mistake(Program, "unexpected argument '" + std::string(Arg) + "'");
        if (Arg == "--") {
            OptionsEnded = true;
            continue;
        }
        if (Arg == "-h" || Arg == "--help")
            return Printed(0, "Usage: " + Program + Help, {});
        if (Arg == "--verbose") {
            Verbose = true;
            continue;
        }
        if (Arg == "--hidden") {
            Hidden = true;
            continue;
        }
        if (const TCommandName* Name = FindCommand(Arg)) {
            if (Command.Kind != TCommandKind::None)
                return Mistake(Program, "only one command at a time: '" + std::string(Arg) + "'");
            Command.Kind = Name->Kind;
            CommandOption = Arg;
            // A word that begins with a dash is not taken as the window, so "--freeze --verbose"
            // names no window and still sets Verbose.
            const bool Next = I + 1 < Argc && Argv[I + 1] && *Argv[I + 1] &&
                              !std::string_view(Argv[I + 1]).starts_with("-");
            if (Name->Window == TCommandName::MustName && !Next)
                return Mistake(Program, "option '" + std::string(Arg) + "' needs a window");
            if (Name->Window != TCommandName::NoWindow && Next)
                Command.Window = Argv[++I];
            continue;
        }
        if (Arg == "--on") {
            // The number may come before or after its command, as it is kept apart from the kind;
            // of several, the last counts.
            if (++I >= Argc || !ReadMonitor(Argv[I] ? Argv[I] : "", Command.Monitor))
                return Mistake(Program, "option '--on' needs a monitor number");
            OnGiven = true;
            continue;
        }
        if (Arg == "-v" || Arg == "--version")
            return Printed(0, "Twinpane " TWINPANE_VERSION "\nCopyright (C) Kestrelon\n", {});

        // "-platform" and "--platform" both become "platform", which is how the tables spell them.
        std::string_view Name = Arg.substr(Arg.starts_with("--") ? 2 : 1);
        // Only the table of joined values allows this form: "-style=fusion" passes,
        // "-platform=xcb" is refused.
        if (const size_t Equals = Name.find('='); Equals != std::string_view::npos) {
            if (IsOneOf(Name.substr(0, Equals), QtOptionsWithJoinedValue))
                continue;
            return Mistake(Program, "unknown option '" + std::string(Arg) + "'");
        }
        if (IsOneOf(Name, QtFlags))
            continue;
        // The value is stepped over unread, so in "-title --list" the second word is a title and
        // no command.
        if (IsOneOf(Name, QtOptionsWithValue)) {
            if (++I >= Argc)
                return Mistake(Program, "option '" + std::string(Arg) + "' needs a value");
            continue;
        }
        return Mistake(Program, "unknown option '" + std::string(Arg) + "'");
    }
    // These checks wait for the end because options come in any order. A release without --on
    // passes and keeps Monitor at 0, which PerformCommand takes as each of the row's monitors.
    if (OnGiven && Command.Kind != TCommandKind::Clone && Command.Kind != TCommandKind::Release)
        return Mistake(Program, "option '--on' goes with --clone or --release");
    if (Command.Kind == TCommandKind::Clone && !OnGiven)
        return Mistake(Program, "option '--clone' needs --on N");
    if (Hidden && Command.Kind != TCommandKind::None && Command.Kind != TCommandKind::Clone &&
        Command.Kind != TCommandKind::Show)
        return Mistake(Program, "option '--hidden' does not go with '" + CommandOption + "'");
    // Run stays true even with a command, so the caller has to look at Command.Kind to tell a
    // command from a plain start.
    TOutcome Outcome;
    Outcome.Verbose = Verbose;
    Outcome.Hidden = Hidden;
    Outcome.Command = Command;
    return Outcome;
}

} // namespace CommandLine
