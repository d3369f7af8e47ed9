// What the amd64 guest programs check the same way: a line per check, the EEPROM pattern
// read, written and read back, a scan, long transfers and an absent slave.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Facts.h"
#include "tarvek.h"

namespace guestchecks {

inline int passed = 0, failed = 0;

inline void check(const std::string &what, bool ok) {
    std::printf("check %-60s %s\n", what.c_str(), ok ? "ok" : "FAIL");
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

// What a shell command wrote on its standard output (a peer tool's, or the program's).
inline std::string run(const std::string &command) {
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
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

// 32768 bytes each way, across the chips' pages and an adapter's packets, and a read from an
// absent slave with its cause. `guest` names the program in the line a failed write adds.
inline void longTransfersAndAnAbsentSlave(const char *guest) {
    std::vector<uint8_t> block(32768);
    block[0] = 0x00; // the small chip's pointer, then 32767 data bytes
    for (size_t i = 1; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 13);
    const bool wrote = UsbI2CWriteBytes(0, 0x50, 32768, block.data());
    if (!wrote)
        std::printf("%s: the write failed: %s\n", guest, UsbLastError(0));
    check("raw write of 32768 bytes to 0x50", wrote);
    const uint8_t pointer = 0x00;
    std::vector<uint8_t> back(32768);
    bool same =
        UsbI2CWriteBytes(0, 0x50, 1, &pointer) && UsbI2CReadBytes(0, 0x50, 32768, back.data());
    // The 256 cells behind the pointer hold the last 256 of the data bytes written.
    for (size_t i = 0; same && i < back.size(); ++i) {
        const size_t cell = i % 256;
        const size_t last = 32766 - ((32766 - cell) % 256); // the last data byte for the cell
        same = back[i] == block[1 + last];
    }
    check("raw read of 32768 bytes gives the cells written", same);
    const uint8_t start[2] = {0x00, 0x00};
    std::vector<uint8_t> whole(32768);
    bool pattern =
        UsbI2CWriteBytes(0, 0x51, 2, start) && UsbI2CReadBytes(0, 0x51, 32768, whole.data());
    for (size_t i = 0; pattern && i < whole.size(); ++i) {
        const size_t cell = i % facts::kEepromSize;
        pattern = whole[i] == facts::expected(cell, prefilled(cell), false);
    }
    check("raw read of 32768 bytes of the EEPROM wraps at 8192", pattern);

    uint8_t value = 0;
    check("read from absent slave 0x23 fails", !UsbI2CReadBytes(0, 0x23, 1, &value));
    check("its cause is the missing acknowledge, said as one",
          std::strcmp(UsbLastError(0), "no acknowledge from 0x23") == 0 &&
              UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE);
}

} // namespace guestchecks
