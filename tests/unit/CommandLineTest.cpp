#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CommandLine::TOutcome ReadArguments(std::vector<const char*> Arguments) {
    Arguments.insert(Arguments.begin(), "/usr/bin/twinpane");
    return CommandLine::Read(static_cast<int>(Arguments.size()), Arguments.data());
}

const char* const Hint = "\nTry 'twinpane --help' for more information.\n";

struct TCase {
    std::vector<const char*> Arguments;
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
    if (C.Err) {
        EXPECT_EQ(Outcome.Err, std::string("twinpane: ") + C.Err + Hint);
        EXPECT_EQ(Outcome.Out, "");
    } else {
        EXPECT_EQ(Outcome.Out.rfind(C.Out, 0), 0u) << Outcome.Out;
        EXPECT_EQ(Outcome.Err, "");
    }
}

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

TEST(CommandLine, OnlyVerboseTurnsTheLogOn) {
    EXPECT_TRUE(ReadArguments({"-platform", "xcb", "--verbose"}).Verbose);
    EXPECT_FALSE(ReadArguments({"-platform", "xcb"}).Verbose);
}

TEST(CommandLine, HelpNamesEachOptionAndTheProgramAsStarted) {
    const char* Arguments[] = {"./build/src/tp", "--help"};
    const auto Outcome = CommandLine::Read(2, Arguments);
    EXPECT_EQ(Outcome.Out.rfind("Usage: tp [OPTION]...\n", 0), 0u);
    EXPECT_NE(Outcome.Out.find("  -h, --help "), std::string::npos);
    EXPECT_NE(Outcome.Out.find("  -v, --version "), std::string::npos);
    EXPECT_NE(Outcome.Out.find("      --verbose "), std::string::npos);
    const char* Bare[] = {"", "-q"};
    EXPECT_EQ(CommandLine::Read(2, Bare).Err,
              "twinpane: unknown option '-q'\nTry 'twinpane --help' for more information.\n");
}

} // namespace
