// The CH341A in I2C mode, over libusb: each 32-byte bulk OUT packet is 0xAA, sub-commands and
// 0x00; what its status and read sub-commands fetch comes back as one bulk IN packet. A list
// of messages is one I2C transaction, one start and one stop, cut into packets as needed.
#include <dlfcn.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Limits.h"
#include "Printable.h"
#include "driver.h"
#include "usb.h"

namespace tarvek {
namespace {

constexpr uint16_t kVendor = 0x1A86;
constexpr uint16_t kProduct = 0x5512;
constexpr unsigned char kOut = 0x02;
constexpr unsigned char kIn = 0x82;
constexpr unsigned kTimeoutMs = 1000;
constexpr size_t kPacket = 32;

constexpr uint8_t kStream = 0xAA, kEnd = 0x00, kStart = 0x74, kStop = 0x75;
constexpr uint8_t kWriteOne = 0x80; // followed by one byte: its acknowledge comes back
constexpr uint8_t kRead = 0xC0;     // | n: n bytes acknowledged; alone: one byte, not
constexpr uint8_t kSpeed = 0x60;    // | 1 100 kHz, | 2 400 kHz

// libusb is loaded the first time a CH341A is looked for: a program on the simulated adapter
// or an i2c-dev bus never maps it, or the udev library it brings.
struct LibUsb {
    int (*init)(libusb_context **);
    void (*exit)(libusb_context *);
    ssize_t (*getDeviceList)(libusb_context *, libusb_device ***);
    void (*freeDeviceList)(libusb_device **, int);
    int (*getDeviceDescriptor)(libusb_device *, libusb_device_descriptor *);
    uint8_t (*getBusNumber)(libusb_device *);
    int (*getPortNumbers)(libusb_device *, uint8_t *, int);
    int (*open)(libusb_device *, libusb_device_handle **);
    void (*close)(libusb_device_handle *);
    int (*setAutoDetachKernelDriver)(libusb_device_handle *, int);
    int (*claimInterface)(libusb_device_handle *, int);
    int (*releaseInterface)(libusb_device_handle *, int);
    int (*bulkTransfer)(libusb_device_handle *, unsigned char, unsigned char *, int, int *,
                        unsigned int);
    const char *(*errorName)(int);
};

struct Loaded {
    std::optional<LibUsb> calls;
    std::string failure; // why not, when not
};

template <typename Function> bool resolve(void *library, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

Loaded load() {
    // By its soname, so the system's search finds it as it would a linked library.
    void *library = dlopen(libUsbName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        return {std::nullopt, why ? why : std::string(libUsbName) + " cannot be opened"};
    }
    LibUsb c{};
    const bool found =
        resolve(library, "libusb_init", &c.init) && resolve(library, "libusb_exit", &c.exit) &&
        resolve(library, "libusb_get_device_list", &c.getDeviceList) &&
        resolve(library, "libusb_free_device_list", &c.freeDeviceList) &&
        resolve(library, "libusb_get_device_descriptor", &c.getDeviceDescriptor) &&
        resolve(library, "libusb_get_bus_number", &c.getBusNumber) &&
        resolve(library, "libusb_get_port_numbers", &c.getPortNumbers) &&
        resolve(library, "libusb_open", &c.open) && resolve(library, "libusb_close", &c.close) &&
        resolve(library, "libusb_set_auto_detach_kernel_driver", &c.setAutoDetachKernelDriver) &&
        resolve(library, "libusb_claim_interface", &c.claimInterface) &&
        resolve(library, "libusb_release_interface", &c.releaseInterface) &&
        resolve(library, "libusb_bulk_transfer", &c.bulkTransfer) &&
        resolve(library, "libusb_error_name", &c.errorName);
    if (!found) {
        const char *why = dlerror();
        std::string failure =
            std::string(libUsbName) + " lacks a call" + (why ? std::string(": ") + why : "");
        dlclose(library);
        return {std::nullopt, failure};
    }
    return {c, ""}; // kept loaded: open contexts and handles live in it
}

// Loaded at the first look for a CH341A, and tried again at the next while it could not be;
// every call of the library runs under its one lock.
const Loaded &loaded() {
    static Loaded result;
    if (!result.calls)
        result = load();
    return result;
}

const LibUsb *libusb() {
    const Loaded &l = loaded();
    return l.calls ? &*l.calls : nullptr;
}

// libusb's name for the code, or why libusb could not be had.
std::string usbErrorName(int code) {
    if (const LibUsb *lib = libusb())
        return lib->errorName(code);
    return loaded().failure;
}

// Each open has a context of its own: its device list is read afresh then, so an adapter
// plugged in since is found without libusb's hotplug monitor (which needs udevd running).
struct SystemDevice {
    libusb_context *context;
    libusb_device_handle *handle;
};

std::string portPath(const LibUsb &lib, libusb_device *device) {
    uint8_t ports[8];
    const int depth = lib.getPortNumbers(device, ports, sizeof ports);
    char path[64];
    int length = std::snprintf(path, sizeof path, "%u", lib.getBusNumber(device));
    for (int i = 0; i < depth && length < static_cast<int>(sizeof path) - 5; ++i)
        length += std::snprintf(path + length, sizeof path - static_cast<size_t>(length), "%c%u",
                                i == 0 ? '-' : '.', ports[i]);
    return path;
}

int systemOpen(const std::string &port, void **opened, std::string *where) {
    const LibUsb *lib = libusb();
    if (!lib)
        return kNoLibUsb;
    libusb_context *context = nullptr;
    int result = lib->init(&context);
    if (result != 0)
        return result;
    libusb_device **list = nullptr;
    const ssize_t count = lib->getDeviceList(context, &list);
    if (count < 0) {
        lib->exit(context);
        return static_cast<int>(count);
    }
    result = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (lib->getDeviceDescriptor(list[i], &descriptor) != 0 || descriptor.idVendor != kVendor ||
            descriptor.idProduct != kProduct)
            continue;
        const std::string path = portPath(*lib, list[i]);
        if (!port.empty() && path != port)
            continue;
        libusb_device_handle *handle = nullptr;
        result = lib->open(list[i], &handle);
        if (result != 0)
            break;
        lib->setAutoDetachKernelDriver(handle, 1);
        result = lib->claimInterface(handle, 0);
        if (result != 0) {
            lib->close(handle);
            break;
        }
        *opened = new SystemDevice{context, handle};
        *where = path;
        break;
    }
    lib->freeDeviceList(list, 1);
    if (result != 0)
        lib->exit(context);
    return result;
}

// Only a device systemOpen gave reaches these, so libusb is loaded.
int systemBulk(void *device, unsigned char endpoint, unsigned char *data, int length,
               int *transferred, unsigned timeoutMs) {
    return libusb()->bulkTransfer(static_cast<SystemDevice *>(device)->handle, endpoint, data,
                                  length, transferred, timeoutMs);
}

void systemClose(void *device) {
    const LibUsb *lib = libusb();
    auto *opened = static_cast<SystemDevice *>(device);
    lib->releaseInterface(opened->handle, 0);
    lib->close(opened->handle);
    lib->exit(opened->context);
    delete opened;
}

} // namespace

const char *libUsbName = "libusb-1.0.so.0";
const Usb systemUsb = {systemOpen, systemBulk, systemClose};
const Usb *usb = &systemUsb;

namespace {

struct Adapter {
    void *device;
    std::string where; // "1-1.4"
    bool gone = false;
};

Adapter *adapter(void *handle) {
    return static_cast<Adapter *>(handle);
}

// What one IN packet will carry, in order: acknowledge statuses and read bytes.
struct Expect {
    size_t message;
    bool status;  // one status byte, else `count` bytes read into the message at `offset`
    bool address; // the status of the message's address byte
    size_t offset;
    size_t count;
};

class Stream {
public:
    Stream(Adapter &adapter, Message *messages) : adapter_(adapter), messages_(messages) {
        begin();
    }

