// The device pixels per logical pixel of each of Qt's screens, as the
// program's windows on it draw them. Qt's screens tell only the outputs'
// whole scales (wl_output.scale, 2 for 1.5), while Qt 6.5 and later draw
// windows at the fractional scale the compositor prefers, where it offers
// fractional scales: a monitor laid out at its whole scale and shown at the
// fractional one would be shown too large or too small. The fractional scale
// is the output's current mode over its logical size, both read from an
// output of the program's own on Qt's display.
#pragma once

class QScreen;

namespace Platform::Wayland {

// Qt's own ratio where Qt draws at whole scales (or runs on no Wayland
// display); 1 for no screen.
double ScreenRatio(const QScreen* Screen);

} // namespace Platform::Wayland
