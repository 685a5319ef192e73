// Global shortcuts on KDE Plasma, through KDE's own global shortcut service
// (org.kde.kglobalaccel on the session bus, which KWin hosts on Wayland): the
// program's actions are a component of it, listed in Plasma's shortcut
// settings, where the user may give them other keys.
//
// Not the desktop portal's GlobalShortcuts: Plasma's portal binds new
// shortcuts only once the user has been asked (5.27 opens the shortcut
// settings, 6 a dialog), it needs a portal service that a bare KWin session
// lacks, and underneath it asks the same service. The service itself runs
// wherever KWin does, 5.27 and 6 alike, headless too; it binds at once and
// says which combinations another component holds.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Kde {

class TGlobalShortcuts final : public QObject {
    Q_OBJECT
public:
    // OnPressed runs after each press has been noted.
    explicit TGlobalShortcuts(std::function<void()> OnPressed);

    // What Plasma's settings call each action; used from the next Bind on.
    void Name(const std::vector<std::pair<std::string, std::u16string>>& Captions);
    // Binds each action's combination (Qt's portable text) and lets go of the
    // program's other actions; returns the actions that got no key.
    std::vector<std::string> Bind(const std::vector<std::pair<std::string, std::string>>& Keys);
    // The actions pressed since the last call.
    std::vector<std::string> TakePresses() { return std::exchange(FPressed, {}); }

private slots:
    void Pressed(const QString& Component, const QString& Action, qlonglong Timestamp);
    void Quitting();

private:
    bool Follow();

    std::function<void()> FOnPressed;
    QString FComponent;
    QString FComponentName;
    std::map<std::string, QString> FCaptions;
    // The actions bound last, whose presses count.
    std::vector<std::string> FBound;
    // Those the service was given, bound or not: live until the program quits.
    std::vector<std::string> FRegistered;
    bool FFollowing = false;
    std::vector<std::string> FPressed;
};

} // namespace Platform::Kde
