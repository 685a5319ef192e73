// Saves a monitor's picture on a GNOME desktop as a PNG:
// gnome_grab CONNECTOR FILE, such as gnome_grab Meta-1 shot.png.
#include "GnomeGrab.h"

#include <QCoreApplication>
#include <cstdio>

int main(int Argc, char** Argv) {
    QCoreApplication App(Argc, Argv);
    if (Argc != 3) {
        std::fprintf(stderr, "usage: gnome_grab CONNECTOR FILE\n");
        return 2;
    }
    const QImage Image = TestGnome::GrabMonitor(QString::fromLocal8Bit(Argv[1]));
    if (Image.isNull() || !Image.save(QString::fromLocal8Bit(Argv[2]))) {
        std::fprintf(stderr, "gnome_grab: no picture of monitor %s\n", Argv[1]);
        return 1;
    }
    return 0;
}
