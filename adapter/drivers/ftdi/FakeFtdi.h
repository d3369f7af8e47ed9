// A fake FT232H (or FT2232H, FT4232H) at the USB seam: its vendor requests, its bulk
// endpoints with the two status bytes at the start of every IN packet, and the MPSSE
// engine beside it behind them driving the kit's wire and chips, so that what the driver does on
// the pins is what is checked. In virtual time: the engine at its clock, an answer there when
// the bus has made it, transfers ending at high speed's 125 us microframe boundaries. IN
// packets go as the chip sends them, knowing nothing of the host's batches: when 510 answers
// wait, when a send-immediate has run (what is there at that moment), and when the latency
// timer runs out since the last packet (then maybe the status bytes alone). A stalled
// endpoint stays halted until the host clears it.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "MpsseChip.h"
#include "UsbTiming.h"
#include "sim.h"
#include "usb.h"

namespace fakeftdi {

namespace m = ftdichip;

struct FakeFtdi {
    explicit FakeFtdi(uint16_t product = m::kFT232H)
        : product(product),
          release(product == m::kFT232H   ? m::kReleaseFT232H
                  : product == m::kFT2232 ? m::kReleaseFT2232H
                                          : m::kReleaseFT4232H),
          engine(wire, product == m::kFT232H, product == m::kFT2232 ? 4096 : product == m::kFT232H ? 1024 : 2048) {}
    FakeFtdi(const FakeFtdi &) = delete;
    FakeFtdi &operator=(const FakeFtdi &) = delete;

    uint16_t product;
    uint16_t release;
    tarvek::sim::Bus bus;
    // Chips a test puts in front of the bus's own, by address.
    std::map<uint8_t, tarvek::sim::Device *> before;
    kit::Wire wire{[this](uint8_t slave) {
        const auto found = before.find(slave);
        return found != before.end() ? found->second : bus.at(slave);
    }};
    kit::MpsseChip engine;
    std::vector<std::string> &errors = wire.errors;

    int channel = -1; // the interface opened
    bool closed = false;
    bool unplugged = false;
    bool answersBadCommands = true; // false: some other device on these ids
    int openError = 0;
    int timeoutAfter = -1;   // OUT transfers until one times out, -1 never
    size_t timeoutTaken = 0; // command bytes the chip took of that transfer before it timed out
    int stallAfter = -1;     // bulk transfers until one stalls its endpoint, -1 never
    std::set<uint8_t> halted; // endpoints stalled and not cleared since
    int haltsCleared = 0;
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

    // Virtual time: `now` the host's clock, `waits` the times the driver waited for USB.
    kit::UsbTiming usb{kit::UsbTiming::kHighSpeedFrameNs};
    uint64_t now = 0;
    int waits = 0;
    // The wall's time spent in the fake's own work (the engine, the chips), so that a
    // benchmark can leave it out of the driver's.
    std::chrono::nanoseconds inside{0};
    struct Inside {
        FakeFtdi &f;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~Inside() { f.inside += std::chrono::steady_clock::now() - start; }
    };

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
        if (unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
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
        if (timeoutAfter >= 0 && timeoutAfter-- == 0) {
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
};

inline FakeFtdi *fake = nullptr;

inline int fakeOpen(std::span<const tarvek::usb::Id> ids, const std::string &port, int interface,
                    void **device, tarvek::usb::Found *found) {
    const bool asked = std::any_of(ids.begin(), ids.end(), [](const tarvek::usb::Id &id) {
        return fake && id.vendor == m::kVendor && id.product == fake->product;
    });
    if (!fake || !asked || fake->unplugged || (!port.empty() && port != "1-2"))
        return LIBUSB_ERROR_NOT_FOUND;
    const int channels = fake->product == m::kFT232H ? 1 : fake->product == m::kFT2232 ? 2 : 4;
    if (interface < 0 || interface >= channels)
        return LIBUSB_ERROR_NOT_FOUND;
    if (fake->openError)
        return fake->openError;
    fake->channel = interface;
    fake->closed = false;
    *device = fake;
    *found = {"1-2", {m::kVendor, fake->product}, fake->release};
    return 0;
}

inline int fakeTransfer(unsigned char endpoint, unsigned char *data, int length, int *transferred,
                        uint64_t at, uint64_t *done) {
    *done = at;
    *transferred = 0;
    if (fake->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (fake->halted.count(endpoint))
        return LIBUSB_ERROR_PIPE;
    if (fake->stallAfter >= 0 && fake->stallAfter-- == 0) {
        fake->halted.insert(endpoint);
        return LIBUSB_ERROR_PIPE;
    }
    if (endpoint == fake->out())
        return fake->take(data, length, transferred, at, done);
    if (endpoint == fake->in())
        return fake->give(data, length, transferred, at, done);
    fake->errors.push_back("a transfer on endpoint " + std::to_string(endpoint));
    return LIBUSB_ERROR_PIPE;
}

inline int fakeBulk(void *, unsigned char endpoint, unsigned char *data, int length,
                    int *transferred, unsigned) {
    const FakeFtdi::Inside timed{*fake};
    uint64_t done = 0;
    const int result = fakeTransfer(endpoint, data, length, transferred, fake->now, &done);
    fake->now = done;
    ++fake->waits;
    return result;
}

inline int fakeControl(void *, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                       unsigned char *, uint16_t, unsigned) {
    return fake->control(type, request, value, index);
}

// Submitted together, each endpoint's in the order given; the call ends when the last one
// does. The OUTs go first: while an IN waits, the commands sent with it run, and what they
// answer is there for the IN's later packets as soon as the bus has made it.
inline int fakeInFlight(void *, tarvek::usb::Transfer *transfers, size_t count, unsigned) {
    const FakeFtdi::Inside timed{*fake};
    const uint64_t submitted = fake->now;
    uint64_t end = submitted;
    int first = 0;
    for (const bool outs : {true, false}) {
        for (size_t i = 0; i < count; ++i) {
            tarvek::usb::Transfer &t = transfers[i];
            if ((t.endpoint == fake->out()) != outs)
                continue;
            uint64_t done = submitted;
            t.result = first ? LIBUSB_ERROR_INTERRUPTED
                             : fakeTransfer(t.endpoint, t.data, t.length, &t.done, submitted, &done);
            end = std::max(end, done);
            if (t.result != 0 && first == 0)
                first = t.result;
        }
    }
    fake->now = end;
    ++fake->waits;
    return first;
}

inline void fakeClose(void *) {
    fake->closed = true;
}

inline int fakeClearHalt(void *, unsigned char endpoint) {
    if (fake->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    fake->haltsCleared += static_cast<int>(fake->halted.erase(endpoint));
    return 0;
}

inline const tarvek::usb::Backend fakeUsb = {fakeOpen,     fakeBulk,  fakeControl,
                                             fakeInFlight, fakeClose, fakeClearHalt};

} // namespace fakeftdi
