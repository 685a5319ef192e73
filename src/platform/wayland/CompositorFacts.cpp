/*
 * Describes the process at the other end of the Wayland socket and the globals it announces, as
 * text for a log. The process id comes from the socket and its name from /proc, while a registry
 * listener fills a list during one round trip. The connection lasts for one call, and the text is
 * then logged line by line.
 */
#include "CompositorFacts.h"

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <wayland-client.h>

namespace Platform::Wayland {

namespace {

// The program that serves the socket, as the kernel knows it.
QString PeerProgram(int Socket) {
    ucred Peer{};
    socklen_t Size = sizeof Peer;
    if (::getsockopt(Socket, SOL_SOCKET, SO_PEERCRED, &Peer, &Size) != 0 || Peer.pid <= 0)
        return QStringLiteral("unknown");
    const std::string Proc = "/proc/" + std::to_string(Peer.pid);
    std::string Name;
    std::getline(std::ifstream(Proc + "/comm"), Name);
    std::error_code Error;
    // The link may be unreadable, as for another user's process; the path is then left out, giving
    // "name (process 1234)".
    const auto Path = std::filesystem::read_symlink(Proc + "/exe", Error);
    return QStringLiteral("%1 (process %2%3)")
        .arg(QString::fromStdString(Name))
        .arg(Peer.pid)
        .arg(Error ? QString() : QStringLiteral(", ") + QString::fromStdString(Path.string()));
}

} // namespace

std::string DescribeCompositor() {
    // A connection of its own: the layer's may come through a relay.
    wl_display* Display = wl_display_connect(nullptr);
    if (!Display)
        return "Compositor: cannot be reached\n";
    const QString Program = PeerProgram(wl_display_get_fd(Display));
    QStringList Globals;
    wl_registry* Registry = wl_display_get_registry(Display);
    static const wl_registry_listener Listener = {
        .global =
            [](void* Data, wl_registry*, std::uint32_t, const char* Interface,
               std::uint32_t Version) {
                static_cast<QStringList*>(Data)->append(
                    QStringLiteral("%1 %2").arg(QLatin1String(Interface)).arg(Version));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(Registry, &Listener, &Globals);
    // The listener runs only in here: on return the globals announced for the new registry are in
    // the list, which would otherwise stay empty.
    wl_display_roundtrip(Display);
    wl_registry_destroy(Registry);
    wl_display_disconnect(Display);
    Globals.sort();
    // Both texts go in with one call, so a "%2" inside the program's name is not replaced.
    return QStringLiteral("Compositor: %1\nGlobals: %2\n")
        .arg(Program, Globals.join(QStringLiteral(", ")))
        .toStdString();
}

void LogCompositor(const QLoggingCategory& Log) {
    if (!Log.isInfoEnabled())
        return;
    // The text ends in a newline, so the split yields an empty last piece.
    for (const QString& Line : QString::fromStdString(DescribeCompositor()).split(u'\n'))
        if (!Line.isEmpty())
            qCInfo(Log).noquote() << Line;
}

} // namespace Platform::Wayland
