/*
 * Keeps a list of registered windows and sets each one's stay-on-top hint from shared state: a
 * window stays on top only while no Lowered object lives and the application is active. Register
 * connects once to the application's state signal, then applies the current state to the new
 * window. Lowered's constructor and destructor, and ApplicationActive, change that state and
 * reapply it to every registered window.
 */
#include "StayOnTop.h"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace framework::StayOnTop {
namespace {

struct Registry {
    std::vector<QWidget *> windows;
    // A count, not a flag: with nested reports, windows stay lowered until the last one closes.
    int lowered = 0;       // open reports
    bool inactive = false; // another application is active
    // Stays false while no application object exists, so a later Register still connects.
    bool connected = false;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

bool wanted() {
    return registry().lowered == 0 && !registry().inactive;
}

void apply(QWidget *window, bool onTop) {
    // Changing the widget's flags would hide a visible window; the native window takes the
    // hint without that.
    if (QWindow *handle = window->windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
    else
        window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // The hint last set, which IsOnTop reads back.
    window->setProperty("quilletOnTop", onTop);
    if (onTop && window->isVisible())
        window->raise();
}

void applyAll() {
    for (QWidget *window : registry().windows)
        apply(window, wanted());
}

} // namespace

void Register(QWidget *window) {
    Registry &r = registry();
    if (!r.connected && qGuiApp) {
        QObject::connect(
            qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
            [](Qt::ApplicationState state) { ApplicationActive(state == Qt::ApplicationActive); });
        r.connected = true;
    }
    r.windows.push_back(window);
    apply(window, wanted());
}

void Unregister(QWidget *window) {
    auto &windows = registry().windows;
    // Removes every entry for the window, including one added by registering it twice.
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

bool IsOnTop(const QWidget *window) {
    return window->property("quilletOnTop").toBool();
}

Lowered::Lowered() {
    ++registry().lowered;
    applyAll();
}

Lowered::~Lowered() {
    --registry().lowered;
    applyAll();
}

void ApplicationActive(bool active) {
    registry().inactive = !active;
    applyAll();
}

} // namespace framework::StayOnTop
