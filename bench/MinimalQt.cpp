// The start-up reference: the least a Qt 6 Widgets program does to show one
// empty window.
#include <QApplication>
#include <QWidget>

int main(int Argc, char** Argv) {
    QApplication App(Argc, Argv);
    QWidget Window;
    Window.setWindowTitle(QStringLiteral("Minimal Qt"));
    Window.resize(727, 551);
    Window.show();
    return App.exec();
}
