#include "Logging.h"

namespace Platform {

// Critical is the least a category can be set to show; the program logs
// nothing at that level.
Q_LOGGING_CATEGORY(X11Log, "twinpane.x11", QtCriticalMsg)
Q_LOGGING_CATEGORY(KdeLog, "twinpane.kde", QtCriticalMsg)
Q_LOGGING_CATEGORY(GnomeLog, "twinpane.gnome", QtCriticalMsg)
Q_LOGGING_CATEGORY(WlrootsLog, "twinpane.wlroots", QtCriticalMsg)
Q_LOGGING_CATEGORY(WaylandLog, "twinpane.wayland", QtCriticalMsg)
Q_LOGGING_CATEGORY(PipeWireLog, "twinpane.pipewire", QtCriticalMsg)
Q_LOGGING_CATEGORY(SettingsLog, "twinpane.settings", QtCriticalMsg)
Q_LOGGING_CATEGORY(CommandsLog, "twinpane.commands", QtCriticalMsg)

void LogEverything() {
    QLoggingCategory::setFilterRules(QStringLiteral("twinpane.*=true"));
}

} // namespace Platform
