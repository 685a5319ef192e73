// What the end-to-end suites share: the desktop of the run, the program
// under test, and a user's hands and eyes on the screen.
#pragma once

#include "../support/CaseFolder.h"
#include "../support/TestClient.h"
#include "../support/WaitFor.h"
#include "../support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace TestE2E {

using namespace TestX11;
using namespace std::chrono_literals;

// The desktop every test of the run shares: two 1920x1080 monitors, openbox
// and a tray.
TXServer& SharedDesktop();

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TRect&) const = default;
};

inline std::ostream& operator<<(std::ostream& Os, const TRect& R) {
    return Os << R.Width << "x" << R.Height << "+" << R.Left << "+" << R.Top;
}

inline std::string Capture(const std::string& Command) {
    std::string Out;
    if (FILE* P = ::popen((Command + " 2>/dev/null").c_str(), "r")) {
        char Buffer[4096];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;)
            Out.append(Buffer, N);
        ::pclose(P);
    }
    return Out;
}

inline void Shell(const std::string& Command) {
    [[maybe_unused]] int Ignored = std::system(Command.c_str());
}

inline std::vector<unsigned long> Search(const std::string& Args) {
    std::vector<unsigned long> Result;
    std::istringstream In(Capture("xdotool search " + Args));
    for (unsigned long W; In >> W;)
        Result.push_back(W);
    return Result;
}

using TestSupport::WaitFor;

inline TRect Geometry(unsigned long Window) {
    const std::string Info = Capture("xwininfo -id " + std::to_string(Window));
    const auto Field = [&](const std::string& Name) {
        const auto At = Info.find(Name);
        return At == std::string::npos ? -1 : std::atoi(Info.c_str() + At + Name.size());
    };
    return {Field("Absolute upper-left X:"), Field("Absolute upper-left Y:"), Field("Width:"),
            Field("Height:")};
}

// Under a window manager a window shows some time after it is mapped, and
// what is drawn before that is lost.
inline void WaitViewable(unsigned long Window) {
    EXPECT_TRUE(WaitFor([&] {
        return Capture("xwininfo -id " + std::to_string(Window)).find("IsViewable") !=
               std::string::npos;
    }));
}

// "mousemove --sync" waits for the pointer to move, so it is left out where
// the pointer is already there.
inline void Click(int X, int Y) {
    const std::string Target = std::to_string(X) + " " + std::to_string(Y);
    const bool There =
        Capture("xdotool getmouselocation")
            .rfind("x:" + std::to_string(X) + " y:" + std::to_string(Y) + " ", 0) == 0;
    Shell("xdotool mousemove " + std::string(There ? "" : "--sync ") + Target + " click 1");
}

// A 640 x 360 window, which a 1920 x 1080 monitor fits exactly three times.
inline const TWindowRecipe PatternWindow{.Left = 100,
                                         .Top = 100,
                                         .Width = 640,
                                         .Height = 360,
                                         .NetTitle = "Pattern",
                                         .ClassName = "Pattern"};

// Variables to set for the program; an empty value unsets one.
using TEnvironment = std::vector<std::pair<std::string, std::string>>;

