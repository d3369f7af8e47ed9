// What tests may see and steer of the adapter library: the log of calls, the simulated bus
// and its faults. The program never includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvek.h"

namespace tarvek::testing {

struct Call {
    std::string function;
    std::vector<int64_t> args;  // every argument but pointers, in order
    std::vector<uint8_t> bytes; // bytes handed in (writes) or handed back (reads)
    bool result;
};

struct BusMessage {
    uint8_t slave;
    bool read;
    std::vector<uint8_t> data;
    bool acked;
};
using BusTransaction = std::vector<BusMessage>;

// Fresh library and bus: adapter closed, EEPROM erased, devices back, faults cleared,
// logs emptied and recording switched on.
TARVEK_API void Reset();

TARVEK_API std::vector<Call> Calls();
TARVEK_API void ClearCalls();
TARVEK_API std::vector<BusTransaction> Transactions();

TARVEK_API std::vector<uint8_t> Eeprom();
TARVEK_API void PresetEeprom(uint32_t offset, const std::vector<uint8_t> &bytes);
TARVEK_API uint16_t EepromPointer();

// A slave that stops (or starts) answering. An address with no built-in device gets a plain
// register device (256 bytes behind a one-byte pointer).
TARVEK_API void SetAnswering(uint8_t slave, bool answering);
// The next driver operation (open, clock or transfer) fails without reaching the bus.
TARVEK_API void FailNextOperation();
// Pulls the adapter: every later operation fails until Reset.
TARVEK_API void Unplug();

// Runs messages on the simulated bus as one transfer: reads are filled in, acked set.
TARVEK_API bool SimulateTransfer(std::vector<BusMessage> &messages);

TARVEK_API int SpeedCode();
// Summed time the transfers took on the wire at their clock.
TARVEK_API uint64_t WireTimeNs();

// The narrow seam through which the i2c-dev driver reaches the kernel. Paths under the
// sysfs root are read and written as plain files.
struct Kernel {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, void *argument);
    int (*close)(int fd);
    std::string sysfs;
};
// nullptr puts the real kernel back.
TARVEK_API void UseKernel(const Kernel *kernel);

} // namespace tarvek::testing
