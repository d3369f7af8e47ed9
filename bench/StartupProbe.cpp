// Linked into the start-up benchmark's programs only: says "ready" on stdout the first time
// the event loop is about to wait with the expected number of windows shown, then quits.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

void probe() {
    const char *setting = std::getenv("QUILLET_PROBE_WINDOWS");
    const int expected = setting ? std::atoi(setting) : 1;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     qApp, [expected] {
                         static bool said = false;
                         int shown = 0;
                         for (QWidget *window : QApplication::topLevelWidgets())
                             shown += window->isVisible() ? 1 : 0;
                         if (said || shown < expected)
                             return;
                         said = true;
                         std::printf("ready\n");
                         std::fflush(stdout);
                         QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                     });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(probe)
