// The GNOME Wayland layer: the window list of the program's GNOME Shell
// extension (data/gnome-shell) and window streams from Mutter's screen-cast
// service, shown through PipeWire in compositor-scaled subsurfaces.
#pragma once

#include "../DesktopLayer.h"

namespace Platform {

// The layer when this session is GNOME on Wayland; null otherwise, with the
// reason in WhyNot. Whether the shell extension answers is learnt in Start,
// once Qt's application (and its bus connection) exists.
std::unique_ptr<TDesktopLayer> MakeGnomeLayer(std::string& WhyNot);

} // namespace Platform
