// The KWin test desktop itself, seen by a bare Wayland client: it has the two
// outputs the Wayland tests count on, hands its window list only to programs
// granted it, and lists the test client's window as the client describes it.
#include "KWinDesktop.h"
#include "KWinTestClient.h"
#include "plasma-window-management-client-protocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

namespace TestKWin {

namespace {

using TClock = std::chrono::steady_clock;

// Filled by OutputListener, which holds the record's address. Width and Height come from the
// current mode and so are device pixels, while Left and Top are the position from the geometry
// event; the two can be compared directly here only because the suite's desktop runs at scale 1.
struct TOutput {
    wl_output* Proxy = nullptr;
    std::string Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Filled one event at a time by WindowListener, so the fields are only a full picture once
// Described is set. When the window goes away the record stays in Windows with Unmapped set, which
// lets a test keep its pointer and read it afterwards.
struct TPlasmaWindow {
    org_kde_plasma_window* Proxy = nullptr;
    std::string Title, AppId;
    std::uint32_t State = 0;
    std::uint32_t Pid = 0;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Described = false; // initial_state came
    bool Unmapped = false;
};

// One connection to the desktop: what its registry announces, the outputs
// and, when the desktop hands it out, the window list.
class TConnection {
public:
    // A failed connect throws before anything else exists. The destructor does not run then, and
    // with a null FDisplay there is nothing to release.
    explicit TConnection(const std::string& Socket) : FDisplay(wl_display_connect(Socket.c_str())) {
        if (!FDisplay)
            throw std::runtime_error("cannot connect to " + Socket);
        FRegistry = wl_display_get_registry(FDisplay);
        wl_registry_add_listener(FRegistry, &RegistryListener, this);
        // The globals, then what their first events say.
        wl_display_roundtrip(FDisplay);
        // OnGlobal sends its bind requests while the first roundtrip is being dispatched, so the
        // events of the bound objects may come after that trip's reply. Without this second one
        // the outputs could still have empty names and zero sizes.
        wl_display_roundtrip(FDisplay);
    }
    // Proxies belong to the display, so windows, manager, outputs and registry go first and the
    // disconnect comes last.
    ~TConnection() {
        for (auto& W : Windows)
            org_kde_plasma_window_destroy(W->Proxy);
        if (FManager)
            org_kde_plasma_window_management_destroy(FManager);
        for (auto& O : Outputs)
            wl_output_destroy(O->Proxy);
        wl_registry_destroy(FRegistry);
        wl_display_disconnect(FDisplay);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Tells what was announced, not what was bound: xdg_wm_base is found here although OnGlobal
    // does nothing with it beyond recording it. Withdrawn globals are not taken out, so for a
    // changed grant make a new connection.
    bool Has(const std::string& Interface) const { return Globals.contains(Interface); }
    // Takes the desktop's events until Done holds or the time is up.
    bool Until(const std::function<bool()>& Done,
               std::chrono::seconds Limit = std::chrono::seconds(10)) {
        // Done is asked after each roundtrip and before the deadline is looked at, so it is tried
        // at least once even with a Limit of zero. A broken connection ends the wait at once with
        // false instead of using up the time.
        const auto Deadline = TClock::now() + Limit;
        for (;;) {
            if (wl_display_roundtrip(FDisplay) < 0)
                return false;
            if (Done())
                return true;
            if (TClock::now() > Deadline)
                return false;
            // The roundtrip returns as soon as KWin answers, so without a pause this loop would
            // keep both processes busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Skips windows whose first facts are still arriving and ones already gone, and returns the
    // first match or null. The pointer holds as long as the connection, since records are not
    // erased and each sits in its own allocation.
    const TPlasmaWindow* WindowOf(const std::string& AppId) const {
        for (const auto& W : Windows)
            if (W->Described && !W->Unmapped && W->AppId == AppId)
                return W.get();
        return nullptr;
    }

    // One entry per interface name, the last announcement winning: two wl_output globals make a
    // single entry here, so outputs are counted in Outputs.
    std::map<std::string, std::uint32_t> Globals; // interface: version
    std::uint32_t ManagerVersion = 0;
    // Held by pointer because the listeners keep each record's address: growing or sorting the
    // vector moves the pointers and leaves the records where they are.
    std::vector<std::unique_ptr<TOutput>> Outputs;
    std::vector<std::unique_ptr<TPlasmaWindow>> Windows;

private:
    // Runs inside the constructor's first roundtrip, once for each global. Whatever is bound here
    // gets its listener right away, before any of its events can be dispatched.
    void OnGlobal(std::uint32_t Name, const char* Interface, std::uint32_t Version) {
        Globals[Interface] = Version;
        if (std::strcmp(Interface, "wl_output") == 0) {
            auto& O = Outputs.emplace_back(std::make_unique<TOutput>());
            // OutputListener has handlers up to the events of version 4, hence the cap. The name
            // event came with that version, so with an older wl_output Name would stay empty.
            O->Proxy = static_cast<wl_output*>(
                wl_registry_bind(FRegistry, Name, &wl_output_interface, std::min(Version, 4u)));
            wl_output_add_listener(O->Proxy, &OutputListener, O.get());
        } else if (std::strcmp(Interface, "org_kde_plasma_window_management") == 0) {
            // The listener tables below handle the events up to version 16; a
            // newer protocol file has later ones, which KWin then never sends.
            ManagerVersion = std::min<std::uint32_t>(Version, 16);
            FManager = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
                FRegistry, Name, &org_kde_plasma_window_management_interface, ManagerVersion));
            org_kde_plasma_window_management_add_listener(FManager, &ManagerListener, this);
        }
    }
    // Both window events of the manager end here, the plain one with a null Uuid. FSeen lets the
    // first announcement of an id win: if id 7 comes with a uuid and then again without, the
    // second insert fails and no second record or proxy is made.
    void OnWindow(std::uint32_t Id, const char* Uuid) {
        if (!FSeen.insert(Id).second)
            return;
        auto& W = Windows.emplace_back(std::make_unique<TPlasmaWindow>());
        W->Proxy = Uuid ? org_kde_plasma_window_management_get_window_by_uuid(FManager, Uuid)
                        : org_kde_plasma_window_management_get_window(FManager, Id);
        org_kde_plasma_window_add_listener(W->Proxy, &WindowListener, W.get());
    }

    static const wl_registry_listener RegistryListener;
    static const wl_output_listener OutputListener;
    static const org_kde_plasma_window_management_listener ManagerListener;
    static const org_kde_plasma_window_listener WindowListener;

    wl_display* FDisplay;
    wl_registry* FRegistry = nullptr;
    org_kde_plasma_window_management* FManager = nullptr;
    std::set<std::uint32_t> FSeen;
};

// The address OnWindow registered with the proxy, turned back into its record.
TPlasmaWindow& W(void* Data) {
    return *static_cast<TPlasmaWindow*>(Data);
}

// libwayland keeps the address of a listener table and does not copy it, so these tables are
// static and outlive the connections that use them.
const wl_registry_listener TConnection::RegistryListener = {
    .global =
        [](void* Data, wl_registry*, std::uint32_t Name, const char* Interface,
           std::uint32_t Version) {
            static_cast<TConnection*>(Data)->OnGlobal(Name, Interface, Version);
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};
const wl_output_listener TConnection::OutputListener = {
    .geometry =
        [](void* Data, wl_output*, std::int32_t X, std::int32_t Y, std::int32_t, std::int32_t,
           std::int32_t, const char*, const char*, std::int32_t) {
            static_cast<TOutput*>(Data)->Left = X;
            static_cast<TOutput*>(Data)->Top = Y;
        },
    .mode =
        [](void* Data, wl_output*, std::uint32_t Flags, std::int32_t Width, std::int32_t Height,
           std::int32_t) {
            // An output may announce several modes; only the one flagged as current gives its
            // size.
            if (Flags & WL_OUTPUT_MODE_CURRENT) {
                static_cast<TOutput*>(Data)->Width = Width;
                static_cast<TOutput*>(Data)->Height = Height;
            }
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void*, wl_output*, std::int32_t) {},
    .name = [](void* Data, wl_output*,
               const char* Name) { static_cast<TOutput*>(Data)->Name = Name; },
    .description = [](void*, wl_output*, const char*) {},
};
// Filled field by field so that a protocol file with more events still compiles: the extra
// handlers stay null, which is harmless because the bound version keeps those events from being
// sent.
const org_kde_plasma_window_management_listener TConnection::ManagerListener = [] {
    org_kde_plasma_window_management_listener L{};
    L.show_desktop_changed = [](void*, org_kde_plasma_window_management*, std::uint32_t) {};
    L.window = [](void* Data, org_kde_plasma_window_management*, std::uint32_t Id) {
        static_cast<TConnection*>(Data)->OnWindow(Id, nullptr);
    };
    L.stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {};
    L.stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {};
    L.window_with_uuid = [](void* Data, org_kde_plasma_window_management*, std::uint32_t Id,
                            const char* Uuid) {
        static_cast<TConnection*>(Data)->OnWindow(Id, Uuid);
    };
    return L;
}();
// Events of no interest get an empty handler too, since libwayland aborts the program when an
// event arrives whose handler is null.
const org_kde_plasma_window_listener TConnection::WindowListener = [] {
    org_kde_plasma_window_listener L{};
    L.title_changed = [](void* D, org_kde_plasma_window*, const char* T) { W(D).Title = T; };
    L.app_id_changed = [](void* D, org_kde_plasma_window*, const char* A) { W(D).AppId = A; };
    L.state_changed = [](void* D, org_kde_plasma_window*, std::uint32_t S) { W(D).State = S; };
    L.virtual_desktop_changed = [](void*, org_kde_plasma_window*, std::int32_t) {};
    L.themed_icon_name_changed = [](void*, org_kde_plasma_window*, const char*) {};
    L.unmapped = [](void* D, org_kde_plasma_window*) { W(D).Unmapped = true; };
    // KWin sends this after the window's first title, app id, geometry and the like, so from here
    // on the record can be compared.
    L.initial_state = [](void* D, org_kde_plasma_window*) { W(D).Described = true; };
    L.parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {};
    L.geometry = [](void* D, org_kde_plasma_window*, std::int32_t X, std::int32_t Y,
                    std::uint32_t Width, std::uint32_t Height) {
        W(D).Left = X;
        W(D).Top = Y;
        W(D).Width = static_cast<int>(Width);
        W(D).Height = static_cast<int>(Height);
    };
    L.icon_changed = [](void*, org_kde_plasma_window*) {};
    L.pid_changed = [](void* D, org_kde_plasma_window*, std::uint32_t P) { W(D).Pid = P; };
    L.virtual_desktop_entered = [](void*, org_kde_plasma_window*, const char*) {};
    L.virtual_desktop_left = [](void*, org_kde_plasma_window*, const char*) {};
    L.application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {};
    L.activity_entered = [](void*, org_kde_plasma_window*, const char*) {};
    L.activity_left = [](void*, org_kde_plasma_window*, const char*) {};
    L.resource_name_changed = [](void*, org_kde_plasma_window*, const char*) {};
    return L;
}();

// The resolved path of the running test binary, which the grant has to name. readlink adds no
// terminator, so the string is built from the returned length; a failure gives an empty string.
std::string ThisProgram() {
    char Path[4096];
    const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
    return N > 0 ? std::string(Path, N) : std::string();
}

// One id for every grant in this suite, so that TearDown can take back whatever a test left
// behind.
constexpr const char* Grant = "org.twinpane.KWinSupportTests";

// Needs a fresh connection each time, as access is settled when a client connects. The temporary
// is closed again before the result is used.
bool Listed(TKWinDesktop& Desktop) {
    return TConnection(Desktop.Socket()).Has("org_kde_plasma_window_management");
}

// The desktop is started once and shared by the tests, because starting KWin is slow. What a test
// grants would therefore carry over into the next, which TearDown prevents.
class KWinDesktopTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto Start = TClock::now();
        try {
            GDesktop = std::make_unique<TKWinDesktop>();
        } catch (const std::exception& E) {
            // Kept rather than thrown on, so that SetUp can fail each test with the reason the
            // desktop did not start.
            GStartError = E.what();
            return;
        }
        const auto Took =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start);
        std::cout << "KWin desktop up in " << Took.count() << " ms\n";
    }
    // Ends the session here instead of leaving it to the destruction of statics at program exit.
    static void TearDownTestSuite() { GDesktop.reset(); }
    void SetUp() override { ASSERT_TRUE(GDesktop) << GStartError; }
    // Runs even when SetUp failed, hence the check. If the test has already revoked the grant
    // there is no file to remove, and RevokeWindowAccess returns without its 1.6 s wait.
    void TearDown() override {
        if (GDesktop)
            GDesktop->RevokeWindowAccess(Grant);
    }

