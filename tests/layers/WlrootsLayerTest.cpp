// The layer for the standard window-capture protocols on a headless sway or
// labwc, named by the first argument.
#include "../../src/platform/wlroots/WlrootsLayer.h"
#include "../support/WlrootsDesktop.h"
#include "../support/WlrootsUser.h"
#include "WaylandLayerDriver.h"

#include <QScreen>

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
        auto Desktop = std::make_unique<TestWlroots::TWlrootsDesktop>(Compositor);
        const TestWlroots::TWlrootsDesktop& Session = *Desktop;
        auto Driver = std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::move(Desktop),
            [](std::string& WhyNot) { return Platform::MakeWlrootsLayer(WhyNot); },
            "the compositor tells no process of a window");
        // grim reads the output that the window covers. sway opens a new
        // window on the output that has the focus, labwc on the one under
        // the pointer.
        auto User = std::make_shared<TestWlroots::TWlrootsUser>(Session);
        Driver->ReadPicturesWith([User](const QWindow& Window) {
            return User->Output(Window.screen()->name().section('-', -1).toInt());
        });
        Driver->OpenOnMonitorWith([User, &Session](int Monitor) {
            if (Session.Compositor() == TestWlroots::TCompositor::Sway)
                Session.SwayCommand("focus output HEADLESS-" + std::to_string(Monitor + 1));
            else
                User->MoveTo(Session.Width() * Monitor + Session.Width() / 2, Session.Height() / 2);
        });
        Driver->ShowsNoPointer("sway and labwc give no pointer for a window: they stop its cursor "
                               "session at once");
        return Driver;
    });
}
