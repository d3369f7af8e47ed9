// The FTDI MPSSE driver against the fake chip at the USB seam: every case on each of the three
// chips, what the driver does on the pins checked by the kit's engine and wire.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeFtdi.h"
#include "sim.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace {

namespace hooks = tarvek::testing;
namespace m = ftdichip;
using fakeftdi::fake;
using fakeftdi::FakeFtdi;

class Ftdi : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override {
        hooks::Reset();
        chip = std::make_unique<FakeFtdi>(GetParam());
        fake = chip.get();
        fake->bus.extra[0x20] = std::make_unique<tarvek::sim::RegisterDevice>();
        for (size_t i = 0; i < fake->bus.eeprom.memory.size(); ++i)
            fake->bus.eeprom.memory[i] = static_cast<uint8_t>(i * 7 + 3);
        hooks::UseUsb(&fakeftdi::fakeUsb);
        setenv("TARVEK_ADAPTER", "ftdi", 1);
        ASSERT_TRUE(UsbInit(0)) << UsbLastError(0);
        ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    }
    void TearDown() override {
        std::string errors;
        for (const std::string &e : fake->errors)
            errors += e + "\n";
        EXPECT_EQ(errors, "");
        EXPECT_FALSE(fake->wire.Open()); // every transaction ended with its stop
        hooks::Reset();
        fake = nullptr;
    }
    static std::vector<uint8_t> pattern(size_t length, unsigned seed) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
        return bytes;
    }
    // The register chip's 256 cells after `data` went to it from cell 0.
    static std::vector<uint8_t> cells(const std::vector<uint8_t> &data) {
        std::vector<uint8_t> held(256);
        for (size_t i = 0; i < data.size(); ++i)
            held[i % 256] = data[i];
        return held;
    }
    std::unique_ptr<FakeFtdi> chip;
};

double within(double hz, double named) {
    return std::abs(hz - named) / named;
}

// The MPSSE commands that carry an EEPROM byte read and write at 0x51, written out from
// AN_108's command set and AN_113's and AN_255's I2C over it, so that a changed opcode or
// count fails here whatever the engine makes of it; the pin settings around them (0x80) and
// the send-immediates (0x87) left out, their holds and batches being the driver's to choose.
// A byte out is 0x11 with a count of one on the FT232H (drive-zero makes its ones released);
// elsewhere seven bits (0x13, count 7) and the last bit apart, a zero driven (0x13, count 1)
// or a one left to the pull-up as a bare clock (0x8E); then one bit in (0x22), the slave's
// acknowledge. A byte in is 0x20 with a count of one, then the master's bit out: 0x80, a NACK.
TEST_P(Ftdi, EepromBytesAreTheDocumentedCommands) {
    using Commands = std::vector<std::vector<uint8_t>>;
    const bool driveZero = GetParam() == m::kFT232H;
    const auto out = [driveZero](std::initializer_list<uint8_t> bytes) {
        Commands c;
        for (const uint8_t b : bytes) {
            if (driveZero) {
                c.push_back({0x11, 0x00, 0x00, b});
            } else {
                c.push_back({0x13, 0x06, b});
                c.push_back(b & 1 ? std::vector<uint8_t>{0x8E, 0x00}
                                  : std::vector<uint8_t>{0x13, 0x00, 0x00});
            }
            c.push_back({0x22, 0x00});
        }
        return c;
    };
    const auto carried = [] {
        Commands c;
        for (const auto &command : fake->engine.commands)
            if (command[0] != 0x80 && command[0] != 0x87)
                c.push_back(command);
        fake->engine.commands.clear();
        return c;
    };
    fake->engine.recording = true;
    uint8_t value = 0;
    ASSERT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    Commands read = out({0xA2, 0x12, 0x34, 0xA3});
    read.insert(read.end(), {{0x20, 0x00, 0x00}, {0x13, 0x00, 0x80}});
    EXPECT_EQ(carried(), read);

    ASSERT_TRUE(UsbEEpWriteByte(0, 0x0100, 0x42));
    // The write, then polls of the address alone until the write cycle is over, at least one.
    const Commands written = carried();
    const Commands write = out({0xA2, 0x01, 0x00, 0x42}), poll = out({0xA2});
    ASSERT_GE(written.size(), write.size() + poll.size());
    EXPECT_EQ(Commands(written.begin(), written.begin() + static_cast<long>(write.size())), write);
    for (size_t at = write.size(); at < written.size(); at += poll.size())
        EXPECT_EQ(Commands(written.begin() + static_cast<long>(at),
                           written.begin() +
                               static_cast<long>(std::min(at + poll.size(), written.size()))),
                  poll)
            << at;
}

