/*
 * Checks the layer's monitor list against an X server whose layout the tests rearrange: the bounds
 * listed, and whether an identity keeps leading to its monitor. The layout and the skipped sources
 * outlast a test, so they are put back through TOnExit, which also works when an ASSERT leaves
 * early. The last test covers a window with one of these monitors and reads the resulting
 * properties back.
 */
#include "../../src/platform/Platform.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace TestX11;
using Platform::TRect32;

namespace {

std::vector<TRect32> Bounds() {
    std::vector<TRect32> Result;
    for (const auto& M : Platform::Monitors())
        Result.push_back(M.Bounds);
    return Result;
}

} // namespace

// Each monitor starts where the one before it ends, which makes the root window 3 x 1920 = 5760
// wide. Only A has an output, so only A is found when CRTCs are asked.
const std::vector<TMonitorLayout> ThreeMonitors = {
    {"A", 0, 0, 1920, 1080, "DUMMY0"}, {"B", 1920, 0, 1920, 1080}, {"C", 3840, 0, 1920, 1080}};

TEST(Monitors, FollowTheServerWhileRunning) {
    auto& S = Server();
    S.SetMonitors(ThreeMonitors);
    const TOnExit Restore([&] { S.SetMonitors(ThreeMonitors); });
    const std::vector<TRect32> Three = {
        {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}};
    ASSERT_EQ(Bounds(), Three);
    const auto Before = Platform::Monitors();
    // Index 1 is B and index 2 is C because the comparison of bounds above has fixed the order.
    const auto IdOfB = Before[1].Id;
    const auto IdOfC = Before[2].Id;
    EXPECT_NE(Before[0].Id, IdOfB);
    EXPECT_NE(IdOfB, IdOfC);

    S.SetMonitor({"D", 0, 1080, 1280, 720});
    EXPECT_EQ(Platform::Monitors().size(), 4u);
    // The count goes from 4 to 2 here, leaving A and D, and the new C makes it 3.
    S.DeleteMonitor("B");
    S.DeleteMonitor("C");
    // C returns under its old name with another place and size. Its old identity must find the new
    // bounds, so identities cannot hang on geometry or list position.
    S.SetMonitor({"C", 3000, 0, 1280, 1024});
    const auto After = Platform::Monitors();
    ASSERT_EQ(After.size(), 3u);
    TRect32 Moved;
    ASSERT_TRUE(Platform::MonitorBounds(IdOfC, Moved));
    EXPECT_EQ(Moved, (TRect32{3000, 0, 1280, 1024}));
    TRect32 Gone;
    EXPECT_FALSE(Platform::MonitorBounds(IdOfB, Gone));
    // The identity of a deleted monitor must not pass to another one either.
    for (const auto& M : After)
        EXPECT_NE(M.Id, IdOfB);
}

// A server without RandR 1.5 monitors: CRTCs, else Xinerama, else the root
// window; each way's identities lead back to their monitors.
TEST(Monitors, OlderServersFallBackStepByStep) {
    struct TCase {
        // How many sources are passed over, counted from the preferred one: 0 passes over none, 3
        // leaves the root window.
        int Skipped;
        std::vector<TRect32> Expected;
    };
    const TCase Cases[] = {
        {0, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}}},
        {1, {{0, 0, 1920, 1080}}}, // the one CRTC, which drives DUMMY0
        {2, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}}},
        {3, {{0, 0, 5760, 1080}}},
    };
    Server().SetMonitors(ThreeMonitors);
    const TOnExit Restore([] { Platform::X11Diagnostics::SkipMonitorSources(0); });
    // Kept across the cases: the 3 + 1 + 3 + 1 identities must all differ, so that one from an
    // earlier source cannot name a monitor of a later one.
    std::vector<Platform::TMonitorId> Seen;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Skipped);
        Platform::X11Diagnostics::SkipMonitorSources(C.Skipped);
        EXPECT_EQ(Bounds(), C.Expected);
        for (const auto& M : Platform::Monitors()) {
            TRect32 Again;
            EXPECT_TRUE(Platform::MonitorBounds(M.Id, Again));
            EXPECT_EQ(Again, M.Bounds);
            EXPECT_EQ(std::count(Seen.begin(), Seen.end(), M.Id), 0) << "identity used twice";
            Seen.push_back(M.Id);
        }
    }
}

// A server started without RandR at all: the root window is the one monitor.
TEST(NoRandr, TheRootWindowIsTheOneMonitor) {
    TTestClient Client;
    // The expected size comes from the test's own connection, independent of the layer.
    const auto* Screen = xcb_setup_roots_iterator(xcb_get_setup(Client.Conn())).data;
    const auto Monitors = Platform::Monitors();
    ASSERT_EQ(Monitors.size(), 1u);
    EXPECT_EQ(Monitors[0].Bounds,
              (TRect32{0, 0, Screen->width_in_pixels, Screen->height_in_pixels}));
    TRect32 Again;
    EXPECT_TRUE(Platform::MonitorBounds(Monitors[0].Id, Again));
}

// Without a manager the state can only be read back from the window.
TEST(Monitors, CoverMonitorAsksForFullscreenOnThatMonitor) {
    TTestClient Client;
    const auto W = Client.Create({.NetTitle = "Clone", .Map = false});
    Server().SetMonitors(ThreeMonitors);
    const auto Monitors = Platform::Monitors();
    ASSERT_GE(Monitors.size(), 2u);
    Platform::CoverMonitor(W, Monitors[1].Id);
    // Asked twice on purpose: the state below must still hold the fullscreen atom once.
    Platform::CoverMonitor(W, Monitors[1].Id);
    Platform::SetWindowClassName(W, u"TCloneForm");
    Client.Sync();
    auto Read = [&](const char* Name) {
        auto* R = xcb_get_property_reply(
            Client.Conn(),
            xcb_get_property(Client.Conn(), 0, W, Client.Atom(Name), XCB_ATOM_ANY, 0, 64), nullptr);
        const auto* D = static_cast<const std::uint32_t*>(xcb_get_property_value(R));
        // The length is in bytes and the items have 32 bits: 16 bytes give the four monitor
        // indices.
        std::vector<std::uint32_t> V(D, D + xcb_get_property_value_length(R) / 4);
        std::free(R);
        return V;
    };
    EXPECT_EQ(Read("_NET_WM_STATE"),
              std::vector<std::uint32_t>{Client.Atom("_NET_WM_STATE_FULLSCREEN")});
    // The top, bottom, left and right edges all name monitor 1, so the window covers just that
    // one.
    EXPECT_EQ(Read("_NET_WM_FULLSCREEN_MONITORS"), (std::vector<std::uint32_t>{1, 1, 1, 1}));
    // Read as the window list would: by the handle the layer gives the id now,
    // which an earlier test's window with the same id may have moved on.
    EXPECT_EQ(Platform::WindowClassName(Handle(W)), u"TCloneForm");
    Client.Destroy(W);
}
