#include "GlobalShortcuts.h"

#include "../Logging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QKeySequence>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <array>

namespace Platform::Kde {

namespace {

// A key sequence as the service sends it: up to four combinations, each
// Qt's key code with its modifiers, 0 where there is none.
struct TKeySequence {
    std::array<int, 4> Keys{};
};

// How the service compares key sequences: 0, equal.
struct TMatchType {
    int Type = 0;
};

} // namespace

} // namespace Platform::Kde

Q_DECLARE_METATYPE(Platform::Kde::TKeySequence)
Q_DECLARE_METATYPE(Platform::Kde::TMatchType)

namespace Platform::Kde {

namespace {

QDBusArgument& operator<<(QDBusArgument& Argument, const TKeySequence& Sequence) {
    Argument.beginStructure();
    Argument.beginArray(QMetaType::fromType<int>());
    for (const int Key : Sequence.Keys)
        Argument << Key;
    Argument.endArray();
    Argument.endStructure();
    return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TKeySequence& Sequence) {
    Sequence = {};
    Argument.beginStructure();
    Argument.beginArray();
    for (std::size_t I = 0; !Argument.atEnd(); ++I) {
        int Key = 0;
        Argument >> Key;
        if (I < Sequence.Keys.size())
            Sequence.Keys[I] = Key;
    }
    Argument.endArray();
    Argument.endStructure();
    return Argument;
}

QDBusArgument& operator<<(QDBusArgument& Argument, const TMatchType& Match) {
    Argument.beginStructure();
    Argument << Match.Type;
    Argument.endStructure();
    return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TMatchType& Match) {
    Argument.beginStructure();
    Argument >> Match.Type;
    Argument.endStructure();
    return Argument;
}

using TKeyList = QList<TKeySequence>;

const QString Service = QStringLiteral("org.kde.kglobalaccel");
const QString Path = QStringLiteral("/kglobalaccel");
const QString Interface = QStringLiteral("org.kde.KGlobalAccel");
const QString ComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

// The service's flags for setShortcutKeys.
constexpr uint SetPresent = 2;    // the action is live: its keys are taken
constexpr uint NoAutoloading = 4; // these keys, not those the service kept
constexpr uint IsDefault = 8;     // the keys the settings reset the action to

// KWin answers at once unless it hangs, and then the desktop hangs with it.
constexpr int AnswerMs = 3000;

// An action's combination, as the service takes it; 0 for none.
int KeyOf(const TKeyList& Keys) {
    for (const TKeySequence& S : Keys)
        if (S.Keys[0] != 0)
            return S.Keys[0];
    return 0;
}

TKeyList ListOf(int Key) {
    return Key ? TKeyList{TKeySequence{{Key, 0, 0, 0}}} : TKeyList{};
}

QString TextOf(int Key) {
    return QKeySequence(Key).toString(QKeySequence::PortableText);
}

QDBusMessage Message(const QString& Method, const QVariantList& Arguments) {
    QDBusMessage M = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    M.setArguments(Arguments);
    return M;
}

// What one binding needs of the service. Calls that need no answer go
// without waiting: the service takes one connection's calls in order.
class TSession {
public:
    explicit TSession(QDBusConnection Bus) : FBus(std::move(Bus)) {}

    bool Failed() const { return !FError.isEmpty(); }
    const QString& Error() const { return FError; }

