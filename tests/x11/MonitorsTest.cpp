#include "../../src/platform/Platform.h"
#include "../support/TestClient.h"
#include "X11TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// A clone is moved onto its monitor at once, and asked to be full-screen
// there once it is mapped: a window manager takes a window on where it is when
// the map request reaches it, and one without _NET_WM_FULLSCREEN_MONITORS
// (openbox) makes it full-screen on that monitor, so a state set before the
// map could put it on the first. Without a manager the requests are read on
// the root, in the order the manager would get them.
TEST(Monitors, CoverMonitorMovesAWindowThenAsksForFullscreenOnceItIsMapped) {
    TTestClient Client;
    Server().SetMonitors(ThreeMonitors);
    const auto Monitors = Platform::Monitors();
    ASSERT_GE(Monitors.size(), 2u);
    const std::uint32_t RootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(Client.Conn(), Client.Root(), XCB_CW_EVENT_MASK, &RootMask);
    const xcb_atom_t State = Client.Atom("_NET_WM_STATE");
    const xcb_atom_t Edges = Client.Atom("_NET_WM_FULLSCREEN_MONITORS");
    for (const bool Mapped : {true, false}) {
        SCOPED_TRACE(Mapped ? "mapped before" : "mapped after");
        const auto W = Client.Create({.NetTitle = "Clone", .Map = Mapped});
        Client.Sync();
        // What the root tells about W from now on, in order: "move", "state",
        // "monitors" or "map".
        std::vector<std::string> Told;
        std::vector<std::uint32_t> StateData, EdgesData;
        const auto Read = [&] {
            while (xcb_generic_event_t* E = xcb_poll_for_event(Client.Conn())) {
                const auto* Configure = reinterpret_cast<xcb_configure_notify_event_t*>(E);
                const auto* Message = reinterpret_cast<xcb_client_message_event_t*>(E);
                switch (E->response_type & 0x7f) {
                case XCB_CONFIGURE_NOTIFY:
                    if (Configure->window == W && Configure->x == 1920 && Configure->y == 0 &&
                        Configure->width == 1920 && Configure->height == 1080)
                        Told.push_back("move");
                    break;
                case XCB_MAP_NOTIFY:
                    if (reinterpret_cast<xcb_map_notify_event_t*>(E)->window == W)
                        Told.push_back("map");
                    break;
                case XCB_CLIENT_MESSAGE:
                    if (Message->window == W && Message->type == State) {
                        Told.push_back("state");
                        StateData.assign(Message->data.data32, Message->data.data32 + 5);
                    } else if (Message->window == W && Message->type == Edges) {
                        Told.push_back("monitors");
                        EdgesData.assign(Message->data.data32, Message->data.data32 + 5);
                    }
                    break;
                }
                std::free(E);
            }
        };
        Read();
        Told.clear();
        Platform::CoverMonitor(W, Monitors[1].Id);
        Client.Sync();
        if (!Mapped) {
            ASSERT_TRUE(PumpUntil([&] {
                Read();
                return !Told.empty();
            }));
            EXPECT_EQ(Told, std::vector<std::string>{"move"}) << "no state before the map";
            xcb_map_window(Client.Conn(), W);
            Client.Sync();
        }
        ASSERT_TRUE(PumpUntil([&] {
            Read();
            return EdgesData.size() == 5;
        }));
        const std::vector<std::string> Expected =
            Mapped ? std::vector<std::string>{"move", "state", "monitors"}
                   : std::vector<std::string>{"move", "map", "state", "monitors"};
        EXPECT_EQ(Told, Expected);
        const std::uint32_t Add = 1, FromAnApplication = 1;
        EXPECT_EQ(StateData,
                  (std::vector<std::uint32_t>{Add, Client.Atom("_NET_WM_STATE_FULLSCREEN"), 0,
                                              FromAnApplication, 0}));
        EXPECT_EQ(EdgesData, (std::vector<std::uint32_t>{1, 1, 1, 1, FromAnApplication}));
        // Read as the window list would: by the handle the layer gives the
        // id now, which an earlier test's window with the same id may have
        // moved on.
        Platform::SetWindowClassName(W, u"TCloneForm");
        EXPECT_EQ(Platform::WindowClassName(Handle(W)), u"TCloneForm");
        Client.Destroy(W);
    }
}

// A window that gets the id of one the layer was still waiting to map: the
// old one's end, which the layer reads later, does not cancel the new one's
// request.
TEST(Monitors, CoverMonitorOfAWindowWithAGoneOnesIdStillAsksOnceItIsMapped) {
    TTestClient Client;
    Server().SetMonitors(ThreeMonitors);
    const auto Monitors = Platform::Monitors();
    ASSERT_GE(Monitors.size(), 2u);
    const std::uint32_t RootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(Client.Conn(), Client.Root(), XCB_CW_EVENT_MASK, &RootMask);
    const xcb_atom_t State = Client.Atom("_NET_WM_STATE");
    const auto Old = Client.Create({.NetTitle = "Clone", .Map = false});
    Platform::CoverMonitor(Old, Monitors[1].Id);
    Client.Destroy(Old);
    ASSERT_EQ(Client.Create({.Id = Old, .NetTitle = "Clone", .Map = false}), Old);
    Platform::CoverMonitor(Old, Monitors[1].Id);
    xcb_map_window(Client.Conn(), Old);
    Client.Sync();
    bool Asked = false;
    EXPECT_TRUE(PumpUntil([&] {
        while (xcb_generic_event_t* E = xcb_poll_for_event(Client.Conn())) {
            const auto* Message = reinterpret_cast<xcb_client_message_event_t*>(E);
            if ((E->response_type & 0x7f) == XCB_CLIENT_MESSAGE && Message->window == Old &&
                Message->type == State)
                Asked = true;
            std::free(E);
        }
        return Asked;
    })) << "no full-screen for the new window";
    Client.Destroy(Old);
}
