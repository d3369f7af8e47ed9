// The CH341A driver against the fake CH341A at the USB seam.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FakeCh341.h"
#include "sim.h"
#include "tarvek.h"
#include "tarvek_testing.h"
#include "usb.h"

namespace {

namespace hooks = tarvek::testing;

using fakech341::fake;
using fakech341::FakeCh341;
using fakech341::fakeUsb;

class Ch341 : public ::testing::Test {
protected:
    void SetUp() override {
        hooks::Reset();
        chip = std::make_unique<FakeCh341>();
        fake = chip.get();
        fake->bus.extra[0x20] = std::make_unique<tarvek::sim::RegisterDevice>();
        for (size_t i = 0; i < fake->bus.eeprom.memory.size(); ++i)
            fake->bus.eeprom.memory[i] = static_cast<uint8_t>(i * 7 + 3);
        hooks::UseUsb(&fakeUsb);
        setenv("TARVEK_ADAPTER", "ch341", 1);
        ASSERT_TRUE(UsbInit(0));
        ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    }
    void TearDown() override {
        EXPECT_TRUE(fake->errors.empty()) << fake->errors.front();
        EXPECT_FALSE(fake->wire.Open());           // every transaction ended with its stop
        EXPECT_EQ(fake->wire.readsLeftSending, 0); // every read's last byte not acknowledged
        hooks::Reset();
        fake = nullptr;
    }
    void counted() {
        fake->outPackets = fake->inPackets = fake->wire.starts = fake->wire.stops = 0;
    }
    std::unique_ptr<FakeCh341> chip;
};

TEST_F(Ch341, EepromBytesAsOneTransactionEach) {
    uint8_t value = 0;
    counted();
    EXPECT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    EXPECT_EQ(value, static_cast<uint8_t>(0x1234 * 7 + 3));
    EXPECT_EQ(fake->wire.starts, 2); // the start and the repeated start
    EXPECT_EQ(fake->wire.stops, 1);
    EXPECT_EQ(fake->outPackets, 1);

    fake->bus.eeprom.writeCycle = std::chrono::milliseconds(2);
    EXPECT_TRUE(UsbEEpWriteByte(0, 0x0100, 0x42)); // polls across the write cycle
    EXPECT_TRUE(UsbEEpReadByte(0, 0x0100, &value));
    EXPECT_EQ(value, 0x42);
}

// What the chip receives for an EEPROM byte read and write at 0x51, written out from the
// CH341A's public descriptions of its I2C stream, so that a changed sub-command fails here
// whatever the fake makes of it: 0xAA the stream, 0x74 a start, 0x80 and one byte a write
// with its status answered, 0xC0 one byte read and not acknowledged, 0x75 a stop, 0x00 the
// end.
TEST_F(Ch341, EepromBytesAreTheDocumentedPackets) {
    using Packets = std::vector<std::vector<uint8_t>>;
    fake->recording = true;
    uint8_t value = 0;
    ASSERT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    // Start, 0x51 to write, the cell's two address bytes, a repeated start, 0x51 to read, one
    // byte read and not acknowledged, stop: one packet.
    EXPECT_EQ(fake->taken, (Packets{{0xAA, 0x74, 0x80, 0xA2, 0x80, 0x12, 0x80, 0x34, 0x74, 0x80,
                                     0xA3, 0xC0, 0x75, 0x00}}));
    fake->taken.clear();
    ASSERT_TRUE(UsbEEpWriteByte(0, 0x0100, 0x42));
    // Start, 0x51 to write, the address, the data, stop; then polls of the address alone until
    // the write cycle is over, at least one.
    const std::vector<uint8_t> poll = {0xAA, 0x74, 0x80, 0xA2, 0x75, 0x00};
    ASSERT_GE(fake->taken.size(), 2u);
    EXPECT_EQ(fake->taken[0], (std::vector<uint8_t>{0xAA, 0x74, 0x80, 0xA2, 0x80, 0x01, 0x80, 0x00,
                                                    0x80, 0x42, 0x75, 0x00}));
    EXPECT_EQ(Packets(fake->taken.begin() + 1, fake->taken.end()),
              Packets(fake->taken.size() - 1, poll));
}

// Messages of any length: cut into packets, still one start and one stop.
TEST_F(Ch341, TransfersAreCutIntoPacketsAndStayOneTransaction) {
    for (int count : {1, 2, 15, 16, 31, 32, 33, 64, 255}) {
        std::vector<uint8_t> out(static_cast<size_t>(count) + 1);
        out[0] = 0x00; // the register pointer
        for (int i = 0; i < count; ++i)
            out[static_cast<size_t>(i) + 1] = static_cast<uint8_t>(i * 5 + 1);
        counted();
        EXPECT_TRUE(UsbI2CWriteBytes(0, 0x20, count + 1, out.data())) << count;
        EXPECT_EQ(fake->wire.starts, 1) << count;
        EXPECT_EQ(fake->wire.stops, 1) << count;
        const uint8_t pointer = 0x00;
        EXPECT_TRUE(UsbI2CWriteBytes(0, 0x20, 1, &pointer));
        std::vector<uint8_t> back(static_cast<size_t>(count));
        counted();
        EXPECT_TRUE(UsbI2CReadBytes(0, 0x20, count, back.data())) << count;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), back) << count;
        EXPECT_EQ(fake->wire.starts, 1) << count;
        EXPECT_EQ(fake->wire.stops, 1) << count;
        // 32 bytes an IN packet, the address's status among them
        EXPECT_EQ(fake->inPackets, (count + 1 + 31) / 32) << count;
    }
}

