// The i2c-dev driver against the fake kernel and fake sysfs trees of FakeKernel.h.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <optional>

#include "FakeKernel.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace {

namespace fs = std::filesystem;
namespace hooks = tarvek::testing;

using namespace fakekernel;

class I2cDev : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeKernel{};
        fake.nodes["/dev/i2c-3"] = {};
        tree.clear();
        kernel = {fakeOpen, fakeIoctl, fakeClose, fakeExists, tree.root()};
        hooks::UseKernel(&kernel);
        hooks::Reset();
        tree.adapter(3, "1-2");
    }
    void TearDown() override {
        hooks::Reset();
        hooks::UseKernel(nullptr);
    }

    // UsbInit with a setting, and what the library said on stderr.
    std::pair<bool, std::string> init(const char *setting) {
        setenv("TARVEK_ADAPTER", setting, 1);
        ::testing::internal::CaptureStderr();
        const bool ok = UsbInit(0);
        return {ok, ::testing::internal::GetCapturedStderr()};
    }
    void open() {
        ASSERT_TRUE(init("/dev/i2c-3").first);
        ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
        fake.seen.clear();
    }

public:
    SysfsTree tree;
    hooks::Kernel kernel;
};

TEST_F(I2cDev, FindsTheFirstUsbAdapterByBusNumber) {
    tree.adapter(0, ""); // the machine's own controller
    tree.adapter(10, "1-4");
    tree.adapter(9, "1-3", true); // lower number, though listed later
    fake.nodes["/dev/i2c-9"] = {};
    EXPECT_TRUE(init("").first);
    EXPECT_EQ(fake.opened, (std::vector<std::string>{"/dev/i2c-3"}));

    fs::remove_all(fs::path(tree.root()) / "class/i2c-dev/i2c-3");
    EXPECT_TRUE(init("").first);
    EXPECT_EQ(fake.opened.back(), "/dev/i2c-9");
    EXPECT_EQ(fake.openFlags.back(), O_RDWR | O_CLOEXEC);
}

// With a standard stream closed, its descriptor is the lowest free one: the bus must not take
// it, or what the program prints there would be carried as I2C data.
TEST_F(I2cDev, NeverTakesAStandardStreamsDescriptor) {
    setenv("TARVEK_ADAPTER", "/dev/i2c-3", 1);
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        fake.used.clear();
        std::fflush(nullptr);
        const int saved = ::dup(closed);
        ::close(closed);
        const bool opened = UsbInit(0) && UsbEEpSetAddr(0, 0x51);
        uint8_t byte = 0;
        const bool read = UsbEEpReadByte(0, 0, &byte);
        const bool left = ::fcntl(closed, F_GETFD) < 0 && errno == EBADF;
        ::dup2(saved, closed);
        ::close(saved);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(read);
        EXPECT_TRUE(left) << "the driver kept a descriptor there";
        ASSERT_FALSE(fake.used.empty());
        for (const int fd : fake.used)
            EXPECT_GT(fd, STDERR_FILENO);
    }
}

struct OpenFailure {
    const char *name;
    std::function<void(I2cDev &)> arrange;
    const char *setting;
    std::string says;
    int closes = 0;
};

class OpenFails : public I2cDev, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, SaysWhyInOneLine) {
    const OpenFailure &c = GetParam();
    c.arrange(*this);
    const auto [ok, said] = init(c.setting);
    EXPECT_FALSE(ok);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(fake.closes, c.closes); // an opened node that cannot serve is closed
    // The cause is the line said, but for the short form the window has room for.
    const std::string cause = UsbLastError(0);
    if (c.name == std::string("Permission"))
        EXPECT_EQ(cause, "permission denied on /dev/i2c-3: join group i2c, see the README");
    else
        EXPECT_EQ("tarvek: " + cause + "\n", said);
    EXPECT_FALSE(UsbEEpSetAddr(0, 0x51));
}

