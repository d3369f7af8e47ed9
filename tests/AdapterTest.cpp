/*
 * Exercises the tarvek adapter library through its C calls (UsbInit, UsbEEp*, UsbI2C*), mostly on
 * the simulated adapter chosen by TARVEK_ADAPTER=sim. The testing hooks reset the simulation,
 * preset and inspect its EEPROM, record transactions and calls, inject faults and set the EEPROM's
 * write cycle. The Adapter fixture opens adapter 0 with the EEPROM at slave 0x51 before each test;
 * further groups check driver selection from the setting, each thread's failure cause and its
 * kind, and the journal named by TARVEK_JOURNAL on files, FIFOs, full devices and a size limit.
 * Tests share process-wide state (environment, hooks, resource limits), and several put it back at
 * their end.
 */
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "driver.h"
#include "journal.h"
#include "sim.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace hooks = tarvek::testing;

namespace {

using namespace std::chrono_literals;

constexpr size_t kKept = 100000; // more than any test here makes

// Each test starts from a fresh simulation with adapter 0 open and the EEPROM slave set, in that
// order, since EEPROM calls fail before UsbInit succeeds.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVEK_ADAPTER", "sim", 1);
        hooks::Reset();
        hooks::KeepTransactions(kKept);
        // UsbInit reads TARVEK_ADAPTER, so the setting comes first.
        ASSERT_TRUE(UsbInit(0));
        ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
        // Drops the set-up calls from the call log, so Calls() shows only the test's own.
        hooks::ClearCalls();
    }

    // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function; a failed read still
    // returns its zero-filled buffer for the test to compare.
    static std::vector<uint8_t> read(int32_t slave, int32_t count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        EXPECT_TRUE(UsbI2CReadBytes(0, slave, count, bytes.data()));
        return bytes;
    }
    static void write(uint8_t slave, const std::vector<uint8_t> &bytes) {
        EXPECT_TRUE(UsbI2CWriteBytes(0, slave, static_cast<int32_t>(bytes.size()), bytes.data()));
    }
};

// A call expected to return false, named for the failure message.
struct Refusal {
    std::string name;
    std::function<bool()> call;
};

// Bounds each call refuses: adapter other than 0, slave outside 0x00 to 0x7F, EEPROM address
// outside 0 to 8191, value outside 0 to 255, clock code other than 0 or 1, count outside 1 to
// 32768, a null out pointer.
TEST_F(Adapter, RefusesWhatItCannotDoAndTouchesNothing) {
    uint8_t byte = 0x5A;
    uint8_t buffer[4] = {1, 2, 3, 4};
    const Refusal cases[] = {
        {"adapter 1", [&] { return UsbEEpReadByte(1, 0, &byte); }},
        {"adapter -1", [&] { return UsbI2CReadByte(-1, 0x51, &byte); }},
        {"init adapter 1", [&] { return UsbInit(1); }},
        {"eeprom slave 0x80", [&] { return UsbEEpSetAddr(0, 0x80); }},
        {"eeprom slave -1", [&] { return UsbEEpSetAddr(0, -1); }},
        {"eeprom address -1", [&] { return UsbEEpReadByte(0, -1, &byte); }},
        {"eeprom address 8192", [&] { return UsbEEpReadByte(0, 8192, &byte); }},
        {"eeprom write address 65536", [&] { return UsbEEpWriteByte(0, 65536, 1); }},
        {"eeprom value 256", [&] { return UsbEEpWriteByte(0, 0, 256); }},
        {"eeprom value -1", [&] { return UsbEEpWriteByte(0, 0, -1); }},
        {"eeprom null out", [&] { return UsbEEpReadByte(0, 0, nullptr); }},
        {"speed 2", [&] { return UsbI2CSetSpeed(0, 2); }},
        {"speed -1", [&] { return UsbI2CSetSpeed(0, -1); }},
        {"probe slave 0x80", [&] { return UsbI2CReadByte(0, 0x80, &byte); }},
        {"probe null out", [&] { return UsbI2CReadByte(0, 0x51, nullptr); }},
        {"read slave 0x1D1", [&] { return UsbI2CReadBytes(0, 0x1D1, 1, buffer); }},
        {"read count 0", [&] { return UsbI2CReadBytes(0, 0x51, 0, buffer); }},
        {"read count -1", [&] { return UsbI2CReadBytes(0, 0x51, -1, buffer); }},
        {"read count 32769", [&] { return UsbI2CReadBytes(0, 0x51, 32769, buffer); }},
        {"read null buffer", [&] { return UsbI2CReadBytes(0, 0x51, 1, nullptr); }},
        {"write slave 0x80", [&] { return UsbI2CWriteBytes(0, 0x80, 1, buffer); }},
        {"write count 0", [&] { return UsbI2CWriteBytes(0, 0x51, 0, buffer); }},
        {"write count 32769", [&] { return UsbI2CWriteBytes(0, 0x51, 32769, buffer); }},
        {"write null buffer", [&] { return UsbI2CWriteBytes(0, 0x51, 1, nullptr); }},
    };
    for (const Refusal &c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
    }
    // Checked once after all cases: any case that reached the bus would leave a transaction here.
    EXPECT_TRUE(hooks::Transactions().empty());
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(buffer[0], 1);
    // 8192 bytes of 0xFF, the simulated EEPROM's contents after Reset.
    EXPECT_EQ(hooks::Eeprom(), std::vector<uint8_t>(8192, 0xFF));
    EXPECT_EQ(hooks::SpeedCode(), 0);
}

