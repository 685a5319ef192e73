// The choice of desktop layer, made once at start-up before Qt starts (Qt's
// platform plugin must talk to the same display server as the layer).
#pragma once

#include "DesktopLayer.h"

namespace Platform {

struct TDesktopChoice {
    std::unique_ptr<TDesktopLayer> Layer;
    TDesktopRefusal Refusal = TDesktopRefusal::None;
    // Qt's plugin for the session, to show the refusal on.
    std::string QtPlatformName;
    // Without a layer: why none could serve, for the start-up error.
    std::string WhyNot;
};

// Asks each layer in a fixed order whether it can serve this session: the
// Wayland desktops that grant a window list and window images (KDE Plasma,
// GNOME), then an X server (in a Wayland session, its XWayland).
TDesktopChoice ChooseDesktopLayer();

} // namespace Platform