INSTANTIATE_TEST_SUITE_P(
    I2cDev, OpenFails,
    ::testing::Values(
        OpenFailure{"OnlyAPlatformBus",
                    [](I2cDev &t) {
                        fs::remove_all(fs::path(t.tree.root()) / "class");
                        t.tree.adapter(0, "");
                    },
                    "", "no USB I2C adapter found"},
        OpenFailure{"I2cDevNotLoaded",
                    [](I2cDev &t) { fs::remove_all(fs::path(t.tree.root()) / "class"); }, "",
                    "load the i2c-dev module"},
        OpenFailure{"NodeMissing", [](I2cDev &) {}, "/dev/i2c-4",
                    "/dev/i2c-4 does not exist; load the i2c-dev"},
        OpenFailure{"Permission", [](I2cDev &) { fake.nodes["/dev/i2c-3"].openError = EACCES; },
                    "i2c-3", "no permission to open /dev/i2c-3; join the group that owns it"},
        OpenFailure{"NoPlainI2c",
                    [](I2cDev &) { fake.nodes["/dev/i2c-3"].functions = I2C_FUNC_SMBUS_EMUL; },
                    "i2c-3", "i2c-3 (adapter 3) cannot do plain I2C transfers", 1},
        OpenFailure{"NotABus", [](I2cDev &) {}, "i2c-x", "TARVEK_ADAPTER='i2c-x' names no adapter"},
        OpenFailure{"NotAnAdapter", [](I2cDev &) {}, "usb",
                    "TARVEK_ADAPTER='usb' names no adapter"}),
    [](const ::testing::TestParamInfo<OpenFailure> &info) { return info.param.name; });

// After the data write, the polls while the chip programs the cell: each one message of the
// given kind, unanswered until the last. Returns how many there were.
size_t expectPolls(const std::vector<hooks::BusTransaction> &seen, size_t first, size_t end,
                   bool read) {
    EXPECT_GE(end - first, 2u) << "the chip was never seen busy";
    for (size_t poll = first; poll < end; ++poll) {
        EXPECT_EQ(seen[poll].size(), 1u);
        EXPECT_EQ(seen[poll][0].read, read) << poll;
        EXPECT_EQ(seen[poll][0].data.size(), read ? 1u : 0u) << poll;
        EXPECT_EQ(seen[poll][0].acked, poll == end - 1) << poll;
    }
    return end - first;
}

TEST_F(I2cDev, EepromBytesAsExactMessageSequences) {
    open();
    EXPECT_TRUE(UsbEEpWriteByte(0, 0x1234, 0xA5));
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x1234, &value));
    EXPECT_EQ(value, 0xA5);
    const auto &seen = fake.seen;
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].size(), 1u);
    EXPECT_EQ(seen[0][0].data, (std::vector<uint8_t>{0x12, 0x34, 0xA5}));
    expectPolls(seen, 1, seen.size() - 1, false);
    ASSERT_EQ(seen.back().size(), 2u); // write-then-read in one call
    EXPECT_EQ(seen.back()[0].data, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_TRUE(seen.back()[1].read);
    EXPECT_EQ(seen.back()[1].data, (std::vector<uint8_t>{0xA5}));
}

// A poll that comes back after the 20 ms limit, from a chip that was still at work when it
// was sent, is not the chip being late: the next poll finds it done.
TEST_F(I2cDev, APollThatComesBackLateIsNotTheChipBeingLate) {
    open();
    hooks::SetWriteCycle(std::chrono::milliseconds(2));
    fake.lateNacks = 1;
    fake.lateBy = std::chrono::milliseconds(30);
    EXPECT_TRUE(UsbEEpWriteByte(0, 9, 0x33)) << UsbLastError(0);
    EXPECT_EQ(hooks::Eeprom()[9], 0x33);
    // A chip really slower than the limit is still said to be.
    hooks::SetWriteCycle(std::chrono::milliseconds(60));
    EXPECT_FALSE(UsbEEpWriteByte(0, 10, 0x34));
    EXPECT_STREQ(UsbLastError(0), "the EEPROM did not finish its write within 20 ms");
}

TEST_F(I2cDev, PollsWithAOneByteReadWhereZeroLengthMessagesAreNotOffered) {
    fake.nodes["/dev/i2c-3"].functions = I2C_FUNC_I2C; // no quick command
    open();
    EXPECT_TRUE(UsbEEpWriteByte(0, 7, 0x42));
    ASSERT_GE(fake.seen.size(), 3u);
    expectPolls(fake.seen, 1, fake.seen.size(), true);
    EXPECT_EQ(hooks::Eeprom()[7], 0x42);
}

// The errno values adapter drivers use for a slave that does not answer, and what each says.
struct Refusal {
    int error;
    std::string cause;
};

