// A fake CH341A at the USB seam: parses every bulk OUT packet as the chip would, refuses a
// malformed one loudly, and carries the I2C stream out on the simulated adapter's chips,
// byte by byte, start and stop as sent. Test equipment for the driver's tests and bench.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim.h"
#include "usb.h"

namespace fakech341 {

struct FakeCh341 {
    tarvek::sim::Bus bus;
    std::vector<std::string> errors; // what a wrong encoder sent
    std::vector<uint8_t> pendingIn;  // what the next bulk IN returns
    int speed = -1;                  // the last speed sub-command's code
    int outPackets = 0, inPackets = 0, starts = 0, stops = 0;
    int timeoutAfter = -1; // OUT packets until one times out, -1 never
    int openError = 0;     // what opening it gives, as libusb would (LIBUSB_ERROR_ACCESS)
    bool unplugged = false;
    size_t nackDataAfter = 0; // a slave that stops acknowledging after this many bytes, 0 never

    // The I2C side: a message being written or read on the bus.
    bool inTransaction = false;
    bool addressed = false, reading = false, readEnded = false, acked = false;
    uint8_t slave = 0;
    std::vector<uint8_t> written;

    void finishMessage() {
        if (addressed && !reading && acked) {
            if (tarvek::sim::Device *device = bus.at(slave))
                device->Write(written.data(), written.size());
        }
        if (addressed && reading && acked && !readEnded)
            errors.push_back("a read ended without its last byte unacknowledged");
        addressed = reading = readEnded = acked = false;
        written.clear();
    }

    void writeByte(uint8_t byte) {
        if (!addressed) { // the address byte
            addressed = true;
            slave = byte >> 1;
            reading = byte & 1;
            tarvek::sim::Device *device = bus.at(slave);
            acked = device && device->Addressed();
            pendingIn.push_back(acked ? 0x00 : 0x80);
            return;
        }
        if (reading) {
            errors.push_back("a write inside a read");
            return;
        }
        const bool byteAcked = acked && (nackDataAfter == 0 || written.size() < nackDataAfter);
        if (acked)
            written.push_back(byte);
        pendingIn.push_back(byteAcked ? 0x00 : 0x80);
    }

    void read(size_t count, bool lastNacked) {
        if (!addressed || !reading || readEnded) {
            errors.push_back("a read outside a read message");
            return;
        }
        std::vector<uint8_t> bytes(count, 0xFF);
        if (acked)
            bus.at(slave)->Read(bytes.data(), count);
        pendingIn.insert(pendingIn.end(), bytes.begin(), bytes.end());
        readEnded = lastNacked;
    }

    void packet(const uint8_t *data, size_t length) {
        if (length == 0 || length > 32 || data[0] != 0xAA) {
            errors.push_back("a packet not of the I2C stream");
            return;
        }
        for (size_t i = 1; i < length;) {
            const uint8_t command = data[i++];
            if (command == 0x00)
                return; // the end; what follows is ignored
            if (command == 0x74) {
                finishMessage();
                inTransaction = true;
                ++starts;
            } else if (command == 0x75) {
                finishMessage();
                inTransaction = false;
                ++stops;
            } else if ((command & 0xF0) == 0x60) {
                speed = command & 0x03;
            } else if (command == 0x80) {
                if (i >= length) {
                    errors.push_back("a one-byte write running past the packet");
                    return;
                }
                writeByte(data[i++]);
            } else if (command == 0xC0) {
                read(1, true);
            } else if (command > 0xC0 && command <= 0xE0) {
                read(command & 0x3F, false);
            } else {
                errors.push_back("unknown sub-command " + std::to_string(command));
                return;
            }
            if (pendingIn.size() > 32)
                errors.push_back("more than one IN packet's worth asked in one packet");
        }
        errors.push_back("a packet without its end");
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

inline const tarvek::usb::Backend fakeUsb = {fakeOpen, fakeBulk, fakeControl, fakeClose};

} // namespace fakech341
