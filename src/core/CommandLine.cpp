#include "CommandLine.h"

#include <array>
#include <string_view>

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

std::string ProgramName(int Argc, const char* const* Argv) {
    if (Argc < 1 || !Argv[0] || !*Argv[0])
        return "twinpane";
    const std::string_view Path(Argv[0]);
    const size_t Slash = Path.rfind('/');
    const std::string_view Base = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    return Base.empty() ? "twinpane" : std::string(Base);
}

TOutcome Mistake(const std::string& Program, const std::string& What) {
    return {false,
            2,
            {},
            Program + ": " + What + "\nTry '" + Program + " --help' for more information.\n"};
}

} // namespace

TOutcome Read(int Argc, const char* const* Argv) {
    const std::string Program = ProgramName(Argc, Argv);
    bool OptionsEnded = false;
    bool Verbose = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string_view Arg = Argv[I] ? Argv[I] : "";
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-')
            return Mistake(Program, "unexpected argument '" + std::string(Arg) + "'");
        if (Arg == "--") {
            OptionsEnded = true;
            continue;
        }
        if (Arg == "-h" || Arg == "--help")
            return {false,
                    0,
                    "Usage: " + Program +
                        " [OPTION]...\n"
                        "Lists the desktop's windows and shows a live image of any of them\n"
                        "full-screen on another monitor.\n"
                        "\n"
                        "  -h, --help     show this help and exit\n"
                        "  -v, --version  show the version and exit\n"
                        "      --verbose  say on standard error what the program finds, chooses\n"
                        "                 and negotiates, and what fails and why\n"
                        "\n"
                        "Qt's own options, such as -platform, -display and -style, are passed on\n"
                        "to Qt.\n",
                    {}};
        if (Arg == "--verbose") {
            Verbose = true;
            continue;
        }
        if (Arg == "-v" || Arg == "--version")
            return {false, 0, "Twinpane " TWINPANE_VERSION "\nCopyright (C) Kestrelon\n", {}};

        std::string_view Name = Arg.substr(Arg.starts_with("--") ? 2 : 1);
        if (const size_t Equals = Name.find('='); Equals != std::string_view::npos) {
            if (IsOneOf(Name.substr(0, Equals), QtOptionsWithJoinedValue))
                continue;
            return Mistake(Program, "unknown option '" + std::string(Arg) + "'");
        }
        if (IsOneOf(Name, QtFlags))
            continue;
        if (IsOneOf(Name, QtOptionsWithValue)) {
            if (++I >= Argc)
                return Mistake(Program, "option '" + std::string(Arg) + "' needs a value");
            continue;
        }
        return Mistake(Program, "unknown option '" + std::string(Arg) + "'");
    }
    TOutcome Outcome;
    Outcome.Verbose = Verbose;
    return Outcome;
}

} // namespace CommandLine
