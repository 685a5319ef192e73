// The KDE Plasma layer on a headless KWin.
#include "../../src/platform/kde/KdeLayer.h"
#include "../support/KWinDesktop.h"
#include "../support/KWinFakeInput.h"
#include "../support/KWinGrab.h"
#include "WaylandLayerDriver.h"

#include <filesystem>
#include <memory>

// Hands RunCases a factory that prepares KWin's grant, builds the driver with a layer maker, and
// then sets how pictures are read and the pointer is moved. The factory runs once for all cases,
// and an exception from it, such as an unreadable /proc/self/exe, fails the environment's setup.
int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] {
        auto Desktop = std::make_unique<TestKWin::TKWinDesktop>();
        // KWin looks the grant up when a client connects: before the layer does.
        Desktop->GrantWindowAccess("twinpane-layer-tests",
                                   std::filesystem::read_symlink("/proc/self/exe").string(),
                                   {"org_kde_kwin_fake_input"});
        // Desktop is empty after this move; from here on it is reached through Driver->Desktop().
        auto Driver = std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::move(Desktop), [](std::string& WhyNot) {
                Platform::TDesktopRefusal Refusal = Platform::TDesktopRefusal::None;
                auto Layer = Platform::MakeKdeLayer(Refusal, WhyNot);
                // Only a refusal gets this wording; a layer that is missing for another reason
                // keeps what MakeKdeLayer left in WhyNot.
                if (!Layer && Refusal != Platform::TDesktopRefusal::None)
                    WhyNot = "KWin withholds its window list";
                return Layer;
            });
        // A KWin that composites without OpenGL (a root without llvmpipe's GL)
        // streams no window at all.
        if (Driver->Desktop().Run({"sh", "-c",
                                   "dbus-send --session --print-reply --dest=org.kde.KWin /KWin "
                                   "org.kde.KWin.supportInformation | "
                                   "grep -q 'Compositing Type: QPainter'"}))
            Driver->ShowsNoPictures("KWin composites with QPainter here, and then streams no "
                                    "window");
        // KWin's virtual outputs stream nothing; the window covering one does.
        Driver->ReadPicturesWith([](const QWindow& Window) {
            const std::string Title = Window.title().toStdString();
            return TestKWin::GrabWindow(
                [&](const TestKWin::TKWinWindow& W) { return W.Title == Title; });
        });
        Driver->ShowsNoPointer({});
        Driver->MovePointerWith([Input = std::shared_ptr<TestKWin::TKWinFakeInput>()](
                                    const std::string& Title, int X, int Y) mutable {
            if (!Input)
                Input = std::make_shared<TestKWin::TKWinFakeInput>();
            // Listed anew for each move, so the position used is the window's current one.
            for (const auto& W : TestKWin::ListWindows())
                if (W.Title == Title && Input->Available()) {
                    // X and Y count from the window's corner: with the window at 300, 200, a move
                    // to 10, 20 goes to 310, 220 on the desktop.
                    Input->MoveTo(W.Geometry.x() + X, W.Geometry.y() + Y);
                    return true;
                }
            // Reached when no listed window has the title or the input is not available.
            return false;
        });
        return Driver;
    });
}
