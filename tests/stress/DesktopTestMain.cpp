// One X server with openbox and two 1920 x 1080 monitors for the whole
// executable, then Qt on it.
#include "DesktopTest.h"

#include "platform/x11/X11Diagnostics.h"
#include "platform/x11/X11Layer.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/res.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, not glibc's, serves the heap (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace TestDesktop {

namespace {

// Points at main's local server, null until main sets it; Server() dereferences it, so call that
// only once main has got so far.
TestX11::TXServer* GServer = nullptr;

// Owns an xcb reply, which the library allocates with malloc and leaves to the caller to free.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

TestX11::TXServer& Server() {
    return *GServer;
}

void RunFor(std::chrono::milliseconds Time) {
    QEventLoop Loop;
    QTimer::singleShot(Time, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Done is asked before the deadline is looked at, so a condition that already holds returns at
// once, and one met during the last 20 ms slice still counts.
bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        RunFor(std::chrono::milliseconds(20));
    }
    return true;
}

std::map<std::string, std::uint32_t> ClientResources(std::uint32_t Xid) {
    std::map<std::string, std::uint32_t> Result;
    // A connection of its own, so that asking adds nothing to the counts of the layer's or Qt's
    // connection.
    xcb_connection_t* C = xcb_connect(Server().Display().c_str(), nullptr);
    TReply<xcb_res_query_client_resources_reply_t> Reply(
        xcb_res_query_client_resources_reply(C, xcb_res_query_client_resources(C, Xid), nullptr),
        &std::free);
    if (Reply) {
        auto It = xcb_res_query_client_resources_types_iterator(Reply.get());
        // Types arrive as atoms, so each costs a round trip for its name. Without a reply the map
        // stays empty.
        for (; It.rem; xcb_res_type_next(&It)) {
            TReply<xcb_get_atom_name_reply_t> Name(
                xcb_get_atom_name_reply(C, xcb_get_atom_name(C, It.data->resource_type), nullptr),
                &std::free);
            if (Name)
                Result[std::string(xcb_get_atom_name_name(Name.get()),
                                   xcb_get_atom_name_name_length(Name.get()))] = It.data->count;
        }
    }
    xcb_disconnect(C);
    return Result;
}

std::uint32_t LayerXid() {
    return Platform::X11Diagnostics::ClientXidBase();
}

std::uint32_t QtXid() {
    auto* X11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return X11 ? xcb_get_setup(X11->connection())->resource_id_base : 0;
}

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TFolder::TFolder() {
    char Template[] = "/tmp/twinpane-desktop-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence the writable array.
    FPath = ::mkdtemp(Template);
}

TFolder::~TFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

TChild::TChild(const std::string& Program, const std::vector<std::string>& Args) {
    int In[2], Out[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // stdin open and never see it end. The dup2 copies at 0 and 1 lose the flag and survive.
    if (::pipe2(In, O_CLOEXEC) != 0 || ::pipe2(Out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const auto& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    // A failed start doesn't throw: with FPid at -1, the destructor and Finish skip the kill and
    // the wait.
    if (posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ) != 0)
        FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(In[0]);
    ::close(Out[1]);
    FIn = In[1];
    FOut = Out[0];
    ::fcntl(FOut, F_SETFL, O_NONBLOCK);
}

TChild::~TChild() {
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        Finish();
    }
    if (FOut >= 0)
        ::close(FOut);
}

bool TChild::ReadSome(std::string& Out) {
    char Buffer[4096];
    for (;;) {
        // The pipe doesn't block: 0 means every writer has closed, -1 usually that nothing is
        // waiting. With 5000 bytes waiting and the child alive, reads give 4096, 904, then -1, so
        // the result is false.
        const ssize_t N = ::read(FOut, Buffer, sizeof Buffer);
        if (N > 0)
            Out.append(Buffer, static_cast<size_t>(N));
        else
            return N == 0;
    }
}

// Stdin has to close before the wait, since a child that reads until end of file would never exit
// otherwise. The resets make a second call harmless.
void TChild::Finish() {
    if (FIn >= 0)
        ::close(FIn);
    FIn = -1;
    if (FPid > 0)
        ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

} // namespace TestDesktop

int main(int Argc, char** Argv) {
    ::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&Argc, Argv);
    TestX11::TXServer Server;
    TestDesktop::GServer = &Server;
    ::setenv("DISPLAY", Server.Display().c_str(), 1);
    std::string WhyNot;
    Platform::UseDesktopLayer(Platform::MakeX11Layer(WhyNot));
    Server.SetMonitor({"LEFT", 0, 0, 1920, 1080, "DUMMY0"});
    Server.SetMonitor({"RIGHT", 1920, 0, 1920, 1080});
    Server.StartWindowManager();
    // QApplication picks its platform while being constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication App(Argc, Argv);
    return RUN_ALL_TESTS();
}