class NoAcknowledge : public I2cDev, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NoAcknowledge, FailsTheCallAndLosesNothing) {
    fake.nackError = GetParam().error;
    open();
    hooks::PresetEeprom(0x10, {0x5A});
    hooks::SetAnswering(0x51, false);
    uint8_t value = 0x77;
    uint8_t buffer[4] = {0, 0, 0, 0};
    EXPECT_FALSE(UsbEEpReadByte(0, 0x10, &value));
    EXPECT_EQ(value, 0x77);
    EXPECT_FALSE(UsbEEpWriteByte(0, 0x10, 1));
    EXPECT_FALSE(UsbI2CReadByte(0, 0x51, &value));
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 4, buffer));
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x51, 4, buffer));
    EXPECT_EQ(UsbLastError(0), GetParam().cause);
    hooks::SetAnswering(0x51, true);
    EXPECT_TRUE(UsbEEpReadByte(0, 0x10, &value));
    EXPECT_EQ(value, 0x5A);
    EXPECT_STREQ(UsbLastError(0), "");
}

INSTANTIATE_TEST_SUITE_P(I2cDev, NoAcknowledge,
                         ::testing::Values(Refusal{ENXIO, "no acknowledge from 0x51"},
                                           Refusal{EREMOTEIO, "no acknowledge from 0x51"},
                                           Refusal{ETIMEDOUT,
                                                   "the bus timed out (is a line held low?)"},
                                           Refusal{EAGAIN, "lost arbitration"},
                                           Refusal{EIO, "i2c-3 (adapter 3): Input/output error"}),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(strerrorname_np(info.param.error));
                         });

// Pulled out: said once, and from then on every call fails at once without the kernel. A real
// kernel shows it as EIO on the held descriptor with the node and its sysfs entry gone; some
// drivers say ENODEV.
TEST_F(I2cDev, AnUnpluggedAdapterFailsEveryLaterCallCleanly) {
    const std::pair<const char *, std::function<void(I2cDev &)>> ways[] = {
        {"EIO, node gone",
         [](I2cDev &t) {
             fake.unplugged = true;
             fake.nodes.erase("/dev/i2c-3");
             fs::remove_all(fs::path(t.tree.root()) / "class/i2c-dev/i2c-3");
         }},
        {"ENODEV", [](I2cDev &) { fake.goneError = ENODEV; }},
    };
    for (const auto &[name, pull] : ways) {
        SetUp();
        ASSERT_TRUE(init("").first);
        ASSERT_TRUE(UsbEEpSetAddr(0, 0x51));
        uint8_t value = 0;
        EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &value));
        pull(*this);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value)) << name;
        const int transfers = fake.transfers;
        uint8_t buffer[2] = {0, 0};
        EXPECT_FALSE(UsbEEpReadByte(0, 0, &value));
        EXPECT_FALSE(UsbI2CWriteBytes(0, 0x51, 2, buffer));
        EXPECT_FALSE(UsbI2CSetSpeed(0, 1));
        EXPECT_STREQ(UsbLastError(0), "the adapter was unplugged") << name;
        EXPECT_EQ(fake.transfers, transfers) << name; // nothing more reaches the kernel
        EXPECT_EQ(fake.closes, 1) << name;            // the dead bus let go at once
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "tarvek: i2c-3 (adapter 3) was unplugged; plug it in again and restart the "
                  "program (or call UsbInit again)\n")
            << name;
        TearDown();
    }

    // Plugged in again, the adapter comes back as another bus, which a new UsbInit finds.
    SetUp();
    ASSERT_TRUE(init("").first);
    fake.unplugged = true;
    fake.nodes.erase("/dev/i2c-3");
    fs::remove_all(fs::path(tree.root()) / "class/i2c-dev/i2c-3");
    uint8_t value = 0;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    fake.unplugged = false;
    fake.nodes["/dev/i2c-4"] = {};
    tree.adapter(4, "1-2");
    EXPECT_TRUE(init("").first);
    EXPECT_EQ(fake.opened.back(), "/dev/i2c-4");
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &value));
}

