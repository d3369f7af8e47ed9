// The USB layer every libusb driver stands on: libusb loaded when an adapter is first looked
// for (a program on another adapter never maps it), devices matched from a list of ids and
// chosen by port path, the interface claimed with the kernel's driver detached and given back
// at close, control transfers both ways and bulk transfers, one at a time or several in
// flight. A driver reaches it through the
// seam below: libusb in the library, a fake device in the tests. Results are libusb's: 0 (or
// a count) or a LIBUSB_ERROR_* code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvek {
struct Result; // driver.h
}

namespace tarvek::usb {

struct Id {
    uint16_t vendor;
    uint16_t product;
};

// What was opened, and where: "1-1.4", bus and port path.
struct Found {
    std::string where;
    Id id;
    uint16_t release = 0; // bcdDevice: which chip of a family shares the id
};

// One bulk transfer of several in flight: endpoint, buffer and length in; what it carried and
// how it ended out.
struct Transfer {
    unsigned char endpoint;
    unsigned char *data;
    int length;
    int done = 0;   // bytes carried
    int result = 0; // 0, or a LIBUSB_ERROR_* code
};

struct Backend {
    // Opens the first device with one of `ids`, at `port` or at any port when it is empty,
    // and claims `interface`, the kernel's driver detached from it until close.
    int (*open)(std::span<const Id> ids, const std::string &port, int interface, void **device,
                Found *found);
    int (*bulk)(void *device, unsigned char endpoint, unsigned char *data, int length,
                int *transferred, unsigned timeoutMs);
    // The direction is requestType's top bit: IN fills `data`, OUT sends it. The count of
    // bytes carried, or a code.
    int (*control)(void *device, uint8_t requestType, uint8_t request, uint16_t value,
                   uint16_t index, unsigned char *data, uint16_t length, unsigned timeoutMs);
    // Submits every transfer at once, each endpoint's in the order given, so that an OUT goes
    // while an IN is still on its way, and returns when all have ended: 0, or the first
    // failure's code (those still pending are cancelled then).
    int (*inFlight)(void *device, Transfer *transfers, size_t count, unsigned timeoutMs);
    // Releases the interface (the kernel's driver comes back) and closes; an unplugged
    // device's handle too.
    void (*close)(void *device);
    // Clears a halted (stalled) endpoint, whose every transfer fails until then; a backend
    // without it has none to clear.
    int (*clearHalt)(void *device, unsigned char endpoint) = nullptr;
};

extern const Backend systemBackend;
// What the drivers reach: systemBackend, unless a test put a fake in its place.
extern const Backend *backend;

// What systemBackend's open gives when libusb cannot be loaded; no code of libusb's.
constexpr int kNoLibUsb = -1000;
// The soname systemBackend loads.
extern const char *libUsbName;

// The backend's bulk transfers, as a driver makes them: an endpoint that stalled
// (LIBUSB_ERROR_PIPE) is cleared before the failure is returned, so that the next transfer,
// or the next open, finds it working without a replug.
int Bulk(void *device, unsigned char endpoint, unsigned char *data, int length, int *transferred,
         unsigned timeoutMs);
int InFlight(void *device, Transfer *transfers, size_t count, unsigned timeoutMs);
// Clears `endpoint`'s halt, if the backend can; 0 or a code.
int ClearHalt(void *device, unsigned char endpoint);

// libusb's name for a code ("LIBUSB_ERROR_PIPE"), or why libusb could not be loaded.
std::string ErrorName(int code);

// The words every libusb driver uses for a failed open of `which` ("CH341A (USB 1a86:5512)",
// "CH341A at 1-1.4"), said as the cause: not plugged in, no permission, no libusb.
void SayOpenFailure(int code, const std::string &which);

// A transfer's failure as a result: an unplugged adapter ("the CH341A at 1-1.4": `chip` and
// `where`) is Gone, with `gone` set.
Result TransferFailed(int code, const std::string &chip, const std::string &where, bool *gone);

} // namespace tarvek::usb
