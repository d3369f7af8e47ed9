// A fake CH341A at the USB seam: decodes every bulk OUT packet as the chip would (the test
// kit's decoder, as the guest's emulator does), refuses a malformed one loudly, and carries
// the I2C stream out on the test kit's wire to the simulated adapter's chips, byte by byte,
// start and stop as sent. Test equipment for the driver's tests and bench.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Ch341Decoder.h"
#include "Wire.h"
#include "sim.h"
#include "usb.h"

namespace fakech341 {

struct FakeCh341 {
    tarvek::sim::Bus bus;
    kit::Wire wire{[this](uint8_t slave) { return bus.at(slave); }};
    std::vector<std::string> &errors = wire.errors; // what a wrong encoder sent
    std::vector<uint8_t> pendingIn;                 // what the next bulk IN returns
    int speed = -1;                                 // the last speed sub-command's code
    int outPackets = 0, inPackets = 0;
    int timeoutAfter = -1; // OUT packets until one times out, -1 never
    int openError = 0;     // what opening it gives, as libusb would (LIBUSB_ERROR_ACCESS)
    bool unplugged = false;

    FakeCh341() = default;
    FakeCh341(const FakeCh341 &) = delete;
    FakeCh341 &operator=(const FakeCh341 &) = delete;

    void packet(const uint8_t *data, size_t length) {
        kit::Ch341Packet(data, length, wire, pendingIn, speed);
    }
};

inline FakeCh341 *fake = nullptr;

inline int fakeOpen(std::span<const tarvek::usb::Id> ids, const std::string &port, int interface,
                    void **device, tarvek::usb::Found *found) {
    const bool asked = std::any_of(ids.begin(), ids.end(), [](const tarvek::usb::Id &id) {
        return id.vendor == 0x1A86 && id.product == 0x5512;
    });
    if (!fake || !asked || fake->unplugged || (!port.empty() && port != "1-1.4"))
        return LIBUSB_ERROR_NOT_FOUND;
    if (interface != 0)
        fake->errors.push_back("opened at interface " + std::to_string(interface));
    if (fake->openError)
        return fake->openError;
    *device = fake;
    *found = {"1-1.4", {0x1A86, 0x5512}};
    return 0;
}

inline int fakeBulk(void *, unsigned char endpoint, unsigned char *data, int length,
                    int *transferred, unsigned) {
    if (fake->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (endpoint == 0x02) {
        if (fake->timeoutAfter == 0) {
            fake->timeoutAfter = -1;
            return LIBUSB_ERROR_TIMEOUT;
        }
        if (fake->timeoutAfter > 0)
            --fake->timeoutAfter;
        ++fake->outPackets;
        fake->packet(data, static_cast<size_t>(length));
        *transferred = length;
        return 0;
    }
    if (endpoint != 0x82 || fake->pendingIn.empty())
        return LIBUSB_ERROR_TIMEOUT;
    if (static_cast<size_t>(length) < fake->pendingIn.size())
        fake->errors.push_back("an IN read shorter than what was asked");
    ++fake->inPackets;
    *transferred = static_cast<int>(std::min<size_t>(length, fake->pendingIn.size()));
    std::copy(fake->pendingIn.begin(), fake->pendingIn.begin() + *transferred, data);
    fake->pendingIn.clear();
    return 0;
}

inline void fakeClose(void *) {}

// The CH341A has no control requests in its I2C mode.
inline int fakeControl(void *, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char *, uint16_t,
                       unsigned) {
    fake->errors.push_back("a control transfer");
    return LIBUSB_ERROR_PIPE;
}

// In the order given, as one endpoint's queue would carry them.
inline int fakeInFlight(void *device, tarvek::usb::Transfer *transfers, size_t count,
                        unsigned timeoutMs) {
    int first = 0;
    for (size_t i = 0; i < count; ++i) {
        tarvek::usb::Transfer &t = transfers[i];
        t.result = first ? LIBUSB_ERROR_INTERRUPTED
                         : fakeBulk(device, t.endpoint, t.data, t.length, &t.done, timeoutMs);
        if (t.result != 0 && first == 0)
            first = t.result;
    }
    return first;
}

inline const tarvek::usb::Backend fakeUsb = {fakeOpen, fakeBulk, fakeControl, fakeInFlight,
                                             fakeClose};

} // namespace fakech341