// EIO while the adapter is still there is a bus error like any other: the call fails, the
// next one tries again.
TEST_F(I2cDev, AnEioOnAPresentAdapterIsAnOrdinaryFailure) {
    open();
    fake.goneError = EIO;
    ::testing::internal::CaptureStderr();
    for (int i = 1; i <= 3; ++i) {
        uint8_t value = 0;
        EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
        EXPECT_EQ(fake.transfers, i);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(UsbLastError(0), "i2c-3 (adapter 3): Input/output error");
    fake.goneError = 0;
    uint8_t value = 0;
    EXPECT_TRUE(UsbI2CReadByte(0, 0x48, &value));
}

TEST_F(I2cDev, MessagesBeyondALimitAreRefusedNotSplit) {
    open();
    std::vector<uint8_t> buffer(8193, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 8193, buffer.data()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("at most 8192 bytes"),
              std::string::npos);
    EXPECT_STREQ(UsbLastError(0), "the adapter carries at most 8192 bytes in one message");
    EXPECT_EQ(fake.transfers, 0);
    EXPECT_TRUE(UsbI2CReadBytes(0, 0x51, 8192, buffer.data()));

    fake.adapterLimit = 512; // as CP2112 reads
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 513, buffer.data()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot carry this transfer"),
              std::string::npos);
    EXPECT_EQ(fake.transfers, 2);
}

// More messages than one I2C_RDWR takes: refused with its cause, nothing sent.
TEST_F(I2cDev, MoreMessagesThanTheKernelTakesAreRefusedWithACause) {
    void *bus = tarvek::i2cdev_driver.open("/dev/i2c-3");
    ASSERT_NE(bus, nullptr);
    uint8_t byte = 0;
    std::vector<tarvek::Message> messages(I2C_RDWR_IOCTL_MAX_MSGS + 1,
                                          tarvek::Message{0x51, true, &byte, 1});
    const int before = fake.transfers;
    const tarvek::Result refused =
        tarvek::i2cdev_driver.transfer(bus, messages.data(), messages.size());
    EXPECT_EQ(refused.kind, tarvek::Result::Kind::Failed);
    EXPECT_EQ(refused.text, "i2c-dev carries 1 to 42 messages in one transfer; 43 refused");
    EXPECT_EQ(fake.transfers, before);
    EXPECT_TRUE(tarvek::i2cdev_driver.transfer(bus, messages.data(), messages.size() - 1).ok());
    tarvek::i2cdev_driver.close(bus);
}

TEST_F(I2cDev, InterruptedCallsAreRetried) {
    open();
    fake.interruptions = 2;
    uint8_t value = 0;
    EXPECT_TRUE(UsbI2CReadByte(0, 0x51, &value));
    EXPECT_EQ(fake.transfers, 3);
}

TEST_F(I2cDev, TheClockIsSetOnlyWhereTheAdapterDriverOffersIt) {
    open();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UsbI2CSetSpeed(0, 1));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("offers no clock setting"),
              std::string::npos);

    tree.adapter(5, "1-5", true);
    fake.nodes["/dev/i2c-5"] = {};
    ASSERT_TRUE(init("i2c-5").first);
    EXPECT_TRUE(UsbI2CSetSpeed(0, 1));
    EXPECT_EQ(tree.clockOf("1-5"), "400");
    EXPECT_TRUE(UsbI2CSetSpeed(0, 0));
    EXPECT_EQ(tree.clockOf("1-5"), "100");
}

} // namespace

namespace {

// The journal names the bus as i2ctransfer takes it, so its lines replay on the same bus.
TEST_F(I2cDev, TheJournalNamesTheBus) {
    const std::string path = tree.root() + "/journal.log";
    setenv("TARVEK_JOURNAL", path.c_str(), 1);
    open();
    uint8_t value = 0;
    EXPECT_TRUE(UsbEEpReadByte(0, 0x10, &value));
    unsetenv("TARVEK_JOURNAL");
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" i2c-3 w2@0x51 0x00 0x10 r1@0x51 -> 0xff"), std::string::npos) << line;
    EXPECT_FALSE(std::getline(in, line));
}

} // namespace

namespace {

// An adapter without the quick command is polled with a one-byte read, and so journalled.
TEST_F(I2cDev, TheJournalShowsThePollsAsSent) {
    const std::string path = tree.root() + "/journal.log";
    setenv("TARVEK_JOURNAL", path.c_str(), 1);
    fake.nodes["/dev/i2c-3"].functions = I2C_FUNC_I2C;
    open();
    EXPECT_TRUE(UsbEEpWriteByte(0, 7, 0x42));
    unsetenv("TARVEK_JOURNAL");
    std::ifstream in(path);
    std::vector<std::string> polls;
    for (std::string line; std::getline(in, line);)
        polls.push_back(line.substr(line.find(" i2c-3 ") + 7));
    ASSERT_EQ(polls.size(), fake.seen.size());
    EXPECT_EQ(polls.front(), "w3@0x51 0x00 0x07 0x42 -> ok");
    for (size_t i = 1; i + 1 < polls.size(); ++i)
        EXPECT_EQ(polls[i], "r1@0x51 -> failed: no acknowledge from 0x51") << i;
    EXPECT_EQ(polls.back().rfind("r1@0x51 -> 0x", 0), 0u) << polls.back();
}

} // namespace

