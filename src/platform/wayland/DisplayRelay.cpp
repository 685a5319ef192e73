#include "DisplayRelay.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// Bytes on their way, with the descriptors that came with them.
struct TChunk {
    std::vector<char> Bytes;
    std::size_t Sent = 0;
    std::vector<int> Fds;
};

// The most descriptors that one message of a socket carries.
constexpr std::size_t MostFds = 253;

class TPipe {
public:
    ~TPipe() {
        for (TChunk& C : FChunks)
            for (int Fd : C.Fds)
                ::close(Fd);
    }
    bool Empty() const { return FChunks.empty(); }

    // Takes what From has; false once From is closed or broken.
    bool Fill(int From) {
        iovec Io{FScratch.data(), FScratch.size()};
        alignas(cmsghdr) char Control[CMSG_SPACE(MostFds * sizeof(int))];
        msghdr M{};
        M.msg_iov = &Io;
        M.msg_iovlen = 1;
        M.msg_control = Control;
        M.msg_controllen = sizeof Control;
        const ssize_t Got = ::recvmsg(From, &M, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (Got < 0)
            return errno == EAGAIN || errno == EINTR;
        TChunk C;
        for (cmsghdr* H = CMSG_FIRSTHDR(&M); H; H = CMSG_NXTHDR(&M, H))
            if (H->cmsg_level == SOL_SOCKET && H->cmsg_type == SCM_RIGHTS) {
                const std::size_t Count = (H->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* Fds = reinterpret_cast<const int*>(CMSG_DATA(H));
                C.Fds.insert(C.Fds.end(), Fds, Fds + Count);
            }
        if (Got == 0 && C.Fds.empty())
            return false;
        C.Bytes.assign(FScratch.data(), FScratch.data() + Got);
        FChunks.push_back(std::move(C));
        return true;
    }

    // Hands what it can to To; false when To is broken.
    bool Drain(int To) {
        while (!FChunks.empty()) {
            TChunk& C = FChunks.front();
            iovec Io{C.Bytes.data() + C.Sent, C.Bytes.size() - C.Sent};
            alignas(cmsghdr) char Control[CMSG_SPACE(MostFds * sizeof(int))];
            msghdr M{};
            M.msg_iov = &Io;
            M.msg_iovlen = 1;
            // The descriptors go with the first bytes they came with, so
            // that they are there before the message that names them.
            const std::size_t Count = C.Fds.size();
            if (Count > 0) {
                M.msg_control = Control;
                M.msg_controllen = CMSG_SPACE(Count * sizeof(int));
                cmsghdr* H = CMSG_FIRSTHDR(&M);
                H->cmsg_level = SOL_SOCKET;
                H->cmsg_type = SCM_RIGHTS;
                H->cmsg_len = CMSG_LEN(Count * sizeof(int));
                std::memcpy(CMSG_DATA(H), C.Fds.data(), Count * sizeof(int));
            }
            const ssize_t Put = ::sendmsg(To, &M, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (Put < 0)
                return errno == EAGAIN || errno == EINTR;
            for (int Fd : C.Fds)
                ::close(Fd);
            C.Fds.clear();
            C.Sent += static_cast<std::size_t>(Put);
            if (C.Sent < C.Bytes.size())
                return true;
            FChunks.pop_front();
        }
        return true;
    }

private:
    std::deque<TChunk> FChunks;
    // What one read takes at most; a chunk keeps only what came, so that a
    // backlog of small messages costs its bytes, not a read's room each.
    std::vector<char> FScratch = std::vector<char>(64 * 1024);
};

} // namespace

wl_display* TDisplayRelay::Connect() {
    // libwayland finds the compositor's socket; the connection it made is
    // untouched yet, so that the relay can take it over.
    wl_display* Probe = wl_display_connect(nullptr);
    if (!Probe)
        return nullptr;
    FCompositor = ::fcntl(wl_display_get_fd(Probe), F_DUPFD_CLOEXEC, 0);
    wl_display_disconnect(Probe);
    int Pair[2];
    if (FCompositor < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0)
        return nullptr;
    FLocal = Pair[0];
    wl_display* Display = wl_display_connect_to_fd(Pair[1]);
    if (!Display) {
        ::close(Pair[1]);
        return nullptr;
    }
    FStop = ::eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Run(); });
    return Display;
}

namespace {

// The session's Wayland display; null, saying why, when there is none.
const char* SessionDisplay(std::string& WhyNot) {
    const char* Name = std::getenv("WAYLAND_DISPLAY");
    if (Name && *Name)
        return Name;
    WhyNot = "no Wayland session (WAYLAND_DISPLAY is not set)";
    return nullptr;
}

wl_display* Reached(wl_display* Display, const char* Name, std::string& WhyNot) {
    if (!Display)
        WhyNot = "the Wayland compositor " + std::string(Name) + " cannot be reached";
    return Display;
}

} // namespace

wl_display* TDisplayRelay::Connect(std::string& WhyNot) {
    const char* Name = SessionDisplay(WhyNot);
    return Name ? Reached(Connect(), Name, WhyNot) : nullptr;
}

wl_display* ConnectDirectly(std::string& WhyNot) {
    const char* Name = SessionDisplay(WhyNot);
    return Name ? Reached(wl_display_connect(nullptr), Name, WhyNot) : nullptr;
}

TDisplayRelay::~TDisplayRelay() {
    if (FThread.joinable()) {
        const std::uint64_t One = 1;
        (void)!::write(FStop, &One, sizeof One);
        FThread.join();
    }
    for (int Fd : {FStop, FLocal, FCompositor})
        if (Fd >= 0)
            ::close(Fd);
}

// Until the program lets go of the connection. When the compositor closes
// it, what it sent is still handed on, and then the program's end is shut,
// which libwayland reads as a broken connection.
void TDisplayRelay::Run() {
    TPipe Down, Up;
    bool CompositorOpen = true;
    for (;;) {
        pollfd Fds[3] = {{FCompositor, short(CompositorOpen ? POLLIN : 0), 0},
                         {FLocal, POLLIN, 0},
                         {FStop, POLLIN, 0}};
        if (!Down.Empty())
            Fds[1].events |= POLLOUT;
        if (!Up.Empty() && CompositorOpen)
            Fds[0].events |= POLLOUT;
        if (::poll(Fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (Fds[2].revents)
            return;
        if (CompositorOpen && (Fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            CompositorOpen = Down.Fill(FCompositor);
        if (Fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            if (!Up.Fill(FLocal))
                return; // the program disconnected
        if (CompositorOpen && !Up.Empty() && !Up.Drain(FCompositor))
            CompositorOpen = false;
        if (!Down.Empty() && !Down.Drain(FLocal))
            return;
        if (!CompositorOpen && Down.Empty())
            ::shutdown(FLocal, SHUT_RDWR);
    }
}

} // namespace Platform::Wayland
