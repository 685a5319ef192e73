// A Wayland window with known content for the KWin tests: one colour, or the
// X11 test client's grid of blocks. It takes commands on stdin, one a line,
// and answers each with "ready" once the window shows the result and KWin has
// seen it, or with "error <reason>". The first "ready" says the window is up.
//
//   twinpane_wayland_test_client [--app-id ID] [--title T] [--colour RRGGBB]
//                                [--size WxH]
//   title <text> | colour <RRGGBB> | blocks <columns> <rows> [shift] | quadrants
//   resize <width> <height> | minimize | animate <frames per second, 0 stops>
//   flash <frames per second, 0 stops> | cursor <RRGGBB> <size> <hotspot x> <y>
//   | where | quit
// (flash: each frame one colour, another than the frame's before; cursor: the
// pointer over the window becomes an opaque square of that colour; where: a
// line "pointer X Y" before the answer, where the pointer last moved over the
// window, in its own pixels; quadrants: blocks 2 2 with a white mark an
// eighth of the window's width and height in its top left corner, which
// tells a turned or mirrored image apart.)
#include "BlockColours.h"

#include <QBackingStore>
#include <QCommandLineParser>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <qpa/qplatformnativeinterface.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

void Answer(const QString& Line) {
    std::fputs(qPrintable(Line + "\n"), stdout);
    std::fflush(stdout);
}

std::optional<QRgb> ParseColour(const QString& Text) {
    bool Ok = false;
    const uint Value = Text.toUInt(&Ok, 16);
    if (Text.size() != 6 || !Ok)
        return std::nullopt;
    return qRgb(Value >> 16, (Value >> 8) & 0xff, Value & 0xff);
}

// Qt hands its requests to the compositor lazily; after the round trip KWin
// has handled everything this client asked for so far.
void Roundtrip() {
    auto* Display = static_cast<wl_display*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("wl_display"));
    if (Display)
        wl_display_roundtrip(Display);
}

class TTestWindow : public QWindow {
public:
    TTestWindow() : FStore(this) {}

    void SetColour(QRgb Colour) {
        FColour = Colour;
        FColumns = FRows = 0;
        Render();
    }
    void SetBlocks(int Columns, int Rows, int Shift, bool Mark = false) {
        FColumns = Columns;
        FRows = Rows;
        FShift = Shift;
        FMark = Mark;
        Render();
    }
    // Painted and committed at once rather than on Qt's next update, so the
    // answer that follows covers the picture.
    void Render() {
        if (!isExposed())
            return;
        const QRect Area(QPoint(), size());
        if (FStore.size() != size())
            FStore.resize(size());
        FStore.beginPaint(Area);
        QPainter P(FStore.paintDevice());
        P.setCompositionMode(QPainter::CompositionMode_Source);
        if (FColumns > 0 && FRows > 0) {
            const int W = width(), H = height();
            for (int R = 0; R < FRows; ++R)
                for (int C = 0; C < FColumns; ++C) {
                    const int X0 = C * W / FColumns, X1 = (C + 1) * W / FColumns;
                    const int Y0 = R * H / FRows, Y1 = (R + 1) * H / FRows;
                    const QRgb Colour = TestSupport::BlockColour(R * FColumns + C + FShift);
                    P.fillRect(X0, Y0, X1 - X0, Y1 - Y0, QColor::fromRgb(Colour));
                }
            if (FMark)
                P.fillRect(0, 0, W / 8, H / 8, Qt::white);
        } else {
            P.fillRect(Area, QColor::fromRgb(FColour));
        }
        P.end();
        FStore.endPaint();
        FStore.flush(Area);
    }

    std::function<void()> OnShown;

protected:
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed())
            return;
        Render();
        if (!FShown) {
            FShown = true;
            Roundtrip();
            OnShown();
        }
    }
    void resizeEvent(QResizeEvent*) override { Render(); }

public:
    // Where the pointer last moved over the window, in its own pixels.
    QPoint Pointer() const { return FPointer; }

protected:
    void mouseMoveEvent(QMouseEvent* Event) override { FPointer = Event->position().toPoint(); }
    // Gone, so that a place told later is one the pointer has come to since.
    bool event(QEvent* Event) override {
        if (Event->type() == QEvent::Leave)
            FPointer = {-1, -1};
        return QWindow::event(Event);
    }

private:
    QPoint FPointer{-1, -1};
    QBackingStore FStore;
    QRgb FColour = qRgb(0x80, 0x80, 0x80);
    int FColumns = 0, FRows = 0, FShift = 0;
    bool FMark = false;
    bool FShown = false;
};

class TCommands {
public:
    explicit TCommands(TTestWindow& Window) : FWindow(Window), FNotifier(0, QSocketNotifier::Read) {
        QObject::connect(&FNotifier, &QSocketNotifier::activated, [this] { Read(); });
        QObject::connect(&FAnimation, &QTimer::timeout, [this] {
            ++FFrame;
            if (FFlash)
                FWindow.SetColour(QColor::fromHsv(FFrame * 47 % 360, 255, 255).rgb());
            else
                FWindow.SetBlocks(4, 3, FFrame);
        });
        // Commands that came before the window showed wait for it.
        FNotifier.setEnabled(false);
        FWindow.OnShown = [this] {
            Answer("ready");
            FNotifier.setEnabled(true);
        };
    }

private:
    void Read() {
        char Chunk[4096];
        const ssize_t N = ::read(0, Chunk, sizeof Chunk);
        if (N <= 0) {
            // The test is gone.
            QGuiApplication::quit();
            return;
        }
        FPending.append(Chunk, N);
        // A resize waits in an event loop; no command may start meanwhile.
        FNotifier.setEnabled(false);
        for (qsizetype End; (End = FPending.indexOf('\n')) >= 0;) {
            const QString Line = QString::fromUtf8(FPending.left(End));
            FPending.remove(0, End + 1);
            if (Line.trimmed() == "quit") {
                QGuiApplication::quit();
                return;
            }
            const QString Error = Run(Line);
            if (Error.isEmpty())
                Roundtrip();
            Answer(Error.isEmpty() ? "ready" : "error " + Error);
        }
        FNotifier.setEnabled(true);
    }

