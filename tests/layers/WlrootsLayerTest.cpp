// The layer for the standard window-capture protocols on a headless sway or
// labwc, named by the first argument.
#include "../../src/platform/wlroots/WlrootsLayer.h"
#include "../support/WlrootsDesktop.h"
#include "WaylandLayerDriver.h"

#include <cstdio>
#include <string_view>

int main(int Argc, char** Argv) {
    using TestWlroots::TCompositor;
    const TCompositor Compositor =
        Argc > 1 && std::string_view(Argv[1]) == "labwc" ? TCompositor::Labwc : TCompositor::Sway;
    if (const std::string Why = TestWlroots::Unavailable(Compositor); !Why.empty()) {
        std::printf("Skipped: %s\n", Why.c_str());
        return 77;
    }
    return LayerCases::RunCases(Argc, Argv, [Compositor] {
        return std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::make_unique<TestWlroots::TWlrootsDesktop>(Compositor),
            [](std::string& WhyNot) { return Platform::MakeWlrootsLayer(WhyNot); },
            "the compositor tells no process of a window");
    });
}
