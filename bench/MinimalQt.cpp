// The start-up reference: the least a Qt 6 Widgets program does to show one
// empty window. With --text the window also shows one line of text, so that
// it pays what any window with text pays first: the system's font
// configuration read and the font database filled.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int Argc, char** Argv) {
    QApplication App(Argc, Argv);
    QWidget Window;
    Window.setWindowTitle(QStringLiteral("Minimal Qt"));
    Window.resize(727, 551);
    if (Argc > 1 && QApplication::arguments().contains(QStringLiteral("--text"))) {
        auto* Label = new QLabel(QStringLiteral("This system has 2 monitors."), &Window);
        Label->setGeometry(8, 16, 289, 18);
        Label->setFont(QApplication::font());
    }
    Window.show();
    return App.exec();
}
