// One refresh of the program's window list on a desktop of 200 windows, with
// the real main form on Qt's xcb platform: nothing changed, nothing known yet
// (cold), one window added, one title changed; against the same enumeration
// done one request and one reply at a time. Runs on the X desktop named by DISPLAY (bench/run's).
//
// Counters: round_trips of the platform layer's connection per refresh, and
// all_round_trips over every connection of the process (Qt's included).
#include "../src/core/MainUnit.h"
#include "../src/platform/Platform.h"
#include "../src/platform/x11/X11Connection.h"
#include "../src/platform/x11/X11Diagnostics.h"
#include "../src/platform/x11/X11Layer.h"
#include "../src/settings/CloneApplicationUnit.h"
#include "../tests/support/TestClient.h"
#include "NaiveFacts.h"
#include "RoundTrips.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <xcb/res.h>

using namespace TestX11;
using Platform::NativeUInt;

namespace {

constexpr int DesktopWindows = 200;

std::unique_ptr<TTestClient> GClient;
std::unique_ptr<TMainForm> GForm;
std::vector<xcb_window_t> GDesktop;

xcb_connection_t* LayerConn() {
    return Platform::X11::Connection()->Conn;
}

std::vector<xcb_window_t> ManagedClients() {
    xcb_connection_t* C = GClient->Conn();
    auto* R = xcb_get_property_reply(C,
                                     xcb_get_property(C, 0, GClient->Root(),
                                                      GClient->Atom("_NET_CLIENT_LIST_STACKING"),
                                                      XCB_ATOM_WINDOW, 0, 1u << 16),
                                     nullptr);
    std::vector<xcb_window_t> List;
    if (R) {
        const auto* Data = static_cast<const xcb_window_t*>(xcb_get_property_value(R));
        List.assign(Data, Data + xcb_get_property_value_length(R) / 4);
    }
    std::free(R);
    return List;
}

// Waits until the window manager lists (or no longer lists) a window, and the
// layer has taken every event about it.
void WaitManaged(xcb_window_t Window, bool Listed) {
    for (int Try = 0; Try < 500; ++Try) {
        GClient->Sync();
        const auto List = ManagedClients();
        if ((std::find(List.begin(), List.end(), Window) != List.end()) == Listed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Platform::X11Diagnostics::Sync();
    Platform::DispatchEvents();
    Platform::FlushEvents();
}

// The program's idle refresh: the form's, then the layer's flush.
void Refresh() {
    GForm->ApplicationIdle();
    Platform::FlushEvents();
}

void Count(benchmark::State& State, std::uint64_t Layer, std::uint64_t All) {
    const double N = double(State.iterations());
    State.counters["round_trips"] = double(RoundTrips::Of(LayerConn()) - Layer) / N;
    State.counters["all_round_trips"] = double(RoundTrips::All() - All) / N;
    State.counters["rows"] = double(GForm->Windows().size());
}

// The desktop has settled once refreshes send nothing for a while: the window
// manager may still be busy with the 200 windows when measuring starts.
void Settle() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int Quiet = 0; Quiet < 50 && std::chrono::steady_clock::now() < Deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        GClient->Sync();
        Platform::X11Diagnostics::Sync();
        Platform::DispatchEvents();
        const auto Before = Platform::X11Diagnostics::SequenceNow();
        Refresh();
        Quiet = Platform::X11Diagnostics::SequenceNow() - Before == 1 ? Quiet + 1 : 0;
    }
}

// Nothing changed: the refresh must send no request at all.
void BM_RefreshNoChange(benchmark::State& State) {
    Settle();
    const auto Layer = RoundTrips::Of(LayerConn()), All = RoundTrips::All();
    const auto Sequence = Platform::X11Diagnostics::SequenceNow();
    for (auto _ : State)
        Refresh();
    // Less the no-op that reads the sequence number itself.
    State.counters["requests"] =
        double(Platform::X11Diagnostics::SequenceNow() - Sequence - 1) / double(State.iterations());
    Count(State, Layer, All);
}

// One refresh timed between preparations that are not: the clock runs only
// around the refresh, and its round trips are added up.
struct TTimedRefreshes {
    std::uint64_t Layer = 0, All = 0;

