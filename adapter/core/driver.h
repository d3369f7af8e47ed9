// The one table every backend fills, the simulated adapter as much as real hardware: the
// calls are written once, on top of these operations, and cannot tell drivers apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvek {

// One I2C message; the messages of one transfer are joined by repeated starts.
struct Message {
    uint8_t slave;
    bool read;
    uint8_t *data;
    size_t length;
};

// What one transaction may hold on an adapter whose driver knows the chip behind it (the
// kernel's HID bridges): anything else is refused before it is sent, naming the limit.
struct Limits {
    const char *chip;    // "CP2112", as the causes name it
    size_t longestWrite; // one message alone
    size_t longestRead;
    // Two messages only as a write then a read from one slave, each at most this long; never
    // more than two.
    size_t pairWrite;
    size_t pairRead;
    bool quickWrite; // a write of no data
};

struct Driver {
    const char *id;   // "sim", "i2cdev"
    const char *name; // for messages: "the simulated adapter"
    // No hardware: named apart, last, when no driver takes a setting.
    bool simulated;
    // The TARVEK_ADAPTER forms the driver takes, for the message when none does.
    const char *forms;
    // true when this driver serves the setting; "" (unset) is offered to every driver in
    // table order, so the first that takes it is the default.
    bool (*recognises)(std::string_view setting);
    // Returns the driver's handle, which holds all of its state, or nullptr after saying
    // on stderr why the adapter cannot be used.
    void *(*open)(std::string_view setting);
    void (*close)(void *handle);
    bool (*set_speed)(void *handle, int code);
    // true only when every message was acknowledged and carried whole.
    bool (*transfer)(void *handle, Message *messages, size_t count);
    // How the adapter addresses a slave with the least traffic it can (the polling while an
    // EEPROM programs a cell): true, a read of one byte; false, a write of no data. The
    // library sends it as any other transfer, so the journal shows what went on the bus.
    bool (*probe_reads)(void *handle);
    // the longest single message the driver carries, in bytes
    size_t (*max_message)(void *handle);
    // The open adapter as the journal names it: "sim", "i2c-3".
    std::string (*describe)(void *handle);
    // The chip's own limits, or nullptr (the member unset, or the call's answer) where only
    // max_message and probe_reads are known.
    const Limits *(*limits)(void *handle) = nullptr;
};

// Why the operation under way failed, in plain words, for UsbLastError: the calling
// thread's own. Drivers set it where they fail; the first cause set stands.
void SetCause(std::string cause);
// The same, said on standard error as well, as the one line "tarvek: <cause>".
void SayCause(const std::string &cause);
// The adapter has left (unplugged): the cause says so, and Gone() tells the library to stop
// trying, where it would otherwise try again (an EEPROM's write-cycle polling).
void AdapterGone();
bool Gone();
// No cause, as at the start of every call.
void ClearCause();
// For as long as it lives, causes are gathered, not said: while the library tries each
// driver for an unset TARVEK_ADAPTER, a driver's reasons go into one line.
class QuietCauses {
public:
    QuietCauses();
    ~QuietCauses();
    QuietCauses(const QuietCauses &) = delete;
    QuietCauses &operator=(const QuietCauses &) = delete;
};
bool Quiet();
// The cause set so far, taken away: for test equipment that runs a bus of its own inside
// a driver's operation.
std::string TakeCause();

// Every driver, in the order an unset TARVEK_ADAPTER tries them: the table the build writes
// from its list of drivers (adapter/CMakeLists.txt), each driver's `<id>_driver`.
std::span<const Driver *const> drivers();
// The driver that serves a setting, or nullptr when none does.
const Driver *selectDriver(std::string_view setting);

} // namespace tarvek