TEST_P(Ftdi, OpensAsAnMpsseWithOnlyItsTwoLinesDriven) {
    EXPECT_TRUE(fake->engine.Mpsse());
    EXPECT_FALSE(fake->engine.loopback);
    EXPECT_FALSE(fake->engine.adaptive);
    EXPECT_EQ(fake->engine.HighDirections(), 0);
    // SCL an output; SDA too under drive-zero, else an input while released.
    EXPECT_EQ(fake->engine.LowDirections(), GetParam() == m::kFT232H ? m::kScl | m::kSdaOut : m::kScl);
    EXPECT_LT(within(fake->engine.SclHz(), 100e3), 0.05) << fake->engine.SclHz();
    EXPECT_EQ(fake->channel, 0);
}

TEST_P(Ftdi, ClockCodesSetTheClockWithinFivePercent) {
    ASSERT_TRUE(UsbI2CSetSpeed(0, 1));
    EXPECT_LT(within(fake->engine.SclHz(), 400e3), 0.05) << fake->engine.SclHz();
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x0123, &value)); // the hold times of fast mode
    EXPECT_EQ(value, static_cast<uint8_t>(0x0123 * 7 + 3));
    ASSERT_TRUE(UsbI2CSetSpeed(0, 0));
    EXPECT_LT(within(fake->engine.SclHz(), 100e3), 0.05) << fake->engine.SclHz();
    EXPECT_TRUE(UsbEEpReadByte(0, 0x0123, &value));
}

TEST_P(Ftdi, EepromBytesAndJoinedMessagesAreOneTransaction) {
    uint8_t value = 0;
    fake->wire.starts = fake->wire.stops = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    EXPECT_EQ(value, static_cast<uint8_t>(0x1234 * 7 + 3));
    EXPECT_EQ(fake->wire.starts, 2); // the start and the repeated start
    EXPECT_EQ(fake->wire.stops, 1);
    fake->bus.eeprom.writeCycle = std::chrono::milliseconds(2);
    EXPECT_TRUE(UsbEEpWriteByte(0, 0x0042, 0x5A)); // polled with writes of no data
    EXPECT_TRUE(UsbEEpReadByte(0, 0x0042, &value));
    EXPECT_EQ(value, 0x5A);

    uint8_t where[2] = {0x01, 0x00};
    uint8_t got[4] = {};
    uint8_t second[3] = {};
    const UsbI2CMessage messages[] = {{0x51, 0, 2, where}, {0x51, 1, 4, got}, {0x20, 1, 3, second}};
    fake->wire.starts = fake->wire.stops = 0;
    ASSERT_TRUE(UsbI2CTransfer(0, messages, 3)) << UsbLastError(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], static_cast<uint8_t>((0x100 + i) * 7 + 3));
    EXPECT_EQ(fake->wire.starts, 3);
    EXPECT_EQ(fake->wire.stops, 1);
}