namespace {

// The kernel's HID bridges, each played by the fake kernel as its 6.1 driver behaves.
class Bridges : public I2cDev {
protected:
    void play(Played chip, std::optional<std::string> name = std::nullopt) {
        playBridge(tree, chip, name);
        open();
        fake.transfers = 0;
    }
};

// The fake kernel cuts, re-orders and truncates as the drivers do: what the library must never
// hand them. Through the driver alone, below the library's checks.
TEST_F(Bridges, TheFakeDriversCutAsTheKernelsDo) {
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const auto carry = [&](std::vector<tarvek::Message> messages) {
        void *bus = tarvek::i2cdev_driver.open("/dev/i2c-3");
        fake.seen.clear();
        const bool ok = tarvek::i2cdev_driver.transfer(bus, messages.data(), messages.size()).ok();
        tarvek::i2cdev_driver.close(bus);
        return ok;
    };
    play(Played::Cp2112); // 300 bytes: reported carried, 44 sent
    EXPECT_TRUE(carry({{0x48, false, bytes.data(), 300}}));
    ASSERT_EQ(fake.seen.size(), 1u);
    EXPECT_EQ(fake.seen[0][0].data.size(), 44u);
    EXPECT_FALSE(carry({{0x48, false, bytes.data(), 62}}));
    EXPECT_TRUE(fake.seen.empty());

    play(Played::Ft260); // 130 bytes: three transactions, each with its own STOP
    EXPECT_TRUE(carry({{0x48, false, bytes.data(), 130}}));
    ASSERT_EQ(fake.seen.size(), 3u);
    EXPECT_EQ(fake.seen[2][0].data, std::vector<uint8_t>(bytes.begin() + 120, bytes.begin() + 130));
    uint8_t where[2] = {0x00, 0x10};
    std::vector<uint8_t> into(200);
    EXPECT_TRUE(carry({{0x51, false, where, 2}, {0x51, true, into.data(), 200}}));
    ASSERT_EQ(fake.seen.size(), 2u);
    EXPECT_EQ(fake.seen[1][0].data, (std::vector<uint8_t>{0xb4, 0x10})); // 0x10b4, not 0x00c4

    play(Played::Mcp2221); // 61 bytes: 60 on the bus, then a failure
    EXPECT_FALSE(carry({{0x48, false, bytes.data(), 61}}));
    ASSERT_EQ(fake.seen.size(), 1u);
    EXPECT_EQ(fake.seen[0][0].data.size(), 60u);
}

struct Shape {
    bool read;
    int32_t length;
    uint8_t slave = 0x48; // the register chip, which takes any length either way
};

struct Limit {
    const char *name;
    Played chip;
    std::vector<Shape> messages;
    std::string cause; // "" when carried whole, as one transaction
};

class BridgeLimits : public Bridges, public ::testing::WithParamInterface<Limit> {};

// At every limit the messages go out whole as one transaction; one past it, the call is
// refused naming the limit, and nothing reaches the kernel.
TEST_P(BridgeLimits, CarriedWholeOrRefusedUnsent) {
    const Limit &c = GetParam();
    play(c.chip);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<UsbI2CMessage> messages;
    for (const Shape &m : c.messages) {
        buffers.emplace_back(static_cast<size_t>(m.length), 0x5a);
        messages.push_back({m.slave, m.read, m.length, buffers.back().data()});
    }
    fake.seen.clear();
    const bool ok = UsbI2CTransfer(0, messages.data(), static_cast<int32_t>(messages.size()));
    EXPECT_EQ(UsbLastError(0), c.cause);
    if (!c.cause.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fake.transfers, 0);
        return;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(fake.seen.size(), 1u);
    ASSERT_EQ(fake.seen[0].size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_EQ(fake.seen[0][i].read, c.messages[i].read) << i;
        EXPECT_EQ(fake.seen[0][i].data.size(), static_cast<size_t>(c.messages[i].length)) << i;
    }
}

const std::string kCp2112Pair =
    "the CP2112 carries a write of at most 16 bytes, then a read of at most 512, from one slave";
const std::string kFt260Pair =
    "the FT260 carries a write of at most 2 bytes, then a read of at most 180, from one slave";
const std::string kMcp2221Pair =
    "the MCP2221 carries a write of at most 8192 bytes, then a read of at most 8192, from one "
    "slave";

INSTANTIATE_TEST_SUITE_P(
    I2cDev, BridgeLimits,
    ::testing::Values(
        Limit{"Cp2112Write61", Played::Cp2112, {{false, 61}}, ""},
        Limit{"Cp2112Write62", Played::Cp2112, {{false, 62}},
              "the CP2112 carries at most 61 bytes in one write"},
        Limit{"Cp2112Write300", Played::Cp2112, {{false, 300}},
              "the CP2112 carries at most 61 bytes in one write"},
        Limit{"Cp2112Read512", Played::Cp2112, {{true, 512}}, ""},
        Limit{"Cp2112Read513", Played::Cp2112, {{true, 513}},
              "the CP2112 carries at most 512 bytes in one read"},
        Limit{"Cp2112QuickWrite", Played::Cp2112, {{false, 0}},
              "the CP2112 carries no write of no data"},
        Limit{"Cp2112Pair", Played::Cp2112, {{false, 16}, {true, 512}}, ""},
        Limit{"Cp2112PairWrite17", Played::Cp2112, {{false, 17}, {true, 1}}, kCp2112Pair},
        Limit{"Cp2112PairRead513", Played::Cp2112, {{false, 2}, {true, 513}}, kCp2112Pair},
        Limit{"Cp2112PairOfTwoSlaves", Played::Cp2112, {{false, 1}, {true, 1, 0x51}},
              kCp2112Pair},
        Limit{"Cp2112ThreeMessages", Played::Cp2112, {{false, 1}, {true, 1}, {true, 1}},
              kCp2112Pair},
        Limit{"Cp2112TwoWrites", Played::Cp2112, {{false, 1}, {false, 1}}, kCp2112Pair},
        Limit{"Ft260Write60", Played::Ft260, {{false, 60}}, ""},
        Limit{"Ft260Write61", Played::Ft260, {{false, 61}},
              "the FT260 carries at most 60 bytes in one write"},
        Limit{"Ft260Read180", Played::Ft260, {{true, 180}}, ""},
        Limit{"Ft260Read181", Played::Ft260, {{true, 181}},
              "the FT260 carries at most 180 bytes in one read"},
        Limit{"Ft260QuickWrite", Played::Ft260, {{false, 0}}, ""},
        Limit{"Ft260Pair", Played::Ft260, {{false, 2}, {true, 180}}, ""},
        Limit{"Ft260PairRead181", Played::Ft260, {{false, 2}, {true, 181}}, kFt260Pair},
        Limit{"Ft260PairWrite3", Played::Ft260, {{false, 3}, {true, 1}}, kFt260Pair},
        Limit{"Mcp2221Write60", Played::Mcp2221, {{false, 60}}, ""},
        Limit{"Mcp2221Write61", Played::Mcp2221, {{false, 61}},
              "the MCP2221 carries at most 60 bytes in one write"},
        Limit{"Mcp2221Read8192", Played::Mcp2221, {{true, 8192}}, ""},
        Limit{"Mcp2221Read8193", Played::Mcp2221, {{true, 8193}},
              "the MCP2221 carries at most 8192 bytes in one read"},
        Limit{"Mcp2221QuickWrite", Played::Mcp2221, {{false, 0}}, ""},
        Limit{"Mcp2221Pair", Played::Mcp2221, {{false, 8192}, {true, 8192}}, ""},
        Limit{"Mcp2221PairOfTwoReads", Played::Mcp2221, {{true, 1}, {true, 1}}, kMcp2221Pair},
        Limit{"Mcp2221ThreeMessages", Played::Mcp2221, {{false, 1}, {true, 1}, {true, 1}},
              kMcp2221Pair}),
    [](const ::testing::TestParamInfo<Limit> &info) { return info.param.name; });

// The calls of one message are held to the same limits as a general transfer.
TEST_F(Bridges, ByteCallsBeyondTheLimitsAreRefusedUnsent) {
    play(Played::Cp2112);
    std::vector<uint8_t> buffer(513, 0x11);
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x48, 62, buffer.data()));
    EXPECT_STREQ(UsbLastError(0), "the CP2112 carries at most 61 bytes in one write");
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x48, 513, buffer.data()));
    EXPECT_STREQ(UsbLastError(0), "the CP2112 carries at most 512 bytes in one read");
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x48, 9000, buffer.data())); // past i2c-dev's bound too
    EXPECT_STREQ(UsbLastError(0), "the CP2112 carries at most 512 bytes in one read");
    EXPECT_EQ(fake.transfers, 0);
    EXPECT_TRUE(UsbI2CReadBytes(0, 0x48, 512, buffer.data())) << UsbLastError(0);
}

