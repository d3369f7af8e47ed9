// A fake FT232H (or FT2232H, FT4232H) at the USB seam: its vendor requests, its bulk
// endpoints with the two status bytes at the start of every IN packet, and the MPSSE engine
// model beside it (MpsseChip.h) behind them driving the test kit's wire and chips, so that
// what the driver does on the pins is what is checked. In virtual time: the engine at its
// clock, an answer there when the bus has made it, transfers ending at high speed's 125 us
// microframe boundaries. IN packets go as the chip sends them, knowing nothing of the host's
// batches: when 510 answers wait, when a send-immediate has run (what is there at that
// moment), and when the latency timer runs out since the last packet (then maybe the status
// bytes alone). A stalled endpoint stays halted until the host clears it (the seam's part).
#pragma once

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FakeUsb.h"
#include "MpsseChip.h"
#include "UsbTiming.h"
#include "sim.h"

namespace fakeftdi {

namespace m = ftdichip;

struct FakeFtdi : fakeusb::Chip {
    explicit FakeFtdi(uint16_t product = m::kFT232H)
        : product(product),
          engine(wire, product == m::kFT232H, product == m::kFT2232 ? 4096 : product == m::kFT232H ? 1024 : 2048) {
        enumerated = {"1-2", {m::kVendor, product},
                      product == m::kFT232H   ? m::kReleaseFT232H
                      : product == m::kFT2232 ? m::kReleaseFT2232H
                                              : m::kReleaseFT4232H};
        // While an IN waits, the commands sent with it run, and what they answer is there for
        // the IN's later packets as soon as the bus has made it.
        outsFirst = true;
    }
    FakeFtdi(const FakeFtdi &) = delete;
    FakeFtdi &operator=(const FakeFtdi &) = delete;

    uint16_t product;
    tarvek::sim::Bus bus;
    // Chips a test puts in front of the bus's own, by address.
    std::map<uint8_t, tarvek::sim::Device *> before;
    kit::Wire wire{[this](uint8_t slave) {
        const auto found = before.find(slave);
        return found != before.end() ? found->second : bus.at(slave);
    }};
    kit::MpsseChip engine;
    std::vector<std::string> &errors = wire.errors;

    int channel = -1;               // the interface opened
    bool answersBadCommands = true; // false: some other device on these ids
    size_t timeoutTaken = 0; // command bytes taken of an OUT transfer that timed out
    uint64_t lastPacketNs = 0; // when the IN side last sent a packet
    // Answers that left the chip before a purge and are still on their way to the host: the
    // next IN transfer's first packet, whatever was purged since.
    std::vector<uint8_t> onTheWay;
    std::vector<uint8_t> onTheWayAtTimeout; // put on the way when an OUT transfer times out
    int unplugAfterOuts = -1; // OUT transfers taken before it is pulled, -1 never
    uint8_t latencyMs = 16;
    int outTransfers = 0, inTransfers = 0;
    size_t outBytes = 0;
    std::vector<uint8_t> requests; // vendor requests, in order

    // Virtual time: transfers end at high speed's microframes.
    kit::UsbTiming usb{kit::UsbTiming::kHighSpeedFrameNs};
    // The wall's time spent in the fake's own work (the engine, the chips), so that a
    // benchmark can leave it out of the driver's.
    std::chrono::nanoseconds inside{0};
    struct Inside {
        FakeFtdi &f;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~Inside() { f.inside += std::chrono::steady_clock::now() - start; }
    };
    Inside busy() { return Inside{*this}; }

    // Virtual time from 0 again, host and engine, the latency timer just restarted.
    void RestartClock() {
        now = 0;
        engine.nowNs = 0;
        lastPacketNs = 0;
        engine.flushes.clear();
    }

    uint8_t out() const { return static_cast<uint8_t>(0x02 + 2 * channel); }
    uint8_t in() const { return static_cast<uint8_t>(0x81 + 2 * channel); }

    int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
        if (type != m::kRequestType || index != channel + 1) {
            errors.push_back("a vendor request to another channel or of another kind");
            return LIBUSB_ERROR_PIPE;
        }
        requests.push_back(request);
        if (request == m::kSetBitMode) {
            if ((value >> 8) == m::kMpsseMode && (value & 0xFF) != 0)
                errors.push_back("MPSSE mode entered with pins made outputs");
            engine.SetMode((value >> 8) == m::kMpsseMode && answersBadCommands);
        } else if (request == m::kReset && value == 2) {
            engine.answers.clear();
            engine.flushes.clear();
        } else if (request == m::kReset && value == 1) {
            engine.Purge();
        } else if (request == m::kSetLatency) {
            latencyMs = static_cast<uint8_t>(value);
        }
        return 0;
    }

