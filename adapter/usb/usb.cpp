/*
 * Reaches USB devices through libusb loaded at run time with dlopen, so the library starts and can
 * word its failures even where libusb is missing. systemOpen looks for a device matching one of
 * the given vendor and product ids (and port path, when one is given), opens it, claims an
 * interface and hands back a SystemDevice holding its own libusb context. systemBulk,
 * systemControl, systemInFlight, systemClearHalt and systemClose act on that SystemDevice, and
 * systemClose frees it. Bulk, InFlight and ClearHalt go through the swappable `backend` and clear
 * an endpoint's halt after a stall. ErrorName, SayOpenFailure and TransferFailed turn libusb's
 * codes into the causes the drivers report.
 */
#include "usb.h"

#include <dlfcn.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "driver.h"

namespace tarvek::usb {
namespace {

// The calls of libusb the layer makes, resolved when it is loaded.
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
    int (*controlTransfer)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                           unsigned char *, uint16_t, unsigned int);
    libusb_transfer *(*allocTransfer)(int);
    void (*freeTransfer)(libusb_transfer *);
    int (*submitTransfer)(libusb_transfer *);
    int (*cancelTransfer)(libusb_transfer *);
    int (*handleEventsCompleted)(libusb_context *, int *);
    int (*clearHalt)(libusb_device_handle *, unsigned char);
    const char *(*errorName)(int);
};

// `calls` is empty when loading failed, and `failure` then holds the reason that ErrorName hands
// back in place of a code's name.
struct Loaded {
    std::optional<LibUsb> calls;
    std::string failure; // why not, when not
};

