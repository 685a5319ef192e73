/*
 * Starts the program under test as a child process with a composed environment, sends its output
 * to a file, and reads results back from its exit status, its memory map and its log text. The
 * constructor forks, and the exit wait and the destructor share the pid and a flag that records a
 * collected exit. The free functions work on log text alone: one filters it, and the other uses it
 * to follow a stream through the destruction of its node until a successor is logged.
 */
#include "TwinpaneProcess.h"

#include "WaitFor.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestWayland {

TTwinpane::TTwinpane(const std::string& Program, const TWaylandDesktop& Desktop,
                     const std::filesystem::path& ConfigHome, const std::filesystem::path& Output,
                     const TEnvironment& ExtraEnv, const std::vector<std::string>& Arguments) {
    // Put together before the fork: the child only execs.
    auto Environment = Desktop.Environment();
    // Later assignments win: ExtraEnv overrides the desktop's values, and the configuration folder
    // and LANG set below override both.
    for (const auto& [Name, Value] : ExtraEnv)
        Environment[Name] = Value;
    Environment["XDG_CONFIG_HOME"] = ConfigHome.string();
    Environment["LANG"] = "C.UTF-8";
    std::vector<std::string> Vars;
    // Inherited variables only fill gaps. LC_ALL and LC_MESSAGES are dropped because they would
    // outrank LANG, and an inherited DISPLAY would point the child at an X server outside the
    // session.
    for (char** E = environ; *E; ++E) {
        const std::string Var = *E;
        const std::string Name = Var.substr(0, Var.find('='));
        if (!Environment.contains(Name) && Name != "LC_ALL" && Name != "LC_MESSAGES" &&
            Name != "DISPLAY")
            Vars.push_back(Var);
    }
    for (const auto& [Name, Value] : Environment)
        Vars.push_back(Name + "=" + Value);
    std::vector<char*> Envp;
    // These pointers reach into the strings of Vars, so Vars must not grow or change from here
    // until the fork.
    for (auto& V : Vars)
        Envp.push_back(V.data());
    Envp.push_back(nullptr);
    // The copies that dup2 makes don't inherit O_CLOEXEC, so across the exec the child keeps the
    // log and /dev/null only as descriptors 0 to 2.
    const int Log = ::open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);

    FPid = ::fork();
    // The child asks to be killed when its parent dies, since no destructor runs in a crashed
    // test. A failed exec shows up as exit code 127.
    if (FPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(Null, 0);
        ::dup2(Log, 1);
        ::dup2(Log, 2);
        ::execve(Program.c_str(), Argv.data(), Envp.data());
        ::_exit(127);
    }
    ::close(Log);
    ::close(Null);
}

TTwinpane::~TTwinpane() {
    // Once WaitExit has reaped the child, its pid may belong to another process, so it must not be
    // signalled.
    if (FPid > 0 && !FExited) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
}

int TTwinpane::WaitExit(std::chrono::milliseconds Limit) {
    int Status = 0;
    if (FExited ||
        !TestSupport::WaitFor([&] { return ::waitpid(FPid, &Status, WNOHANG) == FPid; }, Limit))
        return -1;
    FExited = true;
    // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

bool TTwinpane::Running() {
    return !FExited && ::waitpid(FPid, nullptr, WNOHANG) == 0;
}

// Qt's Wayland plugin keeps each window buffer in a memfd of this name.
long TTwinpane::LargestQtWindowBuffer() const {
    std::ifstream Maps("/proc/" + std::to_string(FPid) + "/smaps");
    long Largest = 0;
    bool Qt = false;
    for (std::string Line; std::getline(Maps, Line);) {
        // Size follows its mapping's header line and counts in kB: "Size: 3600 kB" becomes 3686400
        // bytes.
        if (Line.rfind("Size:", 0) == 0) {
            if (Qt)
                Largest = std::max(Largest, std::atol(Line.c_str() + 5) * 1024);
        } else if (Line.find('-') < Line.find(' ') && Line.find(':') > Line.find(' ')) {
            // Only headers get here: their address range has a hyphen before the first space, and
            // their first colon comes later, whereas attribute lines such as "Rss:" have the colon
            // first.
            Qt = Line.find("/memfd:wayland-shm") != std::string::npos;
        }
    }
    return Largest;
}

std::string LoggedLines(const std::string& Output) {
    std::string Lines;
    std::size_t Start = 0;
    while (Start < Output.size()) {
        // A last line without a newline ends at the text's end; Start then passes the size and the
        // loop stops.
        const std::size_t End = std::min(Output.find('\n', Start), Output.size());
        if (Output.compare(Start, 9, "twinpane.") == 0)
            Lines += Output.substr(Start, End - Start) + "\n";
        Start = End + 1;
    }
    return Lines;
}

namespace {

std::vector<std::string> StreamNodes(const std::string& Output, const std::string& Before) {
    // Before is spliced in as a regular expression and must hold no capture group, because group 1
    // is read as the node number.
    const std::regex Line(Before + " as node ([0-9]+)");
    std::vector<std::string> Nodes;
    for (std::sregex_iterator It(Output.begin(), Output.end(), Line), End; It != End; ++It)
        Nodes.push_back((*It)[1]);
    return Nodes;
}

} // namespace

std::optional<std::chrono::milliseconds>
ReplaceNewestStream(const TWaylandDesktop& Desktop, const std::function<std::string()>& Output,
                    const std::string& Before, std::string& Failure) {
    const std::vector<std::string> Nodes = StreamNodes(Output(), Before);
    if (Nodes.empty()) {
        Failure = "no stream in the log";
        return std::nullopt;
    }
    // The colon after the number keeps node 5 from matching a line about node 57.
    const std::string Format = "twinpane.pipewire: stream of node " + Nodes.back() + ": ";
    if (!TestSupport::WaitFor([&] { return Output().find(Format) != std::string::npos; })) {
        Failure = "stream " + Nodes.back() + " negotiated no format";
        return std::nullopt;
    }
    // Taken before pw-cli starts, so the result includes its run time, and the polling adds up to
    // about 50 ms.
    const auto Destroyed = std::chrono::steady_clock::now();
    if (!Desktop.Run({"pw-cli", "destroy", Nodes.back()})) {
        Failure = "pw-cli did not destroy node " + Nodes.back();
        return std::nullopt;
    }
    // Counting matches instead of comparing numbers also recognises a new stream that was given
    // the old node's number.
    if (!TestSupport::WaitFor([&] { return StreamNodes(Output(), Before).size() > Nodes.size(); },
                              std::chrono::seconds(10))) {
        Failure = "no new stream after node " + Nodes.back() + " went";
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 Destroyed);
}

} // namespace TestWayland
