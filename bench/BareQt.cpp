// The reference for start-up: a bare Qt Widgets program showing one empty window of the main
// window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(683, 180);
    window.show();
    return app.exec();
}