    // Room for `bytes` more sub-command bytes and `in` more IN bytes, else the packet goes.
    bool room(size_t bytes, size_t in) {
        if (packet_.size() + bytes + 1 <= kPacket && inBytes_ + in <= kPacket)
            return true;
        return flush();
    }
    void add(std::initializer_list<uint8_t> bytes) { packet_.insert(packet_.end(), bytes); }
    void expect(Expect e) {
        inBytes_ += e.status ? 1 : e.count;
        expects_.push_back(e);
    }
    bool empty() const { return packet_.size() == 1; }
    size_t inSpace() const { return kPacket - inBytes_; }

    // Sends the packet, takes its IN packet, checks the statuses and stores what was read.
    bool flush() {
        if (empty())
            return true;
        packet_.push_back(kEnd);
        int done = 0;
        if (!bulk(kOut, packet_.data(), static_cast<int>(packet_.size()), &done))
            return false;
        if (inBytes_ > 0) {
            uint8_t in[kPacket];
            int got = 0;
            if (!bulk(kIn, in, static_cast<int>(inBytes_), &got))
                return false;
            if (static_cast<size_t>(got) != inBytes_)
                return fail("the CH341A answered " + std::to_string(got) + " of " +
                            std::to_string(inBytes_) + " bytes");
            size_t at = 0;
            for (const Expect &e : expects_) {
                Message &m = messages_[e.message];
                if (e.status) {
                    if (in[at++] & 0x80) {
                        char cause[64];
                        if (e.address)
                            std::snprintf(cause, sizeof cause, "no acknowledge from 0x%02x",
                                          m.slave);
                        else
                            std::snprintf(cause, sizeof cause,
                                          "0x%02x did not acknowledge data byte %zu", m.slave,
                                          e.offset + 1);
                        return fail(cause);
                    }
                } else {
                    std::memcpy(m.data + e.offset, in + at, e.count);
                    at += e.count;
                }
            }
        }
        begin();
        return true;
    }

