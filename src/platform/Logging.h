// The program's logging categories, one per part. Each is silent unless
// turned on: by --verbose, which turns on all of them, or by QT_LOGGING_RULES
// (say 'twinpane.pipewire=true'). Window titles and other contents of the
// user's windows are logged at debug level only.
#pragma once

#include <QLoggingCategory>

namespace Platform {

Q_DECLARE_LOGGING_CATEGORY(X11Log)      // twinpane.x11
Q_DECLARE_LOGGING_CATEGORY(KdeLog)      // twinpane.kde
Q_DECLARE_LOGGING_CATEGORY(GnomeLog)    // twinpane.gnome
Q_DECLARE_LOGGING_CATEGORY(WlrootsLog)  // twinpane.wlroots: sway, labwc
Q_DECLARE_LOGGING_CATEGORY(WaylandLog)  // twinpane.wayland: what the Wayland layers share
Q_DECLARE_LOGGING_CATEGORY(PipeWireLog) // twinpane.pipewire
Q_DECLARE_LOGGING_CATEGORY(SettingsLog) // twinpane.settings
Q_DECLARE_LOGGING_CATEGORY(CommandsLog) // twinpane.commands: from scripts, over the instance channel

// Turns every category on, before anything is logged; QT_LOGGING_RULES still
// has the last word.
void LogEverything();

} // namespace Platform