// A missing acknowledge reads the same on every bridge, whatever errno its driver gives; the
// EEPROM's write cycle is waited out with the probe each bridge carries.
TEST_F(Bridges, NoAcknowledgeIsNamedOnEveryBridge) {
    for (Played chip : {Played::Cp2112, Played::Mcp2221, Played::Ft260}) {
        SCOPED_TRACE(chipName(chip));
        SetUp();
        play(chip);
        hooks::SetAnswering(0x23, false);
        uint8_t value = 0;
        EXPECT_FALSE(UsbI2CReadByte(0, 0x23, &value));
        EXPECT_STREQ(UsbLastError(0), "no acknowledge from 0x23");
        EXPECT_EQ(fake.transfers, 1);

        fake.seen.clear();
        EXPECT_TRUE(UsbEEpWriteByte(0, 0x0100, 0x5c)) << UsbLastError(0);
        EXPECT_EQ(hooks::Eeprom()[0x100], 0x5c);
        expectPolls(fake.seen, 1, fake.seen.size(), chip == Played::Cp2112);
        TearDown();
    }
}

// Pulled out, each bridge's driver fails with its own errno (the CP2112 waits out the chip
// and says ETIMEDOUT, its NACK's): the bus gone, it is the unplugging, not a silent slave.
TEST_F(Bridges, AnUnpluggedBridgeIsSaidAsSuch) {
    for (const auto &[chip, error] : {std::pair{Played::Cp2112, ETIMEDOUT},
                                      std::pair{Played::Mcp2221, ENXIO},
                                      std::pair{Played::Ft260, EIO}}) {
        SCOPED_TRACE(chipName(chip));
        SetUp();
        play(chip);
        fake.goneError = error;
        fake.nodes.erase("/dev/i2c-3");
        fs::remove_all(fs::path(tree.root()) / "class/i2c-dev/i2c-3");
        uint8_t value = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("was unplugged"),
                  std::string::npos);
        EXPECT_STREQ(UsbLastError(0), "the adapter was unplugged");
        TearDown();
    }
}

