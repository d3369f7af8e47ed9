// A fake CH341A at the USB seam: decodes every bulk OUT packet as the chip would (the test
// CH341A's model beside it, as the guest's emulator does), refuses a malformed one loudly, and carries
// the I2C stream out on the test kit's wire to the simulated adapter's chips, byte by byte,
// start and stop as sent; a slave a failure leaves in the middle of a read goes on sending, as
// a real one does. Test equipment for the driver's tests and bench.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Ch341Chip.h"
#include "UsbTiming.h"
#include "Wire.h"
#include "sim.h"
#include "usb.h"

namespace fakech341 {

struct FakeCh341 {
    tarvek::sim::Bus bus;
    std::map<uint8_t, tarvek::sim::Device *> placed; // chips a test puts before the bus's own
    kit::Wire wire{[this](uint8_t slave) {
        const auto found = placed.find(slave);
        return found != placed.end() ? found->second : bus.at(slave);
    }};
    std::vector<std::string> &errors = wire.errors; // what a wrong encoder sent
    std::vector<uint8_t> pendingIn;                 // what the packet being decoded asks back
    std::deque<std::vector<uint8_t>> inPackets_;    // IN packets the chip has, oldest first
    int speed = -1;                                 // the last speed sub-command's code
    int outPackets = 0, inPackets = 0;
    // Every OUT packet as the chip took it, where a test asks for them.
    bool recording = false;
    std::vector<std::vector<uint8_t>> taken;
    int timeoutAfter = -1; // OUT transfers until one times out, -1 never
    int shortAfter = -1;   // OUT transfers until one is taken short, -1 never
    int shortBytes = 0;    // what of it the chip takes
    int openError = 0;     // what opening it gives, as libusb would (LIBUSB_ERROR_ACCESS)
    int stallAfter = -1;   // bulk transfers until one stalls its endpoint, -1 never
    std::set<uint8_t> halted; // endpoints stalled and not cleared since
    bool unplugged = false;
    int unplugAfterPackets = -1; // OUT packets taken before it is pulled, -1 never
    // Virtual time, where a test or bench asks for it: the chip at its wire rate behind a
    // full-speed bus. `now` is the host's clock; `waits` the times the driver waited for USB.
    std::optional<kit::UsbTiming> timing;
    uint64_t now = 0;
    int waits = 0;

    FakeCh341() { wire.slavesHold = true; }
    FakeCh341(const FakeCh341 &) = delete;
    FakeCh341 &operator=(const FakeCh341 &) = delete;

    // One 32-byte packet as the chip takes it.
    void packet(const uint8_t *data, size_t length) {
        const uint64_t bitsBefore = wire.bits;
        packetBits_ = bitsBefore;
        pendingIn.clear();
        if (recording)
            taken.emplace_back(data, data + length);
        ch341chip::Packet(data, length, wire, pendingIn, speed);
        if (timing) {
            timing->SetBitNs(speed == 2 ? 2'500 : 10'000);
            outDone =
                std::max(outDone, timing->Out(at, wire.bits - bitsBefore, !pendingIn.empty()));
        }
        if (!pendingIn.empty())
            inPackets_.push_back(pendingIn);
    }

