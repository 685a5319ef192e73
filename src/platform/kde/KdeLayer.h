// The KDE Plasma Wayland layer: KWin's window list
// (org_kde_plasma_window_management) and its window streams
// (zkde_screencast_unstable_v1), shown through PipeWire in compositor-scaled
// subsurfaces.
#pragma once

#include "../DesktopLayer.h"

namespace Platform {

// The layer when the Wayland compositor of this session grants both; null
// otherwise, with Refusal set where KWin runs but withholds them, else with
// the reason in WhyNot.
std::unique_ptr<TDesktopLayer> MakeKdeLayer(TDesktopRefusal& Refusal, std::string& WhyNot);

} // namespace Platform
