// A test user's hands on a GNOME desktop: pointer clicks and keys through
// Mutter's remote-desktop service (org.gnome.Mutter.RemoteDesktop), with a
// screen cast of each monitor to place the pointer on. Needs a
// QCoreApplication.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <map>

namespace TestGnome {

class TGnomeInput {
public:
    // Monitors: the connectors the pointer may be placed on; Scale: theirs
    // (Mutter places the pointer on a monitor's cast in its device pixels).
    explicit TGnomeInput(const QStringList& Monitors = {"Meta-0", "Meta-1"}, double Scale = 1);
    ~TGnomeInput();
    TGnomeInput(const TGnomeInput&) = delete;
    TGnomeInput& operator=(const TGnomeInput&) = delete;

    // False when the session could not be made; Error() says why.
    bool Available() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }

    // At X, Y of the monitor on the connector, in its logical pixels.
    bool MoveTo(const QString& Monitor, double X, double Y);
    bool Click(const QString& Monitor, double X, double Y);
    // Presses and releases a key by its X keysym (0xff0d is Return).
    bool Key(std::uint32_t Keysym) { return Keys({Keysym}); }
    // Presses the keys in turn and releases them the other way round, as a
    // shortcut is typed (0xffeb, 0x68: Super+H).
    bool Keys(std::initializer_list<std::uint32_t> Keysyms);

private:
    bool Call(const char* Method, const QVariantList& Arguments);

    QString FSession;
    QString FCastSession;
    std::map<QString, QString> FStreams;
    QString FError;
    double FScale;
};

} // namespace TestGnome