    // The host's side of one transfer submitted at `at`: what it gives, its end in `done`.
    int out(const uint8_t *data, int length, int *transferred) {
        if (timeoutAfter == 0) {
            timeoutAfter = -1;
            return LIBUSB_ERROR_TIMEOUT;
        }
        if (timeoutAfter > 0)
            --timeoutAfter;
        if (shortAfter == 0) {
            shortAfter = -1;
            length = std::min(length, shortBytes);
            if (length == 0) {
                *transferred = 0;
                return 0;
            }
        } else if (shortAfter > 0) {
            --shortAfter;
        }
        outDone = at;
        // A transfer longer than a packet goes as packets of 32, each taken on its own.
        for (int offset = 0; offset < length || offset == 0; offset += 32) {
            if (unplugAfterPackets == 0) {
                unplugged = true;
                return LIBUSB_ERROR_NO_DEVICE;
            }
            if (unplugAfterPackets > 0)
                --unplugAfterPackets;
            ++outPackets;
            packet(data + offset, static_cast<size_t>(std::min(32, length - offset)));
        }
        done = outDone;
        *transferred = length;
        return 0;
    }
    int in(uint8_t *data, int length, int *transferred, unsigned timeoutMs) {
        if (inPackets_.empty()) { // nothing asked: the chip NAKs until the host gives up
            done = at + uint64_t(timeoutMs) * 1'000'000;
            return LIBUSB_ERROR_TIMEOUT;
        }
        // The model holds the same packets, in the same order.
        if (timing)
            done = timing->In(at).value_or(at);
        const std::vector<uint8_t> next = std::move(inPackets_.front());
        inPackets_.pop_front();
        if (static_cast<size_t>(length) < next.size())
            errors.push_back("an IN read shorter than what was asked");
        ++inPackets;
        *transferred = static_cast<int>(std::min<size_t>(length, next.size()));
        std::copy(next.begin(), next.begin() + *transferred, data);
        return 0;
    }

    // When the transfer being carried was submitted, when it ended, when its packets were.
    uint64_t at = 0, done = 0, outDone = 0;

    // The chips' time in virtual time: where the wire is in the packet being decoded.
    uint64_t ChipTime() const { return timing ? timing->WireAt(at, wire.bits - packetBits_) : at; }

private:
    uint64_t packetBits_ = 0;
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

// One transfer submitted at `at`: its end in fake->done.
inline int fakeTransfer(unsigned char endpoint, unsigned char *data, int length, int *transferred,
                        unsigned timeoutMs, uint64_t at) {
    fake->at = at;
    fake->done = at;
    if (fake->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    // A stalled endpoint refuses every transfer until the host clears its halt.
    if (fake->halted.count(endpoint))
        return LIBUSB_ERROR_PIPE;
    if (fake->stallAfter >= 0 && fake->stallAfter-- == 0) {
        fake->halted.insert(endpoint);
        return LIBUSB_ERROR_PIPE;
    }
    if (endpoint == ch341chip::kOutEndpoint)
        return fake->out(data, length, transferred);
    if (endpoint != ch341chip::kInEndpoint)
        return LIBUSB_ERROR_PIPE;
    return fake->in(data, length, transferred, timeoutMs);
}

inline int fakeBulk(void *, unsigned char endpoint, unsigned char *data, int length,
                    int *transferred, unsigned timeoutMs) {
    const int result = fakeTransfer(endpoint, data, length, transferred, timeoutMs, fake->now);
    fake->now = fake->done;
    ++fake->waits;
    return result;
}

inline void fakeClose(void *) {}

inline int fakeClearHalt(void *, unsigned char endpoint) {
    fake->halted.erase(endpoint);
    return 0;
}

// The CH341A has no control requests in its I2C mode.
inline int fakeControl(void *, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char *, uint16_t,
                       unsigned) {
    fake->errors.push_back("a control transfer");
    return LIBUSB_ERROR_PIPE;
}

// All submitted at once, carried in the order given as each endpoint's queue would; the call
// ends when the last one does.
inline int fakeInFlight(void *, tarvek::usb::Transfer *transfers, size_t count,
                        unsigned timeoutMs) {
    const uint64_t submitted = fake->now;
    uint64_t end = submitted;
    int first = 0;
    for (size_t i = 0; i < count; ++i) {
        tarvek::usb::Transfer &t = transfers[i];
        t.result = first
                       ? LIBUSB_ERROR_INTERRUPTED
                       : fakeTransfer(t.endpoint, t.data, t.length, &t.done, timeoutMs, submitted);
        end = std::max(end, fake->done);
        if (t.result != 0 && first == 0)
            first = t.result;
    }
    fake->now = end;
    ++fake->waits;
    return first;
}

inline const tarvek::usb::Backend fakeUsb = {fakeOpen, fakeBulk, fakeControl, fakeInFlight,
                                             fakeClose,     fakeClearHalt};

} // namespace fakech341
