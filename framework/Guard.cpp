#include "Guard.h"

#include <exception>

#include "Reports.h"

namespace framework {

void Guarded(const std::function<void()> &body) noexcept {
    try {
        body();
    } catch (const std::exception &e) { // Exception among them: what() is its message
        ShowFailure(e.what());
    } catch (...) {
        ShowFailure("Unexpected failure");
    }
}

} // namespace framework
