// The layer for compositors with the standard window-capture protocols
// (sway, labwc and the other wlroots compositors, and any that offers them):
// the standard toplevel list, with wlroots' toplevel manager where offered,
// and image copy captures of toplevels shown as the compositor filled them.
#pragma once

#include "../DesktopLayer.h"

namespace Platform {

// The layer when the Wayland compositor of this session offers a toplevel
// list, toplevel capture sources and image copy capture; null otherwise, with
// the reason in WhyNot.
std::unique_ptr<TDesktopLayer> MakeWlrootsLayer(std::string& WhyNot);

} // namespace Platform