// The program under test, with its own configuration folder.
class TTwinpane {
public:
    // Output, when named, receives what the program writes to stdout and stderr.
    explicit TTwinpane(const std::string& ConfigHome, const std::string& Lang = "C.UTF-8",
                       const std::string& Program = TWINPANE_PROGRAM,
                       const std::string& Output = "", const TEnvironment& Environment = {},
                       const std::vector<std::string>& Arguments = {}) {
        std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
        for (const std::string& Argument : Arguments)
            Argv.push_back(const_cast<char*>(Argument.c_str()));
        Argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!Output.empty()) {
                const int Fd = ::open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(Fd, 1);
                ::dup2(Fd, 2);
            }
            ::setenv("XDG_CONFIG_HOME", ConfigHome.c_str(), 1);
            ::setenv("LANG", Lang.c_str(), 1);
            ::unsetenv("LC_ALL");
            ::unsetenv("LC_MESSAGES");
            for (const auto& [Name, Value] : Environment)
                if (Value.empty())
                    ::unsetenv(Name.c_str());
                else
                    ::setenv(Name.c_str(), Value.c_str(), 1);
            ::execv(Program.c_str(), Argv.data());
            ::_exit(127);
        }
    }
    ~TTwinpane() {
        if (FPid > 0 && !FExited) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    // The exit code, or -1 when it has not ended in time.
    int WaitExit(std::chrono::milliseconds Limit = 10s) {
        int Status = 0;
        if (!WaitFor([&] { return ::waitpid(FPid, &Status, WNOHANG) == FPid; }, Limit))
            return -1;
        FExited = true;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    bool Running() { return !FExited && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    bool FExited = false;
};

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        FConfig = TestSupport::CaseFolder("twinpane-e2e");
        std::filesystem::remove_all(FConfig);
        std::filesystem::create_directories(FConfig / "Kestrelon/Twinpane");
    }
    void TearDown() override {
        FProgram.reset();
        std::filesystem::remove_all(FConfig);
        // Nothing of ours stays on the desktop for the next test.
        ASSERT_TRUE(WaitFor([] { return Search("--onlyvisible --class TCloneForm").empty(); }));
    }
    std::string IniText() const {
        std::ifstream In(FConfig / "Kestrelon/Twinpane/autoclone.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    void WriteIni(const std::string& Text) const {
        std::ofstream(FConfig / "Kestrelon/Twinpane/autoclone.ini", std::ios::binary) << Text;
    }
    // Starts Twinpane and waits for its main window; returns the window.
    unsigned long Start(const std::string& Lang = "C.UTF-8",
                        const std::string& Program = TWINPANE_PROGRAM,
                        const std::string& Output = "", const TEnvironment& Environment = {},
                        const std::vector<std::string>& Arguments = {}) {
        FProgram = std::make_unique<TTwinpane>(FConfig.string(), Lang, Program, Output, Environment,
                                               Arguments);
        unsigned long Main = 0;
        EXPECT_TRUE(WaitFor([&] {
            const auto Found = Search("--onlyvisible --name '^Kestrelon Twinpane$'");
            Main = Found.empty() ? 0 : Found[0];
            return Main != 0;
        }));
        std::this_thread::sleep_for(300ms);
        return Main;
    }
    // The middle of the toggle for Monitor in row Row of the window list.
    static std::pair<int, int> ButtonCentre(unsigned long Main, int Row, int Monitor) {
        const TRect R = Geometry(Main);
        return {R.Left + 6 + 1 + 6 + 39 * Monitor + 16, R.Top + 64 + 1 + 6 + 28 * Row - 5 + 12};
    }
    void ClickButton(unsigned long Main, int Row, int Monitor) {
        Shell("xdotool windowactivate --sync " + std::to_string(Main));
        const auto [X, Y] = ButtonCentre(Main, Row, Monitor);
        Click(X, Y);
    }
    static std::vector<unsigned long> Clones() {
        return Search("--onlyvisible --class TCloneForm");
    }

    std::filesystem::path FConfig;
    std::unique_ptr<TTwinpane> FProgram;
};

// The blocks of a Columns x Rows pattern that Area does not show, sampled in
// the middle of each block; empty when all are right.
inline std::string WrongBlocks(TTestClient& Client, TRect Area, int Columns, int Rows) {
    const auto Pixels = Client.Screen(Area.Left, Area.Top, Area.Width, Area.Height);
    std::ostringstream Report;
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Columns; ++C) {
            const int X = (2 * C + 1) * Area.Width / (2 * Columns);
            const int Y = (2 * R + 1) * Area.Height / (2 * Rows);
            const TColour Got = Pixels[static_cast<size_t>(Y * Area.Width + X)];
            if (Got != TTestClient::BlockColour(R * Columns + C))
                Report << "block " << C << "," << R << " of " << Area << " is " << std::hex << Got
                       << std::dec << "; ";
        }
    return Report.str();
}

inline void ExpectBlocks(TTestClient& Client, TRect Area, int Columns, int Rows) {
    EXPECT_EQ(WrongBlocks(Client, Area, Columns, Rows), "");
}

// Waits for the pattern, then names every block that is wrong.
inline void ExpectBlocksSoon(TTestClient& Client, TRect Area, int Columns, int Rows) {
    WaitFor([&] { return WrongBlocks(Client, Area, Columns, Rows).empty(); });
    ExpectBlocks(Client, Area, Columns, Rows);
}

} // namespace TestE2E
