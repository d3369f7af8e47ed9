// The reference for start-up: a bare Qt Widgets program showing one empty window of the main
// window's size; built a second time with one line of text in it, which makes Qt load the
// font database as any window with text must.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(683, 180);
#ifdef BARE_WITH_TEXT
    QLabel label(QStringLiteral("Scan for i2c devices"), &window);
#endif
    window.show();
    return app.exec();
}
