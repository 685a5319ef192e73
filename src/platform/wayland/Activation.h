// Bringing one of the program's own windows to the front on Wayland, where a
// program may take the focus only with the compositor's leave: an activation
// token (xdg_activation_v1). A launcher's token (passed on by a later start of
// the program) lets the window come to the front at once; with a token of its
// own the compositor tells the user that the window wants attention instead.
#pragma once

#include <string>

class QWindow;

namespace Platform::Wayland {

// Asks the compositor to activate the window; false when it offers no
// activation or the window has no surface.
bool ActivateWindow(QWindow* Window, const std::string& Token);

} // namespace Platform::Wayland
