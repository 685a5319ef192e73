// Counts a D-Bus signal, for tests that wait for one.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class TSignalCounter final : public QObject {
    Q_OBJECT
public:
    TSignalCounter(const QString& Service, const QString& Path, const QString& Interface,
                   const QString& Name) {
        QDBusConnection::sessionBus().connect(Service, Path, Interface, Name, this, SLOT(Count()));
    }
    int Seen = 0;

private slots:
    void Count() { ++Seen; }
};