TEST_F(Ch341, A32768ByteReadAndWriteInOneTransaction) {
    std::vector<uint8_t> block(32768);
    const uint8_t start[2] = {0x00, 0x00};
    EXPECT_TRUE(UsbI2CWriteBytes(0, 0x51, 2, start));
    counted();
    EXPECT_TRUE(UsbI2CReadBytes(0, 0x51, 32768, block.data()));
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], static_cast<uint8_t>((i % 8192) * 7 + 3)) << i;
    EXPECT_EQ(fake->wire.starts, 1);
    EXPECT_EQ(fake->wire.stops, 1);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    counted();
    EXPECT_TRUE(UsbI2CWriteBytes(0, 0x20, 32768, block.data()));
    EXPECT_EQ(fake->wire.starts, 1);
    EXPECT_EQ(fake->wire.stops, 1);
}

TEST_F(Ch341, NoAcknowledgeFailsTheCallAndLeavesTheBusIdle) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    counted();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x23, 4, buffer));
    EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
    EXPECT_EQ(UsbLastFailure(0), TARVEK_NO_ACKNOWLEDGE);
    EXPECT_EQ(buffer[0], 1); // never data
    // The chip carried the whole transaction, its stop too: the bus needs no clear.
    EXPECT_EQ(fake->outPackets, 1);

    fake->wire.nackDataAfter = 2;
    const uint8_t data[] = {0x00, 0x11, 0x22, 0x33};
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x20, 4, data));
    EXPECT_STREQ(UsbLastError(0), "0x20 did not acknowledge data byte 3");
    EXPECT_EQ(UsbLastFailure(0), TARVEK_DATA_NO_ACKNOWLEDGE);
    fake->wire.nackDataAfter.reset();

    std::vector<int> found;
    for (int slave = 0; slave < 128; ++slave) {
        uint8_t byte;
        if (UsbI2CReadByte(0, slave, &byte))
            found.push_back(slave);
    }
    EXPECT_EQ(found, (std::vector<int>{0x20, 0x48, 0x51}));
}

