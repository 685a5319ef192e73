// Key combinations in the form GNOME Shell grabs them (Mutter's accelerators,
// "<Control><Alt>2"), from Qt's portable text ("Ctrl+Alt+2").
#pragma once

#include <string>

namespace Platform::Gnome {

// Empty for a combination Mutter has no name for, or for text that is not
// one combination.
std::string MutterAccelerator(const std::string& Text);

} // namespace Platform::Gnome
