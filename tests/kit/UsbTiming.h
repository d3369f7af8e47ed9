// Virtual time on a USB bus and in the adapter behind it, so that what a driver's transfers
// cost can be measured without hardware:
// - the device carries its commands out at the wire rate of its clock (nine bit times a byte,
//   one each for a start and a stop), one packet after the other, and takes an OUT packet only
//   once it has carried the one before: it holds one, and NAKs the next meanwhile (a CH341A's
//   public descriptions give no deeper OUT buffering, so none is assumed);
// - a transfer completes at the first frame boundary at or after the device has its answer
//   (1 ms frames at full speed, 125 us microframes at high speed), never before the host
//   submitted it: an OUT's answer is the device taking the packet (when it is free of the one
//   before), an IN's the data the packets before it produced;
// - transfers in flight overlap as on a real host controller: an OUT taken while earlier INs
//   are still coming, several INs answered in one frame;
// - the device holds at most `depth` IN packets not yet taken; an OUT that would need one more
//   is a driver sending further ahead than a careful chip takes, and is counted in `overruns`
//   (how many a CH341A holds is not documented: keep its IN side drained).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace kit {

class UsbTiming {
public:
    static constexpr uint64_t kFullSpeedFrameNs = 1'000'000;
    static constexpr uint64_t kHighSpeedFrameNs = 125'000;

    explicit UsbTiming(uint64_t frameNs, size_t depth = 4) : frameNs_(frameNs), depth_(depth) {}

    // The device's wire clock: the time of one bit.
    void SetBitNs(uint64_t bitNs) { bitNs_ = bitNs; }

    // The host hands over an OUT packet at `at`; the device takes it once it has carried the
    // one before, spends `bits` bit times on its commands, and has an IN packet to give
    // afterwards where `answers`. When the OUT transfer completes: at the frame boundary after
    // the device took the packet.
    uint64_t Out(uint64_t at, uint64_t bits, bool answers) {
        if (answers && pending_.size() >= depth_)
            ++overruns;
        const uint64_t taken = std::max(at, busyUntil_);
        busyUntil_ = taken + bits * bitNs_;
        wireNs += bits * bitNs_;
        if (answers)
            pending_.push_back(busyUntil_);
        return boundary(taken);
    }

    // An IN transfer submitted at `at` takes the oldest IN packet the device has or will have:
    // when it completes; nothing when no packet is coming (a real device NAKs it until the
    // host gives up).
    std::optional<uint64_t> In(uint64_t at) {
        if (pending_.empty())
            return std::nullopt;
        const uint64_t ready = pending_.front();
        pending_.pop_front();
        return std::max(at, boundary(ready));
    }

    // When the device's wire is `bits` bit times into a packet handed over at `at` (before
    // Out takes it): the time its chips see a stop there, and begin a write cycle.
    uint64_t WireAt(uint64_t at, uint64_t bits) const {
        return std::max(at, busyUntil_) + bits * bitNs_;
    }

    // The first frame boundary at or after `t`.
    uint64_t boundary(uint64_t t) const { return (t + frameNs_ - 1) / frameNs_ * frameNs_; }

    uint64_t wireNs = 0; // what the device spent on the wire
    int overruns = 0;

private:
    uint64_t frameNs_;
    size_t depth_;
    uint64_t bitNs_ = 10'000; // 100 kHz until told otherwise
    uint64_t busyUntil_ = 0;
    std::deque<uint64_t> pending_; // when each IN packet not yet taken is ready
};

} // namespace kit