    bool bulk(unsigned char endpoint, uint8_t *data, int length, int *done) {
        const int result = usb->bulk(adapter_.device, endpoint, data, length, done, kTimeoutMs);
        if (result == 0)
            return true;
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            adapter_.gone = true;
            std::fprintf(stderr,
                         "tarvek: the CH341A at %s was unplugged; plug it in again and restart "
                         "the program (or call UsbInit again)\n",
                         adapter_.where.c_str());
            AdapterGone();
            return false;
        }
        if (result == LIBUSB_ERROR_TIMEOUT)
            return fail("the CH341A did not answer in time (USB timeout)");
        return fail("USB: " + usbErrorName(result));
    }

private:
    void begin() {
        packet_.assign(1, kStream);
        expects_.clear();
        inBytes_ = 0;
    }
    bool fail(const std::string &cause) {
        SetCause(cause);
        return false;
    }

    Adapter &adapter_;
    Message *messages_;
    std::vector<uint8_t> packet_;
    std::vector<Expect> expects_;
    size_t inBytes_ = 0;
};

bool carry(Adapter &a, Message *messages, size_t count) {
    Stream stream(a, messages);
    for (size_t i = 0; i < count; ++i) {
        Message &m = messages[i];
        const uint8_t address = static_cast<uint8_t>(m.slave << 1 | (m.read ? 1 : 0));
        if (!stream.room(3, 1))
            return false;
        stream.add({kStart, kWriteOne, address});
        stream.expect({i, true, true, 0, 0});
        if (m.read) {
            // Each read sub-command fills what is left of the packet's 32 IN bytes; the last
            // byte of the message is not acknowledged, so the slave lets go of the bus.
            size_t offset = 0;
            while (offset < m.length) {
                const size_t left = m.length - offset;
                if (left == 1) {
                    if (!stream.room(1, 1))
                        return false;
                    stream.add({kRead});
                    stream.expect({i, false, false, offset, 1});
                    break;
                }
                if (stream.inSpace() == 0 && !stream.flush())
                    return false;
                const size_t acked = std::min(left - 1, stream.inSpace());
                if (!stream.room(1, acked))
                    return false;
                stream.add({static_cast<uint8_t>(kRead | acked)});
                stream.expect({i, false, false, offset, acked});
                offset += acked;
            }
        } else {
            for (size_t b = 0; b < m.length; ++b) {
                if (!stream.room(2, 1))
                    return false;
                stream.add({kWriteOne, m.data[b]});
                stream.expect({i, true, false, b, 0});
            }
        }
    }
    if (!stream.room(1, 0))
        return false;
    stream.add({kStop});
    return stream.flush();
}

// "ch341:" with no port path after it names nothing: refused, not taken as the first one.
bool ch341Recognises(std::string_view setting) {
    return setting.empty() || setting == "ch341" ||
           (setting.rfind("ch341:", 0) == 0 && setting.size() > 6);
}

void *ch341Open(std::string_view setting) {
    const std::string port =
        setting.rfind("ch341:", 0) == 0 ? std::string(setting.substr(6)) : std::string();
    void *device = nullptr;
    std::string where;
    const int result = usb->open(port, &device, &where);
    if (result == 0)
        return new Adapter{device, where};
    const std::string which =
        port.empty() ? "CH341A (USB 1a86:5512)" : "CH341A at " + Printable(port);
    if (result == LIBUSB_ERROR_NOT_FOUND)
        SayCause("no " + which + " is plugged in");
    else if (result == LIBUSB_ERROR_ACCESS)
        SayCause("no permission to open the " + which +
                 "; install the udev rule and join group i2c (see the README), then log in "
                 "again");
    else if (result == kNoLibUsb)
        SayCause("cannot look for a " + which + ": libusb-1.0 cannot be loaded (" +
                 usbErrorName(result) + "); install libusb-1.0-0");
    else
        SayCause("cannot open the " + which + ": " + usbErrorName(result));
    return nullptr;
}

void ch341Close(void *handle) {
    Adapter *a = adapter(handle);
    usb->close(a->device); // a pulled adapter's handle too: libusb lets go of it
    delete a;
}

bool ch341SetSpeed(void *handle, int code) {
    Adapter *a = adapter(handle);
    if (a->gone) {
        AdapterGone();
        return false;
    }
    Stream stream(*a, nullptr);
    stream.add({static_cast<uint8_t>(kSpeed | (code == 1 ? 2 : 1))});
    return stream.flush();
}

bool ch341Transfer(void *handle, Message *messages, size_t count) {
    Adapter *a = adapter(handle);
    if (a->gone) {
        AdapterGone();
        return false;
    }
    if (carry(*a, messages, count))
        return true;
    // A failure in the middle of a transaction leaves the bus idle: a stop of its own.
    if (!a->gone) {
        uint8_t stop[] = {kStream, kStop, kEnd};
        int done = 0;
        usb->bulk(a->device, kOut, stop, sizeof stop, &done, kTimeoutMs);
    }
    return false;
}

// A write of no data: the address and the stop in one packet, one status byte back.
bool ch341ProbeReads(void *) {
    return false;
}

size_t ch341MaxMessage(void *) {
    return limits::kMaxTransfer;
}

std::string ch341Describe(void *handle) {
    return "ch341:" + adapter(handle)->where;
}

} // namespace

const Driver ch341_driver = {
    .id = "ch341",
    .name = "the CH341A",
    .forms = "ch341, ch341:<bus>-<port path>",
    .recognises = ch341Recognises,
    .open = ch341Open,
    .close = ch341Close,
    .set_speed = ch341SetSpeed,
    .transfer = ch341Transfer,
    .probe_reads = ch341ProbeReads,
    .max_message = ch341MaxMessage,
    .describe = ch341Describe,
};

} // namespace tarvek
