// Stay-on-top windows give up their place while another application is active and while a
// report shows, and take it back afterwards.
#pragma once

#include <QWidget>

namespace framework::StayOnTop {

void Register(QWidget *window);
void Unregister(QWidget *window);
bool IsOnTop(const QWidget *window);

// Lowers every registered window for its lifetime.
class Lowered {
public:
    Lowered();
    ~Lowered();
    Lowered(const Lowered &) = delete;
    Lowered &operator=(const Lowered &) = delete;
};

// What the application does when it becomes active or inactive; public so tests can drive it
// where the platform never changes the application state.
void ApplicationActive(bool active);

} // namespace framework::StayOnTop