    void Run(benchmark::State& State) {
        const auto Layer0 = RoundTrips::Of(LayerConn()), All0 = RoundTrips::All();
        State.ResumeTiming();
        Refresh();
        State.PauseTiming();
        Layer += RoundTrips::Of(LayerConn()) - Layer0;
        All += RoundTrips::All() - All0;
    }
    void Report(benchmark::State& State) const {
        const double N = double(State.iterations());
        State.counters["round_trips"] = double(Layer) / N;
        State.counters["all_round_trips"] = double(All) / N;
        State.counters["rows"] = double(GForm->Windows().size());
    }
};

// The layer knowing nothing yet: every fact of every window fetched, as at
// start-up; the fair match for the naive enumeration below.
void BM_RefreshCold(benchmark::State& State) {
    TTimedRefreshes Timed;
    for (auto _ : State) {
        State.PauseTiming();
        Platform::X11Diagnostics::DropWindowCache();
        Timed.Run(State);
        State.ResumeTiming();
    }
    Timed.Report(State);
}

void BM_RefreshWindowAdded(benchmark::State& State) {
    TTimedRefreshes Timed;
    int Serial = 0;
    for (auto _ : State) {
        State.PauseTiming();
        const auto Window = GClient->Create(
            {.Left = 300, .Top = 300, .NetTitle = "Added window " + std::to_string(++Serial)});
        WaitManaged(Window, true);
        Timed.Run(State);
        GClient->Destroy(Window);
        WaitManaged(Window, false);
        Refresh();
        State.ResumeTiming();
    }
    Timed.Report(State);
}

void BM_RefreshTitleChanged(benchmark::State& State) {
    TTimedRefreshes Timed;
    int Serial = 0;
    for (auto _ : State) {
        State.PauseTiming();
        GClient->SetNetTitle(GDesktop[100], "Changed title " + std::to_string(++Serial));
        GClient->Sync();
        Platform::X11Diagnostics::Sync();
        Platform::DispatchEvents();
        Timed.Run(State);
        State.ResumeTiming();
    }
    Timed.Report(State);
}

// The same enumeration as a straightforward port: the manager's list, then
// one request and one reply per fact of every window.
void BM_NaiveEnumeration(benchmark::State& State) {
    xcb_connection_t* C = GClient->Conn();
    const xcb_atom_t Stacking = GClient->Atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t Atoms[] = {GClient->Atom("WM_STATE"),
                                GClient->Atom("_NET_WM_STATE"),
                                XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WM_CLASS,
                                GClient->Atom("_NET_WM_WINDOW_TYPE"),
                                GClient->Atom("_NET_WM_NAME"),
                                XCB_ATOM_WM_NAME,
                                GClient->Atom("_NET_WM_PID"),
                                XCB_ATOM_WM_CLIENT_MACHINE};
    xcb_prefetch_extension_data(C, &xcb_res_id);
    std::free(xcb_res_query_version_reply(C, xcb_res_query_version(C, 1, 2), nullptr));
    const auto Trips0 = RoundTrips::Of(C);
    std::size_t Windows = 0;
    for (auto _ : State) {
        auto* List = xcb_get_property_reply(
            C, xcb_get_property(C, 0, GClient->Root(), Stacking, XCB_ATOM_WINDOW, 0, 1u << 16),
            nullptr);
        const auto* Data = static_cast<const xcb_window_t*>(xcb_get_property_value(List));
        const int Count = xcb_get_property_value_length(List) / 4;
        std::size_t Sum = 0;
        for (int I = Count; I-- > 0;) {
            const xcb_window_t W = Data[I];
            Sum += ReadFactsNaively(C, W, Atoms);
        }
        Windows = std::size_t(Count);
        std::free(List);
        benchmark::DoNotOptimize(Sum);
    }
    State.counters["round_trips"] = double(RoundTrips::Of(C) - Trips0) / double(State.iterations());
    State.counters["all_round_trips"] = State.counters["round_trips"];
    State.counters["rows"] = double(Windows);
}

BENCHMARK(BM_RefreshNoChange)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RefreshCold)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_RefreshWindowAdded)->Unit(benchmark::kMicrosecond)->Iterations(40);
BENCHMARK(BM_RefreshTitleChanged)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_NaiveEnumeration)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    // A configuration of its own, so that the rows' saves touch no real file.
    const auto Config =
        std::filesystem::temp_directory_path() / ("twinpane-refresh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Config);
    ::setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string WhyNot;
    Platform::UseDesktopLayer(Platform::MakeX11Layer(WhyNot));
    QApplication App(Argc, Argv);
    GClient = std::make_unique<TTestClient>();
    for (int I = 0; I < DesktopWindows; ++I)
        GDesktop.push_back(GClient->Create({.Left = 40 + (I % 20) * 40,
                                            .Top = 40 + (I / 20) * 30,
                                            .NetTitle = "Desktop window " + std::to_string(I),
                                            .ClassName = "BenchDesktop"}));
    WaitManaged(GDesktop.back(), true);
    LoadCloneApplications();
    GForm = std::make_unique<TMainForm>();
    GForm->show();
    // The manager takes a while over 200 windows: refresh until all are rows.
    for (int Try = 0; Try < 500 && GForm->Windows().size() < std::size_t(DesktopWindows); ++Try) {
        QApplication::processEvents();
        GClient->Sync();
        Platform::X11Diagnostics::Sync();
        Platform::DispatchEvents();
        Refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GForm.reset();
    FreeCloneApplications();
    for (const auto W : GDesktop)
        GClient->Destroy(W);
    GClient.reset();
    std::filesystem::remove_all(Config);
    return 0;
}
