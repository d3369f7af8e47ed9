// Runs inside the emulated board: the eight calls as the window makes them, on the kernel's
// own i2c-dev. One line per check, then a PASS or FAIL marker for the host.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "Facts.h"
#include "GuestChecks.h"
#include "tarvek.h"

namespace {

using facts::prefilled; // the host fills the EEPROM with it before the boot
using guestchecks::check;

// What this kernel and controller say, for comparison with the host's fake kernel.
void reportFacts() {
    // Opens the bus directly rather than through the library; if that fails, one fact line is
    // printed and the checks below still run.
    const int fd = open("/dev/i2c-7", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("fact: cannot open /dev/i2c-7: %s\n", std::strerror(errno));
        return;
    }
    unsigned long functions = 0;
    // The result goes unchecked, so a failing ioctl prints the zero it started with.
    ioctl(fd, I2C_FUNCS, &functions);
    std::printf("fact: I2C_FUNCS 0x%08lx\n", functions);
    uint8_t byte = 0;
    // A one-byte read from 0x23, where nothing answers; the return value and errno name record
    // what this kernel reports for an unacknowledged address.
    i2c_msg read{0x23, I2C_M_RD, 1, &byte};
    i2c_rdwr_ioctl_data one{&read, 1};
    const int result = ioctl(fd, I2C_RDWR, &one);
    std::printf("fact: read from absent 0x23 gives %d, errno %s\n", result,
                result < 0 ? strerrorname_np(errno) : "-");
    // A write message with no bytes and no buffer, so only the address goes out.
    i2c_msg empty{0x23, 0, 0, nullptr};
    one = {&empty, 1};
    const int quick = ioctl(fd, I2C_RDWR, &one);
    std::printf("fact: zero-length write to absent 0x23 gives %d, errno %s\n", quick,
                quick < 0 ? strerrorname_np(errno) : "-");
    // A single read message of 8193 bytes from 0x51, to record whether the kernel accepts one that
    // long.
    std::vector<uint8_t> big(8193);
    i2c_msg tooLong{0x51, I2C_M_RD, 8193, big.data()};
    one = {&tooLong, 1};
    const int longResult = ioctl(fd, I2C_RDWR, &one);
    std::printf("fact: read of 8193 bytes gives %d, errno %s\n", longResult,
                longResult < 0 ? strerrorname_np(errno) : "-");
    close(fd);
}

} // namespace

int main() {
    reportFacts();
    // Every later call uses adapter 0, and the EEPROM calls go to 0x51 as set here.
    check("UsbInit(0)", UsbInit(0));
    check("UsbEEpSetAddr(0, 0x51)", UsbEEpSetAddr(0, 0x51));

    // The prefilled cells are all read before the next loop writes any of them, while the host's
    // pattern is still intact.
    for (const facts::Cell &cell : facts::kByteWrites) {
        uint8_t value = 0;
        char what[64];
        std::snprintf(what, sizeof what, "EEPROM 0x%04X reads the prefilled 0x%02X", cell.address,
                      prefilled(cell.address));
        check(what, UsbEEpReadByte(0, cell.address, &value) && value == prefilled(cell.address));
    }
    for (const facts::Cell &cell : facts::kByteWrites) {
        // The timing covers both the write and its immediate read-back.
        const auto begin = std::chrono::steady_clock::now();
        uint8_t value = 0;
        char what[64];
        std::snprintf(what, sizeof what, "EEPROM 0x%04X takes 0x%02X and reads it back",
                      cell.address, cell.value);
        check(what, UsbEEpWriteByte(0, cell.address, cell.value) &&
                        UsbEEpReadByte(0, cell.address, &value) && value == cell.value);
        std::printf(
            "fact: write and read back took %.2f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
    }

    // Each of the 128 addresses gets a one-byte read, and an address counts as answering only when
    // that read succeeds.
    std::vector<int> answering;
    for (int slave = 0; slave < 128; ++slave) {
        uint8_t byte = 0;
        if (UsbI2CReadByte(0, slave, &byte))
            answering.push_back(slave);
    }
    std::printf("scan:");
    for (int slave : answering)
        std::printf(" 0x%02X", slave);
    std::printf("\n");
    // QEMU's bus hands address 0, the general call, to every device, so something answers
    // there; a scan shows what the bus said.
    check("scan finds 0x50 and 0x51, nothing else but the general call",
          answering == std::vector<int>{0x50, 0x51} ||
              answering == std::vector<int>{0x00, 0x50, 0x51});

    // The address goes high byte first, so an address of 0x0123 would give {0x01, 0x23}; the first
    // write is that address followed by the four data bytes.
    const uint8_t pointer[] = {facts::kBlockAddress >> 8, facts::kBlockAddress & 0xFF};
    uint8_t block[2 + sizeof facts::kBlock] = {pointer[0], pointer[1]};
    std::memcpy(block + 2, facts::kBlock, sizeof facts::kBlock);
    uint8_t back[sizeof facts::kBlock] = {};
    check("raw write of address and 4 bytes", UsbI2CWriteBytes(0, 0x51, sizeof block, block));
    // The data write moved the chip's pointer past the block, so writing the address alone moves
    // it back for the read.
    check("raw write of the address alone", UsbI2CWriteBytes(0, 0x51, 2, pointer));
    check("raw read of 4 bytes returns them",
          UsbI2CReadBytes(0, 0x51, sizeof back, back) &&
              std::memcmp(back, facts::kBlock, sizeof back) == 0);

    uint8_t byte = 0;
    check("read from absent slave 0x23 fails", !UsbI2CReadBytes(0, 0x23, 1, &byte));
    check("write to absent slave 0x23 fails", !UsbI2CWriteBytes(0, 0x23, 1, block));
    // The error is read after the failed write, the most recent failing call.
    check("its cause is the missing acknowledge, said as one",
          std::strcmp(UsbLastError(0), "no acknowledge from 0x23") == 0 &&
              UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE);
    check("bus clock is refused (no writable clock)", !UsbI2CSetSpeed(0, 1));

    std::printf("board-guest: %d passed, %d failed\n", guestchecks::passed, guestchecks::failed);
    // The host looks for this marker line; the exit status also turns nonzero when any check
    // failed.
    std::printf("QUILLET-QEMU: %s (%d failed)\n", guestchecks::failed ? "FAIL" : "PASS",
                guestchecks::failed);
    return guestchecks::failed ? 1 : 0;
}