    void Send(const QString& Method, const QVariantList& Arguments) {
        if (!Failed())
            FBus.send(Message(Method, Arguments));
    }
    // Null once a call has failed: the rest would fail as well, each after
    // its own wait.
    QDBusMessage Ask(const QString& Method, const QVariantList& Arguments) {
        if (Failed())
            return {};
        QDBusMessage Reply = FBus.call(Message(Method, Arguments), QDBus::Block, AnswerMs);
        if (Reply.type() != QDBusMessage::ReplyMessage)
            FError = Method + QStringLiteral(": ") + Reply.errorName() + QStringLiteral(": ") +
                     Reply.errorMessage();
        return Reply;
    }
    TKeyList AskKeys(const QString& Method, const QVariantList& Arguments) {
        const QDBusMessage Reply = Ask(Method, Arguments);
        if (Failed() || Reply.arguments().isEmpty())
            return {};
        return qdbus_cast<TKeyList>(Reply.arguments().constFirst());
    }
    int SetKey(const QStringList& Id, int Key, uint Flags) {
        return KeyOf(AskKeys(QStringLiteral("setShortcutKeys"),
                             {Id, QVariant::fromValue(ListOf(Key)), Flags}));
    }
    // The other actions that have Key, as "component: action" in the words
    // of Plasma's settings. KWin 6.7's service gives a key that one of
    // KWin's own actions has to another action too, and says so only here.
    QStringList Holders(int Key, const QStringList& Id) {
        const QDBusMessage Reply = Ask(
            QStringLiteral("globalShortcutsByKey"),
            {QVariant::fromValue(TKeySequence{{Key, 0, 0, 0}}), QVariant::fromValue(TMatchType{})});
        QStringList Result;
        if (Failed() || Reply.arguments().isEmpty())
            return Result;
        const auto Infos = Reply.arguments().constFirst().value<QDBusArgument>();
        Infos.beginArray();
        while (!Infos.atEnd()) {
            QString Action, ActionName, Component, ComponentName, Context, ContextName;
            QList<int> Keys, Defaults;
            Infos.beginStructure();
            Infos >> Action >> ActionName >> Component >> ComponentName >> Context >> ContextName >>
                Keys >> Defaults;
            Infos.endStructure();
            if (Component != Id[0] || Action != Id[1])
                Result << (ComponentName.isEmpty() ? Component : ComponentName) +
                              QStringLiteral(": ") + (ActionName.isEmpty() ? Action : ActionName);
        }
        Infos.endArray();
        return Result;
    }

private:
    QDBusConnection FBus;
    QString FError;
};

struct TWanted {
    std::string Action;
    std::string Text;
    int Key = 0;
    QStringList Id;
    // The program's settings give it other keys than when it was last
    // bound, or it is new to the service.
    bool Changed = false;
};

} // namespace

TGlobalShortcuts::TGlobalShortcuts(std::function<void()> OnPressed)
    : FOnPressed(std::move(OnPressed)) {
    qDBusRegisterMetaType<TKeySequence>();
    qDBusRegisterMetaType<TKeyList>();
    qDBusRegisterMetaType<TMatchType>();
    // The desktop entry's name, as Plasma's settings find the program's icon
    // by it.
    FComponent = QGuiApplication::desktopFileName();
    if (FComponent.isEmpty())
        FComponent = QCoreApplication::applicationName().toLower();
    FComponentName = QGuiApplication::applicationDisplayName();
    if (auto* App = QCoreApplication::instance())
        connect(App, &QCoreApplication::aboutToQuit, this, &TGlobalShortcuts::Quitting);
}

void TGlobalShortcuts::Name(const std::vector<std::pair<std::string, std::u16string>>& Captions) {
    FCaptions.clear();
    for (const auto& [Action, Caption] : Captions)
        FCaptions[Action] = QString::fromStdU16String(Caption);
}

// The keys the program's settings give an action are its default in the
// service. While they stay the same, the service's own keys for it are kept:
// those the user chose in Plasma's settings, or these. Once the program's
// settings change them, they replace the service's.
std::vector<std::string>
TGlobalShortcuts::Bind(const std::vector<std::pair<std::string, std::string>>& Keys) {
    std::vector<std::string> Refused;
    std::vector<TWanted> Wanted;
    for (const auto& [Action, Text] : Keys) {
        const QKeySequence Sequence =
            QKeySequence::fromString(QString::fromStdString(Text), QKeySequence::PortableText);
        if (Sequence.count() != 1) {
            qCInfo(KdeLog).noquote()
                << QStringLiteral("cannot bind %1 for %2: not one key combination")
                       .arg(QString::fromStdString(Text), QString::fromStdString(Action));
            Refused.push_back(Action);
            continue;
        }
        const auto Caption = FCaptions.find(Action);
        const QString Name = QString::fromStdString(Action);
        Wanted.push_back({Action,
                          Text,
                          Sequence[0].toCombined(),
                          {FComponent, Name, FComponentName,
                           Caption == FCaptions.end() ? Name : Caption->second},
                          false});
    }
    FBound.clear();
    FRegistered.clear();

    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected() || !Bus.interface() ||
        !Bus.interface()->isServiceRegistered(Service).value()) {
        if (!Keys.empty())
            qCInfo(KdeLog) << "no global shortcuts: nobody serves" << Service
                           << "on the session bus";
        for (const TWanted& W : Wanted)
            Refused.push_back(W.Action);
        return Refused;
    }
    TSession Session(Bus);
    // What the program left there, in this run or an earlier one, and no
    // longer wants, goes from Plasma's settings too.
    const QDBusMessage Known =
        Session.Ask(QStringLiteral("allActionsForComponent"),
                    {QStringList{FComponent, QString(), QString(), QString()}});
    if (!Session.Failed() && !Known.arguments().isEmpty())
        for (const QStringList& Id : qdbus_cast<QList<QStringList>>(Known.arguments().constFirst()))
            if (Id.size() > 1 && std::none_of(Wanted.begin(), Wanted.end(),
                                              [&](const TWanted& W) { return W.Id[1] == Id[1]; }))
                Session.Send(QStringLiteral("unregister"), {FComponent, Id[1]});
    // Keys that move from one action to another are let go of first.
    for (TWanted& W : Wanted) {
        Session.Send(QStringLiteral("doRegister"), {W.Id});
        FRegistered.push_back(W.Action);
        const int Default = KeyOf(Session.AskKeys(QStringLiteral("defaultShortcutKeys"), {W.Id}));
        W.Changed = Default != W.Key;
        Session.Send(QStringLiteral("setShortcutKeys"),
                     {W.Id, QVariant::fromValue(ListOf(W.Key)), IsDefault});
        if (W.Changed)
            Session.Send(QStringLiteral("setShortcutKeys"),
                         {W.Id, QVariant::fromValue(TKeyList{}), NoAutoloading});
    }
    for (const TWanted& W : Wanted) {
        int Key = Session.SetKey(W.Id, W.Key, SetPresent | (W.Changed ? NoAutoloading : 0));
        // None kept: the combination was held elsewhere when it was last
        // bound, and may be free now.
        if (!Key && !W.Changed)
            Key = Session.SetKey(W.Id, W.Key, SetPresent | NoAutoloading);
        const QStringList Holders = Session.Holders(Key ? Key : W.Key, W.Id);
        if (Key && !Holders.isEmpty())
            Session.SetKey(W.Id, 0, SetPresent | NoAutoloading);
        if (Session.Failed())
            break;
        const QString Text = QString::fromStdString(W.Text);
        const QString Action = QString::fromStdString(W.Action);
        if (!Key || !Holders.isEmpty()) {
            qCInfo(KdeLog).noquote()
                << QStringLiteral("cannot bind %1 for %2: %3 has it")
                       .arg(Key ? TextOf(Key) : Text, Action,
                            Holders.isEmpty() ? QStringLiteral("another component")
                                              : Holders.join(QStringLiteral(", ")));
            Refused.push_back(W.Action);
            continue;
        }
        if (Key == W.Key)
            qCInfo(KdeLog).noquote() << "bound" << Text << "for" << Action;
        else
            qCInfo(KdeLog).noquote()
                << QStringLiteral(
                       "bound %1 for %2, as Plasma's shortcut settings say, in place of %3")
                       .arg(TextOf(Key), Action, Text);
        FBound.push_back(W.Action);
    }
    if (Session.Failed()) {
        qCInfo(KdeLog).noquote() << "the global shortcut service failed:" << Session.Error();
        for (const TWanted& W : Wanted)
            if (std::find(FBound.begin(), FBound.end(), W.Action) == FBound.end())
                Refused.push_back(W.Action);
    }
    if (!FBound.empty() && !Follow())
        qCInfo(KdeLog) << "the global shortcut service gave no component to follow";
    return Refused;
}

