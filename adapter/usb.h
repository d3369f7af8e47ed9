// The narrow seam through which the CH341A driver reaches USB: libusb in the library, a fake
// device in the tests. Results are libusb's: 0 or a LIBUSB_ERROR_* code.
#pragma once

#include <string>

namespace tarvek {

struct Usb {
    // Opens the CH341A at a port path ("1-1.4"), or the first one when `port` is empty, and
    // claims its interface 0; `where` receives the port path it was found at.
    int (*open)(const std::string &port, void **device, std::string *where);
    int (*bulk)(void *device, unsigned char endpoint, unsigned char *data, int length,
                int *transferred, unsigned timeoutMs);
    void (*close)(void *device);
};

// libusb through the library loaded at the first open.
extern const Usb systemUsb;
// What systemUsb's open gives when libusb cannot be loaded; no code of libusb's.
constexpr int kNoLibUsb = -1000;
// The soname systemUsb loads.
extern const char *libUsbName;
extern const Usb *usb;

} // namespace tarvek
