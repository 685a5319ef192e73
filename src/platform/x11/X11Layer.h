// The X11 desktop layer: Xorg, or XWayland in a Wayland session.
#pragma once

#include "../DesktopLayer.h"

namespace Platform {

// The layer when an X server can be reached; else null, with the reason.
std::unique_ptr<TDesktopLayer> MakeX11Layer(std::string& WhyNot);

namespace X11 {
// One name for every spelling of one X server (exposed for its tests).
std::string DisplayKey(std::string Display);
} // namespace X11

} // namespace Platform