    static std::unique_ptr<TKWinDesktop> GDesktop;
    static std::string GStartError;
};

std::unique_ptr<TKWinDesktop> KWinDesktopTest::GDesktop;
std::string KWinDesktopTest::GStartError;

// With the default 1280 x 720 the second output must start at x = 1280, with no gap or overlap,
// and both modes must be 1280 x 720.
TEST_F(KWinDesktopTest, TwoOutputsSideBySide) {
    TConnection C(GDesktop->Socket());
    ASSERT_EQ(C.Outputs.size(), 2u);
    // The order in which the registry announces outputs is not relied on; sorting by Left puts the
    // one at x = 0 first.
    std::ranges::sort(C.Outputs, {}, [](const auto& O) { return O->Left; });
    const TOutput& First = *C.Outputs[0];
    const TOutput& Second = *C.Outputs[1];
    EXPECT_EQ(First.Name, "Virtual-0");
    EXPECT_EQ(Second.Name, "Virtual-1");
    EXPECT_EQ(First.Left, 0);
    EXPECT_EQ(First.Top, 0);
    EXPECT_EQ(Second.Left, GDesktop->Width());
    EXPECT_EQ(Second.Top, 0);
    for (const TOutput* O : {&First, &Second}) {
        EXPECT_EQ(O->Width, GDesktop->Width());
        EXPECT_EQ(O->Height, GDesktop->Height());
    }
}

// Goes through refused, granted and refused again, with a new connection for each step, because an
// open one keeps the access it was given.
TEST_F(KWinDesktopTest, WindowListOnlyForGrantedPrograms) {
    {
        TConnection C(GDesktop->Socket());
        // Not simply an empty registry.
        ASSERT_TRUE(C.Has("xdg_wm_base"));
        EXPECT_FALSE(C.Has("org_kde_plasma_window_management"));
    }
    // The connection just made had KWin read its desktop files: the change
    // must show all the same on the next one.
    GDesktop->GrantWindowAccess(Grant, ThisProgram());
    {
        TConnection C(GDesktop->Socket());
        EXPECT_TRUE(C.Has("org_kde_plasma_window_management")) << GDesktop->LogTail();
        EXPECT_TRUE(C.Has("zkde_screencast_unstable_v1"));
    }
    GDesktop->RevokeWindowAccess(Grant);
    EXPECT_FALSE(Listed(*GDesktop));
}

// Follows one window through its life. The grant must come before the connection, and the
// connection is opened before the client, so the window reaches it as a new one.
TEST_F(KWinDesktopTest, ListsTheTestClientsWindow) {
    GDesktop->GrantWindowAccess(Grant, ThisProgram());
    TConnection C(GDesktop->Socket());
    ASSERT_TRUE(C.Has("org_kde_plasma_window_management")) << GDesktop->LogTail();
    std::cout << "org_kde_plasma_window_management version "
              << C.Globals["org_kde_plasma_window_management"] << "\n";

    const std::string AppId = "org.twinpane.KWinSupportProbe";
    // The check mark in the title is outside ASCII, so the comparison below also shows that UTF-8
    // text arrives unharmed.
    TKWinTestClient Client(*GDesktop,
                           {.AppId = AppId, .Title = "Probe \u2713", .Width = 240, .Height = 130});
    const TPlasmaWindow* W = nullptr;
    // The predicate stores the record it finds, and the steps below go on reading that same record
    // as further events update it.
    ASSERT_TRUE(C.Until([&] { return (W = C.WindowOf(AppId)) != nullptr; })) << GDesktop->LogTail();
    EXPECT_EQ(W->Title, "Probe \u2713");
    EXPECT_EQ(W->Pid, static_cast<std::uint32_t>(Client.Pid()));
    // Framed by neither side: the window is the client's picture.
    EXPECT_EQ(W->Width, 240);
    EXPECT_EQ(W->Height, 130);

    // The client and C are separate connections: that the client has done something does not mean
    // C has heard of it, so each change is waited for with Until.
    ASSERT_TRUE(Client.SetTitle("Renamed")) << Client.Error();
    EXPECT_TRUE(C.Until([&] { return W->Title == "Renamed"; })) << W->Title;
    ASSERT_TRUE(Client.Resize(300, 170)) << Client.Error();
    EXPECT_TRUE(C.Until([&] { return W->Width == 300 && W->Height == 170; }))
        << W->Width << "x" << W->Height;
    ASSERT_TRUE(Client.Minimize()) << Client.Error();
    // State is a set of flags, of which others may be set as well, so only the minimized bit is
    // tested.
    EXPECT_TRUE(C.Until(
        [&] { return (W->State & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) != 0; }));
    ASSERT_TRUE(Client.Quit()) << Client.Error();
    // W can still be read here because the unmapped event only marks the record.
    EXPECT_TRUE(C.Until([&] { return W->Unmapped; }));
}

} // namespace

} // namespace TestKWin
