// A fake kernel for the i2c-dev driver: device nodes that open or fail as asked, I2C_FUNCS,
// and I2C_RDWR carried out on the simulated bus with the errno values real adapter drivers
// use, or as one of the kernel's HID bridge drivers (Linux 6.1) carries it, faults included;
// and a builder of sysfs trees of the kernel's shape. Test equipment for the driver's tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvek_testing.h"

namespace fakekernel {

namespace fs = std::filesystem;
namespace hooks = tarvek::testing;

// What a real controller reports (the AST2600's, read from the kernel under QEMU): plain I2C,
// PEC and every emulated SMBus command, the quick command included.
constexpr unsigned long kPlainI2c = 0x0fff0009;
static_assert(kPlainI2c & I2C_FUNC_I2C && kPlainI2c & I2C_FUNC_SMBUS_QUICK);

// The HID bridge drivers the fake kernel can play, as their 6.1 source reads.
enum class Played { Plain, Cp2112, Mcp2221, Ft260 };

// Their I2C_FUNCS: what each driver's functionality() answers.
constexpr unsigned long kCp2112Functions =
    I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
    I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_PROC_CALL |
    I2C_FUNC_SMBUS_BLOCK_PROC_CALL;
constexpr unsigned long kMcp2221Functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_READ_BLOCK_DATA |
                                            I2C_FUNC_SMBUS_BLOCK_PROC_CALL |
                                            (I2C_FUNC_SMBUS_EMUL & ~I2C_FUNC_SMBUS_PEC);
constexpr unsigned long kFt260Functions =
    I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE_DATA |
    I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
static_assert(!(kCp2112Functions & I2C_FUNC_SMBUS_QUICK));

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
    Played played = Played::Plain;
    // The next NACKs come back this late: the caller held up after the chip answered.
    int lateNacks = 0;
    std::chrono::milliseconds lateBy{0};
    std::vector<std::string> opened;
    std::vector<int> openFlags;
    int closes = 0;
    int transfers = 0;
    std::vector<hooks::BusTransaction> seen; // as handed to the kernel, with their outcome
};
inline FakeKernel fake;

