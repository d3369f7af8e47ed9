// The bus through the library's exported calls, as the EEPROM code and the program's verbs
// use it: messages with their own bytes, the cause of a failure, and the failure raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Exception.h"
#include "tarvek.h"

namespace tarvek::eeprom {

// The adapter, the bus, the chip or a file failed.
class Failure : public Exception {
public:
    using Exception::Exception;
};

// The cause of the calling thread's last failed library call.
std::string Cause();
// true when the last failure was a slave not acknowledging its address.
bool NoAcknowledge();

// One message of a transfer with its own bytes.
struct Message {
    uint8_t slave = 0;
    bool read = false;
    std::vector<uint8_t> data; // the bytes written, or room for those read
};
// Carries messages as one transaction; false with the library's cause on failure.
bool Transfer(std::vector<Message> &messages);

std::string Hex2(unsigned value); // "0x5a"

// What the open adapter carries (UsbI2CGetLimits); raises Failure when it cannot tell.
UsbI2CLimits AdapterLimits();
// "the CP2112", or "the adapter" where no chip is named.
std::string Carrier(const UsbI2CLimits &limits);
// Of `want` bytes, how many one message carries: a read after a write of its address, a read
// alone, and a write after `leading` bytes of its own (raises Failure when none fit).
size_t ReadAfterWrite(const UsbI2CLimits &limits, size_t want);
size_t ReadAlone(const UsbI2CLimits &limits, size_t want);
size_t WriteAfter(const UsbI2CLimits &limits, size_t leading, size_t want);

} // namespace tarvek::eeprom
