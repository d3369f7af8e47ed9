// Real adapters through the kernel's i2c-dev interface: any adapter whose driver gives it a
// /dev/i2c-N node. Every transfer is one I2C_RDWR call, so a write-then-read keeps its
// repeated start and no other program's transfer comes between its messages.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "kernel.h"

namespace tarvek {

namespace {
int systemOpen(const char *path, int flags) {
    return ::open(path, flags);
}

int systemIoctl(int fd, unsigned long request, void *argument) {
    return ::ioctl(fd, request, argument);
}
int systemExists(const char *path) {
    return ::access(path, F_OK);
}

} // namespace

const Kernel systemKernel = {systemOpen, systemIoctl, ::close, systemExists, "/sys"};
const Kernel *kernel = &systemKernel;

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxMessage = 8192; // i2c-dev refuses longer messages

// How a bridge's bus clock is set, if at all.
enum class Clock {
    Attribute,       // a writable "clock" attribute (kHz) on the HID device, read back
    ModuleParameter, // the driver's i2c_clk_freq, read when the bridge is plugged in
    Stored,          // the chip's stored configuration; the driver offers no setting
};

// The kernel's HID bridges: what each driver (Linux 6.1) carries as one transaction, so that
// nothing it would cut, re-order or truncate reaches it. Sources: doc/adapters.md.
struct Bridge {
    Limits limits;
    const char *adapterName; // the driver's name for the bus, up to its hidraw number
    const char *usbId;       // vendor:product of the USB device above the bus
    int nackError;           // what the driver gives for a slave that does not answer
    Clock clock;
    const char *timedOut = nullptr; // what ETIMEDOUT means, where not a NACK or a line held
};

const Bridge kBridges[] = {
    // Writes of 62-255 bytes are EINVAL and longer ones go out cut to their low 8 bits of
    // length; the write before a read is 1-16 bytes; NACK and bus time-out are one errno.
    {{"CP2112", 61, 512, 16, 512, false},
     "CP2112 SMBus Bridge on hidraw",
     "10c4:ea90",
     ETIMEDOUT,
     Clock::Stored},
    // A write alone goes out 60 bytes a report and the driver fails one of more when the chip,
    // answering between reports, is not done; before a read it does not ask, and it is carried.
    {{"MCP2221", 60, kMaxMessage, kMaxMessage, kMaxMessage, true},
     "MCP2221 usb-i2c bridge",
     "04d8:00dd",
     ENXIO,
     Clock::ModuleParameter,
     // The chip's answer not come in 4 s: while the driver binds, the HID core drops them.
     "timed out: a line held low, or no answer from the chip (for a while after it is plugged "
     "in, its driver drops the chip's answers)"},
    // Longer writes go out as 60-byte transactions of their own; reads over 180 are EINVAL;
    // a longer read after a write is cut into pieces whose re-sent address is byte-swapped.
    {{"FT260", 60, 180, 2, 180, true},
     "FT260 usb-i2c bridge on hidraw",
     "0403:6030",
     EIO,
     Clock::Attribute},
};

struct Bus {
    int fd;
    int number;
    std::string name; // "i2c-3 (i2c-tiny-usb at bus 001 device 004)"
    unsigned long functions;
    const Bridge *bridge; // nullptr for an adapter the table does not know
};

std::string readLine(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

fs::path classDir() {
    return fs::path(kernel->sysfs) / "class" / "i2c-dev";
}

std::string busName(int number) {
    return "i2c-" + std::to_string(number);
}

// N of "i2c-N", nullopt for any other name: "i2c-01" names no bus, as the kernel names none so.
std::optional<int> busNumber(std::string_view name) {
    if (name.rfind("i2c-", 0) != 0)
        return std::nullopt;
    const std::string_view digits = name.substr(4);
    if (digits.empty() || digits.size() > 8 || (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(digits));
}

// The adapter's device directory, followed to where it really lives.
std::optional<fs::path> adapterDevice(int number) {
    std::error_code error;
    fs::path real = fs::canonical(classDir() / busName(number) / "device", error);
    if (error)
        return std::nullopt;
    return real;
}

// The USB device an adapter's device directory sits on: the nearest directory above it with
// idVendor and idProduct.
std::optional<fs::path> usbDeviceAbove(const fs::path &device) {
    const fs::path root = fs::weakly_canonical(kernel->sysfs);
    for (fs::path dir = device; dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
        std::error_code error;
        if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error))
            return dir;
    }
    return std::nullopt;
}

std::string usbIdOf(const fs::path &usb) {
    return readLine(usb / "idVendor") + ":" + readLine(usb / "idProduct");
}

// The bridge a bus is, by the name its driver gave it or by the USB device above it.
const Bridge *bridgeOf(int number, const std::string &adapterName) {
    for (const Bridge &bridge : kBridges)
        if (adapterName.rfind(bridge.adapterName, 0) == 0)
            return &bridge;
    const auto device = adapterDevice(number);
    const auto usb = device ? usbDeviceAbove(*device) : std::nullopt;
    if (!usb)
        return nullptr;
    const std::string id = usbIdOf(*usb);
    for (const Bridge &bridge : kBridges)
        if (id == bridge.usbId)
            return &bridge;
    return nullptr;
}

std::vector<int> busNumbers() {
    std::vector<int> numbers;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(classDir(), error)) {
        if (const auto number = busNumber(entry.path().filename().string()))
            numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// N of "i2c-N" or "/dev/i2c-N".
std::optional<int> namedBus(std::string_view setting) {
    if (setting.rfind("/dev/", 0) == 0)
        setting.remove_prefix(5);
    return busNumber(setting);
}

// "", "i2c-N" or "/dev/i2c-N"; nullopt after saying what is wrong.
std::optional<int> chooseBus(std::string_view setting) {
    if (setting.empty()) {
        std::error_code error;
        if (!fs::exists(classDir(), error)) {
            SayCause("no I2C buses are visible; load the i2c-dev module (sudo modprobe i2c-dev) "
                     "and plug in the adapter");
            return std::nullopt;
        }
        for (int number : busNumbers()) {
            const auto device = adapterDevice(number);
            if (device && usbDeviceAbove(*device))
                return number;
        }
        SayCause("no USB I2C adapter found; plug one in, or name a bus with "
                 "TARVEK_ADAPTER=/dev/i2c-N (TARVEK_ADAPTER=sim for the simulated adapter)");
        return std::nullopt;
    }
    return namedBus(setting);
}

std::string ownerGroup(const std::string &node) {
    struct stat info;
    if (::stat(node.c_str(), &info) != 0)
        return {};
    const group *owner = ::getgrgid(info.st_gid);
    return owner ? owner->gr_name : std::to_string(info.st_gid);
}

void sayWhyNotOpened(const std::string &node, int error) {
    if (error == ENOENT) {
        SayCause(node +
                 " does not exist; load the i2c-dev module (sudo modprobe i2c-dev) and check "
                 "that the adapter is plugged in");
    } else if (error == EACCES || error == EPERM) {
        const std::string group = ownerGroup(node);
        // The window's line is short; standard error says it all.
        SayCause("permission denied on " + node + ": join group " +
                     (group.empty() ? std::string("i2c") : group) + ", see the README",
                 "no permission to open " + node + "; join the group that owns it" +
                     (group.empty() ? "" : " ('" + group + "')") +
                     " or install the udev rule (see the README), then log in again");
    } else {
        SayCause("cannot open " + node + ": " + std::strerror(error));
    }
}

int retrying(int fd, unsigned long request, void *argument) {
    int result;
    do {
        result = kernel->ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool i2cRecognises(std::string_view setting) {
    return setting.empty() || namedBus(setting).has_value();
}

void *i2cOpen(std::string_view setting) {
    const auto number = chooseBus(setting);
    if (!number)
        return nullptr;
    std::string name = busName(*number);
    const std::string node = "/dev/" + name;
    int fd;
    do {
        fd = kernel->open(node.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A standard stream was closed: kept there, the bus would carry what the program
        // prints to it.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        kernel->close(fd);
        fd = moved;
        errno = error;
    }
    if (fd < 0) {
        sayWhyNotOpened(node, errno);
        return nullptr;
    }
    const std::string adapterName = readLine(classDir() / name / "name");
    if (!adapterName.empty())
        name += " (" + adapterName + ")";
    unsigned long functions = 0;
    if (retrying(fd, I2C_FUNCS, &functions) < 0 || !(functions & I2C_FUNC_I2C)) {
        SayCause(name + " cannot do plain I2C transfers (I2C_FUNC_I2C missing); this tool "
                        "needs an adapter that can");
        kernel->close(fd);
        return nullptr;
    }
    return new Bus{fd, *number, name, functions, bridgeOf(*number, adapterName)};
}

void i2cClose(void *handle) {
    auto *bus = static_cast<Bus *>(handle);
    if (bus->fd >= 0)
        kernel->close(bus->fd);
    delete bus;
}

// The bus is still there: its node and its class entry in sysfs.
bool present(const Bus &bus) {
    const std::string name = busName(bus.number);
    std::error_code error;
    return kernel->exists(("/dev/" + name).c_str()) == 0 && fs::exists(classDir() / name, error);
}

// A failed I2C_RDWR as its result, by the errno the adapter's driver gives. No acknowledge,
// timeouts, lost arbitration and USB trouble all come back as errors whose numbers differ
// between drivers (a known bridge's its own); each simply fails the call.
Result refusal(const Bus &bus, int error, uint8_t slave) {
    if (bus.bridge && error == bus.bridge->nackError)
        return NoAcknowledge(slave);
    if (bus.bridge && error == ETIMEDOUT && bus.bridge->timedOut)
        return Failed(std::string("the ") + bus.bridge->limits.chip + " " + bus.bridge->timedOut);
    switch (error) {
    case EOPNOTSUPP:
        return FailedAloud(bus.name + " cannot carry this transfer (a message too long or of a "
                                      "kind the adapter does not do)");
    case ENXIO:
    case EREMOTEIO:
        return NoAcknowledge(slave);
    case ETIMEDOUT:
        return Failed("the bus timed out (is a line held low?)");
    case EAGAIN:
        return Failed("lost arbitration");
    default:
        return Failed(bus.name + ": " + std::strerror(error));
    }
}

Result i2cTransfer(void *handle, Message *messages, size_t count) {
    auto *bus = static_cast<Bus *>(handle);
    i2c_msg list[I2C_RDWR_IOCTL_MAX_MSGS];
    if (count == 0 || count > I2C_RDWR_IOCTL_MAX_MSGS)
        return Failed("i2c-dev carries 1 to " + std::to_string(I2C_RDWR_IOCTL_MAX_MSGS) +
                      " messages in one transfer; " + std::to_string(count) + " refused");
    for (size_t i = 0; i < count; ++i) {
        list[i].addr = messages[i].slave;
        list[i].flags = messages[i].read ? I2C_M_RD : 0;
        list[i].len = static_cast<__u16>(messages[i].length);
        list[i].buf = messages[i].data;
    }
    i2c_rdwr_ioctl_data data{list, static_cast<__u32>(count)};
    const int result = retrying(bus->fd, I2C_RDWR, &data);
    if (result == static_cast<int>(count))
        return Done();
    if (result >= 0)
        return FailedAloud(bus->name + " carried only " + std::to_string(result) + " of " +
                           std::to_string(count) + " messages");
    const int error = errno;
    // A real kernel answers the descriptor of a pulled adapter with EIO, some drivers with
    // ENODEV; the bus's node and its sysfs entry going away tell it from a bus error. A
    // bridge's driver may time out waiting for a chip that has left, its NACK errno on the
    // CP2112: any failure of a bridge whose bus has gone is the unplugging.
    if (error == ENODEV || ((error == EIO || bus->bridge) && !present(*bus))) {
        // The kernel keeps a pulled adapter, and its USB device, for as long as a descriptor
        // is open on it; plugged in again, it comes back only once this one is closed.
        kernel->close(bus->fd);
        bus->fd = -1;
        return Unplugged(bus->name);
    }
    return refusal(*bus, error, messages[0].slave);
}

// Adapters that cannot send a message without data do not offer the quick command; a
// bridge's driver may offer it and still not carry one.
bool i2cProbeReads(void *handle) {
    const auto *bus = static_cast<Bus *>(handle);
    if (bus->bridge)
        return !bus->bridge->limits.quickWrite;
    return !(bus->functions & I2C_FUNC_SMBUS_QUICK);
}

std::string kHz(int code) {
    return code == 1 ? "400" : "100";
}

// The FT260's driver sends the clock to the chip and reads it back from the chip's status.
Result setAttributeClock(const Bus &bus, const fs::path &clock, int code) {
    const std::string chip = std::string("the ") + bus.bridge->limits.chip;
    const int fd = ::open(clock.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string value = kHz(code) + "\n";
    if (fd < 0 || ::write(fd, value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return FailedAloud("cannot set " + chip + "'s clock: " + clock.string() + ": " +
                           std::strerror(error) +
                           (error == EACCES ? " (the attribute is root's)" : ""));
    }
    ::close(fd);
    const std::string now = readLine(clock);
    if (now != kHz(code))
        return FailedAloud(chip + " kept its clock at " +
                           (now.empty() ? "an unknown rate" : now + " kHz") + ", not " + kHz(code) +
                           " kHz");
    return Done();
}

Result setBridgeClock(const Bus &bus, int code) {
    const std::string chip = std::string("the ") + bus.bridge->limits.chip;
    switch (bus.bridge->clock) {
    case Clock::Attribute: {
        const auto device = adapterDevice(bus.number);
        if (device)
            return setAttributeClock(bus, device->parent_path() / "clock", code);
        return FailedAloud(chip + "'s clock attribute cannot be found in sysfs");
    }
    case Clock::ModuleParameter: {
        const fs::path parameter =
            fs::path(kernel->sysfs) / "module/hid_mcp2221/parameters/i2c_clk_freq";
        const std::string now = readLine(parameter);
        if (now.empty()) // as in Linux 6.1, where the driver's frequency is no parameter
            return FailedAloud(chip + "'s kernel driver sets 400 kHz when it binds; this kernel "
                                      "offers no way to change it");
        return FailedAloud(chip + "'s clock is hid-mcp2221's module parameter i2c_clk_freq (now " +
                           now +
                           " kHz), read when the bridge is plugged in: load the module "
                           "with i2c_clk_freq=" +
                           kHz(code) + " and plug the bridge in again");
    }
    case Clock::Stored:
        return FailedAloud(chip + " keeps the clock stored in the chip (100 kHz as shipped); its "
                                  "driver offers no setting");
    }
    return Failed({});
}

// i2c-dev has no clock control; some adapter drivers offer a writable "clock" attribute (in
// kHz) on the device the adapter hangs from.
Result i2cSetSpeed(void *handle, int code) {
    auto *bus = static_cast<Bus *>(handle);
    if (bus->bridge)
        return setBridgeClock(*bus, code);
    const auto device = adapterDevice(bus->number);
    const auto usb = device ? usbDeviceAbove(*device) : std::nullopt;
    if (usb) {
        for (fs::path dir = device->parent_path(); dir.has_relative_path();
             dir = dir.parent_path()) {
            const fs::path clock = dir / "clock";
            std::error_code error;
            if (fs::is_regular_file(clock, error)) {
                std::ofstream out(clock);
                out << (code == 1 ? "400" : "100") << '\n';
                out.flush();
                if (out)
                    return Done();
                break;
            }
            if (dir == *usb)
                break;
        }
    }
    return FailedAloud(bus->name + " offers no clock setting; its driver sets the bus clock");
}

size_t i2cMaxMessage(void *) {
    return kMaxMessage;
}

std::string i2cDescribe(void *handle) {
    return "i2c-" + std::to_string(static_cast<Bus *>(handle)->number);
}

const Limits *i2cLimits(void *handle) {
    const Bridge *bridge = static_cast<Bus *>(handle)->bridge;
    return bridge ? &bridge->limits : nullptr;
}

} // namespace

const Driver i2cdev_driver = {
    .id = "i2cdev",
    .name = "i2c-dev",
    .simulated = false,
    .forms = "/dev/i2c-N, i2c-N",
    .recognises = i2cRecognises,
    .open = i2cOpen,
    .close = i2cClose,
    .set_speed = i2cSetSpeed,
    .transfer = i2cTransfer,
    .probe_reads = i2cProbeReads,
    .max_message = i2cMaxMessage,
    .describe = i2cDescribe,
    .limits = i2cLimits,
};

} // namespace tarvek
