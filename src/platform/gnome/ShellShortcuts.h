// Global shortcuts on GNOME, through the program's shell extension
// (data/gnome-shell/shortcuts.js): it grabs the combinations inside the shell
// for this program alone, and tells it of each press in a signal sent to it
// alone. The shell lets go of them when the program leaves the bus, and when
// the extension is turned off; they are grabbed again once it is back.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Gnome {

class TShellShortcuts final : public QObject {
    Q_OBJECT
public:
    // OnPressed runs after each press has been noted.
    explicit TShellShortcuts(std::function<void()> OnPressed);

    // Grabs each action's combination (Qt's portable text) in place of those
    // grabbed before; returns the actions that got none.
    std::vector<std::string> Bind(const std::vector<std::pair<std::string, std::string>>& Keys);
    // The actions pressed since the last call.
    std::vector<std::string> TakePresses() { return std::exchange(FPressed, {}); }

private slots:
    void Pressed(const QString& Action);
    void ExtensionBack();

private:
    std::vector<std::string> Refused(const QStringList& ByShell) const;

    std::function<void()> FOnPressed;
    std::vector<std::pair<std::string, std::string>> FKeys;
    bool FFollowing = false;
    std::vector<std::string> FPressed;
};

} // namespace Platform::Gnome
