#include "Guard.h"

#include <exception>

#include "Exception.h"
#include "Reports.h"

namespace framework {

void Guarded(const std::function<void()> &body) noexcept {
    try {
        body();
    } catch (const Exception &e) { // the whole message: what() would end at a NUL in it
        ShowFailure(e.Message());
    } catch (const std::exception &e) {
        ShowFailure(e.what());
    } catch (...) {
        ShowFailure("Unexpected failure");
    }
}

} // namespace framework