// hid-mcp2221's ETIMEDOUT is a bus time-out or a chip whose answers the HID core dropped (as
// it does while the driver binds): said as either, not as a line held low alone.
TEST_F(Bridges, AnMcp2221TimeOutSaysWhatItMayBe) {
    play(Played::Mcp2221);
    fake.goneError = ETIMEDOUT;
    uint8_t value = 0;
    EXPECT_FALSE(UsbI2CReadByte(0, 0x48, &value));
    EXPECT_STREQ(UsbLastError(0),
                 "the MCP2221 timed out: a line held low, or no answer from the chip (for a "
                 "while after it is plugged in, its driver drops the chip's answers)");
}

struct KnownLimits {
    Played chip;
    std::optional<std::string> name; // another name: known by its USB ids alone
    UsbI2CLimits limits;
};

class LimitsTable : public Bridges, public ::testing::WithParamInterface<KnownLimits> {};

TEST_P(LimitsTable, ProgramsCanAsk) {
    const KnownLimits &c = GetParam();
    play(c.chip, c.name);
    UsbI2CLimits got{};
    got.size = sizeof got;
    ASSERT_TRUE(UsbI2CGetLimits(0, &got)) << UsbLastError(0);
    EXPECT_EQ(got.size, sizeof got);
    EXPECT_EQ(got.longest_write, c.limits.longest_write);
    EXPECT_EQ(got.longest_read, c.limits.longest_read);
    EXPECT_EQ(got.most_messages, c.limits.most_messages);
    EXPECT_EQ(got.only_write_then_read, c.limits.only_write_then_read);
    EXPECT_EQ(got.quick_write, c.limits.quick_write);
    EXPECT_EQ(got.pair_write, c.limits.pair_write);
    EXPECT_EQ(got.pair_read, c.limits.pair_read);
    EXPECT_STREQ(got.chip, c.limits.chip);
}

