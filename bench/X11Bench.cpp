// The X11 layer on a private Xorg: a desktop refresh with every fact, against
// one request and reply per fact; and the CPU a mirrored frame costs.
#include "../src/platform/Platform.h"
#include "../src/platform/x11/X11Diagnostics.h"
#include "../src/platform/x11/X11Layer.h"
#include "../tests/support/TestClient.h"
#include "../tests/support/XServer.h"
#include "CpuSeconds.h"
#include "NaiveFacts.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <xcb/res.h>

using namespace TestX11;
using Platform::NativeUInt;

namespace {

std::unique_ptr<TXServer> GServer;
std::unique_ptr<TTestClient> GClient;
std::vector<xcb_window_t> GDesktop;

void MakeDesktop() {
    for (int I = 0; I < 200; ++I)
        GDesktop.push_back(GClient->Create({.Left = (I % 20) * 50,
                                            .Top = (I / 20) * 50,
                                            .NetTitle = "Window number " + std::to_string(I),
                                            .ClassName = "BenchClass"}));
    GClient->Sync();
}

void Settle() {
    GClient->Sync();
    Platform::X11Diagnostics::Sync();
    Platform::FlushEvents();
}

std::size_t ReadAllFacts() {
    std::size_t Sum = 0;
    for (const auto W : Platform::EnumTopLevelWindows()) {
        Sum += Platform::WindowIsVisible(W);
        Sum += Platform::WindowOwner(W);
        Sum += Platform::WindowClassName(W).size();
        Sum += Platform::WindowTitle(W).size();
        Sum += Platform::ProcessExeName(Platform::WindowProcessId(W)).size();
    }
    return Sum;
}

void BM_RefreshLayerCold(benchmark::State& State) {
    Settle();
    for (auto _ : State) {
        Platform::X11Diagnostics::DropWindowCache();
        benchmark::DoNotOptimize(ReadAllFacts());
    }
}

void BM_RefreshLayerWarm(benchmark::State& State) {
    Settle();
    ReadAllFacts();
    for (auto _ : State)
        benchmark::DoNotOptimize(ReadAllFacts());
}

// What a straightforward port does: one round trip per fact.
void BM_RefreshNaive(benchmark::State& State) {
    xcb_connection_t* C = GClient->Conn();
    const xcb_atom_t Atoms[] = {GClient->Atom("WM_STATE"),
                                XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WM_CLASS,
                                GClient->Atom("_NET_WM_WINDOW_TYPE"),
                                GClient->Atom("_NET_WM_NAME"),
                                XCB_ATOM_WM_NAME,
                                GClient->Atom("_NET_WM_PID")};
    xcb_prefetch_extension_data(C, &xcb_res_id);
    std::free(xcb_res_query_version_reply(C, xcb_res_query_version(C, 1, 2), nullptr));
    for (auto _ : State) {
        auto* Tree = xcb_query_tree_reply(C, xcb_query_tree(C, GClient->Root()), nullptr);
        const auto* Children = xcb_query_tree_children(Tree);
        std::size_t Sum = 0;
        for (int I = 0; I < xcb_query_tree_children_length(Tree); ++I) {
            const xcb_window_t W = Children[I];
            Sum += ReadFactsNaively(C, W, Atoms);
        }
        std::free(Tree);
        benchmark::DoNotOptimize(Sum);
    }
}

// CPU seconds of the calling thread: the layer's work, apart from the test
// client's drawing in the same process.
double ThreadCpuSeconds() {
    timespec Now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

// A 1280 x 720 source redrawn completely at 60 fps, mirrored fit to 1920 x 1080,
// or shaped (argument 1): its left 400 x 720 turned 90 degrees, filling
// 1920 x 1080 at 2.7 times. Each frame's first block is read back from the
// mirror: a frame counts as delivered when the mirror shows it, and a run
// with none fails.
void BM_MirrorFrame(benchmark::State& State) {
    const bool Shaped = State.range(0) != 0;
    const auto Dest = GClient->Create({.Left = 1920, .Width = 1920, .Height = 1080});
    const auto Source = GClient->Create({.Left = 3840, .Width = 1280, .Height = 720});
    const auto Id = Platform::RegisterThumbnail(Dest, Source);
    Platform::TThumbnailProperties Properties{0, 0, 1920, 1080, true, true};
    if (Shaped) {
        Properties = {-12, 0, 1932, 1080, true, true};
        Properties.RegionWidth = 400, Properties.RegionHeight = 720, Properties.Rotation = 90;
    }
    Platform::UpdateThumbnailProperties(Id, Properties);
    // The first block, 80 x 80 at the source's top left: 120 x 120 at the
    // mirror's, or turned to its top right, 216 x 216 left of x 1920.
    const int SampleX = 1920 + (Shaped ? 1800 : 60), SampleY = Shaped ? 100 : 60;
    Settle();
    const double SelfBefore = CpuSeconds(::getpid()), ServerBefore = CpuSeconds(GServer->Pid());
    double Layer = 0;
    int Delivered = 0;
    auto Next = std::chrono::steady_clock::now();
    int Frame = 0;
    for (auto _ : State) {
        GClient->DrawBlocks(Source, 16, 9, ++Frame);
        GClient->Sync();
        const double LayerBefore = ThreadCpuSeconds();
        Platform::X11Diagnostics::Sync(); // the damage has arrived
        Platform::DispatchEvents();
        Platform::FlushEvents();
        Platform::X11Diagnostics::Sync(); // and the repaint is done
        Layer += ThreadCpuSeconds() - LayerBefore;
        Delivered += GClient->Screen(SampleX, SampleY, 1, 1)[0] == TTestClient::BlockColour(Frame);
        Next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(Next);
    }
    const double Frames = double(State.iterations());
    State.counters["frames_delivered"] = Delivered;
    State.counters["ms_cpu_layer_per_frame"] = Layer * 1000 / Frames;
    State.counters["ms_cpu_self_per_frame"] = (CpuSeconds(::getpid()) - SelfBefore) * 1000 / Frames;
    State.counters["ms_cpu_xorg_per_frame"] =
        (CpuSeconds(GServer->Pid()) - ServerBefore) * 1000 / Frames;
    if (Delivered == 0)
        State.SkipWithError("no frame reached the mirror");
    Platform::UnregisterThumbnail(Id);
    GClient->Destroy(Source);
    GClient->Destroy(Dest);
}

BENCHMARK(BM_RefreshLayerCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshLayerWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshNaive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shaped")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300)
    ->UseRealTime();

} // namespace

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    GServer = std::make_unique<TXServer>();
    ::setenv("DISPLAY", GServer->Display().c_str(), 1);
    std::string WhyNot;
    Platform::UseDesktopLayer(Platform::MakeX11Layer(WhyNot));
    GClient = std::make_unique<TTestClient>();
    MakeDesktop();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GClient.reset();
    GServer.reset();
    return 0;
}