// Lengths at and around what one IN packet answers (510) and up to 32768, each way, at both
// clocks: at 100 kHz a packet's worth of answers outlasts the latency timer, so the chip's
// packets fall across the driver's batches.
TEST_P(Ftdi, CarriesEveryLengthEachWay) {
    for (const int code : {0, 1})
    for (const int32_t length : {1, 2, 509, 510, 511, 1020, 1021, 4097, 32768}) {
        SCOPED_TRACE(std::to_string(length) + (code ? " at 400 kHz" : " at 100 kHz"));
        ASSERT_TRUE(UsbI2CSetSpeed(0, code));
        fake->bus.extra[0x20]->registers.fill(0);
        std::vector<uint8_t> data = pattern(static_cast<size_t>(length), static_cast<unsigned>(length));
        data[0] = 0x00; // the register chip's pointer, then the cells
        ASSERT_TRUE(UsbI2CWriteBytes(0, 0x20, length, data.data())) << UsbLastError(0);
        const std::vector<uint8_t> expected =
            cells(std::vector<uint8_t>(data.begin() + 1, data.end()));
        if (length > 1) {
            EXPECT_EQ(std::vector<uint8_t>(fake->bus.extra[0x20]->registers.begin(),
                                           fake->bus.extra[0x20]->registers.end()),
                      expected);
        }
        const uint8_t start = 0x00;
        ASSERT_TRUE(UsbI2CWriteBytes(0, 0x20, 1, &start));
        std::vector<uint8_t> back(static_cast<size_t>(length));
        ASSERT_TRUE(UsbI2CReadBytes(0, 0x20, length, back.data())) << UsbLastError(0);
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_EQ(back[i], fake->bus.extra[0x20]->registers[i % 256]) << i;
    }
}

TEST_P(Ftdi, RefusalsAreNamedAndTheNextCallWorks) {
    uint8_t value = 0;
    const size_t outsBefore = fake->outBytes;
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x23, 64, &value)); // nothing at 0x23
    EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
    EXPECT_EQ(UsbLastFailure(0), TARVEK_NO_ACKNOWLEDGE);
    EXPECT_LT(fake->outBytes - outsBefore, 200u); // the 64 reads were never sent
    EXPECT_TRUE(UsbEEpReadByte(0, 1, &value));

    for (const size_t refusedAfter : {0, 14, 509, 510, 600}) {
        SCOPED_TRACE(refusedAfter);
        fake->wire.nackDataAfter = refusedAfter;
        std::vector<uint8_t> data = pattern(1000, 3);
        EXPECT_FALSE(UsbI2CWriteBytes(0, 0x20, 1000, data.data()));
        EXPECT_EQ(std::string(UsbLastError(0)),
                  "0x20 did not acknowledge data byte " + std::to_string(refusedAfter + 1));
        EXPECT_EQ(UsbLastFailure(0), TARVEK_DATA_NO_ACKNOWLEDGE);
        fake->wire.nackDataAfter.reset();
        EXPECT_TRUE(UsbEEpReadByte(0, 2, &value)) << UsbLastError(0);
        EXPECT_EQ(value, 2 * 7 + 3);
    }
}

TEST_P(Ftdi, TimeoutAndUnplugAreSaidAndNothingIsLeftOwed) {
    std::vector<uint8_t> block(32768);
    fake->timeoutAfter = 2;
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 32768, block.data()));
    EXPECT_NE(std::string(UsbLastError(0)).find("did not answer in time (USB timeout)"), std::string::npos)
        << UsbLastError(0);
    // The read was cut where it stood, the slave clocked free and the bus stopped.
    EXPECT_TRUE(fake->errors.empty()) << fake->errors.front();
    EXPECT_FALSE(fake->wire.Open());
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 3, &value)) << UsbLastError(0);
    EXPECT_EQ(value, 3 * 7 + 3);

    fake->unplugAfterOuts = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 32768, block.data()));
    EXPECT_FALSE(UsbEEpReadByte(0, 3, &value));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(UsbLastError(0), "the adapter was unplugged");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    fake->wire.Drop();
}

// A chip that takes what it is sent, and keeps it.
struct Listener : tarvek::sim::Device {
    std::vector<uint8_t> got;
    void Write(const uint8_t *data, size_t length) override { got.insert(got.end(), data, data + length); }
    void Read(uint8_t *data, size_t length) override { std::fill(data, data + length, 0x00); }
};