// Settings that fail UsbInit here, the case of "SIM" included; every call fails and nothing
// reaches the bus.
TEST(AdapterStart, EveryCallFailsBeforeInitAndWithoutAnAdapter) {
    // The other calls come before UsbInit, so each is tried with no adapter open; UsbInit then
    // fails, so the calls after it still find none.
    for (const char *setting : {"", "usb", "SIM"}) {
        setenv("TARVEK_ADAPTER", setting, 1);
        hooks::Reset();
        hooks::KeepTransactions(kKept);
        uint8_t byte = 7;
        uint8_t buffer[1] = {0};
        EXPECT_FALSE(UsbEEpSetAddr(0, 0x51)) << setting;
        EXPECT_FALSE(UsbI2CReadByte(0, 0x51, &byte));
        EXPECT_FALSE(UsbI2CSetSpeed(0, 1));
        EXPECT_FALSE(UsbI2CWriteBytes(0, 0x51, 1, buffer));
        EXPECT_FALSE(UsbInit(0)) << setting;
        EXPECT_FALSE(UsbEEpReadByte(0, 0, &byte));
        EXPECT_EQ(byte, 7);
        EXPECT_TRUE(hooks::Transactions().empty());
    }
    // With the variable not set at all, UsbInit fails as well.
    unsetenv("TARVEK_ADAPTER");
    hooks::Reset();
    EXPECT_FALSE(UsbInit(0));
}

TEST_F(Adapter, EepromByteRoundTripAndItsMessages) {
    EXPECT_TRUE(UsbEEpWriteByte(0, 0x1234, 0xA5));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    EXPECT_EQ(value, 0xA5);
    EXPECT_EQ(hooks::Eeprom()[0x1234], 0xA5);

    const auto t = hooks::Transactions();
    // write, the polls while the cell is programmed, then write-address-and-read
    ASSERT_GE(t.size(), 4u);
    // The write is the address's high byte, its low byte, then the value: 0x1234 gives 0x12 0x34.
    EXPECT_EQ(t[0][0].data, (std::vector<uint8_t>{0x12, 0x34, 0xA5}));
    // Between the write and the final read, every transaction is one empty write, a poll, and only
    // the last poll is acknowledged: with six transactions the polls are t[1] to t[4] and only
    // t[4] is acked.
    for (size_t poll = 1; poll + 1 < t.size(); ++poll) {
        ASSERT_EQ(t[poll].size(), 1u);
        EXPECT_TRUE(t[poll][0].data.empty());
        EXPECT_EQ(t[poll][0].acked, poll + 2 == t.size()) << poll;
    }
    // The read sends the two address bytes and reads one byte within a single transaction, so the
    // pointer is set and read with no stop between.
    ASSERT_EQ(t.back().size(), 2u);
    EXPECT_EQ(t.back()[0].data, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_TRUE(t.back()[1].read);
    EXPECT_EQ(t.back()[1].data, (std::vector<uint8_t>{0xA5}));
}

// The chip is busy for its write cycle in wall time, then answers whatever was sent meanwhile.
TEST_F(Adapter, EepromIgnoresItsAddressForTheWriteCycleOnly) {
    // cycle is the simulated write cycle, wait the time from the page write to the read,
    // pollMeanwhile whether probes fill that wait, answers the outcome expected.
    struct Case {
        const char *name;
        std::chrono::milliseconds cycle;
        std::chrono::milliseconds wait;
        bool pollMeanwhile;
        bool answers;
    };
    const Case cases[] = {
        {"at once", 5ms, 0ms, false, false},
        {"10 ms later", 5ms, 10ms, false, true},
        {"10 ms of polls later", 5ms, 10ms, true, true},
        {"a longer cycle, 10 ms later", 30ms, 10ms, false, false},
        {"a shorter cycle, 2 ms later", 1ms, 2ms, false, true},
    };
    for (const Case &c : cases) {
        hooks::SetWriteCycle(c.cycle);
        // Address 0x0020 then four bytes, so 0x21 holds 0xA2 once the cycle is over.
        write(0x51, {0x00, 0x20, 0xA1, 0xA2, 0xA3, 0xA4}); // a page write
        const auto written = std::chrono::steady_clock::now();
        const auto until = written + c.wait;
        while (c.pollMeanwhile && std::chrono::steady_clock::now() < until) {
            uint8_t byte;
            UsbI2CReadByte(0, 0x51, &byte); // knocking does not lengthen the cycle
        }
        std::this_thread::sleep_until(until);
        uint8_t value = 0;
        const bool answered = UsbEEpReadByte(0, 0x21, &value);
        // Whether the read itself came after the cycle had ended, as on a slow machine; then a
        // case expecting no answer cannot be judged.
        const bool stalled = std::chrono::steady_clock::now() - written >= c.cycle;
        // Lets the chip finish before the next case writes, so cases do not overlap.
        std::this_thread::sleep_for(c.cycle); // idle again for the next case
        if (!c.answers && stalled)
            continue; // this machine stalled past the cycle; nothing to tell
        EXPECT_EQ(answered, c.answers) << c.name;
        // A read that fails leaves value at 0.
        EXPECT_EQ(value, c.answers ? 0xA2 : 0) << c.name;
    }
}

// A 15 ms cycle ends within the write's 20 ms of polling, so the write succeeds; a 40 ms cycle
// does not, so it fails.
TEST_F(Adapter, EepromWritePollsAcrossTheCycleAndGivesUpAfter20Ms) {
    hooks::SetWriteCycle(15ms);
    EXPECT_TRUE(UsbEEpWriteByte(0, 3, 0x33));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 3, &value));
    EXPECT_EQ(value, 0x33);

    hooks::SetWriteCycle(40ms); // no real 24C64 takes this long
    EXPECT_FALSE(UsbEEpWriteByte(0, 4, 0x44));
    EXPECT_EQ(hooks::Eeprom()[4], 0x44); // the cell was sent; only its end went unconfirmed
}