inline int fakeOpen(const char *path, int flags) {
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

// One transaction on the simulated bus as the bridge puts it there, its reads filled in; false
// when a slave left a byte unacknowledged.
inline bool onTheBus(std::vector<hooks::BusMessage> &messages) {
    const bool ok = hooks::SimulateTransfer(messages);
    fake.seen.push_back(messages);
    return ok;
}

inline hooks::BusMessage writeOf(uint8_t slave, const uint8_t *data, size_t length) {
    return {slave, false, std::vector<uint8_t>(data, data + length), false};
}

inline hooks::BusMessage readOf(uint8_t slave, size_t length) {
    return {slave, true, std::vector<uint8_t>(length, 0), false};
}

inline void readBack(const hooks::BusMessage &m, uint8_t *into) {
    std::copy(m.data.begin(), m.data.end(), into);
}

inline int failing(int error) {
    errno = error;
    return -1;
}

inline bool oneSlaveWriteThenRead(const i2c_msg *m, __u32 count) {
    return count == 2 && m[0].addr == m[1].addr && !(m[0].flags & I2C_M_RD) &&
           (m[1].flags & I2C_M_RD);
}

// hid-cp2112: one message, or a write of at most 16 bytes then a read from the same slave; a
// write's length is cast to 8 bits before its 61-byte check. The chip (AN495) starts no
// transfer of no bytes, which the driver reads as EAGAIN; a NACK is ETIMEDOUT.
inline int playCp2112(i2c_msg *m, __u32 count) {
    std::vector<hooks::BusMessage> messages;
    if (count == 1 && (m[0].flags & I2C_M_RD)) {
        if (m[0].len < 1 || m[0].len > 512)
            return failing(EINVAL);
        messages.push_back(readOf(static_cast<uint8_t>(m[0].addr), m[0].len));
    } else if (count == 1) {
        const auto length = static_cast<uint8_t>(m[0].len);
        if (length > 61)
            return failing(EINVAL);
        if (length == 0)
            return failing(EAGAIN);
        messages.push_back(writeOf(static_cast<uint8_t>(m[0].addr), m[0].buf, length));
    } else if (oneSlaveWriteThenRead(m, count)) {
        if (m[1].len < 1 || m[1].len > 512 || m[0].len > 16)
            return failing(EINVAL);
        if (m[0].len == 0)
            return failing(EAGAIN);
        messages.push_back(writeOf(static_cast<uint8_t>(m[0].addr), m[0].buf, m[0].len));
        messages.push_back(readOf(static_cast<uint8_t>(m[1].addr), m[1].len));
    } else {
        return failing(EOPNOTSUPP);
    }
    if (!onTheBus(messages))
        return failing(ETIMEDOUT);
    readBack(messages.back(), m[count - 1].buf);
    return static_cast<int>(count);
}

// hid-mcp2221: writes go out 60 bytes a report; alone, the driver asks the chip's status after
// the first, which the chip, still waiting for the rest, does not answer as done: 60 bytes are
// on the bus and the call fails. Before a read it does not ask, and the write is carried
// whole. A write of no data is an address alone. A NACK is ENXIO.
inline int playMcp2221(i2c_msg *m, __u32 count) {
    constexpr size_t kReport = 60;
    if (count > 2 || (count == 2 && !oneSlaveWriteThenRead(m, count)))
        return failing(EOPNOTSUPP);
    const auto slave = static_cast<uint8_t>(m[0].addr);
    std::vector<hooks::BusMessage> messages;
    if (!(m[0].flags & I2C_M_RD)) {
        const size_t first = std::min<size_t>(m[0].len, kReport);
        messages.push_back(writeOf(slave, m[0].buf, count == 2 ? m[0].len : first));
        if (count == 1 && m[0].len > kReport) {
            onTheBus(messages);
            return failing(EIO);
        }
    }
    if (m[count - 1].flags & I2C_M_RD)
        messages.push_back(readOf(slave, m[count - 1].len));
    if (!onTheBus(messages))
        return failing(ENXIO);
    readBack(messages.back(), m[count - 1].buf);
    return static_cast<int>(count);
}

// hid-ft260: a write goes out in 60-byte transactions of their own, each with its START and
// STOP; a read is at most 180 bytes; the core's quirks pass two messages only as a write of at
// most 2 bytes then a read from the same slave, which the driver cuts into 180-byte pieces,
// each after the address again, kept as a host-order number (little-endian here) and advanced
// as one. A write of no data is an address alone (report 0xD0, length 0). Every failure is EIO.
inline int playFt260(i2c_msg *m, __u32 count) {
    constexpr size_t kWrite = 60;
    constexpr size_t kRead = 180;
    const auto slave = static_cast<uint8_t>(m[0].addr);
    if (count == 1 && (m[0].flags & I2C_M_RD)) {
        if (m[0].len > kRead)
            return failing(EINVAL);
        std::vector<hooks::BusMessage> read{readOf(slave, m[0].len)};
        if (!onTheBus(read))
            return failing(EIO);
        readBack(read[0], m[0].buf);
        return 1;
    }
    if (count == 1) {
        size_t sent = 0;
        do {
            const size_t piece = std::min(kWrite, m[0].len - sent);
            std::vector<hooks::BusMessage> write{writeOf(slave, m[0].buf + sent, piece)};
            if (!onTheBus(write))
                return failing(EIO);
            sent += piece;
        } while (sent < m[0].len);
        return 1;
    }
    if (!oneSlaveWriteThenRead(m, count) || m[0].len > 2)
        return failing(EOPNOTSUPP);
    uint16_t offset = 0;
    std::memcpy(&offset, m[0].buf, m[0].len);
    for (size_t done = 0; done < m[1].len || done == 0;) {
        const size_t piece = std::min(kRead, m[1].len - done);
        uint8_t address[2];
        std::memcpy(address, &offset, sizeof address);
        std::vector<hooks::BusMessage> pair{writeOf(slave, address, m[0].len), readOf(slave, piece)};
        if (!onTheBus(pair))
            return failing(EIO);
        readBack(pair[1], m[1].buf + done);
        done += piece;
        offset = static_cast<uint16_t>(offset + piece);
        if (piece == 0)
            break;
    }
    return 2;
}

inline int playBridge(i2c_rdwr_ioctl_data *data) {
    switch (fake.played) {
    case Played::Cp2112:
        return playCp2112(data->msgs, data->nmsgs);
    case Played::Mcp2221:
        return playMcp2221(data->msgs, data->nmsgs);
    case Played::Ft260:
        return playFt260(data->msgs, data->nmsgs);
    case Played::Plain:
        break;
    }
    return failing(ENOTTY);
}

inline int fakeIoctl(int, unsigned long request, void *argument) {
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
    for (__u32 i = 0; i < data->nmsgs; ++i)
        if (data->msgs[i].len > 8192) // i2c-dev's own bound, before any adapter driver
            return failing(EINVAL);
    if (fake.played != Played::Plain)
        return playBridge(data);
    std::vector<hooks::BusMessage> messages;
    for (__u32 i = 0; i < data->nmsgs; ++i) {
        const i2c_msg &m = data->msgs[i];
        if (fake.adapterLimit && m.len > fake.adapterLimit) {
            errno = EOPNOTSUPP;
            return -1;
        }
        messages.push_back({static_cast<uint8_t>(m.addr), (m.flags & I2C_M_RD) != 0,
                            std::vector<uint8_t>(m.buf, m.buf + m.len), false});
    }
    const bool ok = hooks::SimulateTransfer(messages);
    for (__u32 i = 0; i < data->nmsgs; ++i) {
        if (messages[i].read)
            std::copy(messages[i].data.begin(), messages[i].data.end(), data->msgs[i].buf);
    }
    fake.seen.push_back(messages);
    if (!ok) {
        if (fake.lateNacks > 0) {
            --fake.lateNacks;
            std::this_thread::sleep_for(fake.lateBy);
        }
        errno = fake.nackError;
        return -1;
    }
    return static_cast<int>(data->nmsgs);
}

inline int fakeExists(const char *path) {
    return fake.nodes.count(path) ? 0 : -1;
}

inline int fakeClose(int) {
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
    // writable clock attribute.
    void adapter(int number, const std::string &usbPath, bool hid = false) {
        add(number, usbPath, "adapter " + std::to_string(number), "1c40:0534", hid);
    }

    // A HID bridge's bus as its driver names it, below the chip's USB device; the FT260's
    // HID device has its clock attribute. name "": only the USB ids tell the chip.
    void bridge(int number, const std::string &usbPath, Played chip,
                std::optional<std::string> name = std::nullopt) {
        const std::string hidraw = "hidraw" + std::to_string(number);
        switch (chip) {
        case Played::Cp2112:
            add(number, usbPath, name.value_or("CP2112 SMBus Bridge on " + hidraw), "10c4:ea90",
                true, false);
            break;
        case Played::Mcp2221:
            add(number, usbPath, name.value_or("MCP2221 usb-i2c bridge"), "04d8:00dd", true,
                false);
            break;
        case Played::Ft260:
            add(number, usbPath, name.value_or("FT260 usb-i2c bridge on " + hidraw), "0403:6030",
                true);
            break;
        case Played::Plain:
            adapter(number, usbPath);
            break;
        }
    }

    // hid-mcp2221's clock as a module parameter (later kernels have one).
    void mcp2221ClockParameter(const std::string &kHz) {
        const fs::path dir = root_ / "module/hid_mcp2221/parameters";
        fs::create_directories(dir);
        std::ofstream(dir / "i2c_clk_freq") << kHz << "\n";
    }

    std::string clockOf(const std::string &usbPath) const {
        std::ifstream in(hidDevice(usbPath) / "clock");
        std::string line;
        std::getline(in, line);
        return line;
    }
    // A clock attribute that cannot be written (a directory in its place: EISDIR, even for
    // root).
    void clockUnwritable(const std::string &usbPath) {
        const fs::path clock = hidDevice(usbPath) / "clock";
        fs::remove(clock);
        fs::create_directory(clock);
    }

private:
    fs::path usbDevice(const std::string &usbPath) const {
        return root_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath;
    }
    fs::path hidDevice(const std::string &usbPath) const {
        return usbDevice(usbPath) / (usbPath + ":1.0") / "0003:0001.0001";
    }
    void add(int number, const std::string &usbPath, const std::string &name,
             const std::string &id, bool hid, bool clock = true) {
        const std::string bus = "i2c-" + std::to_string(number);
        fs::path parent;
        if (usbPath.empty()) {
            parent = root_ / "devices/platform/i2c_designware.0";
        } else {
            const fs::path usb = usbDevice(usbPath);
            fs::create_directories(usb);
            std::ofstream(usb / "idVendor") << id.substr(0, 4) << "\n";
            std::ofstream(usb / "idProduct") << id.substr(5) << "\n";
            parent = usb / (usbPath + ":1.0");
            if (hid) {
                parent = hidDevice(usbPath);
                fs::create_directories(parent);
                if (clock)
                    std::ofstream(parent / "clock") << "100\n";
            }
        }
        fs::create_directories(parent / bus);
        const fs::path entry = root_ / "class/i2c-dev" / bus;
        fs::create_directories(entry);
        std::ofstream(entry / "name") << name << "\n";
        fs::create_directory_symlink(parent / bus, entry / "device");
    }

    fs::path root_;
};

inline const char *chipName(Played chip) {
    return chip == Played::Cp2112 ? "CP2112" : chip == Played::Mcp2221 ? "MCP2221" : "FT260";
}

// A fresh fake kernel as `chip`'s driver, on bus 3 below USB port 1-2 of a fresh `tree`;
// `name` another name for the bus than its driver's ("": none), so only the USB ids tell it.
inline void playBridge(SysfsTree &tree, Played chip,
                       std::optional<std::string> name = std::nullopt) {
    fake = FakeKernel{};
    tree.clear();
    tree.bridge(3, "1-2", chip, name);
    fake.played = chip;
    fake.nodes["/dev/i2c-3"].functions = chip == Played::Cp2112    ? kCp2112Functions
                                         : chip == Played::Mcp2221 ? kMcp2221Functions
                                                                   : kFt260Functions;
}

} // namespace fakekernel
