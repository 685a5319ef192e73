/*
 * Drives the pointer and keyboard of a GNOME session over D-Bus. The constructor makes a
 * remote-desktop session, ties a screen-cast session to it and records each monitor there, and
 * only then starts the remote-desktop session. The stream paths it keeps are what later pointer
 * moves name as their target. Input calls go through one helper that reports failure as false, and
 * then wait a little while this process's own events run.
 */
#include "GnomeInput.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>
#include <iterator>

namespace TestGnome {

namespace {

const QString RemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString RemoteSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString ScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString CastSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
constexpr int ButtonLeft = 0x110; // BTN_LEFT

// Blocks until the reply or an error comes; a failure is returned as an error message, so callers
// check the reply's type or contents.
QDBusMessage Ask(const QString& Service, const QString& Path, const QString& Interface,
                 const QString& Method, const QVariantList& Arguments = {}) {
    QDBusMessage Message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    Message.setArguments(Arguments);
    return QDBusConnection::sessionBus().call(Message);
}

// An error reply, an empty one or one whose first argument is no object path all give an empty
// string, which the constructor takes as failure.
QString PathOf(const QDBusMessage& Reply) {
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
        return {};
    return Reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// The events of a moment ago have reached the shell's windows.
void Settle(int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    // Events are handled during the wait so that windows of the calling process can react to the
    // input; the short sleep keeps the loop from spinning.
    while (Clock.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

} // namespace

TGnomeInput::TGnomeInput(const QStringList& Monitors, double Scale) : FScale(Scale) {
    FSession = PathOf(Ask(RemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          RemoteDesktop, QStringLiteral("CreateSession")));
    if (FSession.isEmpty()) {
        FError = QStringLiteral("no remote-desktop session");
        return;
    }
    const QDBusMessage Id =
        Ask(RemoteDesktop, FSession, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), {RemoteSession, QStringLiteral("SessionId")});
    // Properties.Get wraps its result in a D-Bus variant, hence the second unwrapping before the
    // text.
    const QString SessionId =
        Id.arguments().isEmpty()
            ? QString()
            : Id.arguments().constFirst().value<QDBusVariant>().variant().toString();
    FCastSession =
        PathOf(Ask(ScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), ScreenCast,
                   QStringLiteral("CreateSession"),
                   {QVariantMap{{QStringLiteral("remote-desktop-session-id"), SessionId}}}));
    if (FCastSession.isEmpty()) {
        FError = QStringLiteral("no screen-cast session for the remote desktop");
        return;
    }
    for (const QString& Monitor : Monitors) {
        const QString Stream =
            PathOf(Ask(ScreenCast, FCastSession, CastSession, QStringLiteral("RecordMonitor"),
                       {Monitor, QVariantMap()}));
        if (Stream.isEmpty()) {
            FError = QStringLiteral("no stream of ") + Monitor;
            return;
        }
        FStreams[Monitor] = Stream;
    }
    if (!Call("Start", {}))
        FError = QStringLiteral("the remote-desktop session did not start");
    Settle(300);
}

// Also ends a session whose constructor gave up after CreateSession, since FSession is set by
// then.
TGnomeInput::~TGnomeInput() {
    if (!FSession.isEmpty())
        Call("Stop", {});
}

bool TGnomeInput::Call(const char* Method, const QVariantList& Arguments) {
    const QDBusMessage Reply =
        Ask(RemoteDesktop, FSession, RemoteSession, QString::fromLatin1(Method), Arguments);
    if (Reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Said where the test's own log shows it, next to the check that then fails.
    qWarning("remote desktop: %s: %s", Method, qPrintable(Reply.errorMessage()));
    return false;
}

bool TGnomeInput::MoveTo(const QString& Monitor, double X, double Y) {
    const auto It = FStreams.find(Monitor);
    // A connector that was not recorded gives false without a call. At scale 1.5, the logical
    // point (100, 40) is sent as (150, 60).
    const bool Moved = It != FStreams.end() &&
                       Call("NotifyPointerMotionAbsolute", {It->second, X * FScale, Y * FScale});
    Settle(50);
    return Moved;
}

bool TGnomeInput::Click(const QString& Monitor, double X, double Y) {
    if (!MoveTo(Monitor, X, Y))
        return false;
    const bool Clicked = Call("NotifyPointerButton", {ButtonLeft, true}) &&
                         Call("NotifyPointerButton", {ButtonLeft, false});
    Settle(100);
    return Clicked;
}

bool TGnomeInput::Keys(std::initializer_list<std::uint32_t> Keysyms) {
    bool Typed = true;
    // Call stands before Typed so that a failed key doesn't skip the rest: each key is still
    // released below. For {0xffeb, 0x68}, 0x68 is released first, then 0xffeb.
    for (const std::uint32_t K : Keysyms)
        Typed = Call("NotifyKeyboardKeysym", {K, true}) && Typed;
    for (auto It = std::rbegin(Keysyms); It != std::rend(Keysyms); ++It)
        Typed = Call("NotifyKeyboardKeysym", {*It, false}) && Typed;
    Settle(100);
    return Typed;
}

} // namespace TestGnome