// Sequential reads wrap from the last cell 0x1FFF to 0; writes wrap inside their 32-byte page 0x20
// to 0x3F.
TEST_F(Adapter, EepromPointerWrapsAtTheEndAndWritesWrapInTheirPage) {
    hooks::PresetEeprom(0x1FFE, {0x10, 0x11});
    hooks::PresetEeprom(0, {0x20});
    write(0x51, {0x1F, 0xFE}); // address bytes alone only move the pointer
    EXPECT_EQ(hooks::EepromPointer(), 0x1FFE);
    // 0x1FFE, 0x1FFF, then 0: the pointer ends at 1.
    EXPECT_EQ(read(0x51, 3), (std::vector<uint8_t>{0x10, 0x11, 0x20}));
    EXPECT_EQ(hooks::EepromPointer(), 1);

    write(0x51, {0x00, 0x3E, 0xA1, 0xA2, 0xA3}); // 0x3E, 0x3F, then back to 0x20
    const auto eeprom = hooks::Eeprom();
    EXPECT_EQ(eeprom[0x3E], 0xA1);
    EXPECT_EQ(eeprom[0x3F], 0xA2);
    EXPECT_EQ(eeprom[0x20], 0xA3);
    // Untouched: the third byte went back to the page's start, not on to 0x40.
    EXPECT_EQ(eeprom[0x40], 0xFF);
    EXPECT_EQ(hooks::EepromPointer(), 0x21);
}

// A one-byte read at every 7-bit address: only 0x48 and 0x51 answer in the simulation. Writing
// 0x00 to 0x48 and reading two bytes gives 0x19 0x00.
TEST_F(Adapter, ScanProbesFindTheEepromAndTheSensorOnly) {
    std::vector<int> found;
    for (int slave = 0; slave < 128; ++slave) {
        uint8_t byte = 0;
        if (UsbI2CReadByte(0, slave, &byte))
            found.push_back(slave);
    }
    EXPECT_EQ(found, (std::vector<int>{0x48, 0x51}));
    write(0x48, {0x00});
    EXPECT_EQ(read(0x48, 2), (std::vector<uint8_t>{0x19, 0x00}));
}

// FailNextOperation fails only the next call and leaves its output alone; a slave set not to
// answer fails the EEPROM write with the cell still 0xFF; SetAnswering can also add a slave. After
// Unplug every call fails, UsbInit included, with no transaction logged and no wire time added.
TEST_F(Adapter, FaultsFailCallsAndNeverReachTheBus) {
    uint8_t value = 0x33;
    hooks::FailNextOperation();
    EXPECT_FALSE(UsbEEpReadByte(0, 0, &value));
    EXPECT_EQ(value, 0x33);
    EXPECT_TRUE(UsbEEpReadByte(0, 0, &value));

    hooks::SetAnswering(0x51, false);
    EXPECT_FALSE(UsbEEpWriteByte(0, 5, 1));
    EXPECT_EQ(hooks::Eeprom()[5], 0xFF);
    hooks::SetAnswering(0x51, true);
    hooks::SetAnswering(0x0A, true);
    EXPECT_TRUE(UsbI2CReadByte(0, 0x0A, &value));

    hooks::Unplug();
    const size_t before = hooks::Transactions().size();
    const uint64_t wireBefore = hooks::WireTimeNs();
    uint8_t buffer[2] = {0, 0};
    EXPECT_FALSE(UsbEEpReadByte(0, 0, &value));
    EXPECT_FALSE(UsbI2CSetSpeed(0, 1));
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 2, buffer));
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x51, 2, buffer));
    EXPECT_FALSE(UsbInit(0));
    EXPECT_FALSE(UsbEEpSetAddr(0, 0x51));
    EXPECT_EQ(hooks::Transactions().size(), before);
    EXPECT_EQ(hooks::WireTimeNs(), wireBefore);
}

// At code 1 a clock takes 2500 ns, at code 0 10000 ns. 32768 data bytes plus the address byte are
// 32769 bytes of nine clocks, with two more for start and stop: (2 + 9 × 32769) × 2500 = 737307500
// ns. The unanswered probe adds (2 + 9) × 10000 = 110000 ns.
TEST_F(Adapter, WireTimeCountsNineClocksABytePlusStartAndStop) {
    EXPECT_TRUE(UsbI2CSetSpeed(0, 1));
    EXPECT_EQ(hooks::SpeedCode(), 1);
    std::vector<uint8_t> block(32768, 0x00);
    write(0x48, block);
    EXPECT_EQ(hooks::WireTimeNs(), (2 + 9ull * 32769) * 2500);
    EXPECT_TRUE(UsbI2CSetSpeed(0, 0));
    uint8_t byte;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x10, &byte)); // unanswered: the address byte only
    EXPECT_EQ(hooks::WireTimeNs(), (2 + 9ull * 32769) * 2500 + (2 + 9) * 10000);
}

// Each call is logged with its name, integer arguments, bytes written and result; the read from
// 0x7F, which nothing answers, is logged with a false result.
TEST_F(Adapter, CallLogHoldsArgumentsBytesAndResults) {
    const uint8_t data[] = {0x00, 0x10};
    UsbI2CWriteBytes(0, 0x51, 2, data);
    uint8_t buffer[3];
    UsbI2CReadBytes(0, 0x7F, 3, buffer);
    const auto calls = hooks::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "UsbI2CWriteBytes");
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0, 0x51, 2}));
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{0x00, 0x10}));
    EXPECT_TRUE(calls[0].result);
    EXPECT_EQ(calls[1].function, "UsbI2CReadBytes");
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{0, 0x7F, 3}));
    EXPECT_FALSE(calls[1].result);
}

} // namespace