// A transfer cut in the middle (the chip takes part of a batch and then no more) leaves a slave
// where the cut fell: in a byte, in its acknowledge, sending a 0. Before the next call the bus
// is clocked free and stopped, so that the next address reaches its chip, not the slave of
// the transfer before as data.
TEST_P(Ftdi, AFailureInTheMiddleLeavesTheBusIdle) {
    Listener at48;
    fake->before[0x48] = &at48;
    fake->bus.eeprom.writeCycle = std::chrono::milliseconds(1);
    for (const bool read : {false, true})
    for (size_t cut = 300; cut < 318; ++cut) {
        SCOPED_TRACE((read ? "a read cut after " : "a write cut after ") + std::to_string(cut));
        fake->timeoutAfter = 2;
        fake->timeoutTaken = cut;
        std::vector<uint8_t> data = pattern(2000, static_cast<unsigned>(cut));
        if (read)
            EXPECT_FALSE(UsbI2CReadBytes(0, 0x48, 2000, data.data()));
        else
            EXPECT_FALSE(UsbI2CWriteBytes(0, 0x48, 2000, data.data()));
        EXPECT_NE(std::string(UsbLastError(0)).find("did not answer in time"), std::string::npos)
            << UsbLastError(0);
        EXPECT_FALSE(fake->wire.Open());
        at48.got.clear();
        const uint8_t old = fake->bus.eeprom.memory[100];
        EXPECT_TRUE(UsbEEpWriteByte(0, 100, static_cast<uint8_t>(old ^ 0xA5))) << UsbLastError(0);
        EXPECT_EQ(fake->bus.eeprom.memory[100], old ^ 0xA5);
        EXPECT_EQ(at48.got, std::vector<uint8_t>{});
        uint8_t value = 0;
        EXPECT_TRUE(UsbEEpReadByte(0, 100, &value)) << UsbLastError(0);
        EXPECT_EQ(value, old ^ 0xA5);
        EXPECT_EQ(at48.got, std::vector<uint8_t>{});
    }
    fake->before.clear();
}

// A bus a chip holds low is said, and no transaction is begun on it until it is free again.
TEST_P(Ftdi, AHeldBusIsSaidAndNothingIsSentOnIt) {
    std::vector<uint8_t> data = pattern(2000, 5);
    fake->timeoutAfter = 2;
    fake->engine.sdaStuck = true;
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x20, 2000, data.data()));
    EXPECT_NE(std::string(UsbLastError(0)).find("the bus is held: SDA stays low"), std::string::npos)
        << UsbLastError(0);
    const size_t starts = fake->wire.starts;
    uint8_t value = 0;
    EXPECT_FALSE(UsbEEpReadByte(0, 7, &value));
    EXPECT_NE(std::string(UsbLastError(0)).find("the bus is held: SDA stays low"), std::string::npos)
        << UsbLastError(0);
    EXPECT_EQ(fake->wire.starts, starts);
    fake->engine.sdaStuck = false;
    EXPECT_TRUE(UsbEEpReadByte(0, 7, &value)) << UsbLastError(0);
    EXPECT_EQ(value, 7 * 7 + 3);
    fake->errors.clear(); // what the stuck line made of the bytes sent before the failure
}

// Answers that left the chip before a purge still reach the host after it: the engine's
// answer to its sync opcode is looked for in the stream, on opening and in the bus clear.
TEST_P(Ftdi, AnswersStillOnTheirWayAfterAPurgeArePassedOver) {
    fake->onTheWay = {0xFA, 0x00, 0x00, 0x01, 0xAC}; // bad-opcode answers, not to 0xAB
    ASSERT_TRUE(UsbInit(0)) << UsbLastError(0);
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    std::vector<uint8_t> data(2000);
    fake->timeoutAfter = 2;
    fake->timeoutTaken = 300;
    fake->onTheWayAtTimeout = {0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 2000, data.data()));
    EXPECT_TRUE(fake->onTheWay.empty());
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 11, &value)) << UsbLastError(0);
    EXPECT_EQ(value, 11 * 7 + 3);
    EXPECT_FALSE(fake->wire.Open());
}

