// What both amd64 guest programs check the same way: a line per check, the EEPROM pattern
// read, written and read back, and a scan.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "Facts.h"
#include "tarvek.h"

namespace guestchecks {

inline int passed = 0, failed = 0;

inline void check(const std::string &what, bool ok) {
    std::printf("check %-60s %s\n", what.c_str(), ok ? "ok" : "FAIL");
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

// Starts an emulator under SCHED_FIFO, as the one-CPU guest needs it to lose no request.
inline pid_t startUnderFifo(const char *program, const char *first, const char *second = nullptr) {
    const pid_t child = fork();
    if (child == 0) {
        sched_param priority{};
        priority.sched_priority = 50;
        sched_setscheduler(0, SCHED_FIFO, &priority);
        execl(program, program, first, second, nullptr);
        _exit(127);
    }
    return child;
}

using facts::prefilled;

// Reads of the pattern, writes read back at once (the library's polling carries them across
// the chip's write cycle), then the scan: what answered.
inline std::set<int> eepromAndScan() {
    uint8_t value = 0;
    for (const facts::Cell &cell : facts::kByteWrites) {
        char what[64];
        std::snprintf(what, sizeof what, "EEPROM read of the pattern at 0x%04X", cell.address);
        check(what, UsbEEpReadByte(0, cell.address, &value) && value == prefilled(cell.address));
    }
    for (const facts::Cell &cell : facts::kByteWrites) {
        char what[64];
        std::snprintf(what, sizeof what, "EEPROM write at 0x%04X, read back at once", cell.address);
        value = 0;
        check(what, UsbEEpWriteByte(0, cell.address, cell.value) &&
                        UsbEEpReadByte(0, cell.address, &value) && value == cell.value);
    }
    std::set<int> found;
    for (int slave = 0; slave <= 0x7F; ++slave)
        if (UsbI2CReadByte(0, slave, &value))
            found.insert(slave);
    check("the scan lists exactly 0x50 and 0x51", found == std::set<int>{0x50, 0x51});
    return found;
}

} // namespace guestchecks