namespace {

// "sim" exactly; "", "i2c-N" and "/dev/i2c-N" with N in decimal, a single 0 allowed, go to i2cdev;
// anything else to no driver. The table's driver ids must all differ.
TEST(Drivers, TheTableServesEachSettingByOneDriver) {
    const std::pair<const char *, const tarvek::Driver *> cases[] = {
        {"sim", &tarvek::sim_driver},
        {"", &tarvek::i2cdev_driver},
        {"i2c-3", &tarvek::i2cdev_driver},
        {"/dev/i2c-12", &tarvek::i2cdev_driver},
        {"SIM", nullptr},
        {"usb", nullptr},
        {"i2c-x", nullptr},
        {"/dev/sim", nullptr},
        {"i2c-0", &tarvek::i2cdev_driver},
        // taken as typed or not at all: no bus is named with leading zeros
        {"/dev/i2c-00000001", nullptr},
        {"i2c-01", nullptr},
    };
    for (const auto &[setting, driver] : cases)
        EXPECT_EQ(tarvek::selectDriver(setting), driver) << setting;
    std::set<std::string> ids;
    for (const tarvek::Driver *driver : tarvek::drivers())
        EXPECT_TRUE(ids.insert(driver->id).second) << driver->id;
}

// Every driver in the table, opened where it cannot be, says why: a driver added without its
// refusal here fails this test.
TEST(Drivers, EveryDriverThatCannotOpenLeavesACause) {
    // For each driver id, what makes its open fail, and the setting that selects it.
    const std::map<std::string, std::pair<std::function<void()>, const char *>> refusals = {
        {"sim", {[] { hooks::FailNextOperation(); }, "sim"}},
        {"i2cdev", {[] {}, "/dev/i2c-99"}}, // this machine's kernel has no such bus
        {"ch341", {[] {}, "ch341"}},        // the test library's USB has no device
        {"ftdi", {[] {}, "ftdi"}},
    };
    hooks::Reset();
    for (const tarvek::Driver *driver : tarvek::drivers()) {
        const auto refusal = refusals.find(driver->id);
        // A driver in the table with no entry here fails the test.
        ASSERT_NE(refusal, refusals.end()) << driver->id << ": no refusal to try";
        refusal->second.first();
        setenv("TARVEK_ADAPTER", refusal->second.second, 1);
        // Confirms the setting selects the driver being tried, so UsbInit's failure is that
        // driver's.
        ASSERT_EQ(tarvek::selectDriver(refusal->second.second), driver) << driver->id;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UsbInit(0)) << driver->id;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::string(UsbLastError(0)).empty()) << driver->id;
        // one line on standard error, as every open failure is said
        EXPECT_TRUE(said.starts_with("tarvek: ") && said.find('\n') == said.size() - 1)
            << driver->id << ": " << said;
        // An open that fails is of the TARVEK_FAILED kind.
        EXPECT_EQ(UsbLastFailure(0), TARVEK_FAILED) << driver->id;
    }
    unsetenv("TARVEK_ADAPTER");
    hooks::Reset();
}

// Two opens give independent buses: a write on the first leaves the second's chip idle and its
// cell blank, and a speed set on the second leaves the first at code 0. heldBus is cleared for the
// test and put back at the end.
TEST(Drivers, EachOpenOfTheSimulatedAdapterIsABusOfItsOwn) {
    const auto held = tarvek::sim::heldBus;
    tarvek::sim::heldBus = nullptr; // as in the shipped library
    const tarvek::Driver &driver = tarvek::sim_driver;
    void *first = driver.open("sim");
    void *second = driver.open("sim");
    ASSERT_TRUE(first && second);
    uint8_t write[3] = {0x00, 0x05, 0x42};
    // Fields: slave, whether it reads, the buffer, its length.
    tarvek::Message message{0x51, false, write, 3};
    EXPECT_TRUE(driver.transfer(first, &message, 1).ok());
    EXPECT_FALSE(driver.probe_reads(second));
    tarvek::Message probe{0x51, false, nullptr, 0};
    EXPECT_TRUE(driver.transfer(second, &probe, 1).ok()); // the other chip is not busy
    EXPECT_TRUE(driver.set_speed(second, 1).ok());
    uint8_t where[2] = {0x00, 0x05};
    // Address 0x0005 read back on each bus: blank 0xFF on the second, the written 0x42 on the
    // first.
    for (auto [handle, expected] :
         {std::pair{second, uint8_t{0xFF}}, std::pair{first, uint8_t{0x42}}}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // past the write cycle
        uint8_t byte = 0;
        tarvek::Message read[2] = {{0x51, false, where, 2}, {0x51, true, &byte, 1}};
        EXPECT_TRUE(driver.transfer(handle, read, 2).ok());
        EXPECT_EQ(byte, expected);
    }
    EXPECT_EQ(static_cast<tarvek::sim::Bus *>(first)->speedCode, 0);
    driver.close(first);
    driver.close(second);
    tarvek::sim::heldBus = held;
}

} // namespace

