// The X11 layer on a real Xorg (dummy driver), with the windows of another
// process.
#include "../../src/platform/x11/X11Layer.h"
#include "../../src/platform/DesktopLayer.h"
#include "../../src/platform/x11/X11Diagnostics.h"
#include "../support/TestClient.h"
#include "../support/XServer.h"
#include "LayerCases.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Platform::NativeUInt;

// A child process with a test client of its own, for windows whose process
// is not the test's. It takes one command a line and answers once the server
// has carried it out:
//   open <title> | owned <owner id> <title>    -> the window's id, 0 on failure
//   title <id> <title> | close <id>            -> ok
class TWindowProcess {
public:
    TWindowProcess() {
        int Ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0)
            throw std::runtime_error("socketpair failed");
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        if (FPid == 0) {
            ::close(Ends[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            Serve(Ends[1]);
        }
        ::close(Ends[1]);
        FSocket = Ends[0];
    }
    ~TWindowProcess() {
        // It ends with its input; its windows go with its connection.
        ::close(FSocket);
        ::waitpid(FPid, nullptr, 0);
    }
    TWindowProcess(const TWindowProcess&) = delete;
    TWindowProcess& operator=(const TWindowProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // The answer; empty when the child is gone.
    std::string Ask(const std::string& Command) {
        const std::string Line = Command + "\n";
        if (::send(FSocket, Line.data(), Line.size(), MSG_NOSIGNAL) != ssize_t(Line.size()))
            return {};
        std::string Answer;
        char C;
        while (::read(FSocket, &C, 1) == 1 && C != '\n')
            Answer += C;
        return Answer;
    }

private:
    [[noreturn]] static void Serve(int Socket) {
        try {
            TestX11::TTestClient Client;
            FILE* In = ::fdopen(::dup(Socket), "r");
            char Buffer[4096];
            while (In && std::fgets(Buffer, sizeof Buffer, In)) {
                std::istringstream Line(Buffer);
                std::string Command, Title;
                xcb_window_t Window = 0;
                Line >> Command;
                if (Command != "open")
                    Line >> Window;
                std::getline(Line >> std::ws, Title);
                std::string Answer = "ok";
                if (Command == "open" || Command == "owned")
                    Answer =
                        std::to_string(Client.Create({.NetTitle = Title, .TransientFor = Window}));
                else if (Command == "title")
                    Client.SetNetTitle(Window, Title);
                else if (Command == "close")
                    Client.Destroy(Window);
                Client.Sync();
                Answer += "\n";
                if (::write(Socket, Answer.data(), Answer.size()) != ssize_t(Answer.size()))
                    break;
            }
        } catch (...) {
        }
        ::_exit(0);
    }

    pid_t FPid = -1;
    int FSocket = -1;
};

class TX11Driver final : public LayerCases::TLayerDriver {
public:
    TX11Driver() {
        ::setenv("DISPLAY", FServer.Display().c_str(), 1);
        // Forked before the layer connects: the child holds nothing of it.
        FOthers = std::make_unique<TWindowProcess>();
        std::string WhyNot;
        auto Layer = Platform::MakeX11Layer(WhyNot);
        if (!Layer)
            throw std::runtime_error("no X11 layer: " + WhyNot);
        Platform::UseDesktopLayer(std::move(Layer));
        FOwn = std::make_unique<TestX11::TTestClient>();
        FOwnWindow = FOwn->Create({.NetTitle = "Destination"});
        FOwn->Sync();
    }
    ~TX11Driver() override { Platform::UseDesktopLayer(nullptr); }

    NativeUInt OpenWindow(const std::string& Title) override {
        return Opened(FOthers->Ask("open " + Title));
    }
    // WM_TRANSIENT_FOR, as a dialog has.
    NativeUInt OpenOwnedWindow(NativeUInt Owner, const std::string& Title) override {
        const auto It = FWindows.find(Owner);
        if (It == FWindows.end())
            return 0;
        return Opened(FOthers->Ask("owned " + std::to_string(It->second) + " " + Title));
    }
    bool SetTitle(NativeUInt Window, const std::string& Title) override {
        const auto It = FWindows.find(Window);
        return It != FWindows.end() &&
               FOthers->Ask("title " + std::to_string(It->second) + " " + Title) == "ok";
    }
    bool Close(NativeUInt Window) override {
        const auto It = FWindows.find(Window);
        if (It == FWindows.end())
            return false;
        FOthers->Ask("close " + std::to_string(It->second));
        FWindows.erase(It);
        return LayerCases::PumpUntil(*this, [&] { return !LayerCases::Listed(Window); });
    }
    void CloseAll() override {
        while (!FWindows.empty())
            Close(FWindows.begin()->first);
    }
    std::uint32_t ProcessOf(NativeUInt Window) override {
        return FWindows.contains(Window) ? FOthers->Pid() : 0;
    }
    // The raw window id, as the program hands its own windows over (Qt's winId).
    NativeUInt OwnWindow() override { return FOwnWindow; }
    void Pump() override {
        Platform::X11Diagnostics::Sync();
        Platform::FlushEvents();
        Platform::DispatchEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    NativeUInt Opened(const std::string& Answer) {
        const auto Id = static_cast<xcb_window_t>(std::strtoul(Answer.c_str(), nullptr, 10));
        if (Id == 0)
            return 0;
        NativeUInt Handle = 0;
        if (!LayerCases::PumpUntil(*this, [&] {
                Handle = Platform::X11Diagnostics::HandleOf(Id);
                return LayerCases::Listed(Handle);
            }))
            return 0;
        FWindows[Handle] = Id;
        return Handle;
    }

    TestX11::TXServer FServer;
    std::unique_ptr<TWindowProcess> FOthers;
    std::unique_ptr<TestX11::TTestClient> FOwn;
    xcb_window_t FOwnWindow = 0;
    std::map<NativeUInt, xcb_window_t> FWindows; // handle to id in the child
};

} // namespace

int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] { return std::make_unique<TX11Driver>(); });
}
