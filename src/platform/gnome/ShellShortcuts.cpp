/*
 * Hands the program's key combinations to the shell extension over the session bus and queues the
 * presses it signals back. Bind stores the wanted list, subscribes to the signal, makes a blocking
 * call and turns the answer into the actions that got no keys. The stored list then decides which
 * presses count, and is sent again without waiting when the extension's bus name gets an owner.
 * Presses gather until TakePresses empties the queue.
 */
#include "ShellShortcuts.h"

#include "../Logging.h"
#include "Accelerator.h"
#include "ShellWindows.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QStringList>
#include <algorithm>

namespace Platform::Gnome {

namespace {

using TAccelerators = QMap<QString, QString>;

const QString Path = QStringLiteral("/org/example/Twinpane/Shell");
const QString Interface = QStringLiteral("org.example.Twinpane.Shell.Shortcuts");
// The shell answers at once unless it hangs, and then the desktop hangs too.
constexpr int AnswerMs = 3000;

// Action to accelerator, for those Mutter has a name for.
QDBusMessage BindShortcuts(const std::vector<std::pair<std::string, std::string>>& Keys) {
    // A combination without a Mutter name is left out, so the shell never gets to refuse it;
    // Refused finds it by asking MutterAccelerator again. If an action occurs twice, its last
    // usable combination wins, as the map holds one entry per action.
    TAccelerators Accelerators;
    for (const auto& [Action, Text] : Keys)
        if (const std::string Accelerator = MutterAccelerator(Text); !Accelerator.empty())
            Accelerators.insert(QString::fromStdString(Action),
                                QString::fromStdString(Accelerator));
    QDBusMessage Call = QDBusMessage::createMethodCall(TShellWindows::BusName, Path, Interface,
                                                       QStringLiteral("BindShortcuts"));
    Call << QVariant::fromValue(Accelerators);
    return Call;
}

// The actions the shell refused, or every one when its answer is an error.
QStringList RefusedIn(const QDBusMessage& Reply) {
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() != 1)
        return {};
    return Reply.arguments().constFirst().toStringList();
}

// Comes before RefusedIn, whose empty list alone would not tell a failed call from one where
// nothing was refused.
bool Answered(const QDBusMessage& Reply) {
    if (Reply.type() == QDBusMessage::ReplyMessage && Reply.arguments().size() == 1)
        return true;
    qCInfo(GnomeLog).noquote() << "the shell extension bound no shortcuts:"
                               << (Reply.type() == QDBusMessage::ErrorMessage
                                       ? Reply.errorName() + QStringLiteral(": ") +
                                             Reply.errorMessage()
                                       : QStringLiteral("no answer"));
    return false;
}

} // namespace

TShellShortcuts::TShellShortcuts(std::function<void()> OnPressed)
    : FOnPressed(std::move(OnPressed)) {
    // Has to happen before the first BindShortcuts: Qt can put the map into a D-Bus message only
    // once its type is registered.
    qDBusRegisterMetaType<TAccelerators>();
    // A shell that restarted, or the extension turned on again, has let go
    // of the keys.
    auto* Owner = new QDBusServiceWatcher(TShellWindows::BusName, QDBusConnection::sessionBus(),
                                          QDBusServiceWatcher::WatchForRegistration, this);
    connect(Owner, &QDBusServiceWatcher::serviceRegistered, this, &TShellShortcuts::ExtensionBack);
}

std::vector<std::string>
TShellShortcuts::Bind(const std::vector<std::pair<std::string, std::string>>& Keys) {
    // Stored before the call because Refused walks this list, and kept when the call fails, so
    // that ExtensionBack can still bind it once the extension appears.
    FKeys = Keys;
    // Following the signal comes before the grab, so that a press right after it is not missed. If
    // connecting fails, FFollowing stays false and the next Bind tries again.
    QDBusConnection Bus = QDBusConnection::sessionBus();
    // The signal comes to this connection alone.
    if (!FFollowing)
        FFollowing = Bus.connect(TShellWindows::BusName, Path, Interface,
                                 QStringLiteral("ShortcutPressed"), this, SLOT(Pressed(QString)));
    const QDBusMessage Reply = Bus.call(BindShortcuts(Keys), QDBus::Block, AnswerMs);
    // Without a usable answer no action can be counted as bound, so the caller gets them all back.
    if (!Answered(Reply)) {
        std::vector<std::string> All;
        for (const auto& [Action, Text] : Keys)
            All.push_back(Action);
        return All;
    }
    return Refused(RefusedIn(Reply));
}

// Says what became of each action; returns those that got no keys.
std::vector<std::string> TShellShortcuts::Refused(const QStringList& ByShell) const {
    // The missing name is checked first, since the shell was never asked about such an action and
    // cannot list it. With A unnamed, B refused by the shell and C granted, the result is A, B, in
    // the order of FKeys.
    std::vector<std::string> Result;
    for (const auto& [Action, Text] : FKeys) {
        const QString Name = QString::fromStdString(Action);
        const QString Keys = QString::fromStdString(Text);
        if (MutterAccelerator(Text).empty())
            qCInfo(GnomeLog).noquote()
                << QStringLiteral("cannot bind %1 for %2: GNOME has no name for these keys")
                       .arg(Keys, Name);
        else if (ByShell.contains(Name))
            qCInfo(GnomeLog).noquote()
                << QStringLiteral("cannot bind %1 for %2: the shell or another program holds them")
                       .arg(Keys, Name);
        else {
            qCInfo(GnomeLog).noquote() << "bound" << Keys << "for" << Name;
            continue;
        }
        Result.push_back(Action);
    }
    return Result;
}

// A press that names an action outside the latest list, such as one still under way when Bind
// replaced it, is dropped.
void TShellShortcuts::Pressed(const QString& Action) {
    const std::string Name = Action.toStdString();
    if (std::none_of(FKeys.begin(), FKeys.end(), [&](const auto& K) { return K.first == Name; }))
        return;
    // Queued before the callback, so that OnPressed can already fetch it with TakePresses.
    // Repeated presses stay separate entries.
    FPressed.push_back(Name);
    FOnPressed();
}

// Asked without waiting; what the shell refuses now is only said.
void TShellShortcuts::ExtensionBack() {
    // Empty until the first Bind, or after a Bind with no keys: there is nothing to restore.
    if (FKeys.empty())
        return;
    // The watcher is a child of this object and goes with it, so the lambda cannot run on a
    // deleted one.
    auto* Call = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(BindShortcuts(FKeys), AnswerMs), this);
    connect(Call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Done) {
        const QDBusMessage Reply = Done->reply();
        // Deleted later, not at once, because the watcher is still emitting the signal that led
        // here.
        Done->deleteLater();
        if (Answered(Reply))
            Refused(RefusedIn(Reply));
    });
}

} // namespace Platform::Gnome