namespace {

// Each failure's cause in plain words, exactly, and its kind; "" and TARVEK_DONE once a call
// succeeds.
TEST_F(Adapter, EveryFailureSaysWhy) {
    uint8_t byte = 0;
    uint8_t buffer[4] = {};
    // arrange sets up the fault after SetUp, call must fail, cause is the exact text and failure
    // its kind.
    const struct {
        const char *name;
        std::function<void()> arrange;
        std::function<bool()> call;
        const char *cause;
        int failure;
    } cases[] = {
        {"no acknowledge", [] { hooks::SetAnswering(0x23, false); },
         [&] { return UsbI2CReadByte(0, 0x23, &byte); }, "no acknowledge from 0x23",
         TARVEK_NO_ACKNOWLEDGE},
        {"unplugged", [] { hooks::Unplug(); }, [&] { return UsbI2CReadBytes(0, 0x51, 4, buffer); },
         "the adapter was unplugged", TARVEK_GONE},
        {"failing", [] { hooks::FailNextOperation(); }, [&] { return UsbI2CSetSpeed(0, 1); },
         "the adapter failed the operation", TARVEK_FAILED},
        {"adapter 1", [] {}, [&] { return UsbEEpReadByte(1, 0, &byte); },
         "there is no adapter 1; the adapter is 0", TARVEK_REFUSED},
        {"slave", [] {}, [&] { return UsbI2CReadByte(0, 0x80, &byte); },
         "slave 0x80 is out of range 00 to 7F", TARVEK_REFUSED},
        {"count", [] {}, [&] { return UsbI2CReadBytes(0, 0x51, 0, buffer); },
         "count 0 is outside 1 to 32768", TARVEK_REFUSED},
        {"address", [] {}, [&] { return UsbEEpReadByte(0, 8192, &byte); },
         "EEPROM address 8192 is outside 0 to 8191", TARVEK_REFUSED},
        {"value", [] {}, [&] { return UsbEEpWriteByte(0, 0, 256); },
         "value 256 is outside 0 to 255", TARVEK_REFUSED},
        {"clock code", [] {}, [&] { return UsbI2CSetSpeed(0, 2); },
         "clock code 2 is neither 0 (100 kHz) nor 1 (400 kHz)", TARVEK_REFUSED},
        {"null", [] {}, [&] { return UsbI2CReadByte(0, 0x51, nullptr); },
         "no buffer was given (a null pointer)", TARVEK_REFUSED},
        {"write cycle", [] { hooks::SetWriteCycle(std::chrono::milliseconds(40)); },
         [&] { return UsbEEpWriteByte(0, 1, 2); },
         "the EEPROM did not finish its write within 20 ms", TARVEK_FAILED},
        {"unplugged while the write cycle is polled", [] { hooks::UnplugAfter(1); },
         [&] { return UsbEEpWriteByte(0, 1, 2); }, "the adapter was unplugged", TARVEK_GONE},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh simulation and open adapter, so an unplug or a 40 ms cycle stays
        // with its case.
        SetUp();
        c.arrange();
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_STREQ(UsbLastError(0), c.cause) << c.name;
        EXPECT_EQ(UsbLastFailure(0), c.failure) << c.name;
    }
    // A failure then a success: the success clears the cause to "" and the kind to TARVEK_DONE.
    SetUp();
    EXPECT_FALSE(UsbI2CReadByte(0, 0x23, &byte));
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &byte));
    EXPECT_STREQ(UsbLastError(0), "");
    EXPECT_EQ(UsbLastFailure(0), TARVEK_DONE);

    // After Reset with no UsbInit, the refusal names the missing UsbInit, of the TARVEK_REFUSED
    // kind.
    hooks::Reset();
    EXPECT_FALSE(UsbEEpSetAddr(0, 0x51));
    EXPECT_STREQ(UsbLastError(0), "the adapter is not open; UsbInit did not succeed");
    EXPECT_EQ(UsbLastFailure(0), TARVEK_REFUSED);
}

// A general transfer: the messages as one transaction, reads filled in, every refusal before
// the bus, and a failure that leaves the read buffers as they were.
TEST_F(Adapter, TransferCarriesMessagesAsOneTransaction) {
    hooks::PresetEeprom(0x0100, {0x11, 0x22, 0x33});
    uint8_t where[2] = {0x01, 0x00};
    uint8_t back[3] = {};
    // Fields: slave, read flag (1 reads), length, buffer; a write of the address 0x0100 then a
    // three-byte read.
    const UsbI2CMessage joined[] = {{0x51, 0, 2, where}, {0x51, 1, 3, back}};
    ASSERT_TRUE(UsbI2CTransfer(0, joined, 2)) << UsbLastError(0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    auto seen = hooks::Transactions();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), 2u);
    EXPECT_FALSE(seen[0][0].read);
    EXPECT_TRUE(seen[0][1].read);

    const UsbI2CMessage probe[] = {{0x48, 0, 0, nullptr}}; // a write of no bytes
    EXPECT_TRUE(UsbI2CTransfer(0, probe, 1)) << UsbLastError(0);

    // The second message's slave does not answer: nothing handed back.
    uint8_t untouched[3] = {0xAB, 0xAB, 0xAB};
    // Message 2 fails, and its read buffer keeps all three 0xAB.
    const UsbI2CMessage failing[] = {{0x51, 0, 2, where}, {0x23, 1, 3, untouched}};
    EXPECT_FALSE(UsbI2CTransfer(0, failing, 2));
    EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 3), std::vector<uint8_t>(3, 0xAB));

    uint8_t byte = 0;
    const UsbI2CMessage one = {0x51, 1, 1, &byte};
    // 43 messages, one above the 42 a transfer takes.
    std::vector<UsbI2CMessage> many(43, one);
    // Message numbers in the causes count from 1.
    const struct {
        const char *name;
        std::vector<UsbI2CMessage> messages;
        int32_t count;
        const char *cause;
    } refusals[] = {
        {"no messages", {one}, 0, "count 0 is outside 1 to 42 messages"},
        {"43 messages", many, 43, "count 43 is outside 1 to 42 messages"},
        {"slave 0x80", {{0x80, 1, 1, &byte}}, 1, "message 1: slave 0x80 is out of range 00 to 7F"},
        {"read of 0", {one, {0x51, 1, 0, &byte}}, 2,
         "message 2: a read of 0 bytes; it carries 1 to 32768"},
        {"write of 32769", {{0x51, 0, 32769, &byte}}, 1,
         "message 1: a write of 32769 bytes; it carries 0 to 32768"},
        {"negative", {{0x51, 0, -1, &byte}}, 1,
         "message 1: a write of -1 bytes; it carries 0 to 32768"},
        {"null buffer", {{0x51, 1, 1, nullptr}}, 1,
         "message 1: no buffer was given (a null pointer)"},
    };
    for (const auto &r : refusals) {
        // Emptying the log leaves the earlier transfers out of it, so each refusal is seen to send
        // nothing.
        hooks::KeepTransactions(0);
        hooks::KeepTransactions(kKept);
        EXPECT_FALSE(UsbI2CTransfer(0, r.messages.data(), r.count)) << r.name;
        EXPECT_STREQ(UsbLastError(0), r.cause) << r.name;
        EXPECT_TRUE(hooks::Transactions().empty()) << r.name;
    }
    // A null message array is refused with the plain null text, no message number.
    EXPECT_FALSE(UsbI2CTransfer(0, nullptr, 1));
    EXPECT_STREQ(UsbLastError(0), "no buffer was given (a null pointer)");
}

