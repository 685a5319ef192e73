// Many short-lived Wayland windows of one process, for the churn tests: opens
// Count windows, Rate a second, each shown for Lifetime milliseconds in a
// colour of its own, and ends once the last one has closed. Prints "done".
//
//   twinpane_wayland_churn_client <count> <rate> <lifetime ms>
#include <QBackingStore>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

namespace {

class TChurnWindow : public QWindow {
public:
    explicit TChurnWindow(int Serial)
        : FStore(this), FColour(QColor::fromHsv(Serial * 37 % 360, 255, 255)) {
        setTitle(QStringLiteral("Churn %1").arg(Serial));
        resize(160, 120);
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed())
            return;
        FStore.resize(size());
        const QRect Whole(QPoint(0, 0), size());
        FStore.beginPaint(Whole);
        QPainter(FStore.paintDevice()).fillRect(Whole, FColour);
        FStore.endPaint();
        FStore.flush(Whole);
    }

private:
    QBackingStore FStore;
    QColor FColour;
};

} // namespace

int main(int Argc, char** Argv) {
    QGuiApplication App(Argc, Argv);
    if (Argc != 4) {
        std::fputs("usage: twinpane_wayland_churn_client <count> <rate> <lifetime ms>\n", stderr);
        return 2;
    }
    const int Count = std::atoi(Argv[1]);
    const int Rate = std::max(1, std::atoi(Argv[2]));
    const int Lifetime = std::atoi(Argv[3]);
    int Opened = 0, Open = 0;
    QTimer Opener;
    QObject::connect(&Opener, &QTimer::timeout, [&] {
        if (Opened == Count) {
            Opener.stop();
            return;
        }
        auto* Window = new TChurnWindow(++Opened);
        ++Open;
        Window->show();
        QTimer::singleShot(Lifetime, [&, Window] {
            delete Window;
            if (--Open == 0 && Opened == Count) {
                std::puts("done");
                std::fflush(stdout);
                QCoreApplication::quit();
            }
        });
    });
    Opener.start(1000 / Rate);
    return App.exec();
}
