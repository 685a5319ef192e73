// A headless GNOME Shell session for the GNOME tests: gnome-shell on Wayland
// with two virtual monitors side by side, Meta-0 at (0,0) and Meta-1 at
// (Width,0), animations off, the overview closed, and the program's shell
// extension installed in the session's data folder and enabled. At a Scale
// other than 1 the monitors have Scale times the device pixels a side and are
// laid out in logical pixels at that scale, so that they measure Width x
// Height logical pixels as unscaled ones do; their pictures come in device
// pixels.
#pragma once

#include "WaylandDesktop.h"

#include <string>

namespace TestGnome {

using TestWayland::TEnvironment;

// The extension's folder, as the build put it together for the tests: it
// answers the programs the build named, the tests' own included.
std::string BuiltExtension();

class TGnomeDesktop final : public TestWayland::TWaylandDesktop {
public:
    explicit TGnomeDesktop(int Width = 1280, int Height = 720, double Scale = 1);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    double Scale() const { return FScale; }

    // Turns the extension on or off through the shell, as gnome-extensions
    // does; returns once its window list is there or gone.
    bool SetExtensionEnabled(bool Enabled);
    // Closes the shell's overview, which it opens at start-up and when a
    // remote-desktop session starts; returns once it stays closed.
    bool CloseOverview();
    // Whether the overview is open now.
    bool OverviewActive() const;
    // Opens the overview; returns once it is open.
    bool OpenOverview();
    // Whether the extension's window list is on the bus now.
    bool ExtensionAnswers() const;

private:
    bool ShellReady() const;
    bool ScaleMonitors() const;

    int FWidth, FHeight;
    double FScale;
};

} // namespace TestGnome
