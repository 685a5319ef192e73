/*
 * Keeps track of whether a tray host is registered by asking the watcher service on the session
 * bus. The constructor subscribes to changes of the service's owner and of its hosts. Those events
 * all lead to Ask, which reads the property again, and only its reply updates FRegistered and
 * FKnown. Without a session bus both stay false and neither signal is emitted.
 */
#include "TrayHosts.h"

#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString Watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

TStatusNotifierHosts::TStatusNotifierHosts(QObject* Parent) : QObject(Parent) {
    // Without a session bus there is nothing to watch; asking for one would
    // have D-Bus start a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected())
        return;
    auto* Owner =
        new QDBusServiceWatcher(Watcher, Bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(Owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &TStatusNotifierHosts::Ask);
    for (const char* Signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        Bus.connect(Watcher, WatcherPath, Watcher, QString::fromLatin1(Signal), this, SLOT(Ask()));
    Ask();
}

// Asked without waiting: the answer comes with the event loop.
void TStatusNotifierHosts::Ask() {
    QDBusMessage Get = QDBusMessage::createMethodCall(
        Watcher, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    Get << Watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* Call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Get), this);
    connect(Call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Done) {
        const QDBusPendingReply<QDBusVariant> Reply = *Done;
        // An error reply, as when no watcher service is running, counts as no host.
        const bool Registered = !Reply.isError() && Reply.value().variant().toBool();
        // Deleted later because this runs inside the object's own signal.
        Done->deleteLater();
        if (Registered != FRegistered) {
            FRegistered = Registered;
            emit Changed();
        }
        // True only for the first reply, even a failed one. Changed goes out before Answered, when
        // both do.
        if (!std::exchange(FKnown, true))
            emit Answered();
    });
}
