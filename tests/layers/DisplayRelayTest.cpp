// The relay under the KDE layer's own connection, against a compositor played
// by the test on the other end of a socket pair.
#include "../../src/platform/wayland/DisplayRelay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace {

// The compositor's side: raw wire messages.
class TFakeCompositor {
public:
    TFakeCompositor() {
        int Pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
        FSocket = Pair[0];
        // libwayland takes a connected socket from here, and forgets it.
        ::setenv("WAYLAND_SOCKET", std::to_string(Pair[1]).c_str(), 1);
    }
    ~TFakeCompositor() { Close(); }
    void Close() {
        if (FSocket >= 0)
            ::close(FSocket);
        FSocket = -1;
    }

    // One message; false when the socket would block.
    bool Send(std::uint32_t Object, std::uint16_t Opcode, std::vector<std::uint32_t> Args,
              bool Wait) {
        std::vector<std::uint32_t> Words{Object,
                                         std::uint32_t((8 + 4 * Args.size()) << 16) | Opcode};
        Words.insert(Words.end(), Args.begin(), Args.end());
        const std::size_t Size = Words.size() * 4;
        if (!Wait) {
            const ssize_t Put = ::send(FSocket, Words.data(), Size, MSG_DONTWAIT);
            EXPECT_TRUE(Put == ssize_t(Size) || (Put < 0 && errno == EAGAIN));
            return Put == ssize_t(Size);
        }
        return ::send(FSocket, Words.data(), Size, 0) == ssize_t(Size);
    }

    // The next request, in words.
    std::vector<std::uint32_t> Receive() {
        std::uint32_t Header[2] = {};
        if (::recv(FSocket, Header, sizeof Header, MSG_WAITALL) != sizeof Header)
            return {};
        std::vector<std::uint32_t> Words(Header, Header + 2);
        Words.resize((Header[1] >> 16) / 4);
        const std::size_t Rest = (Words.size() - 2) * 4;
        if (Rest && ::recv(FSocket, Words.data() + 2, Rest, MSG_WAITALL) != ssize_t(Rest))
            return {};
        return Words;
    }

private:
    int FSocket = -1;
};

constexpr std::uint32_t DisplayObject = 1, SyncRequest = 0, CallbackDone = 0;

// A sync's callback, answered by the fake.
struct TSync {
    wl_callback* Callback = nullptr;
    bool Done = false;
};

TSync* Sync(wl_display* Display) {
    auto* S = new TSync;
    S->Callback = wl_display_sync(Display);
    static const wl_callback_listener Listener = {
        [](void* Data, wl_callback*, std::uint32_t) { static_cast<TSync*>(Data)->Done = true; }};
    wl_callback_add_listener(S->Callback, &Listener, S);
    wl_display_flush(Display);
    return S;
}

// Dispatches until Done, with a limit.
bool DispatchUntil(wl_display* Display, const bool& Done) {
    for (int I = 0; I < 100000 && !Done; ++I) {
        pollfd P{wl_display_get_fd(Display), POLLIN, 0};
        if (::poll(&P, 1, 5000) <= 0 || wl_display_dispatch(Display) < 0)
            return false;
    }
    return Done;
}

// The program connected through the relay to the fake, with a sync asked for,
// which the fake has read.
class DisplayRelay : public testing::Test {
protected:
    void SetUp() override {
        Display = Relay.Connect();
        ASSERT_NE(Display, nullptr);
        S = Sync(Display);
        const auto Request = Compositor.Receive();
        ASSERT_EQ(Request.size(), 3u);
        EXPECT_EQ(Request[0], DisplayObject);
        EXPECT_EQ(Request[1] & 0xffff, SyncRequest);
        CallbackId = Request[2];
    }
    void TearDown() override {
        if (S)
            wl_callback_destroy(S->Callback);
        delete S;
        if (Display)
            wl_display_disconnect(Display);
    }

    TFakeCompositor Compositor;
    Platform::Wayland::TDisplayRelay Relay;
    wl_display* Display = nullptr;
    TSync* S = nullptr;
    std::uint32_t CallbackId = 0;
};

} // namespace

// While the program dispatches nothing, the compositor can go on sending
// (a real one drops a client whose socket stays full); the program then gets
// every event, in order, and its requests reach the compositor.
TEST_F(DisplayRelay, TheCompositorNeverWaitsForABusyProgram) {
    // 4 MB of events of an object the program does not know, which it drops
    // unread, and then the callback's answer; each send must go through at
    // once, while nobody on the program's side reads.
    constexpr int Events = 4 * 1024 * 1024 / 8;
    int Blocked = 0;
    for (int I = 0; I < Events; ++I)
        while (!Compositor.Send(1000, 0, {}, false)) {
            if (++Blocked > 2000)
                FAIL() << "the compositor's socket stayed full after " << I << " events";
            ::usleep(1000);
        }
    ASSERT_TRUE(Compositor.Send(CallbackId, CallbackDone, {7}, true));
    EXPECT_TRUE(DispatchUntil(Display, S->Done));
}

// What the compositor sent before it closed the connection still arrives;
// then the connection reads as broken.
TEST_F(DisplayRelay, AClosedConnectionBreaksAfterItsLastEvents) {
    ASSERT_TRUE(Compositor.Send(CallbackId, CallbackDone, {7}, true));
    Compositor.Close();

    EXPECT_TRUE(DispatchUntil(Display, S->Done));
    bool Broken = false;
    for (int I = 0; I < 100 && !Broken; ++I)
        Broken = wl_display_dispatch(Display) < 0;
    EXPECT_TRUE(Broken);
    EXPECT_EQ(wl_display_get_error(Display), EPIPE);
}