// With several packets in flight, a failure is still told by the byte that failed, the rest
// of what the chip was sent is taken back off it, and the next call finds it clean.
TEST_F(Ch341, FailuresWithPacketsInFlightNameTheirByteAndLeaveTheChipClean) {
    std::vector<uint8_t> block(32768, 0x5A);
    // The address of a long read not acknowledged, reads already on their way.
    std::vector<uint8_t> back(32768, 0x11);
    counted();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x23, 32768, back.data()));
    EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
    EXPECT_EQ(back, std::vector<uint8_t>(32768, 0x11)); // nothing handed back
    EXPECT_GE(fake->wire.stops, 1);
    // Data bytes of a long write, at and around the packets' and groups' edges (15 statuses
    // a packet, four packets an OUT transfer).
    for (const size_t byte : {1u, 15u, 16u, 60u, 61u}) {
        fake->wire.nackDataAfter = byte - 1;
        EXPECT_FALSE(UsbI2CWriteBytes(0, 0x20, 32768, block.data())) << byte;
        EXPECT_EQ(UsbLastError(0), "0x20 did not acknowledge data byte " + std::to_string(byte))
            << byte;
        fake->wire.nackDataAfter.reset();
        uint8_t value = 0;
        EXPECT_TRUE(UsbEEpReadByte(0, 7, &value)) << byte << ": " << UsbLastError(0);
        EXPECT_EQ(value, 7 * 7 + 3) << byte;
    }
    // A USB timeout in the middle of a long write: that call fails, the next one works.
    fake->timeoutAfter = 10;
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x20, 32768, block.data()));
    EXPECT_STREQ(UsbLastError(0), "the CH341A did not answer in time (USB timeout)");
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 9, &value)) << UsbLastError(0);
    EXPECT_EQ(value, 9 * 7 + 3);
    // Pulled out with packets in flight: no hang, one line, every later call fails.
    fake->unplugAfterPackets = 20;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 32768, back.data()));
    EXPECT_FALSE(UsbEEpReadByte(0, 5, &value));
    EXPECT_STREQ(UsbLastError(0), "the adapter was unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarvek: the CH341A at 1-1.4 was unplugged; plug it in again and restart the "
              "program (or call UsbInit again)\n");
    fake->wire.Drop();
}

// A failure in the middle of a long read from 0x48 leaves it sending, its next bit a zero on
// SDA: the bus is cleared before anything else goes, so the next call's start is a start and
// its address reaches the EEPROM, not 0x48.
TEST_F(Ch341, AFailureMidReadIsClearedBeforeTheNextCall) {
    const struct {
        const char *what;
        std::function<void()> fault;
        const char *cause;
    } cases[] = {
        {"a USB timeout", [] { fake->timeoutAfter = 1; },
         "the CH341A did not answer in time (USB timeout)"},
        {"an OUT transfer taken short",
         [] {
             fake->shortAfter = 1;
             fake->shortBytes = 32;
         },
         "the CH341A at 1-1.4 took 32 of 99 command bytes"},
        {"the register pointer not acknowledged", [] { fake->wire.nackDataAfter = 0; },
         "0x48 did not acknowledge data byte 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tarvek::sim::RegisterDevice left;
        for (size_t i = 0; i < left.registers.size(); ++i)
            left.registers[i] = static_cast<uint8_t>(i & 0x7F); // every first bit a zero
        const auto before = left.registers;
        fake->placed[0x48] = &left;
        c.fault();
        std::vector<uint8_t> back(2000);
        uint8_t pointer = 0;
        const UsbI2CMessage read[] = {{0x48, 0, 1, &pointer}, {0x48, 1, 2000, back.data()}};
        EXPECT_FALSE(UsbI2CTransfer(0, read, 2));
        EXPECT_STREQ(UsbLastError(0), c.cause);
        EXPECT_EQ(fake->wire.readsLeftSending, 1);
        fake->wire.nackDataAfter.reset();

        EXPECT_TRUE(UsbEEpWriteByte(0, 100, 0xA5)) << UsbLastError(0);
        EXPECT_EQ(fake->bus.eeprom.memory[100], 0xA5);
        uint8_t value = 0;
        EXPECT_TRUE(UsbEEpReadByte(0, 100, &value));
        EXPECT_EQ(value, 0xA5);
        EXPECT_EQ(left.registers, before); // 0x48 took nothing
        EXPECT_FALSE(fake->wire.Held());
        fake->wire.readsLeftSending = 0;
        fake->placed.clear();
        fake->bus.eeprom.memory[100] = 0;
    }
}

// A program that ended in the middle of a read left 0x48 sending: the next one to open the
// chip clears the bus before its first transfer.
TEST_F(Ch341, ABusLeftHeldByAProgramBeforeIsClearedAtOpen) {
    tarvek::sim::RegisterDevice left; // every byte's first bit a zero
    fake->placed[0x48] = &left;
    // Stream, start, the address to read, two bytes read and acknowledged, end: no stop.
    const uint8_t unfinished[] = {0xAA, 0x74, 0x80, 0x48 << 1 | 1, 0xC2, 0x00};
    fake->packet(unfinished, sizeof unfinished);
    fake->inPackets_.clear(); // what that program read
    ASSERT_TRUE(UsbInit(0));
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    EXPECT_EQ(fake->wire.readsLeftSending, 1);
    EXPECT_FALSE(fake->wire.Held());
    EXPECT_TRUE(UsbEEpWriteByte(0, 100, 0xA5)) << UsbLastError(0);
    EXPECT_EQ(fake->bus.eeprom.memory[100], 0xA5);
    EXPECT_EQ(left.registers, decltype(left.registers){});
    fake->wire.readsLeftSending = 0;
}

// An OUT transfer the chip took only part of is said as such, not as a slave's silence; and
// while a bus a failure left is not known idle, nothing else goes out.
TEST_F(Ch341, AnOutTransferTakenShortIsSaidAndAnUnclearedBusTakesNothing) {
    uint8_t value = 0;
    fake->shortAfter = 0;
    fake->shortBytes = 0;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    EXPECT_STREQ(UsbLastError(0), "the CH341A at 1-1.4 took 0 of 7 command bytes");
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &value)) << UsbLastError(0);

    fake->timeoutAfter = 0; // the call times out, then its clear is not taken
    fake->shortAfter = 0;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    EXPECT_STREQ(UsbLastError(0), "the CH341A did not answer in time (USB timeout)");
    fake->shortAfter = 0; // nor the next call's clear: that call sends nothing else
    const int starts = fake->wire.starts;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    EXPECT_STREQ(UsbLastError(0), "the CH341A at 1-1.4 took 0 of 5 command bytes");
    EXPECT_EQ(fake->wire.starts, starts);
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &value)) << UsbLastError(0);
}

