#include "ShellWindows.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>
#include <unistd.h>

namespace Platform::Gnome {

namespace {

const QString Path = QStringLiteral("/org/example/Twinpane/Shell");
const QString Interface = QStringLiteral("org.example.Twinpane.Shell.Windows");
// Long enough for a busy shell; the program cannot start without the list.
constexpr int FirstAnswerMs = 10000;
// Later lists follow changes: one that does not come in time is dropped, so
// that a hung shell holds nothing up, and the next change asks again.
constexpr int AnswerMs = 3000;

QDBusMessage GetWindows() {
    return QDBusMessage::createMethodCall(TShellWindows::BusName, Path, Interface,
                                          QStringLiteral("GetWindows"));
}

std::int32_t Int(const QVariantMap& Fields, const char* Name) {
    return Fields.value(QLatin1String(Name)).toInt();
}

TShellWindow WindowOf(const QVariantMap& Fields) {
    TShellWindow W;
    W.Id = Fields.value(QStringLiteral("id")).toULongLong();
    W.Title = Fields.value(QStringLiteral("title")).toString().toStdU16String();
    W.AppId = Fields.value(QStringLiteral("wm-class")).toString().toStdU16String();
    W.Pid = Fields.value(QStringLiteral("pid")).toUInt();
    W.Listed = Fields.value(QStringLiteral("listed")).toBool();
    W.TransientFor = Fields.value(QStringLiteral("transient-for")).toULongLong();
    W.Minimized = Fields.value(QStringLiteral("minimized")).toBool();
    // An older extension does not say.
    W.Focused = Fields.value(QStringLiteral("focused")).toBool();
    W.Geometry = {Int(Fields, "x"), Int(Fields, "y"), Int(Fields, "width"), Int(Fields, "height")};
    return W;
}

} // namespace

int ShellMajorVersion() {
    QDBusMessage Get = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    Get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    const QDBusMessage Reply = QDBusConnection::sessionBus().call(Get, QDBus::Block, AnswerMs);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() != 1)
        return 0;
    const QString Version =
        Reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    return Version.section(QLatin1Char('.'), 0, 0).toInt();
}

const QString TShellWindows::BusName = QStringLiteral("org.example.Twinpane.Shell");

TShellWindows::TShellWindows(std::function<void()> OnChanged) : FOnChanged(std::move(OnChanged)) {}

TShellAnswer TShellWindows::Load(std::string& Error) {
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected()) {
        Error = "no session bus";
        return TShellAnswer::Missing;
    }
    // Subscribed before the first answer, so no change falls between them.
    Bus.connect(BusName, Path, Interface, QStringLiteral("Changed"), this, SLOT(Ask()));
    // An extension turned off and on again, or a shell that restarted, has a
    // list that may differ from the last one.
    // One that goes leaves no list that could be trusted.
    auto* Owner = new QDBusServiceWatcher(BusName, Bus,
                                          QDBusServiceWatcher::WatchForRegistration |
                                              QDBusServiceWatcher::WatchForUnregistration,
                                          this);
    connect(Owner, &QDBusServiceWatcher::serviceRegistered, this, &TShellWindows::Ask);
    connect(Owner, &QDBusServiceWatcher::serviceUnregistered, this, &TShellWindows::Gone);
    const QDBusMessage Reply = Bus.call(GetWindows(), QDBus::Block, FirstAnswerMs);
    if (Reply.type() == QDBusMessage::ErrorMessage) {
        Error = (Reply.errorName() + QStringLiteral(": ") + Reply.errorMessage()).toStdString();
        if (Reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            Reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return TShellAnswer::Missing;
        if (Reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
            return TShellAnswer::Refused;
        return TShellAnswer::Failed;
    }
    if (Reply.arguments().size() != 1) {
        Error = "the window list came without windows";
        return TShellAnswer::Failed;
    }
    Take(Reply.arguments().constFirst());
    return TShellAnswer::Windows;
}

const TShellWindow* TShellWindows::Find(std::uint64_t Id) const {
    const auto It = FIndex.find(Id);
    return It == FIndex.end() ? nullptr : &FWindows[It->second];
}

// Asked without waiting: the answer comes with the event loop.
void TShellWindows::Ask() {
    if (FAsking) {
        FAskAgain = true;
        return;
    }
    FAsking = true;
    auto* Call = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(GetWindows(), AnswerMs), this);
    connect(Call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Done) {
        const QDBusMessage Reply = Done->reply();
        Done->deleteLater();
        FAsking = false;
        // A list that did not come keeps the last one, unless nobody owns
        // the extension's name any more.
        if (Reply.type() == QDBusMessage::ReplyMessage && Reply.arguments().size() == 1)
            Take(Reply.arguments().constFirst());
        else if (Reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            Gone();
        if (FAskAgain) {
            FAskAgain = false;
            Ask();
        }
    });
}

void TShellWindows::Gone() {
    if (!FAvailable)
        return;
    FAvailable = false;
    FWindows.clear();
    FIndex.clear();
    FOnChanged();
}

void TShellWindows::Take(const QVariant& Answer) {
    std::vector<TShellWindow> Windows;
    const auto Argument = Answer.value<QDBusArgument>();
    if (Argument.currentSignature() != QLatin1String("aa{sv}"))
        return;
    Argument.beginArray();
    while (!Argument.atEnd()) {
        QVariantMap Fields;
        Argument >> Fields;
        Windows.push_back(WindowOf(Fields));
    }
    Argument.endArray();
    FWindows = std::move(Windows);
    FAvailable = true;
    FIndex.clear();
    for (std::size_t I = 0; I < FWindows.size(); ++I) {
        FIndex.emplace(FWindows[I].Id, I);
        if (FWindows[I].Focused && FWindows[I].Pid != static_cast<std::uint32_t>(::getpid()))
            FLastFocused = FWindows[I].Id;
    }
    FOnChanged();
}

} // namespace Platform::Gnome
