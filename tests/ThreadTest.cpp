// The shipped library called from several threads at once, as a user's program may: every
// call that succeeds hands back what the bus held, whole, whatever the others were doing.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tarvek.h"

namespace {

constexpr int32_t kCells = 64;

// The value a writer stores in each cell, unlike every other cell's and the erased 0xFF,
// so a read that got another cell's answer shows.
uint8_t valueFor(int32_t address) {
    return static_cast<uint8_t>(0x80 + address);
}

TEST(Threads, ReadersWritersAndInitTogether) {
    setenv("TARVEK_ADAPTER", "sim", 1);
    ASSERT_TRUE(UsbInit(0));
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));

    std::atomic<int> torn{0}, readsDone{0}, blocksDone{0};
    std::vector<std::thread> threads;
    for (int reader = 0; reader < 2; ++reader)
        threads.emplace_back([&, reader] {
            for (int i = 0; i < 2000; ++i) {
                const int32_t address = (i + reader * 31) % kCells;
                uint8_t value = 0x11;
                if (!UsbEEpReadByte(0, address, &value))
                    continue; // between a re-open and its EEPROM address: refused, not torn
                if (value != 0xFF && value != valueFor(address))
                    ++torn;
                ++readsDone;
            }
        });
    threads.emplace_back([&] { // whole blocks from the sensor, which nobody writes
        for (int i = 0; i < 1000; ++i) {
            uint8_t block[2] = {0, 0};
            if (!UsbI2CReadBytes(0, 0x48, 2, block))
                continue;
            if (block[0] != 0x19 || block[1] != 0x00)
                ++torn;
            ++blocksDone;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
            UsbEEpWriteByte(0, i % kCells, valueFor(i % kCells));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            UsbInit(0);
            UsbEEpSetAddr(0, 0x51);
            UsbI2CSetSpeed(0, i % 2);
            std::this_thread::yield();
        }
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(torn, 0);
    EXPECT_GT(readsDone, 0);
    EXPECT_GT(blocksDone, 0);
    EXPECT_TRUE(UsbEEpWriteByte(0, 5, valueFor(5)));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 5, &value));
    EXPECT_EQ(value, valueFor(5));
}

} // namespace