TEST_F(Ch341, TheClockIsSetOnTheChip) {
    EXPECT_TRUE(UsbI2CSetSpeed(0, 1));
    EXPECT_EQ(fake->speed, 2); // 400 kHz
    EXPECT_TRUE(UsbI2CSetSpeed(0, 0));
    EXPECT_EQ(fake->speed, 1); // 100 kHz
}

// A stalled endpoint stays halted until cleared: the call it failed says so, and the calls
// after it, a new open too, find it working.
TEST_F(Ch341, AStalledEndpointIsClearedForTheCallsAfter) {
    for (const int stallAfter : {0, 1, 2, 4}) {
        SCOPED_TRACE(stallAfter);
        std::vector<uint8_t> data(200);
        fake->stallAfter = stallAfter;
        EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 200, data.data()));
        EXPECT_STREQ(UsbLastError(0), "USB: LIBUSB_ERROR_PIPE");
        EXPECT_TRUE(fake->halted.empty());
        uint8_t value = 0;
        EXPECT_TRUE(UsbEEpReadByte(0, 9, &value)) << UsbLastError(0);
        EXPECT_EQ(value, 9 * 7 + 3);
        EXPECT_FALSE(fake->wire.Held()); // a read the stall cut was cleared
        fake->wire.readsLeftSending = 0;
    }
    // Left halted by a program that ended without clearing it.
    fake->halted = {ch341chip::kOutEndpoint, ch341chip::kInEndpoint};
    ASSERT_TRUE(UsbInit(0)) << UsbLastError(0);
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 9, &value)) << UsbLastError(0);
    EXPECT_EQ(value, 9 * 7 + 3);
}

TEST_F(Ch341, ATimeoutFailsOneCallAndAnUnplugEveryLaterOne) {
    uint8_t value = 0;
    fake->timeoutAfter = 0;
    EXPECT_FALSE(UsbEEpReadByte(0, 5, &value));
    EXPECT_STREQ(UsbLastError(0), "the CH341A did not answer in time (USB timeout)");
    EXPECT_TRUE(UsbEEpReadByte(0, 5, &value));

    fake->unplugged = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbEEpReadByte(0, 5, &value));
    EXPECT_FALSE(UsbI2CSetSpeed(0, 1));
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    EXPECT_STREQ(UsbLastError(0), "the adapter was unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarvek: the CH341A at 1-1.4 was unplugged; plug it in again and restart the "
              "program (or call UsbInit again)\n");
    fake->wire.Drop(); // the chip went with its bus
}