// A worker's cause read by another thread after the worker has gone, as a program that
// hands its failures to the GUI thread does.
TEST_F(Adapter, TheCauseTextOutlivesItsThread) {
    // The pointer taken in the worker must still hold its text after the worker calls again and
    // exits, and after eight more threads set causes of their own.
    const char *said = nullptr;
    std::thread([&] {
        uint8_t byte = 0;
        UsbI2CReadByte(0, 0x23, &byte);
        said = UsbLastError(0);
        UsbI2CReadByte(0, 0x48, &byte); // and called again
    }).join();
    // Other threads' texts come and go meanwhile.
    for (int i = 0; i < 8; ++i)
        std::thread([i] {
            uint8_t byte = 0;
            // Counts 0, -1 … -7, each refused, so each thread has a cause of its own.
            UsbI2CReadBytes(0, 0x51, -i, &byte);
            EXPECT_STRNE(UsbLastError(0), "");
        }).join();
    ASSERT_NE(said, nullptr);
    EXPECT_STREQ(said, "no acknowledge from 0x23");
}

// The unplug message advises UsbInit again: the EEPROM calls work on after it.
TEST_F(Adapter, UsbInitAgainKeepsTheEepromAddress) {
    // A second UsbInit while open succeeds and keeps the slave 0x51 set in SetUp, so EEPROM calls
    // work without UsbEEpSetAddr again.
    ASSERT_TRUE(UsbInit(0));
    uint8_t byte = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 3, &byte)) << UsbLastError(0);
    EXPECT_TRUE(UsbEEpWriteByte(0, 3, 0x77)) << UsbLastError(0);
}

// Control characters in TARVEK_ADAPTER come out escaped: the one line stays one line.
TEST(AdapterStart, ANamelessSettingIsQuotedWithItsControlCharactersEscaped) {
    // Newline, escape, bell and tab come out as \n, \x1b, \x07 and \t, a backslash doubled;
    // "ch341:" with nothing after the colon is refused and shown as typed.
    const std::pair<const char *, const char *> cases[] = {
        {"bogus\ntarvek: forged\x1b[31m\a\\", R"(bogus\ntarvek: forged\x1b[31m\x07\\)"},
        {"ch341:", "ch341:"},
        {"i2c-\t1", R"(i2c-\t1)"},
    };
    for (const auto &[setting, shown] : cases) {
        setenv("TARVEK_ADAPTER", setting, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UsbInit(0)) << shown;
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string expected =
            "TARVEK_ADAPTER='" + std::string(shown) +
            "' names no adapter; use /dev/i2c-N, i2c-N, ch341, ch341:<bus>-<port path>, ftdi, "
            "ftdi:<bus>-<port path>[:A|:B], or sim for the simulated adapter";
        // Standard error gets the text with the "tarvek: " prefix and a newline; UsbLastError
        // holds the same text without them.
        EXPECT_EQ(said, "tarvek: " + expected + "\n");
        EXPECT_EQ(UsbLastError(0), expected);
    }
    // Later tests expect the simulated adapter.
    setenv("TARVEK_ADAPTER", "sim", 1);
}

// Each thread reads its own last call's cause.
TEST_F(Adapter, TheCauseBelongsToTheCallingThread) {
    // The main thread's failure stays its own while another thread's success leaves "" for that
    // thread.
    uint8_t byte = 0;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x23, &byte));
    std::string other;
    std::thread([&] {
        UsbI2CReadByte(0, 0x48, &byte);
        other = UsbLastError(0);
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
}

} // namespace

namespace {

// A journal path per process in the temporary folder, removed before and after each test; a 1 ms
// write cycle keeps EEPROM waits short. TearDown's Reset closes the journal before the file is
// removed.
class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("tarvek-journal-" + std::to_string(::getpid()) + ".log"))
                   .string();
        std::filesystem::remove(path);
        setenv("TARVEK_ADAPTER", "sim", 1);
        setenv("TARVEK_JOURNAL", path.c_str(), 1);
        hooks::Reset();
        hooks::SetWriteCycle(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        hooks::Reset(); // closes the journal
        unsetenv("TARVEK_JOURNAL");
        std::filesystem::remove(path);
    }
    // The lines so far, each split into its adapter and what follows the time.
    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> out;
        // local time to the millisecond, then the adapter
        const std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} sim )");
        // The timestamp "YYYY-MM-DD HH:MM:SS.mmm" is 23 characters and " sim " 5 more.
        constexpr size_t kHead = 28;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(std::regex_match(line.substr(0, kHead), head)) << line.substr(0, 80);
            // A line shorter than the head comes out empty, after failing the regex check above.
            out.push_back(line.substr(std::min(kHead, line.size())));
        }
        return out;
    }
    std::string path;
};

