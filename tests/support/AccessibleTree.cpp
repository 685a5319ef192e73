/*
 * Reads a program's accessible objects over D-Bus into a plain tree that can be searched and
 * printed. The session bus gives the address of the accessibility bus, where the connection with
 * the wanted process id is looked up; a TReader then walks that connection's objects from the root
 * down, depth first. If a bus or the program is not found the result is nullopt, while a single
 * question that fails within the walk just leaves its field at the default. The finished tree
 * holds copies and needs no bus any more.
 */
#include "AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <sstream>

namespace TestSupport {

namespace {

// Bit numbers within TAccessible::States, not masks: Checked() and Showing() shift a 64-bit one by
// them.
constexpr int StateChecked = 4, StateShowing = 25;
// Bounds the walk, so that a very large tree or one that refers back to itself still ends.
constexpr int MostObjects = 5000;

// Blocks for at most 2000 ms. A timeout or a D-Bus error comes back as an error message, which
// Answered() turns down.
QDBusMessage Call(const QDBusConnection& Bus, const QString& Service, const QString& Path,
                  const QString& Interface, const QString& Method,
                  const QVariantList& Arguments = {}) {
    auto Message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    Message.setArguments(Arguments);
    return Bus.call(Message, QDBus::Block, 2000);
}

// An empty reply counts as no answer, because the callers go on to take constFirst(), which needs
// at least one argument.
bool Answered(const QDBusMessage& Reply) {
    return Reply.type() == QDBusMessage::ReplyMessage && !Reply.arguments().isEmpty();
}

// The accessibility bus of the session, which at-spi-bus-launcher names.
std::optional<QDBusConnection> AccessibilityBus() {
    const QDBusMessage Reply =
        Call(CurrentSessionBus(), QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
             QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (!Answered(Reply))
        return std::nullopt;
    const QString Address = Reply.arguments().constFirst().toString();
    // Qt keeps connections by name and hands out the existing one for a known name. With the
    // address in the name, another desktop's bus gets a connection of its own.
    QDBusConnection Bus = QDBusConnection::connectToBus(Address, QStringLiteral("a11y ") + Address);
    if (!Bus.isConnected())
        return std::nullopt;
    return Bus;
}

class TReader {
public:
    TReader(QDBusConnection Bus, QString Service)
        : FBus(std::move(Bus)), FService(std::move(Service)) {}

    // Reads one object and, by recursion, those below it. Each question stands alone: an object
    // without an answer for its extents, say, keeps zeros there and still gets its name and
    // children.
    TAccessible Read(const QString& Path) {
        TAccessible Node;
        const QString Interface = QStringLiteral("org.a11y.atspi.Accessible");
        if (const auto Role = Call(FBus, FService, Path, Interface, QStringLiteral("GetRoleName"));
            Answered(Role))
            Node.Role = Role.arguments().constFirst().toString().toStdString();
        Node.Name = Property(Path, Interface, "Name");
        Node.Description = Property(Path, Interface, "Description");
        if (const auto States = Call(FBus, FService, Path, Interface, QStringLiteral("GetState"));
            Answered(States)) {
            // The states come as 32-bit words, the low one first: state 25 is bit 25 of word 0,
            // state 33 would be bit 1 of word 1. More than two words are not taken, since a shift
            // by 64 is undefined for a 64-bit number.
            const auto Words = qdbus_cast<QList<uint>>(States.arguments().constFirst());
            for (int I = 0; I < Words.size() && I < 2; ++I)
                Node.States |= std::uint64_t(Words[I]) << (32 * I);
        }
        constexpr uint InWindow = 1; // ATSPI_COORD_TYPE_WINDOW
        if (const auto Extents =
                Call(FBus, FService, Path, QStringLiteral("org.a11y.atspi.Component"),
                     QStringLiteral("GetExtents"), {InWindow});
            Answered(Extents)) {
            const auto Box = Extents.arguments().constFirst().value<QDBusArgument>();
            Box.beginStructure();
            Box >> Node.Left >> Node.Top >> Node.Width >> Node.Height;
            Box.endStructure();
        }
        const auto Children = Call(FBus, FService, Path, Interface, QStringLiteral("GetChildren"));
        if (!Answered(Children))
            return Node;
        // The reply is taken apart to its end before the first child is read. Of each reference
        // only the path is kept; the children are asked for on FService.
        std::vector<QString> Paths;
        const auto List = Children.arguments().constFirst().value<QDBusArgument>();
        List.beginArray();
        while (!List.atEnd()) {
            QString Service;
            QDBusObjectPath Child;
            List.beginStructure();
            List >> Service >> Child;
            List.endStructure();
            Paths.push_back(Child.path());
        }
        List.endArray();
        // Children past the limit are left out without a sign, so a tree may be cut short. The
        // root is not counted, which makes 5001 objects the most that are read.
        for (const QString& Child : Paths)
            if (++FCount <= MostObjects)
                Node.Children.push_back(Read(Child));
        return Node;
    }

private:
    // Get wraps its result in a variant, hence the two steps to the string. No answer gives an
    // empty string, the same as an empty property.
    std::string Property(const QString& Path, const QString& Interface, const char* Name) {
        const auto Reply =
            Call(FBus, FService, Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {Interface, QString::fromLatin1(Name)});
        if (!Answered(Reply))
            return {};
        return Reply.arguments()
            .constFirst()
            .value<QDBusVariant>()
            .variant()
            .toString()
            .toStdString();
    }

    QDBusConnection FBus;
    QString FService;
    // Shared by the whole recursion, so the limit holds for the tree and not per object; a reader
    // is meant for one tree.
    int FCount = 0;
};

// A node at depth 1 gives a line such as "  label 'Title' 80x20+10+5 checked", with the size
// before the position.
void DescribeInto(std::ostringstream& Out, const TAccessible& Node, int Depth) {
    Out << std::string(2 * Depth, ' ') << Node.Role << " '" << Node.Name << "' " << Node.Width
        << "x" << Node.Height << "+" << Node.Left << "+" << Node.Top
        << (Node.Checked() ? " checked" : "") << (Node.Showing() ? "" : " hidden") << "\n";
    for (const TAccessible& Child : Node.Children)
        DescribeInto(Out, Child, Depth + 1);
}

} // namespace

QDBusConnection CurrentSessionBus() {
    const QString Address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    return QDBusConnection::connectToBus(Address, QStringLiteral("session ") + Address);
}

bool TAccessible::Checked() const {
    return States & (std::uint64_t(1) << StateChecked);
}

bool TAccessible::Showing() const {
    return States & (std::uint64_t(1) << StateShowing);
}

// The pointers lead into this tree: they are good only while it lives and its Children vectors
// stay unchanged. Calling this on a temporary tree would leave them dangling.
std::vector<const TAccessible*>
TAccessible::FindAll(const std::function<bool(const TAccessible&)>& Match) const {
    std::vector<const TAccessible*> Found;
    if (Match(*this))
        Found.push_back(this);
    for (const TAccessible& Child : Children)
        for (const TAccessible* Node : Child.FindAll(Match))
            Found.push_back(Node);
    return Found;
}

std::optional<TAccessible> AccessibleTreeOf(pid_t Pid) {
    const auto Bus = AccessibilityBus();
    if (!Bus)
        return std::nullopt;
    const QString DBus = QStringLiteral("org.freedesktop.DBus");
    const QDBusMessage Names = Call(*Bus, DBus, QStringLiteral("/org/freedesktop/DBus"), DBus,
                                    QStringLiteral("ListNames"));
    if (!Answered(Names))
        return std::nullopt;
    // Only unique names, those with a leading colon, are asked for their process; a well-known
    // name would lead to one of the same connections again. The first connection of the process
    // wins.
    for (const QString& Name : Names.arguments().constFirst().toStringList()) {
        if (!Name.startsWith(QLatin1Char(':')))
            continue;
        const QDBusMessage Owner = Call(*Bus, DBus, QStringLiteral("/org/freedesktop/DBus"), DBus,
                                        QStringLiteral("GetConnectionUnixProcessID"), {Name});
        if (Answered(Owner) && Owner.arguments().constFirst().toUInt() == static_cast<uint>(Pid))
            return TReader(*Bus, Name).Read(QStringLiteral("/org/a11y/atspi/accessible/root"));
    }
    return std::nullopt;
}

std::string Describe(const TAccessible& Tree) {
    std::ostringstream Out;
    DescribeInto(Out, Tree, 0);
    return Out.str();
}

} // namespace TestSupport
