// The floor for the window's start-up: a Qt Widgets program that shows one window of the same
// size and nothing else (bench/window-benchmark).
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tavrel"));
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
