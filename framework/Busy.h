// For as long as it lives, around library calls the GUI thread waits on: the desktop's busy
// cursor, shown once the wait has lasted a moment, and the cursor as it was afterwards,
// however the scope is left. The event loop is never run meanwhile.
#pragma once

#include <memory>

namespace framework {

class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    struct Waiter;
    std::unique_ptr<Waiter> waiter_;
};

} // namespace framework
