// A fake CH341A at the USB seam: decodes every bulk OUT packet as the chip would (the CH341A's
// model beside it, as the guest's emulator does), refuses a malformed one loudly, and carries
// the I2C stream out on the test kit's wire to the simulated adapter's chips, byte by byte,
// start and stop as sent; a slave a failure leaves in the middle of a read goes on sending, as
// a real one does. Test equipment for the driver's tests and bench.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Ch341Chip.h"
#include "FakeUsb.h"
#include "UsbTiming.h"
#include "Wire.h"
#include "sim.h"

namespace fakech341 {

struct FakeCh341 : fakeusb::Chip {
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
    int shortAfter = -1;   // OUT transfers until one is taken short, -1 never
    int shortBytes = 0;    // what of it the chip takes
    int unplugAfterPackets = -1; // OUT packets taken before it is pulled, -1 never
    // Virtual time, where a test or bench asks for it: the chip at its wire rate behind a
    // full-speed bus.
    std::optional<kit::UsbTiming> timing;

    FakeCh341() {
        wire.slavesHold = true;
        enumerated = {"1-1.4", {ch341chip::kVendor, ch341chip::kProduct}};
    }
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
        if (TimesOut())
            return LIBUSB_ERROR_TIMEOUT;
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

    // The seam's side.
    int claim(int interface) {
        if (interface != 0)
            errors.push_back("opened at interface " + std::to_string(interface));
        return 0;
    }
    int carry(unsigned char endpoint, unsigned char *data, int length, int *transferred,
              unsigned timeoutMs, uint64_t when, uint64_t *ended) {
        at = when;
        done = when;
        int result = LIBUSB_ERROR_PIPE;
        if (endpoint == ch341chip::kOutEndpoint)
            result = out(data, length, transferred);
        else if (endpoint == ch341chip::kInEndpoint)
            result = in(data, length, transferred, timeoutMs);
        *ended = done;
        return result;
    }
    // The CH341A has no control requests in its I2C mode.
    int control(uint8_t, uint8_t, uint16_t, uint16_t) {
        errors.push_back("a control transfer");
        return LIBUSB_ERROR_PIPE;
    }

private:
    uint64_t packetBits_ = 0;
};

inline FakeCh341 *fake = nullptr;
inline const tarvek::usb::Backend &fakeUsb = fakeusb::Seam<fake>::backend;

} // namespace fakech341
