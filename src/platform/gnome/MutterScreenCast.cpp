/*
 * Asks Mutter over the session bus to cast one window or one monitor, and hands the PipeWire node
 * of the stream to its owner. The calls are asynchronous and each waits for the one before:
 * CreateSession, then RecordWindow or RecordMonitor, then Start, after which a signal brings the
 * node. A failed call or a session that Mutter closes leads to the owner's end callback, which
 * runs at most once. Replies may arrive after the cast is destroyed, so they share a small state
 * with it and look there first.
 */
#include "MutterScreenCast.h"

#include "../Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariantMap>

namespace Platform::Gnome {

namespace {

const QString Service = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString SessionInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString StreamInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");
// Mutter's cursor modes: left out, or sent beside the frames.
constexpr uint CursorHidden = 0;
constexpr uint CursorMetadata = 2;

QDBusMessage Call(const QString& Path, const QString& Interface, const char* Method) {
    return QDBusMessage::createMethodCall(Service, Path, Interface, QString::fromLatin1(Method));
}

void StopSession(const QString& Session) {
    QDBusConnection::sessionBus().asyncCall(Call(Session, SessionInterface, "Stop"));
}

// Runs Then with the reply, or with an error when the call failed.
void WhenAnswered(const QDBusMessage& Message, std::function<void(const QDBusMessage&)> Then) {
    // The watcher has no parent and no tie to the cast, so Then runs even when the cast is gone by
    // the time of the reply. Callers must check for that themselves.
    auto* Watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Message));
    QObject::connect(Watcher, &QDBusPendingCallWatcher::finished,
                     [Then = std::move(Then)](QDBusPendingCallWatcher* Done) {
                         const QDBusMessage Reply = Done->reply();
                         // Deleted later, because this runs inside the watcher's own signal.
                         Done->deleteLater();
                         Then(Reply);
                     });
}

// Whether the call named What failed; the log says why.
bool Failed(const QDBusMessage& Reply, const char* What) {
    if (Reply.type() == QDBusMessage::ReplyMessage)
        return false;
    qCWarning(GnomeLog).noquote() << "Mutter's" << What << "failed:" << Reply.errorName()
                                  << Reply.errorMessage();
    return true;
}

// The object path a call answered with; empty when it failed.
QString PathOf(const QDBusMessage& Reply, const char* What) {
    if (Failed(Reply, What))
        return {};
    if (Reply.arguments().isEmpty()) {
        qCWarning(GnomeLog) << "Mutter's" << What << "answered without a path";
        return {};
    }
    // An argument of another type converts to an empty path, which callers treat as a failure.
    return Reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

} // namespace

// Held by the cast and by its pending replies, so that Gone can still be read after the cast is
// destroyed. Session stays empty until CreateSession is answered and is emptied again when Mutter
// closes it.
struct TWindowCast::TState {
    QString Session;
    QString Stream;
    bool Gone = false;
};

TWindowCast::TWindowCast(TCastTarget Target, std::function<void(std::uint32_t)> OnNode,
                         std::function<void()> OnEnded)
    : FState(std::make_shared<TState>()), FTarget(std::move(Target)), FOnNode(std::move(OnNode)),
      FOnEnded(std::move(OnEnded)) {
    QDBusMessage Create =
        QDBusMessage::createMethodCall(Service, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                       Service, QStringLiteral("CreateSession"));
    Create << QVariantMap();
    WhenAnswered(Create, [this, State = FState](const QDBusMessage& Reply) {
        const QString Session = PathOf(Reply, "CreateSession");
        // Destroyed before the answer: the destructor had no path to stop yet, so the new session
        // is stopped here, without touching the cast.
        if (State->Gone) {
            if (!Session.isEmpty())
                StopSession(Session);
            return;
        }
        if (Session.isEmpty())
            return Ended();
        State->Session = Session;
        QDBusConnection::sessionBus().connect(Service, Session, SessionInterface,
                                              QStringLiteral("Closed"), this, SLOT(Closed()));
        Record();
    });
}

TWindowCast::~TWindowCast() {
    // Set first for the replies still under way. Destroying a cast does not run its end callback.
    FState->Gone = true;
    if (!FState->Session.isEmpty())
        StopSession(FState->Session);
}

void TWindowCast::Record() {
    QVariantMap Properties{{QStringLiteral("cursor-mode"),
                            QVariant::fromValue(FTarget.Pointer ? CursorMetadata : CursorHidden)}};
    QDBusMessage Record;
    // A window id of 0 means a monitor, named by its connector as an argument of its own; a
    // window's id travels among the properties instead.
    if (FTarget.WindowId) {
        Record = Call(FState->Session, SessionInterface, "RecordWindow");
        Properties[QStringLiteral("window-id")] = QVariant::fromValue(qulonglong(FTarget.WindowId));
    } else {
        Record = Call(FState->Session, SessionInterface, "RecordMonitor");
        Record << FTarget.Connector;
    }
    Record << Properties;
    // The cast may be gone when the answer comes: nothing of it is read then.
    const char* What = FTarget.WindowId ? "RecordWindow" : "RecordMonitor";
    WhenAnswered(Record, [this, State = FState, What](const QDBusMessage& Reply) {
        const QString Stream = PathOf(Reply, What);
        if (State->Gone)
            return;
        if (Stream.isEmpty())
            return Ended();
        State->Stream = Stream;
        // Connected before Start is sent, or the signal with the node could be missed.
        QDBusConnection::sessionBus().connect(Service, Stream, StreamInterface,
                                              QStringLiteral("PipeWireStreamAdded"), this,
                                              SLOT(StreamAdded(uint)));
        WhenAnswered(Call(State->Session, SessionInterface, "Start"),
                     [this, State](const QDBusMessage& Started) {
                         // Gone is tested first, so a late failure is neither logged nor reported.
                         if (!State->Gone && Failed(Started, "Start"))
                             Ended();
                     });
    });
}

void TWindowCast::StreamAdded(uint Node) {
    qCInfo(GnomeLog).nospace().noquote()
        << "Mutter streams " << (FTarget.WindowId ? "window " : "monitor ")
        << (FTarget.WindowId ? QString::number(FTarget.WindowId) : FTarget.Connector) << " as node "
        << Node;
    FOnNode(Node);
}

void TWindowCast::Closed() {
    qCInfo(GnomeLog) << "Mutter closed a cast session";
    // Emptied so that the destructor sends no Stop to a session that has ended.
    FState->Session.clear();
    Ended();
}

void TWindowCast::Ended() {
    if (FOnEnded) {
        // Moved to a local first: the callback may destroy this cast, and a second end finds
        // nothing to call.
        auto OnEnded = std::move(FOnEnded);
        FOnEnded = nullptr;
        OnEnded();
    }
}

} // namespace Platform::Gnome