INSTANTIATE_TEST_SUITE_P(
    I2cDev, LimitsTable,
    ::testing::Values(
        KnownLimits{Played::Cp2112, {}, {0, 61, 512, 2, 1, 0, 16, 512, "CP2112"}},
        KnownLimits{Played::Mcp2221, {}, {0, 60, 8192, 2, 1, 1, 8192, 8192, "MCP2221"}},
        KnownLimits{Played::Ft260, {}, {0, 60, 180, 2, 1, 1, 2, 180, "FT260"}},
        KnownLimits{Played::Cp2112, "i2c bridge", {0, 61, 512, 2, 1, 0, 16, 512, "CP2112"}},
        KnownLimits{Played::Ft260, "", {0, 60, 180, 2, 1, 1, 2, 180, "FT260"}}),
    [](const ::testing::TestParamInfo<KnownLimits> &info) {
        return std::string(chipName(info.param.chip)) + (info.param.name ? "ByUsbIds" : "");
    });

// An adapter the table does not know: i2c-dev's bound and what I2C_FUNCS says; a caller's
// struct of another size is filled as far as it goes, and one too small for any is refused.
TEST_F(I2cDev, AnUnknownAdapterHasI2cDevsLimits) {
    fake.nodes["/dev/i2c-3"].functions = I2C_FUNC_I2C;
    open();
    UsbI2CLimits got{};
    got.size = sizeof got;
    ASSERT_TRUE(UsbI2CGetLimits(0, &got));
    EXPECT_EQ(got.longest_write, 8192);
    EXPECT_EQ(got.longest_read, 8192);
    EXPECT_EQ(got.most_messages, 42);
    EXPECT_EQ(got.only_write_then_read, 0);
    EXPECT_EQ(got.quick_write, 0);
    EXPECT_STREQ(got.chip, "");

    UsbI2CLimits part{};
    std::memset(&part, 0x7e, sizeof part);
    part.size = offsetof(UsbI2CLimits, most_messages);
    ASSERT_TRUE(UsbI2CGetLimits(0, &part));
    EXPECT_EQ(part.size, offsetof(UsbI2CLimits, most_messages));
    EXPECT_EQ(part.longest_read, 8192);
    EXPECT_EQ(part.most_messages, 0x7e7e7e7e); // beyond its size: untouched

    part.size = 4;
    EXPECT_FALSE(UsbI2CGetLimits(0, &part));
    EXPECT_STREQ(UsbLastError(0), "the limits' size is 4; set it to sizeof(UsbI2CLimits)");
    EXPECT_FALSE(UsbI2CGetLimits(0, nullptr));
}

// UsbI2CSetSpeed, and its cause said on standard error as well.
std::string clockRefused(int32_t code) {
    ::testing::internal::CaptureStderr();
    const bool ok = UsbI2CSetSpeed(0, code);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (ok)
        return "set";
    EXPECT_EQ(said, "tarvek: " + std::string(UsbLastError(0)) + "\n");
    return UsbLastError(0);
}

TEST_F(Bridges, TheClockWhereTheBridgeOffersIt) {
    play(Played::Ft260);
    EXPECT_EQ(clockRefused(1), "set");
    EXPECT_EQ(tree.clockOf("1-2"), "400");
    EXPECT_EQ(clockRefused(0), "set");
    EXPECT_EQ(tree.clockOf("1-2"), "100");
    tree.clockUnwritable("1-2");
    EXPECT_EQ(clockRefused(1).rfind("cannot set the FT260's clock: ", 0), 0u);

    play(Played::Mcp2221);
    EXPECT_EQ(clockRefused(0), "the MCP2221's kernel driver sets 400 kHz when it binds; this "
                               "kernel offers no way to change it");
    tree.mcp2221ClockParameter("400");
    EXPECT_EQ(clockRefused(0),
              "the MCP2221's clock is hid-mcp2221's module parameter i2c_clk_freq (now 400 "
              "kHz), read when the bridge is plugged in: load the module with "
              "i2c_clk_freq=100 and plug the bridge in again");

    play(Played::Cp2112);
    EXPECT_EQ(clockRefused(1), "the CP2112 keeps the clock stored in the chip (100 kHz as "
                               "shipped); its driver offers no setting");
    EXPECT_EQ(fake.transfers, 0);
}

} // namespace