// Stores the pointer even when the symbol is missing and reports whether it was found, so load's
// && chain stops at the first name libusb lacks.
template <typename Function> bool resolve(void *library, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

// Gives either every call resolved and an empty failure, or no calls and a reason taken from
// dlerror where it has one.
Loaded load() {
    // By its soname, so the system's search finds it as it would a linked library.
    void *library = dlopen(libUsbName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        return {std::nullopt, why ? why : std::string(libUsbName) + " cannot be opened"};
    }
    // Value-initialised, so every call pointer stays null until resolve fills it.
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
        resolve(library, "libusb_control_transfer", &c.controlTransfer) &&
        resolve(library, "libusb_alloc_transfer", &c.allocTransfer) &&
        resolve(library, "libusb_free_transfer", &c.freeTransfer) &&
        resolve(library, "libusb_submit_transfer", &c.submitTransfer) &&
        resolve(library, "libusb_cancel_transfer", &c.cancelTransfer) &&
        resolve(library, "libusb_handle_events_completed", &c.handleEventsCompleted) &&
        resolve(library, "libusb_clear_halt", &c.clearHalt) &&
        resolve(library, "libusb_error_name", &c.errorName);
    if (!found) {
        const char *why = dlerror();
        std::string failure =
            std::string(libUsbName) + " lacks a call" + (why ? std::string(": ") + why : "");
        // Only an incomplete library is closed again; a complete one stays open for the life of
        // the process.
        dlclose(library);
        return {std::nullopt, failure};
    }
    return {c, ""}; // kept loaded: open contexts and handles live in it
}

// Loaded at the first look for an adapter, and tried again at the next while it could not
// be; every call of the library runs under its one lock.
const Loaded &loaded() {
    // Once `calls` is set, load never runs again; while it is empty, each call retries, so libusb
    // installed after a failed look is picked up without a restart.
    static Loaded result;
    if (!result.calls)
        result = load();
    return result;
}

// Null when libusb cannot be loaded; callers holding a device from systemOpen may assume it is
// non-null.
const LibUsb *libusb() {
    const Loaded &l = loaded();
    return l.calls ? &*l.calls : nullptr;
}

// Each open has a context of its own: its device list is read afresh then, so an adapter
// plugged in since is found without libusb's hotplug monitor (which needs udevd running).
struct SystemDevice {
    // Created by this open alone and ended by systemClose with lib->exit.
    libusb_context *context;
    libusb_device_handle *handle;
    // Kept so systemClose can release the same interface it claimed.
    int interface;
};

// Builds "bus-port.port": bus 1 with ports 1 and 4 gives "1-1.4". A negative depth (an error from
// getPortNumbers) leaves just the bus number. The loop stops with fewer than five bytes left, room
// for '.', three digits and the terminator, so no step is cut short.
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

// Returns kNoLibUsb when libusb cannot be loaded, else 0 or a libusb code.
int systemOpen(std::span<const Id> ids, const std::string &port, int interface, void **opened,
               Found *found) {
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
    // Stays LIBUSB_ERROR_NOT_FOUND when no device matches an id and the port.
    result = LIBUSB_ERROR_NOT_FOUND;
    // The first matching device decides: a failure to open or claim it ends the search, and no
    // later match is tried.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (lib->getDeviceDescriptor(list[i], &descriptor) != 0)
            continue;
        const auto match = std::find_if(ids.begin(), ids.end(), [&](const Id &id) {
            return id.vendor == descriptor.idVendor && id.product == descriptor.idProduct;
        });
        if (match == ids.end())
            continue;
        const std::string path = portPath(*lib, list[i]);
        if (!port.empty() && path != port)
            continue;
        libusb_device_handle *handle = nullptr;
        result = lib->open(list[i], &handle);
        if (result != 0)
            break;
        // The kernel's driver (a serial port's, say) lets go of the interface while it is
        // claimed, and gets it back when it is released.
        lib->setAutoDetachKernelDriver(handle, 1);
        result = lib->claimInterface(handle, interface);
        if (result != 0) {
            lib->close(handle);
            break;
        }
        *opened = new SystemDevice{context, handle, interface};
        *found = {path, *match, descriptor.bcdDevice};
        break;
    }
    // Freed with unreferencing; an open handle keeps its own device.
    lib->freeDeviceList(list, 1);
    // On success the context lives on in the SystemDevice; on any failure it is ended here.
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

int systemControl(void *device, uint8_t requestType, uint8_t request, uint16_t value,
                  uint16_t index, unsigned char *data, uint16_t length, unsigned timeoutMs) {
    return libusb()->controlTransfer(static_cast<SystemDevice *>(device)->handle, requestType,
                                     request, value, index, data, length, timeoutMs);
}

// How an asynchronous transfer ended, as the code the synchronous calls give.
int endCode(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED:
        return LIBUSB_ERROR_INTERRUPTED;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// Sets the flag that user_data points at; systemInFlight passes that same flag to
// handleEventsCompleted, which returns once it is set.
void LIBUSB_CALL transferEnded(libusb_transfer *transfer) {
    *static_cast<int *>(transfer->user_data) = 1;
}

// Submits every transfer before waiting for any, then waits for each in order. It returns the
// first error met, whether from allocation, submission, event handling or a transfer's own status.
// Transfers never submitted get LIBUSB_ERROR_INTERRUPTED and 0 bytes done.
int systemInFlight(void *device, Transfer *transfers, size_t count, unsigned timeoutMs) {
    const LibUsb *lib = libusb();
    auto *opened = static_cast<SystemDevice *>(device);
    std::vector<libusb_transfer *> list(count, nullptr);
    std::vector<int> ended(count, 0);
    int first = 0;
    size_t submitted = 0;
    for (; submitted < count; ++submitted) {
        libusb_transfer *t = lib->allocTransfer(0);
        if (!t) {
            first = LIBUSB_ERROR_NO_MEM;
            break;
        }
        list[submitted] = t;
        Transfer &ours = transfers[submitted];
        libusb_fill_bulk_transfer(t, opened->handle, ours.endpoint, ours.data, ours.length,
                                  transferEnded, &ended[submitted], timeoutMs);
        if (const int result = lib->submitTransfer(t); result != 0) {
            first = result;
            break;
        }
    }
    // Every submitted transfer is waited for, cancelled ones too: libusb owns them until then.
    bool cancelled = false;
    for (size_t i = 0; i < submitted; ++i) {
        // After the first failure, each transfer from i on that has not ended is cancelled exactly
        // once; later ones still have to be waited for.
        if (first != 0 && !cancelled) {
            for (size_t j = i; j < submitted; ++j)
                if (!ended[j])
                    lib->cancelTransfer(list[j]);
            cancelled = true;
        }
        while (!ended[i]) {
            // An event-handling error other than LIBUSB_ERROR_INTERRUPTED becomes the result; any
            // error cancels the transfers still pending, but waiting for this one goes on.
            const int result = lib->handleEventsCompleted(opened->context, &ended[i]);
            if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED && first == 0)
                first = result;
            if (result < 0 && !cancelled) {
                for (size_t j = i; j < submitted; ++j)
                    if (!ended[j])
                        lib->cancelTransfer(list[j]);
                cancelled = true;
            }
        }
        // Bytes are reported even for a failed transfer, so a caller sees how far it got.
        transfers[i].done = list[i]->actual_length;
        transfers[i].result = endCode(list[i]->status);
        if (transfers[i].result != 0 && first == 0)
            first = transfers[i].result;
    }
    for (size_t i = submitted; i < count; ++i) { // never sent
        transfers[i].done = 0;
        transfers[i].result = LIBUSB_ERROR_INTERRUPTED;
    }
    // This also frees a transfer that was allocated but refused at submission; null slots left by
    // a failed allocation are skipped.
    for (libusb_transfer *t : list)
        if (t)
            lib->freeTransfer(t);
    return first;
}

int systemClearHalt(void *device, unsigned char endpoint) {
    return libusb()->clearHalt(static_cast<SystemDevice *>(device)->handle, endpoint);
}

// Undoes systemOpen in reverse: release the interface (which, with auto-detach on, gives it back
// to the kernel's driver), close the handle, end the context.
void systemClose(void *device) {
    const LibUsb *lib = libusb();
    auto *opened = static_cast<SystemDevice *>(device);
    lib->releaseInterface(opened->handle, opened->interface);
    lib->close(opened->handle);
    lib->exit(opened->context);
    delete opened;
}

} // namespace

