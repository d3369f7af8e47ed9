// The i2c-dev driver against a fake kernel: I2C_FUNCS and I2C_RDWR carried out on the
// simulated bus, with the errno values real adapter drivers use, and fake sysfs trees.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>

#include "tarvek.h"
#include "tarvek_testing.h"

namespace {

namespace fs = std::filesystem;
namespace sim = tarvek::testing;

// What a real controller reports (the AST2600's, read from the kernel under QEMU): plain I2C,
// PEC and every emulated SMBus command, the quick command included.
constexpr unsigned long kPlainI2c = 0x0fff0009;
static_assert(kPlainI2c & I2C_FUNC_I2C && kPlainI2c & I2C_FUNC_SMBUS_QUICK);

struct Node {
    int openError = 0; // errno for open, 0 to open
    unsigned long functions = kPlainI2c;
};

struct FakeKernel {
    std::map<std::string, Node> nodes;
    int nackError = ENXIO;   // what a message nobody acknowledged gives
    int goneError = 0;       // once set, every transfer fails with it
    bool unplugged = false;  // as a real kernel shows a pulled adapter: EIO, the node gone
    size_t adapterLimit = 0; // a driver's own message limit (EOPNOTSUPP beyond), 0 for none
    int interruptions = 0;   // EINTR before the next transfer
    std::vector<std::string> opened;
    std::vector<int> openFlags;
    int closes = 0;
    int transfers = 0;
    std::vector<sim::BusTransaction> seen; // as handed to the kernel, with their outcome
};
FakeKernel fake;

int fakeOpen(const char *path, int flags) {
    fake.opened.push_back(path);
    fake.openFlags.push_back(flags);
    auto node = fake.nodes.find(path);
    const int error = node == fake.nodes.end() ? ENOENT : node->second.openError;
    if (error) {
        errno = error;
        return -1;
    }
    return 40;
}

int fakeIoctl(int, unsigned long request, void *argument) {
    if (request == I2C_FUNCS) { // a pulled adapter's descriptor answers 0, without an error
        *static_cast<unsigned long *>(argument) =
            fake.unplugged ? 0 : fake.nodes.at(fake.opened.back()).functions;
        return 0;
    }
    if (request != I2C_RDWR) {
        errno = ENOTTY;
        return -1;
    }
    ++fake.transfers;
    if (fake.interruptions > 0) {
        --fake.interruptions;
        errno = EINTR;
        return -1;
    }
    if (fake.goneError || fake.unplugged) {
        errno = fake.unplugged ? EIO : fake.goneError;
        return -1;
    }
    auto *data = static_cast<i2c_rdwr_ioctl_data *>(argument);
    if (data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    std::vector<sim::BusMessage> messages;
    for (__u32 i = 0; i < data->nmsgs; ++i) {
        const i2c_msg &m = data->msgs[i];
        if (m.len > 8192) {
            errno = EINVAL;
            return -1;
        }
        if (fake.adapterLimit && m.len > fake.adapterLimit) {
            errno = EOPNOTSUPP;
            return -1;
        }
        messages.push_back({static_cast<uint8_t>(m.addr), (m.flags & I2C_M_RD) != 0,
                            std::vector<uint8_t>(m.buf, m.buf + m.len), false});
    }
    const bool ok = sim::SimulateTransfer(messages);
    for (__u32 i = 0; i < data->nmsgs; ++i) {
        if (messages[i].read)
            std::copy(messages[i].data.begin(), messages[i].data.end(), data->msgs[i].buf);
    }
    fake.seen.push_back(messages);
    if (!ok) {
        errno = fake.nackError;
        return -1;
    }
    return static_cast<int>(data->nmsgs);
}

int fakeExists(const char *path) {
    return fake.nodes.count(path) ? 0 : -1;
}

int fakeClose(int) {
    ++fake.closes;
    return 0;
}

// A sysfs tree of the kernel's shape: class entries whose "device" leads to the adapter,
// somewhere below its USB device or a platform device.
class SysfsTree {
public:
    SysfsTree()
        : root_(fs::temp_directory_path() / ("tarvek-sysfs-" + std::to_string(::getpid()))) {
        clear();
    }
    void clear() {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~SysfsTree() { fs::remove_all(root_); }

    std::string root() const { return root_.string(); }
    void classOnly() { fs::create_directories(root_ / "class/i2c-dev"); }

    // usbPath empty: a platform adapter. hid: the adapter hangs from a HID device with a
    // writable clock attribute, as FT260 does.
    void adapter(int number, const std::string &usbPath, bool hid = false) {
        const std::string bus = "i2c-" + std::to_string(number);
        fs::path parent;
        if (usbPath.empty()) {
            parent = root_ / "devices/platform/i2c_designware.0";
        } else {
            const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath;
            fs::create_directories(usb);
            std::ofstream(usb / "idVendor") << "0403\n";
            std::ofstream(usb / "idProduct") << "6030\n";
            parent = usb / (usbPath + ":1.0");
            if (hid) {
                parent /= "0003:0403:6030.0001";
                fs::create_directories(parent);
                std::ofstream(parent / "clock") << "100\n";
            }
        }
        fs::create_directories(parent / bus);
        const fs::path entry = root_ / "class/i2c-dev" / bus;
        fs::create_directories(entry);
        std::ofstream(entry / "name") << "adapter " << number << "\n";
        fs::create_directory_symlink(parent / bus, entry / "device");
    }

    std::string clockOf(const std::string &usbPath) const {
        std::ifstream in(root_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath /
                         (usbPath + ":1.0") / "0003:0403:6030.0001/clock");
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    fs::path root_;
};

class I2cDev : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeKernel{};
        fake.nodes["/dev/i2c-3"] = {};
        tree.clear();
        kernel = {fakeOpen, fakeIoctl, fakeClose, fakeExists, tree.root()};
        sim::UseKernel(&kernel);
        sim::Reset();
        tree.adapter(3, "1-2");
    }
    void TearDown() override {
        sim::Reset();
        sim::UseKernel(nullptr);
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
    sim::Kernel kernel;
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
size_t expectPolls(const std::vector<sim::BusTransaction> &seen, size_t first, size_t end,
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

TEST_F(I2cDev, PollsWithAOneByteReadWhereZeroLengthMessagesAreNotOffered) {
    fake.nodes["/dev/i2c-3"].functions = I2C_FUNC_I2C; // no quick command
    open();
    EXPECT_TRUE(UsbEEpWriteByte(0, 7, 0x42));
    ASSERT_GE(fake.seen.size(), 3u);
    expectPolls(fake.seen, 1, fake.seen.size(), true);
    EXPECT_EQ(sim::Eeprom()[7], 0x42);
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
    sim::PresetEeprom(0x10, {0x5A});
    sim::SetAnswering(0x51, false);
    uint8_t value = 0x77;
    uint8_t buffer[4] = {0, 0, 0, 0};
    EXPECT_FALSE(UsbEEpReadByte(0, 0x10, &value));
    EXPECT_EQ(value, 0x77);
    EXPECT_FALSE(UsbEEpWriteByte(0, 0x10, 1));
    EXPECT_FALSE(UsbI2CReadByte(0, 0x51, &value));
    EXPECT_FALSE(UsbI2CReadBytes(0, 0x51, 4, buffer));
    EXPECT_FALSE(UsbI2CWriteBytes(0, 0x51, 4, buffer));
    EXPECT_EQ(UsbLastError(0), GetParam().cause);
    sim::SetAnswering(0x51, true);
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
    tarvek::TakeCause();
    EXPECT_FALSE(tarvek::i2cdev_driver.transfer(bus, messages.data(), messages.size()));
    EXPECT_EQ(tarvek::TakeCause(), "i2c-dev carries 1 to 42 messages in one transfer; 43 refused");
    EXPECT_EQ(fake.transfers, before);
    EXPECT_TRUE(tarvek::i2cdev_driver.transfer(bus, messages.data(), messages.size() - 1));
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
