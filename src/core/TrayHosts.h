// Trays reached over the session bus: the StatusNotifierItem hosts of KDE
// Plasma, of GNOME's AppIndicator extension and of Wayland panels, which the
// display server knows nothing of.
#pragma once

#include <QObject>

class TStatusNotifierHosts : public QObject {
    Q_OBJECT
public:
    explicit TStatusNotifierHosts(QObject* Parent = nullptr);

    // Whether a host is registered now, as far as the bus has answered yet.
    bool Registered() const { return FRegistered; }

    // Whether the bus has answered at least once.
    bool Known() const { return FKnown; }

signals:
    void Changed();
    // The first answer came, whatever it said.
    void Answered();

private slots:
    void Ask();

private:
    bool FRegistered = false;
    bool FKnown = false;
};
