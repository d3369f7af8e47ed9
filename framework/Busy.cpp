#include "Busy.h"

#include <dlfcn.h>

#include <QCursor>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace framework {
namespace {

using namespace std::chrono_literals;

// How long a wait goes unmarked: a quick call's cursor change never reaches the screen.
constexpr auto kMoment = 100ms;

// On X11 the cursor change waits in the connection's buffer until the event loop flushes
// it, which it cannot while the GUI thread waits; libxcb may be flushed from any thread.
// Its flush is taken from the libxcb the platform plugin already loaded.
using Flush = int (*)(xcb_connection_t *);

struct X11 {
    xcb_connection_t *connection = nullptr;
    Flush flush = nullptr;
};

X11 x11() {
    X11 found;
    auto *native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native)
        return found;
    void *library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return found;
    found.flush = reinterpret_cast<Flush>(dlsym(library, "xcb_flush"));
    found.connection = native->connection();
    dlclose(library); // only the count NOLOAD added: the plugin keeps it loaded
    return found;
}

} // namespace

// Flushes the cursor change out once the moment has passed, unless the scope ended first.
struct BusyCursor::Waiter {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;

    explicit Waiter(X11 display)
        : thread([this, display] {
              std::unique_lock guard(lock);
              if (!ended.wait_for(guard, kMoment, [this] { return done; }))
                  display.flush(display.connection);
          }) {}
    ~Waiter() {
        {
            std::lock_guard guard(lock);
            done = true;
        }
        ended.notify_one();
        thread.join();
    }
};

BusyCursor::BusyCursor() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (const X11 display = x11(); display.connection && display.flush)
        waiter_ = std::make_unique<Waiter>(display);
}

BusyCursor::~BusyCursor() {
    waiter_.reset(); // before the cursor goes back: no flush of a half-restored state
    QGuiApplication::restoreOverrideCursor();
}

} // namespace framework
