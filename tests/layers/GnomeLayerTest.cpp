// The GNOME layer on a headless GNOME Shell with the program's extension,
// which answers this test program too.
#include "../../src/platform/gnome/GnomeLayer.h"
#include "../../src/platform/gnome/ShellWindows.h"
#include "../support/GnomeDesktop.h"
#include "../support/GnomeGrab.h"
#include "../support/GnomeInput.h"
#include "../support/GnomeWindows.h"
#include "WaylandLayerDriver.h"

#include <QScreen>
#include <memory>

// Hands RunCases a factory that builds the driver on its own desktop and decides by the shell's
// version how far the pointer can be tested. The factory runs once, when the test environment is
// set up, and an exception from it is reported there as a desktop that did not come up.
int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] {
        auto Driver = std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::make_unique<TestGnome::TGnomeDesktop>(), Platform::MakeGnomeLayer);
        Driver->ReadPicturesWith(
            [](const QWindow& Window) { return TestGnome::GrabMonitor(Window.screen()->name()); });
        if (Platform::Gnome::ShellMajorVersion() < 48) {
            Driver->ShowsNoPointer("GNOME Shell before 48 sends no pointer beside a window");
            return Driver;
        }
        Driver->ShowsNoPointer({});
        // A remote-desktop session of Mutter's, which opens the overview.
        auto& Session = static_cast<TestGnome::TGnomeDesktop&>(Driver->Desktop());
        Driver->MovePointerWith([&Session, Input = std::shared_ptr<TestGnome::TGnomeInput>()](
                                    const std::string& Title, int X, int Y) mutable {
            if (!Input) {
                // Made at the first move and kept in the closure for later ones. The overview is
                // closed after this, since making the session is what opens it.
                Input = std::make_shared<TestGnome::TGnomeInput>();
                Session.CloseOverview();
            }
            for (const auto& W :
                 TestGnome::ListWindows().value_or(std::vector<TestGnome::TGnomeWindow>{}))
                if (W.Title == Title && Input->Available()) {
                    // Turns a desktop position into a monitor and a place on it, for equally wide
                    // monitors in one row. With a width of 1000, a window at 900 and X of 250 give
                    // 1150: Meta-1, at 150.
                    const int Monitor = (W.Geometry.x() + X) / Session.Width();
                    return Input->MoveTo(QStringLiteral("Meta-%1").arg(Monitor),
                                         W.Geometry.x() + X - Monitor * Session.Width(),
                                         W.Geometry.y() + Y);
                }
            return false;
        });
        return Driver;
    });
}