// A stalled endpoint stays halted until cleared: the call it failed says so, and the calls
// after it, a new open too, find it working.
TEST_P(Ftdi, AStalledEndpointIsClearedForTheCallsAfter) {
    for (const int stallAfter : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(stallAfter);
        std::vector<uint8_t> data(2000);
        fake->stallAfter = stallAfter;
        EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 2000, data.data()));
        EXPECT_STREQ(UsbLastError(0), "USB: LIBUSB_ERROR_PIPE");
        EXPECT_TRUE(fake->halted.empty());
        EXPECT_FALSE(fake->wire.Open());
        uint8_t value = 0;
        EXPECT_TRUE(UsbEEpReadByte(0, 9, &value)) << UsbLastError(0);
        EXPECT_EQ(value, 9 * 7 + 3);
    }
    // Left halted by a program that ended without clearing it.
    fake->halted = {fake->out(), fake->in()};
    ASSERT_TRUE(UsbInit(0)) << UsbLastError(0);
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 9, &value)) << UsbLastError(0);
}

INSTANTIATE_TEST_SUITE_P(Chips, Ftdi, ::testing::Values(m::kFT232H, m::kFT2232, m::kFT4232H),
                         [](const ::testing::TestParamInfo<uint16_t> &info) {
                             return info.param == m::kFT232H   ? std::string("FT232H")
                                    : info.param == m::kFT2232 ? std::string("FT2232H")
                                                               : std::string("FT4232H");
                         });

// Opening: the channel asked for, the chip told by its bcdDevice, an engine that answers.
class FtdiOpen : public ::testing::Test {
protected:
    void SetUp() override {
        hooks::Reset();
        hooks::UseUsb(&fakeftdi::fakeUsb);
    }
    void TearDown() override {
        hooks::Reset();
        fake = nullptr;
    }
};