const char *libUsbName = "libusb-1.0.so.0";
const Backend systemBackend = {systemOpen,     systemBulk,  systemControl,
                               systemInFlight, systemClose, systemClearHalt};
// Tests swap this for a fake; every wrapper below goes through it.
const Backend *backend = &systemBackend;

// A backend without clearHalt counts as having cleared it.
int ClearHalt(void *device, unsigned char endpoint) {
    return backend->clearHalt ? backend->clearHalt(device, endpoint) : 0;
}

// A stall still fails this call, but its halt is cleared first, so the next transfer on that
// endpoint can go through; the result of the clear is not checked.
int Bulk(void *device, unsigned char endpoint, unsigned char *data, int length, int *transferred,
         unsigned timeoutMs) {
    const int result = backend->bulk(device, endpoint, data, length, transferred, timeoutMs);
    if (result == LIBUSB_ERROR_PIPE)
        ClearHalt(device, endpoint);
    return result;
}

// Each transfer's own result is checked, so every stalled endpoint is cleared even when the
// returned error came from a different transfer.
int InFlight(void *device, Transfer *transfers, size_t count, unsigned timeoutMs) {
    const int result = backend->inFlight(device, transfers, count, timeoutMs);
    for (size_t i = 0; i < count; ++i)
        if (transfers[i].result == LIBUSB_ERROR_PIPE)
            ClearHalt(device, transfers[i].endpoint);
    return result;
}

// Known codes are named from the table without loading libusb. For any other code it asks libusb,
// which may try loading it again, or else returns why loading failed. kNoLibUsb is not in the
// table, so with libusb missing it yields the dlopen reason that SayOpenFailure puts in
// parentheses.
std::string ErrorName(int code) {
    // libusb's codes are fixed: named here, so that naming one never loads libusb.
    static constexpr std::pair<int, const char *> kNames[] = {
        {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO"},
        {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM"},
        {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS"},
        {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE"},
        {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND"},
        {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY"},
        {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT"},
        {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW"},
        {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE"},
        {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED"},
        {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM"},
        {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED"},
        {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER"},
    };
    for (const auto &[value, name] : kNames)
        if (value == code)
            return name;
    if (const LibUsb *lib = libusb())
        return lib->errorName(code);
    return loaded().failure;
}

void SayOpenFailure(int code, const std::string &which) {
    if (code == LIBUSB_ERROR_NOT_FOUND)
        SayCause("no " + which + " is plugged in");
    else if (code == LIBUSB_ERROR_ACCESS)
        SayCause("no permission to open the " + which +
                 "; install the udev rule and join group i2c (see the README), then log in "
                 "again");
    else if (code == kNoLibUsb)
        SayCause("cannot look for a " + which + ": libusb-1.0 cannot be loaded (" +
                 ErrorName(code) + "); install libusb-1.0-0");
    else
        SayCause("cannot open the " + which + ": " + ErrorName(code));
}

// Sets *gone only when the device has vanished and leaves it alone otherwise, so the caller must
// start it at false.
Result TransferFailed(int code, const std::string &chip, const std::string &where, bool *gone) {
    if (code == LIBUSB_ERROR_NO_DEVICE) {
        *gone = true;
        return Unplugged("the " + chip + " at " + where);
    }
    if (code == LIBUSB_ERROR_TIMEOUT)
        return Failed("the " + chip + " did not answer in time (USB timeout)");
    return Failed("USB: " + ErrorName(code));
}

} // namespace tarvek::usb
