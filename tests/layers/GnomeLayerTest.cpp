// The GNOME layer on a headless GNOME Shell with the program's extension,
// which answers this test program too.
#include "../../src/platform/gnome/GnomeLayer.h"
#include "../support/GnomeDesktop.h"
#include "../support/GnomeGrab.h"
#include "WaylandLayerDriver.h"

#include <QScreen>

int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] {
        auto Driver = std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::make_unique<TestGnome::TGnomeDesktop>(), Platform::MakeGnomeLayer);
        Driver->ReadPicturesWith(
            [](const QWindow& Window) { return TestGnome::GrabMonitor(Window.screen()->name()); });
        return Driver;
    });
}
