/*
 * Checks how a list of arguments becomes an outcome: whether the program runs, what it prints on
 * which stream, its exit code, and the command meant for the running program. ReadArguments puts a
 * program path in front, so the tables hold just what a user types. One table drives the
 * parameterised test of options, help and mistakes, and further tables hold the commands and their
 * mistakes. The tests share no state: each reads its arguments afresh and looks at the returned
 * outcome.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the vector by value because it puts the program path at index 0, so {"--list"} is read
// with a count of 2. No null pointer follows the last argument, so Read has to go by the count.
CommandLine::TOutcome ReadArguments(std::vector<const char*> Arguments) {
    Arguments.insert(Arguments.begin(), "/usr/bin/twinpane");
    return CommandLine::Read(static_cast<int>(Arguments.size()), Arguments.data());
}

// Begins with a line break that ends the line of the mistake. Standard error is compared whole, so
// a change of this wording shows in each case of a mistake.
const char* const Hint = "\nTry 'twinpane --help' for more information.\n";

// With both texts null the program must run and print nothing. Otherwise one of them is set and
// picks the stream to check, while the other stream must stay empty.
struct TCase {
    std::vector<const char*> Arguments;
    // Compared only when the program does not run.
    int ExitCode;
    // What standard error starts with, or what standard output starts with.
    const char* Err;
    const char* Out;
};

class CommandLineTest : public ::testing::TestWithParam<TCase> {};

TEST_P(CommandLineTest, PrintsAndExitsAsToldOrRuns) {
    const TCase& C = GetParam();
    const auto Outcome = ReadArguments(C.Arguments);
    std::string Arguments;
    // Spells the arguments out for the failure message, each in brackets so that its ends are
    // visible: " [-h] [--bogus]".
    for (const char* A : C.Arguments)
        Arguments += std::string(" [") + A + "]";
    SCOPED_TRACE(Arguments);
    if (!C.Err && !C.Out) {
        EXPECT_TRUE(Outcome.Run);
        EXPECT_EQ(Outcome.Out + Outcome.Err, "");
        return;
    }
    EXPECT_FALSE(Outcome.Run);
    EXPECT_EQ(Outcome.ExitCode, C.ExitCode);
    // Err is the middle of the message: "unknown option '-x'" is expected between "twinpane: " and
    // the hint. Help is checked by its first line alone, so its list of options may grow without a
    // change here.
    if (C.Err) {
        EXPECT_EQ(Outcome.Err, std::string("twinpane: ") + C.Err + Hint);
        EXPECT_EQ(Outcome.Out, "");
    } else {
        // rfind from position 0 can match only at the start, which makes this a test of the
        // prefix.
        EXPECT_EQ(Outcome.Out.rfind(C.Out, 0), 0u) << Outcome.Out;
        EXPECT_EQ(Outcome.Err, "");
    }
}

// An equals sign does not suit each option: -style=fusion is taken, while -platform=xcb and
// --verbose=1 are unknown as a whole. After "--" even a known option counts as a plain argument,
// which is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        // Normal use, also with Qt's own options: nothing printed.
        TCase{{}, 0, nullptr, nullptr},
        TCase{{"-platform", "xcb", "--display", ":1", "-reverse", "-style=fusion", "--session",
               "1234abc", "-qmljsdebugger=port:4000"},
              0,
              nullptr,
              nullptr},
        TCase{{"--"}, 0, nullptr, nullptr},
        TCase{{"--verbose", "-platform", "xcb"}, 0, nullptr, nullptr},
        TCase{{"--verbose", "--help"}, 0, nullptr, "Usage: twinpane [OPTION]...\n"},
        // Help and version, whatever follows them.
        TCase{{"--help"}, 0, nullptr, "Usage: twinpane [OPTION]...\n"},
        TCase{{"-h", "--bogus"}, 0, nullptr, "Usage: twinpane [OPTION]...\n"},
        TCase{{"--version"}, 0, nullptr, "Twinpane 2.1\n"},
        TCase{{"-platform", "xcb", "-v"}, 0, nullptr, "Twinpane 2.1\n"},
        // Mistakes: one line and the hint, exit code 2; the first one decides.
        TCase{{"--bogus", "--help"}, 2, "unknown option '--bogus'", nullptr},
        TCase{{"-x"}, 2, "unknown option '-x'", nullptr},
        TCase{{"--help=yes"}, 2, "unknown option '--help=yes'", nullptr},
        TCase{{"--verbose=1"}, 2, "unknown option '--verbose=1'", nullptr},
        TCase{{"--", "--verbose"}, 2, "unexpected argument '--verbose'", nullptr},
        TCase{{"-platform=xcb"}, 2, "unknown option '-platform=xcb'", nullptr},
        TCase{{"-display"}, 2, "option '-display' needs a value", nullptr},
        TCase{{"notes.txt"}, 2, "unexpected argument 'notes.txt'", nullptr},
        TCase{{"-"}, 2, "unexpected argument '-'", nullptr},
        TCase{{"--", "--help"}, 2, "unexpected argument '--help'", nullptr}));

// The commands for the running program, each as a script writes it.
TEST(CommandLine, ReadsEachCommandWithItsWindowAndMonitor) {
    using CommandLine::TCommand;
    using K = CommandLine::TCommandKind;
    // The window stays as typed, and monitor 0 stands for none given; "--on 0" is a mistake below,
    // so the two cannot be confused. The last row expects a default command.
    const std::pair<std::vector<const char*>, TCommand> Cases[] = {
        {{"--list"}, {K::List, "", 0}},
        {{"--clone", "active", "--on", "2"}, {K::Clone, "active", 2}},
        {{"--on", "12", "--clone", "0x3a00004"}, {K::Clone, "0x3a00004", 12}},
        {{"--release", "org.example.Dashboard"}, {K::Release, "org.example.Dashboard", 0}},
        {{"--release", "active", "--on", "1"}, {K::Release, "active", 1}},
        {{"--freeze"}, {K::Freeze, "", 0}},
        {{"--freeze", "--verbose"}, {K::Freeze, "", 0}},
        {{"--blank", "active"}, {K::Blank, "active", 0}},
        {{"--live", "firefox"}, {K::Live, "firefox", 0}},
        {{"--show", "-platform", "xcb"}, {K::Show, "", 0}},
        {{"--quit"}, {K::Quit, "", 0}},
        {{"--hidden", "--clone", "x", "--on", "3"}, {K::Clone, "x", 3}},
        {{}, {}},
    };
    for (const auto& [Arguments, Command] : Cases) {
        const auto Outcome = ReadArguments(Arguments);
        EXPECT_TRUE(Outcome.Run) << Outcome.Err;
        // The empty row has no Arguments[0] to print, hence the check.
        EXPECT_EQ(Outcome.Command, Command) << (Arguments.empty() ? "" : Arguments[0]);
    }
    // Hidden belongs to the outcome and not to the command, so the comparison above does not cover
    // it.
    EXPECT_TRUE(ReadArguments({"--hidden"}).Hidden);
    EXPECT_FALSE(ReadArguments({}).Hidden);

    // Mistakes: exit code 2, one line that says what is wrong.
    const std::pair<std::vector<const char*>, std::string> Mistakes[] = {
        {{"--clone"}, "option '--clone' needs a window"},
        {{"--clone", "--on", "2"}, "option '--clone' needs a window"},
        {{"--clone", "active"}, "option '--clone' needs --on N"},
        {{"--clone", "active", "--on"}, "option '--on' needs a monitor number"},
        {{"--clone", "active", "--on", "0"}, "option '--on' needs a monitor number"},
        {{"--clone", "active", "--on", "two"}, "option '--on' needs a monitor number"},
        {{"--clone", "active", "--on", "-1"}, "option '--on' needs a monitor number"},
        {{"--release"}, "option '--release' needs a window"},
        {{"--freeze", "--on", "2"}, "option '--on' goes with --clone or --release"},
        {{"--list", "--quit"}, "only one command at a time: '--quit'"},
        {{"--list", "extra"}, "unexpected argument 'extra'"},
        {{"--hidden", "--list"}, "option '--hidden' does not go with '--list'"},
    };
    // In "--clone --on 2" the option is not swallowed as the window's name, and in "--on -1" the
    // value is refused as a number.
    for (const auto& [Arguments, Err] : Mistakes) {
        const auto Outcome = ReadArguments(Arguments);
        EXPECT_FALSE(Outcome.Run);
        EXPECT_EQ(Outcome.ExitCode, 2);
        EXPECT_EQ(Outcome.Err, "twinpane: " + Err + Hint);
    }
}

TEST(CommandLine, OnlyVerboseTurnsTheLogOn) {
    EXPECT_TRUE(ReadArguments({"-platform", "xcb", "--verbose"}).Verbose);
    EXPECT_FALSE(ReadArguments({"-platform", "xcb"}).Verbose);
}

// Calls Read directly because the program's path matters here: "./build/src/tp" is shown as "tp".
TEST(CommandLine, HelpNamesEachOptionAndTheProgramAsStarted) {
    const char* Arguments[] = {"./build/src/tp", "--help"};
    const auto Outcome = CommandLine::Read(2, Arguments);
    EXPECT_EQ(Outcome.Out.rfind("Usage: tp [OPTION]...\n", 0), 0u);
    EXPECT_NE(Outcome.Out.find("  -h, --help "), std::string::npos);
    EXPECT_NE(Outcome.Out.find("  -v, --version "), std::string::npos);
    EXPECT_NE(Outcome.Out.find("      --verbose "), std::string::npos);
    // The spaces belong to the search: six in front for an option without a short form, one behind
    // so that a longer name does not match.
    for (const char* Command :
         {"--hidden", "--list", "--clone WINDOW --on N", "--release WINDOW", "--freeze [WINDOW]",
          "--blank [WINDOW]", "--live [WINDOW]", "--show", "--quit"})
        EXPECT_NE(Outcome.Out.find(std::string("      ") + Command + " "), std::string::npos)
            << Command;
    // An empty program path falls back to "twinpane", in the message and in the hint.
    const char* Bare[] = {"", "-q"};
    EXPECT_EQ(CommandLine::Read(2, Bare).Err,
              "twinpane: unknown option '-q'\nTry 'twinpane --help' for more information.\n");
}

} // namespace
