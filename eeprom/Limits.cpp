// What the open adapter carries in one transaction, as the library tells it: the verbs and the
// window cut their work to it rather than have the library refuse it.
#include <algorithm>

#include "Bus.h"

namespace tarvek::eeprom {

UsbI2CLimits AdapterLimits() {
    UsbI2CLimits limits{};
    limits.size = sizeof limits;
    if (!UsbI2CGetLimits(0, &limits))
        throw Failure("cannot tell what the adapter carries: " + Cause());
    return limits;
}

std::string Carrier(const UsbI2CLimits &limits) {
    return limits.chip[0] ? std::string("the ") + limits.chip : std::string("the adapter");
}

size_t ReadAfterWrite(const UsbI2CLimits &limits, size_t want) {
    return std::min(want, static_cast<size_t>(limits.pair_read));
}

size_t ReadAlone(const UsbI2CLimits &limits, size_t want) {
    return std::min(want, static_cast<size_t>(limits.longest_read));
}

size_t WriteAfter(const UsbI2CLimits &limits, size_t leading, size_t want) {
    const auto longest = static_cast<size_t>(limits.longest_write);
    if (longest <= leading)
        throw Failure(Carrier(limits) + " carries at most " + std::to_string(longest) +
                      " bytes in one write: no room for data after " + std::to_string(leading) +
                      " address bytes");
    return std::min(want, longest - leading);
}

} // namespace tarvek::eeprom
