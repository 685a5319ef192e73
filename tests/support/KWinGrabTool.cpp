// Saves a window's picture on a KWin desktop as a PNG: kwin_grab TITLE FILE
// takes the window whose title contains TITLE (the topmost when several do);
// kwin_grab --list lists the windows, bottom to top.
#include "KWinGrab.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

int main(int Argc, char** Argv) {
    QCoreApplication App(Argc, Argv);
    if (Argc == 2 && std::string(Argv[1]) == "--list") {
        for (const auto& W : TestKWin::ListWindows())
            std::printf("%s pid %u app %s at %d,%d %dx%d: %s\n", W.Uuid.c_str(), W.Pid,
                        W.AppId.c_str(), W.Geometry.x(), W.Geometry.y(), W.Geometry.width(),
                        W.Geometry.height(), W.Title.c_str());
        return 0;
    }
    if (Argc != 3) {
        std::fprintf(stderr, "usage: kwin_grab TITLE FILE\n");
        return 2;
    }
    const std::string Part = Argv[1];
    const QImage Image = TestKWin::GrabWindow(
        [&](const TestKWin::TKWinWindow& W) { return W.Title.find(Part) != std::string::npos; });
    if (Image.isNull() || !Image.save(QString::fromLocal8Bit(Argv[2]))) {
        std::fprintf(stderr, "kwin_grab: no picture of a window titled \"%s\"\n", Argv[1]);
        return 1;
    }
    return 0;
}