TEST_F(FtdiOpen, ChannelsChipsAndEnginesThatDoNotAnswer) {
    struct Case {
        uint16_t product;
        const char *setting;
        bool opens;
        int channel;
        const char *cause;
        uint16_t release = 0;
        bool answers = true;
        int openError = 0;
    };
    const Case cases[] = {
        {m::kFT2232, "ftdi:1-2:B", true, 1, ""},
        {m::kFT4232H, "ftdi:B", true, 1, ""},
        {m::kFT232H, "ftdi:1-2", true, 0, ""},
        {m::kFT232H, "ftdi:1-2:B", false, -1, "no FTDI chip at 1-2 is plugged in"},
        {m::kFT4232H, "ftdi:1-2:C", false, -1, "channel C has no MPSSE engine; the channels are A and B"},
        {m::kFT2232, "ftdi", false, -1, "(bcdDevice 0500) is not an FT232H, FT2232H or FT4232H", 0x0500},
        {m::kFT232H, "ftdi", false, -1, "the FT232H at 1-2:A could not be set up: the FT232H at 1-2:A "
                                        "does not answer as an MPSSE engine", 0, false},
        {m::kFT232H, "ftdi:1-3", false, -1, "no FTDI chip at 1-3 is plugged in"},
        {m::kFT232H, "ftdi", false, -1, "no permission to open the FTDI MPSSE chip (USB 0403:6014, "
                                        "6010, 6011); install the udev rule and join group i2c", 0,
         true, LIBUSB_ERROR_ACCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        FakeFtdi device(c.product);
        if (c.release)
            device.enumerated.release = c.release;
        device.answersBadCommands = c.answers;
        device.openError = c.openError;
        fake = &device;
        hooks::UseUsb(&fakeftdi::fakeUsb);
        setenv("TARVEK_ADAPTER", c.setting, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(UsbInit(0), c.opens) << UsbLastError(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(UsbLastError(0)).find(c.cause), std::string::npos) << UsbLastError(0);
        if (c.opens) {
            EXPECT_EQ(device.channel, c.channel);
            uint8_t value = 0;
            EXPECT_TRUE(UsbEEpSetAddr(0, 0x51) && UsbEEpReadByte(0, 5, &value));
            hooks::Reset(); // closed: the channel back in its serial mode, the interface released
            EXPECT_TRUE(device.closed);
            EXPECT_EQ(device.requests.back(), m::kSetBitMode);
            EXPECT_FALSE(device.engine.Mpsse());
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        EXPECT_TRUE(device.errors.empty()) << device.errors.front();
        fake = nullptr;
    }
}

// Unset, the FTDI chip comes after the USB i2c-dev buses and the CH341A; without libusb it
// says so in the CH341A's words.
TEST_F(FtdiOpen, ComesLastUnsetAndSaysWhenLibusbIsMissing) {
    FakeFtdi device;
    fake = &device;
    hooks::UseUsb(&fakeftdi::fakeUsb);
    const tarvek::testing::Kernel noBuses{nullptr, nullptr, nullptr, nullptr, "/nonexistent-sysfs"};
    hooks::UseKernel(&noBuses);
    setenv("TARVEK_ADAPTER", "", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(UsbInit(0)) << UsbLastError(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(device.channel, 0);
    hooks::UseKernel(nullptr);
    hooks::Reset();

    hooks::UseUsb(&tarvek::usb::systemBackend);
    hooks::UseLibUsbName("libusb-absent.so.0");
    setenv("TARVEK_ADAPTER", "ftdi", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbInit(0));
    const std::string cause =
        "cannot look for a FTDI MPSSE chip (USB 0403:6014, 6010, 6011): libusb-1.0 cannot be "
        "loaded (libusb-absent.so.0: cannot open shared object file: No such file or directory); "
        "install libusb-1.0-0";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvek: " + cause + "\n");
    EXPECT_EQ(UsbLastError(0), cause);
    hooks::UseLibUsbName(nullptr);
}

// The fake's IN side as the FT232H datasheet and AN_108 describe the chip, whatever the host
// batches: every packet led by two status bytes; a packet goes when 510 answers wait, when a
// send-immediate has run, or when the latency timer runs out since the last packet (then with
// what there is, maybe nothing), so one packet can end one batch's answers and begin the next's.
TEST(FtdiFake, SendsPacketsAsTheChipDoesNotAsTheHostBatches) {
    FakeFtdi chip;
    fake = &chip;
    const tarvek::usb::Backend &usb = fakeftdi::fakeUsb;
    const tarvek::usb::Id ids[] = {{0x0403, 0x6014}};
    void *device = nullptr;
    tarvek::usb::Found found;
    ASSERT_EQ(usb.open(std::span<const tarvek::usb::Id>(ids), "", 0, &device, &found), 0);
    ASSERT_EQ(usb.control(device, 0x40, 0x0B, 0x0200, 1, nullptr, 0, 1000), 0); // MPSSE mode
    const auto send = [&](size_t reads, bool flush) {
        std::vector<uint8_t> commands(reads, 0x81); // each read of the pins answers one byte
        if (flush)
            commands.push_back(0x87);
        int done = 0;
        ASSERT_EQ(usb.bulk(device, 0x02, commands.data(), static_cast<int>(commands.size()), &done,
                           1000),
                  0);
    };
    const auto take = [&](int length) {
        std::vector<uint8_t> in(static_cast<size_t>(length));
        int done = 0;
        EXPECT_EQ(usb.bulk(device, 0x81, in.data(), length, &done, 1000), 0);
        in.resize(static_cast<size_t>(done));
        return in;
    };
    constexpr uint64_t kLatency = 16'000'000; // as the chip comes up
    // One answer and no send-immediate: it waits for the latency timer.
    send(1, false);
    std::vector<uint8_t> in = take(512);
    EXPECT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0], 0x32); // modem status
    EXPECT_EQ(in[1], 0x60); // line status
    EXPECT_GE(chip.now, kLatency);
    // Nothing to send: the timer still sends the status bytes alone.
    const uint64_t before = chip.now;
    EXPECT_EQ(take(512).size(), 2u);
    EXPECT_GE(chip.now, before + kLatency - 125'000);
    // Two batches of 300 answers, each with its send-immediate, both run before the host
    // reads: the first packet is full, 300 of the first batch and 210 of the second.
    send(300, true);
    send(300, true);
    in = take(1024);
    ASSERT_EQ(in.size(), 512u + 2 + 90);
    EXPECT_EQ(in[512], 0x32);
    EXPECT_EQ(in[513], 0x60);
    EXPECT_TRUE(chip.errors.empty()) << chip.errors.front();
    usb.close(device);
    fake = nullptr;
}

} // namespace