// The presses come from the component's own object.
bool TGlobalShortcuts::Follow() {
    if (FFollowing)
        return true;
    QDBusConnection Bus = QDBusConnection::sessionBus();
    const QDBusMessage Reply =
        Bus.call(Message(QStringLiteral("getComponent"), {FComponent}), QDBus::Block, AnswerMs);
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
        return false;
    const QString Object = Reply.arguments().constFirst().value<QDBusObjectPath>().path();
    FFollowing =
        Bus.connect(Service, Object, ComponentInterface, QStringLiteral("globalShortcutPressed"),
                    this, SLOT(Pressed(QString, QString, qlonglong)));
    return FFollowing;
}

void TGlobalShortcuts::Pressed(const QString& Component, const QString& Action, qlonglong) {
    const std::string Name = Action.toStdString();
    if (Component != FComponent || std::find(FBound.begin(), FBound.end(), Name) == FBound.end())
        return;
    FPressed.push_back(Name);
    FOnPressed();
}

// The keys stay the program's in the service, and reach other programs
// again until it binds them anew. Refused actions are live too, keyless.
void TGlobalShortcuts::Quitting() {
    TSession Session(QDBusConnection::sessionBus());
    FBound.clear();
    for (const std::string& Action : std::exchange(FRegistered, {}))
        Session.Ask(
            QStringLiteral("setInactive"),
            {QStringList{FComponent, QString::fromStdString(Action), QString(), QString()}});
}

} // namespace Platform::Kde