// A line a transaction, in i2ctransfer's syntax, with what came back; written before the
// call returns.
TEST_F(Journal, EveryKindOfCallAsWhatItPutOnTheBus) {
    ASSERT_TRUE(UsbInit(0));
    ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
    EXPECT_TRUE(lines().empty()); // setting the EEPROM's address sends nothing
    const uint8_t data[] = {0x00, 0x10, 0xAB};
    EXPECT_TRUE(UsbI2CWriteBytes(0, 0x51, 3, data));
    // w<count>@<slave>, the bytes in lower-case hex, then "-> ok".
    EXPECT_EQ(lines(), (std::vector<std::string>{"w3@0x51 0x00 0x10 0xab -> ok"}));

    // The write started a 1 ms cycle; waiting 5 ms lets the EEPROM answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint8_t byte = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x10, &byte));
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &byte));
    EXPECT_FALSE(UsbI2CReadByte(0, 0x23, &byte));
    EXPECT_TRUE(UsbI2CSetSpeed(0, 1));
    auto seen = lines();
    ASSERT_EQ(seen.size(), 5u);
    // One line for the address write and the read together, showing the bytes read.
    EXPECT_EQ(seen[1], "w2@0x51 0x00 0x10 r1@0x51 -> 0xab");
    EXPECT_EQ(seen[2], "r1@0x48 -> 0x19");
    // A failure shows "failed: " and the cause.
    EXPECT_EQ(seen[3], "r1@0x23 -> failed: no acknowledge from 0x23");
    EXPECT_EQ(seen[4], "clock 400kHz -> ok");

    // The EEPROM write and its polls: unanswered until the chip is done.
    EXPECT_TRUE(UsbEEpWriteByte(0, 0x1234, 0x5A));
    seen = lines();
    // Five earlier lines, the write, at least one unanswered poll, and the final acknowledged
    // poll.
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(seen[5], "w3@0x51 0x12 0x34 0x5a -> ok");
    for (size_t i = 6; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], "w0@0x51 -> failed: no acknowledge from 0x51");
    EXPECT_EQ(seen.back(), "w0@0x51 -> ok");

    const size_t before = seen.size();
    // 32768 bytes from an 8192-byte chip wrap round four times, so every byte is 0xC3, all on one
    // line.
    std::vector<uint8_t> block(32768);
    hooks::PresetEeprom(0, std::vector<uint8_t>(8192, 0xC3));
    EXPECT_TRUE(UsbI2CReadBytes(0, 0x51, 32768, block.data()));
    seen = lines();
    ASSERT_EQ(seen.size(), before + 1);
    std::string expected = "r32768@0x51 ->";
    for (int i = 0; i < 32768; ++i)
        expected += " 0xc3";
    EXPECT_EQ(seen.back(), expected);

    // Refused before the bus: nothing to journal.
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 0, block.data()));
    EXPECT_EQ(lines().size(), before + 1);
}

// The unwritable journal is said once on standard error, calls succeed, and no file is created.
TEST_F(Journal, AFileThatCannotBeWrittenIsSaidOnceAndTheLibraryWorksOn) {
    setenv("TARVEK_JOURNAL", "/nonexistent-folder/journal.log", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(UsbInit(0));
    uint8_t byte = 0;
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &byte));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tarvek: cannot write the journal /nonexistent-folder/journal.log: No such "
                    "file or directory; going on without it\n");
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/journal.log"));
}

// The journal on what is not a plain file, or a plain file that stops taking lines: no call
// waits on it, the program never dies of it, and no line is left cut.
class JournalOn : public Journal {
protected:
    // A FIFO at `path`, with a reader that takes nothing until asked.
    int fifoWithReader() {
        // O_NONBLOCK lets the read end open with no writer yet; the reader then takes nothing
        // until drain.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(reader, 0);
        return reader;
    }
    // Reads until read returns 0 or fails, which on the non-blocking reader is when the pipe is
    // empty.
    static std::string drain(int reader) {
        std::string text;
        char chunk[65536];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }
    // Lines without their newline; text left after the last newline fails the test.
    static std::vector<std::string> split(const std::string &text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "a line without its end";
        return out;
    }
    std::string said(const std::function<void()> &calls) {
        ::testing::internal::CaptureStderr();
        calls();
        return ::testing::internal::GetCapturedStderr();
    }
    // times reads of count bytes from the EEPROM, one journal line each.
    static void readMany(int times, int32_t count) {
        std::vector<uint8_t> block(static_cast<size_t>(count));
        for (int i = 0; i < times; ++i)
            EXPECT_TRUE(UsbI2CReadBytes(0, 0x51, count, block.data())) << UsbLastError(0);
    }
};

// A FIFO with no reader is refused at the journal's first write, and the library goes on.
TEST_F(JournalOn, AFifoNobodyReadsIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(said([] {
                  ASSERT_TRUE(UsbInit(0));
                  readMany(1, 4);
              }),
              "tarvek: cannot write the journal " + path +
                  ": nobody reads that pipe; going on without it\n");
}

