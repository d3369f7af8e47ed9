// A fake kernel for the i2c-dev driver: device nodes that open or fail as asked, I2C_FUNCS,
// and I2C_RDWR carried out on the simulated bus with the errno values real adapter drivers
// use; and a builder of sysfs trees of the kernel's shape. Test equipment for the driver's
// tests.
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
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tarvek_testing.h"

namespace fakekernel {

namespace fs = std::filesystem;
namespace hooks = tarvek::testing;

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
    // The next NACKs come back this late: the caller held up after the chip answered.
    int lateNacks = 0;
    std::chrono::milliseconds lateBy{0};
    std::vector<std::string> opened;
    std::vector<int> openFlags;
    int closes = 0;
    std::vector<int> used; // the descriptor of every ioctl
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
    // A real descriptor, so that it is the lowest free one as the kernel gives it.
    return ::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
}

inline int fakeIoctl(int fd, unsigned long request, void *argument) {
    fake.used.push_back(fd);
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
    std::vector<hooks::BusMessage> messages;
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

inline int fakeClose(int fd) {
    ++fake.closes;
    return ::close(fd);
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

} // namespace fakekernel