    // An OUT transfer handed over at `at`: the engine runs it; it ends once the chip has taken
    // all but what its buffer holds.
    int take(unsigned char *data, int length, int *transferred, uint64_t at, uint64_t *done) {
        ++outTransfers;
        if (unplugAfterOuts >= 0 && unplugAfterOuts-- == 0)
            unplugged = true;
        if (unplugged) {
            wire.Drop();
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (TimesOut()) {
            // The chip took the first packets and then no more: what they held ran.
            engine.Arrive(at);
            const size_t taken = std::min(timeoutTaken, static_cast<size_t>(length));
            engine.Take(data, taken);
            *transferred = static_cast<int>(taken);
            onTheWay = std::move(onTheWayAtTimeout);
            *done = at + 1'000'000'000;
            return LIBUSB_ERROR_TIMEOUT;
        }
        if (!answersBadCommands) { // another kind of device: takes the bytes, says nothing
            *transferred = length;
            *done = usb.boundary(at + 1);
            return 0;
        }
        engine.Arrive(at);
        const size_t held = 1024;
        const size_t first = static_cast<size_t>(length) > held ? length - held : 0;
        engine.Take(data, first);
        const uint64_t taken = engine.nowNs;
        engine.Take(data + first, static_cast<size_t>(length) - first);
        *transferred = length;
        outBytes += static_cast<size_t>(length);
        *done = usb.boundary(std::max(at + 1, first ? taken : at + 1)); // the next microframe
        return 0;
    }

    // An IN transfer submitted at `at`: the packets the chip sends from then on, each when
    // the first of its reasons comes, until a short one or the transfer's length.
    int give(unsigned char *data, int length, int *transferred, uint64_t at, uint64_t *done) {
        ++inTransfers;
        if (unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        size_t filled = 0;
        uint64_t t = at;
        if (!onTheWay.empty() && static_cast<size_t>(length) >= m::kPacket) {
            data[filled++] = 0x32;
            data[filled++] = 0x60;
            const size_t n = std::min(onTheWay.size(), m::kPacket - m::kStatusBytes);
            std::copy_n(onTheWay.begin(), n, data + filled);
            filled += n;
            onTheWay.erase(onTheWay.begin(), onTheWay.begin() + static_cast<long>(n));
            *transferred = static_cast<int>(filled);
            *done = usb.boundary(t + 1);
            return 0;
        }
        while (filled + m::kStatusBytes <= static_cast<size_t>(length)) {
            t = nextPacket(t);
            data[filled++] = 0x32; // modem status
            data[filled++] = 0x60; // line status
            size_t room = std::min(m::kPacket, static_cast<size_t>(length) - filled + m::kStatusBytes) -
                          m::kStatusBytes;
            const size_t full = room;
            while (room > 0 && !engine.answers.empty() && engine.answers.front().readyNs <= t) {
                data[filled++] = engine.answers.front().byte;
                engine.answers.pop_front();
                --room;
            }
            while (!engine.flushes.empty() && engine.flushes.front() <= t)
                engine.flushes.pop_front();
            lastPacketNs = t;
            if (room > 0 || full < m::kPacket - m::kStatusBytes)
                break; // a short packet ends the transfer
        }
        *transferred = static_cast<int>(filled);
        *done = usb.boundary(t);
        return 0;
    }

    // The first time at or after `t` the chip sends a packet: 510 answers made, a
    // send-immediate run with answers there, or the latency timer out since the last packet.
    uint64_t nextPacket(uint64_t t) const {
        const size_t full = m::kPacket - m::kStatusBytes;
        uint64_t when = std::max<uint64_t>(t, lastPacketNs + latencyMs * uint64_t{1'000'000});
        if (engine.answers.size() >= full)
            when = std::min(when, std::max(t, engine.answers[full - 1].readyNs));
        for (const uint64_t flush : engine.flushes) {
            const uint64_t at = std::max(t, flush);
            if (at >= when)
                break;
            if (!engine.answers.empty() && engine.answers.front().readyNs <= at) {
                when = at;
                break;
            }
        }
        return when;
    }

    // The seam's side: one channel an interface.
    int claim(int interface) {
        const int channels = product == m::kFT232H ? 1 : product == m::kFT2232 ? 2 : 4;
        if (interface < 0 || interface >= channels)
            return LIBUSB_ERROR_NOT_FOUND;
        channel = interface;
        return 0;
    }
    int carry(unsigned char endpoint, unsigned char *data, int length, int *transferred, unsigned,
              uint64_t at, uint64_t *done) {
        if (endpoint == out())
            return take(data, length, transferred, at, done);
        if (endpoint == in())
            return give(data, length, transferred, at, done);
        errors.push_back("a transfer on endpoint " + std::to_string(endpoint));
        return LIBUSB_ERROR_PIPE;
    }
};

inline FakeFtdi *fake = nullptr;
inline const tarvek::usb::Backend &fakeUsb = fakeusb::Seam<fake>::backend;

} // namespace fakeftdi