TEST(Ch341Choice, SettingsAndWhatIsSaidWhenNoneIsThere) {
    hooks::Reset();
    FakeCh341 chip;
    fake = &chip;
    hooks::UseUsb(&fakeUsb);
    for (const char *setting : {"ch341", "ch341:1-1.4"}) {
        setenv("TARVEK_ADAPTER", setting, 1);
        EXPECT_TRUE(UsbInit(0)) << setting;
    }
    setenv("TARVEK_ADAPTER", "ch341:2-3", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbInit(0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tarvek: no CH341A at 2-3 is plugged in\n");

    chip.openError = LIBUSB_ERROR_ACCESS; // the USB node not the user's
    setenv("TARVEK_ADAPTER", "ch341", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbInit(0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarvek: no permission to open the CH341A (USB 1a86:5512); install the udev rule "
              "and join group i2c (see the README), then log in again\n");

    // Unset: after the USB i2c-dev buses, the first CH341A; what was passed over is not said.
    chip.openError = 0;
    setenv("TARVEK_ADAPTER", "", 1);
    const tarvek::testing::Kernel noBuses{nullptr, nullptr, nullptr, nullptr, "/nonexistent-sysfs"};
    hooks::UseKernel(&noBuses);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(UsbInit(0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    hooks::UseKernel(nullptr);
    fake = nullptr;
    hooks::Reset();
}

bool libusbMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libusb-1.0.so") != std::string::npos)
            return true;
    return false;
}

// libusb is no part of the process until a CH341A is looked for, and when it cannot be
// loaded the driver says so and what to install.
TEST(Ch341Choice, LibusbIsLoadedWhenACh341AIsFirstLookedFor) {
    hooks::Reset();
    ASSERT_FALSE(libusbMapped()); // nothing links it: not the library, not this test
    hooks::UseUsb(&tarvek::usb::systemBackend);
    setenv("TARVEK_ADAPTER", "sim", 1);
    ASSERT_TRUE(UsbInit(0));
    EXPECT_FALSE(libusbMapped());

    setenv("TARVEK_ADAPTER", "ch341", 1);
    hooks::UseLibUsbName("libusb-absent.so.0");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbInit(0));
    const std::string cause =
        "cannot look for a CH341A (USB 1a86:5512): libusb-1.0 cannot be loaded "
        "(libusb-absent.so.0: cannot open shared object file: No such file or directory); "
        "install libusb-1.0-0";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tarvek: " + cause + "\n");
    EXPECT_EQ(UsbLastError(0), cause);
    EXPECT_FALSE(libusbMapped());

    // This machine has no CH341A: libusb, now loaded, finds none, or has no USB to look at.
    hooks::UseLibUsbName(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbInit(0));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(libusbMapped());
    const std::string found = UsbLastError(0);
    EXPECT_TRUE(found == "no CH341A (USB 1a86:5512) is plugged in" ||
                found == "cannot open the CH341A (USB 1a86:5512): LIBUSB_ERROR_OTHER")
        << found;
    hooks::Reset();
}

// The fake itself must refuse what no CH341A would take, or a wrong encoder would pass.
TEST(Ch341Fake, RefusesAMalformedStream) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x55, 0x00},       // not the I2C stream
        {0xAA, 0x33, 0x00}, // an unknown sub-command
        {0xAA, 0x74, 0x80}, // a one-byte write running past the packet
        {0xAA, 0x74},       // no end
    };
    for (const auto &packet : bad) {
        FakeCh341 chip;
        chip.packet(packet.data(), packet.size());
        EXPECT_FALSE(chip.errors.empty()) << int(packet[1]);
    }
    // A read whose last byte is acknowledged: the EEPROM goes on sending, as a real one.
    FakeCh341 chip;
    const uint8_t read[] = {0xAA, 0x74, 0x80, 0xA3, 0xC2, 0x75, 0x00};
    chip.packet(read, sizeof read);
    EXPECT_EQ(chip.wire.readsLeftSending, 1);
}

} // namespace