    // The reason it could not be done; empty when done.
    QString Run(const QString& Line) {
        const QString Command = Line.section(' ', 0, 0);
        const QString Rest = Line.section(' ', 1);
        const QStringList Args = Rest.split(' ', Qt::SkipEmptyParts);
        const auto Number = [&](int I, int Least) -> std::optional<int> {
            bool Ok = false;
            const int Value = I < Args.size() ? Args[I].toInt(&Ok) : 0;
            return Ok && Value >= Least ? std::optional(Value) : std::nullopt;
        };
        if (Command == "title") {
            FWindow.setTitle(Rest);
        } else if (Command == "colour") {
            const auto Colour = ParseColour(Rest.trimmed());
            if (!Colour)
                return "colour wants RRGGBB";
            FWindow.SetColour(*Colour);
        } else if (Command == "blocks") {
            const auto Columns = Number(0, 1), Rows = Number(1, 1);
            const auto Shift = Args.size() > 2 ? Number(2, INT_MIN) : std::optional(0);
            if (!Columns || !Rows || !Shift)
                return "blocks wants columns, rows and maybe a shift";
            FWindow.SetBlocks(*Columns, *Rows, *Shift);
        } else if (Command == "quadrants") {
            FWindow.SetBlocks(2, 2, 0, true);
        } else if (Command == "resize") {
            const auto Width = Number(0, 1), Height = Number(1, 1);
            if (!Width || !Height)
                return "resize wants width and height";
            FWindow.resize(*Width, *Height);
            QElapsedTimer Waited;
            Waited.start();
            while (FWindow.size() != QSize(*Width, *Height) && Waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (FWindow.size() != QSize(*Width, *Height))
                return "the window kept its size";
            FWindow.Render();
        } else if (Command == "cursor") {
            const auto Colour = Args.isEmpty() ? std::nullopt : ParseColour(Args[0]);
            const auto Size = Number(1, 1), HotX = Number(2, 0), HotY = Number(3, 0);
            if (!Colour || !Size || !HotX || !HotY)
                return "cursor wants RRGGBB, a size and a hotspot";
            QPixmap Square(*Size, *Size);
            Square.fill(QColor::fromRgb(*Colour));
            FWindow.setCursor(QCursor(Square, *HotX, *HotY));
        } else if (Command == "where") {
            Answer(QStringLiteral("pointer %1 %2")
                       .arg(FWindow.Pointer().x())
                       .arg(FWindow.Pointer().y()));
        } else if (Command == "active") {
            // Whether the compositor has shown the window and given it the
            // keyboard: the first answer of "ready" comes before that.
            Answer(QStringLiteral("active %1").arg(FWindow.isActive() ? 1 : 0));
        } else if (Command == "minimize") {
            FWindow.showMinimized();
        } else if (Command == "animate" || Command == "flash") {
            // A new picture this often (0 stops): the blocks move on by one,
            // or the window takes the next colour.
            const auto Fps = Number(0, 0);
            if (!Fps)
                return Command + " wants frames per second";
            FFlash = Command == "flash";
            FAnimation.stop();
            if (*Fps > 0) {
                FAnimation.setTimerType(Qt::PreciseTimer);
                FAnimation.start(1000 / *Fps);
            }
        } else {
            return "unknown command '" + Command + "'";
        }
        return {};
    }

    TTestWindow& FWindow;
    QSocketNotifier FNotifier;
    QByteArray FPending;
    QTimer FAnimation;
    int FFrame = 0;
    bool FFlash = false;
};

} // namespace

int main(int Argc, char** Argv) {
    QGuiApplication App(Argc, Argv);
    QCommandLineParser Parser;
    const QCommandLineOption AppId("app-id", "Wayland app id", "id", "org.twinpane.TestClient");
    const QCommandLineOption Title("title", "Window title", "text", "Test client");
    const QCommandLineOption Colour("colour", "Fill colour", "RRGGBB", "808080");
    const QCommandLineOption Size("size", "Window size", "WxH", "200x100");
    Parser.addOptions({AppId, Title, Colour, Size});
    Parser.process(App);

    const auto Fill = ParseColour(Parser.value(Colour));
    const QStringList Extent = Parser.value(Size).split('x');
    const int Width = Extent.size() == 2 ? Extent[0].toInt() : 0;
    const int Height = Extent.size() == 2 ? Extent[1].toInt() : 0;
    if (!Fill || Width <= 0 || Height <= 0) {
        std::fputs("bad --colour or --size\n", stderr);
        return 2;
    }

    QGuiApplication::setDesktopFileName(Parser.value(AppId));
    TTestWindow Window;
    TCommands Commands(Window);
    // Asks KWin for no frame either (Qt draws none under
    // QT_WAYLAND_DISABLE_WINDOWDECORATION): the window is its picture alone.
    Window.setFlag(Qt::FramelessWindowHint);
    Window.setTitle(Parser.value(Title));
    Window.resize(Width, Height);
    Window.SetColour(*Fill);
    Window.show();
    return App.exec();
}
