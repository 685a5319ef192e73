/*
 * Asks the shell extension for its window list with one blocking call and turns each map of the
 * reply into a TGnomeWindow, in the order given. An empty list is a valid answer, apart from
 * nullopt for a failed call.
 */
#include "GnomeWindows.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace TestGnome {

std::optional<std::vector<TGnomeWindow>> ListWindows() {
    const QDBusMessage Reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.example.Twinpane.Shell"), QStringLiteral("/org/example/Twinpane/Shell"),
        QStringLiteral("org.example.Twinpane.Shell.Windows"), QStringLiteral("GetWindows")));
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() != 1)
        return std::nullopt;
    std::vector<TGnomeWindow> Result;
    // Being const, it picks the overloads of beginArray() and endArray() that read.
    const auto Argument = Reply.arguments().constFirst().value<QDBusArgument>();
    Argument.beginArray();
    while (!Argument.atEnd()) {
        QVariantMap F;
        Argument >> F;
        // The values must stand in the order of TGnomeWindow's fields. A key that the map lacks
        // gives zero, false or an empty string, not an error.
        Result.push_back({F.value("id").toULongLong(), F.value("title").toString().toStdString(),
                          F.value("wm-class").toString().toStdString(), F.value("pid").toUInt(),
                          F.value("listed").toBool(), F.value("minimized").toBool(),
                          F.value("demands-attention").toBool(),
                          QRect(F.value("x").toInt(), F.value("y").toInt(),
                                F.value("width").toInt(), F.value("height").toInt())});
    }
    Argument.endArray();
    return Result;
}

} // namespace TestGnome