// A reader that stops reading: lines are left out, said once, and counted in the journal
// when it takes lines again; every line that is there is whole, at most a pipe's atomic size.
TEST_F(JournalOn, AReaderThatFallsBehindLosesLinesNotTheProgram) {
    // A 32768-byte read's line is 28 head bytes, 14 of "r32768@0x51 ->" and 32768 × 5 of " 0xff":
    // 163882 bytes.
    const int reader = fifoWithReader();
    const std::string words = said([] {
        ASSERT_TRUE(UsbInit(0));
        readMany(40, 32768); // 4 KiB lines into a 64 KiB pipe
    });
    EXPECT_EQ(words, "tarvek: the journal " + path +
                         " is not read as fast as it is written; lines it has no room for are "
                         "left out, and counted in it\n");
    std::vector<std::string> lines = split(drain(reader));
    ASSERT_GE(lines.size(), 1u);
    // Fewer than 40 whole lines: some were left out.
    ASSERT_LT(lines.size(), 40u);
    for (const std::string &line : lines) {
        // Each cut line with its newline fills exactly the atomic size.
        EXPECT_EQ(line.size() + 1, tarvek::Journal::kAtomicLine);
        EXPECT_NE(line.find(" sim r32768@0x51 -> 0xff 0xff"), std::string::npos);
        // cut with a mark that says exactly how much of the 163882-byte line is missing
        const size_t at = line.rfind(" ... (");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(line.ends_with(" more bytes left out)")) << line.substr(at);
        // The cut starts at at, so at plus the bytes missing is the full 163882.
        EXPECT_EQ(at + std::stoul(line.substr(at + 6)), 163882u) << line.substr(at);
    }
    const size_t kept = lines.size();
    // With the pipe drained, the next line is preceded by the count of lines lost.
    readMany(1, 1);
    lines = split(drain(reader));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# " + std::to_string(40 - kept) +
                            " lines left out here: the journal's reader fell behind");
    EXPECT_TRUE(lines[1].ends_with(" sim r1@0x51 -> 0xff")) << lines[1];
    ::close(reader);
}

// Lines left out at the end of a session are counted too, though no line follows: when the
// journal is closed, and when the program ends without closing it, the count waits for the
// reader to make room and ends the journal.
TEST_F(JournalOn, LinesLeftOutAtTheEndAreCountedAtTheEnd) {
    // Once the journal is closed by Reset, once by a forked child that ends through std::exit;
    // both must end with the count line.
    for (const bool programEnds : {false, true}) {
        SCOPED_TRACE(programEnds ? "the program ends" : "the journal is closed");
        std::filesystem::remove(path);
        const int reader = fifoWithReader();
        // Cleared O_NONBLOCK makes drain read until every writer is gone.
        ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0); // read on until every writer is gone
        std::string text;
        if (programEnds) {
            int session[2];
            ASSERT_EQ(pipe(session), 0); // a byte when the child's session is over
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child's standard error goes to /dev/null; exit codes 3 and 4 mark a failed
                // init or session byte, which the status check catches.
                const int null = ::open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
                if (!UsbInit(0))
                    _exit(3);
                readMany(40, 32768);
                // Written only after the 40 reads, so the parent drains a pipe already full, with
                // lines lost.
                if (::write(session[1], "", 1) != 1)
                    _exit(4);
                std::exit(0); // as the program ends: the library's statics are destroyed
            }
            ::close(session[1]);
            char over = 0;
            ASSERT_EQ(::read(session[0], &over, 1), 1);
            ::close(session[0]);
            text = drain(reader);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_EQ(status, 0);
        } else {
            said([] {
                ASSERT_TRUE(UsbInit(0));
                readMany(40, 32768);
            });
            // Reset may wait for room for the count line, so the pipe is drained on another thread
            // meanwhile.
            std::thread drainer([&] { text = drain(reader); });
            hooks::Reset(); // closes the journal
            drainer.join();
        }
        ::close(reader);
        const std::vector<std::string> lines = split(text);
        ASSERT_GE(lines.size(), 2u);
        const size_t kept = lines.size() - 1;
        EXPECT_LT(kept, 40u);
        EXPECT_EQ(lines.back().substr(0, 80),
                  "# " + std::to_string(40 - kept) +
                      " lines left out here: the journal's reader fell behind");
    }
}

// Closing the reader after UsbInit: the next write finds no reader, the journal stops, it is said
// once over three reads, and the process lives on.
TEST_F(JournalOn, AReaderThatGoesAwayEndsTheJournalOnly) {
    const int reader = fifoWithReader();
    ASSERT_TRUE(UsbInit(0));
    ::close(reader);
    EXPECT_EQ(said([] { readMany(3, 2); }), "tarvek: cannot write the journal " + path +
                                                ": its reader has gone; going on without it\n");
}

// /dev/full fails every write with no space; said once over three reads.
TEST_F(JournalOn, AFullDeviceIsSaidOnce) {
    setenv("TARVEK_JOURNAL", "/dev/full", 1);
    EXPECT_EQ(said([] {
                  ASSERT_TRUE(UsbInit(0));
                  readMany(3, 2);
              }),
              "tarvek: cannot write the journal /dev/full: No space left on device; going on "
              "without it\n");
}

// At the file size limit the process is not killed, and the line that did not fit is taken
// back: the journal ends with the last whole line.
TEST_F(JournalOn, AFileAtItsSizeLimitKeepsOnlyWholeLines) {
    // A 64-byte read's line is 28 + 11 + 64 × 5 = 359 bytes and a newline: 360. Two lines make
    // 720; a third would pass 1000 and is taken back.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    limit.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string words = said([] {
        ASSERT_TRUE(UsbInit(0));
        readMany(6, 64); // 360 bytes a line
    });
    // Put back before the assertions, so a failed one cannot leave the limit in place.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(words, "tarvek: cannot write the journal " + path +
                         ": File too large; going on without it\n");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(split(text).size(), 2u);
    EXPECT_EQ(text.size(), 2 * 360u);
}

// With standard error closed, the journal must not take its place.
TEST_F(JournalOn, StaysOffTheStandardDescriptors) {
    // With descriptor 2 closed, an open would be given 2; F_GETFD failing shows the journal went
    // elsewhere. Standard error is restored before the assertions.
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDERR_FILENO);
    const bool opened = UsbInit(0);
    const int stderrFlags = fcntl(STDERR_FILENO, F_GETFD);
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(opened);
    EXPECT_EQ(stderrFlags, -1) << "the journal took descriptor 2";
    readMany(1, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"r1@0x51 -> 0xff"}));
}
} // namespace
