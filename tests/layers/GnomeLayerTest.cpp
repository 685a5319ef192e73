// The GNOME layer on a headless GNOME Shell with the program's extension,
// which answers this test program too.
#include "../../src/platform/gnome/GnomeLayer.h"
#include "../support/GnomeDesktop.h"
#include "WaylandLayerDriver.h"

int main(int Argc, char** Argv) {
    return LayerCases::RunCases(Argc, Argv, [] {
        return std::make_unique<LayerCases::TWaylandLayerDriver>(
            std::make_unique<TestGnome::TGnomeDesktop>(), Platform::MakeGnomeLayer);
    });
}
