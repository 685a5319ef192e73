// A headless wlroots desktop for the Wayland tests: sway or labwc with two
// outputs of Width x Height logical pixels side by side, HEADLESS-1 at (0,0)
// and HEADLESS-2 at (Width,0), drawn by the pixman renderer. On sway, a Scale
// of 2 gives each output twice as many device pixels a side, and one of 1.5
// half as many again.
#pragma once

#include "WaylandDesktop.h"

#include <string>

namespace TestWlroots {

enum class TCompositor { Sway, Labwc };

// The compositor's program, for messages and test names.
const char* CompositorName(TCompositor Compositor);
// Why the compositor cannot run these tests here (not installed, or without
// window capture); empty when it can.
std::string Unavailable(TCompositor Compositor);

class TWlrootsDesktop final : public TestWayland::TWaylandDesktop {
public:
    explicit TWlrootsDesktop(TCompositor Compositor, int Width = 1280, int Height = 720,
                             double Scale = 1);

    TCompositor Compositor() const { return FCompositor; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Whether the compositor captures windows (sway 1.11 and labwc 0.9 on).
    bool CapturesWindows() const { return FCaptures; }
    // Runs a sway command (swaymsg); false when sway refused it, or on labwc.
    bool SwayCommand(const std::string& Command) const;

private:
    bool Ready();

    TCompositor FCompositor;
    int FWidth, FHeight;
    bool FCaptures = false;
};

} // namespace TestWlroots
