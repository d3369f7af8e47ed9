// The I2C wire, as every fake and emulated adapter of the tests decodes what its driver sent:
// a start (or a repeated start), the address byte, data bytes each acknowledged by the slave,
// read bytes acknowledged by the master but the last, a stop. A message goes to its chip
// whole at its end, as the simulated adapter hands it. What a real bus would not carry is
// kept in `errors`, so that a wrong driver cannot pass.
//
// A slave left in the middle of a transaction is followed bit by bit, as a real bus would
// carry it: one sending after the master acknowledged its byte drives its next bits, one
// interrupted in its acknowledge pulls SDA low until the clock ends; a start or a stop forms
// only while SDA is free, and until one does every clock is that slave's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Chips.h"

namespace kit {

class Wire {
public:
    // The chip that answers an address, or nullptr.
    using Chips = std::function<tarvek::sim::Device *(uint8_t slave)>;
    explicit Wire(Chips at) : at_(std::move(at)) {}

    void Start() {
        ++bits;
        leave();
        if (loose_ && !looseStart())
            return;
        finish();
        open_ = true;
        ++starts;
    }
    // A stop with no transaction open is a bus left idle again, as a driver's failure sends.
    void Stop() {
        ++bits;
        leave();
        if (loose_ && !looseStop())
            return;
        finish();
        open_ = false;
        ++stops;
    }
    // The address byte, the first after a start; a data byte after it. The acknowledge.
    bool Write(uint8_t byte) {
        bits += 9;
        if (loose_) {
            for (int bit = 7; bit >= 0; --bit)
                clock(byte >> bit & 1);
            return !clock(true);
        }
        if (!open_) {
            errors.push_back("a byte written outside a transaction");
            return false;
        }
        if (!addressed_) {
            addressed_ = true;
            slave_ = byte >> 1;
            reading_ = byte & 1;
            tarvek::sim::Device *device = at_(slave_);
            acked_ = device && device->Addressed();
            return acked_;
        }
        if (reading_) {
            errors.push_back("a write inside a read");
            return false;
        }
        const bool acked = acked_ && (!nackDataAfter || written_.size() < *nackDataAfter);
        if (acked_)
            written_.push_back(byte);
        return acked;
    }
    // `count` bytes of a read message, the last of them not acknowledged where `last`; a
    // slave that did not answer leaves the bus high.
    std::vector<uint8_t> Read(size_t count, bool last) {
        if (loose_)
            return Clocked(count, last);
        if (!open_ || !addressed_ || !reading_ || readEnded_) {
            errors.push_back("a read outside a read message");
            return {};
        }
        bits += 9 * count;
        std::vector<uint8_t> bytes(count, 0xFF);
        if (acked_)
            at_(slave_)->Read(bytes.data(), count);
        readEnded_ = last;
        return bytes;
    }
    // A read's clocks wherever the bus is, as a chip that only clocks gives them: in a read
    // message as Read; with a slave left holding SDA, clocked through it; on an idle bus,
    // nine clocks nobody answers. What SDA read at each byte's eight clocks comes back.
    std::vector<uint8_t> Clocked(size_t count, bool last) {
        if (!loose_ && open_)
            return Read(count, last);
        bits += 9 * count;
        std::vector<uint8_t> bytes(count, 0xFF);
        if (!loose_)
            return bytes;
        for (size_t i = 0; i < count; ++i) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                byte = static_cast<uint8_t>(byte << 1 | (clock(true) ? 1 : 0));
            bytes[i] = byte;
            clock(last && i + 1 == count);
        }
        return bytes;
    }
    // The master stopped in the acknowledge of the byte written last, before its clock:
    // the slave holds SDA low until that clock ends.
    void InterruptAcknowledge() {
        if (!open_ || !addressed_ || reading_ || !acked_) {
            errors.push_back("no acknowledge under way to interrupt");
            return;
        }
        loose_ = Loose{Loose::Acking, 0, 0, false};
        sclHigh_ = false;
    }
    // One clock with SDA released, for an engine that clears the bus a bit at a time: SDA as
    // read while SCL was high.
    bool Clock() {
        ++bits;
        if (loose_)
            return clock(true);
        if (open_)
            errors.push_back("a lone clock inside a transaction");
        return true;
    }
    // Whether a slave left mid-transaction still pulls SDA low.
    bool Held() const { return loose_ && !out(); }

    // The master did not acknowledge the byte read last: the read message ends there. (A
    // byte-by-byte reader learns this only after the byte, at the acknowledge bit.)
    void ReadEnded() { readEnded_ = true; }
    bool Reading() const { return open_ && addressed_ && reading_; }
    bool Acked() const { return acked_; }
    bool Open() const { return open_; }
    // The transaction ends with the bus: a pulled adapter's, or a test's.
    void Drop() {
        open_ = false;
        loose_.reset();
    }

    std::vector<std::string> errors;
    int starts = 0, stops = 0;
    uint64_t bits = 0; // bit times on the wire: nine a byte, one a start or a stop
    // A slave that stops acknowledging data after this many bytes of a message; none: never.
    std::optional<size_t> nackDataAfter;
    // Slaves go on as real ones do when a read is left with its last byte acknowledged (a
    // driver's failure); else that is an error in `errors`.
    bool slavesHold = false;
    int readsLeftSending = 0;            // reads so left, while slavesHold
    int falseStarts = 0, falseStops = 0; // tried while a slave held SDA: no edge formed

private:
    // A slave bit by bit: sending `byte` from `bit` (7 to 0, -1 its master's acknowledge),
    // taking bits into `byte` (`bit` of them so far), or holding its acknowledge.
    struct Loose {
        enum Mode { Sending, Taking, Acking, Done } mode;
        uint8_t byte;
        int bit;
        bool acked; // Sending: its master acknowledged the byte
    };

    // A read left with its last byte acknowledged: its slave has put its next byte's first
    // bit on SDA.
    void leave() {
        if (loose_ || !slavesHold || !addressed_ || !reading_ || !acked_ || readEnded_)
            return;
        ++readsLeftSending;
        readEnded_ = true; // what follows is the slave's own
        uint8_t next = 0xFF;
        at_(slave_)->Read(&next, 1);
        loose_ = Loose{Loose::Sending, next, 7, false};
        sclHigh_ = false;
    }
    // What the slave lets SDA be: false where it pulls it low.
    bool out() const {
        switch (loose_->mode) {
        case Loose::Sending:
            return loose_->bit < 0 || (loose_->byte >> loose_->bit & 1);
        case Loose::Acking:
            return false;
        default:
            return true;
        }
    }
    // SCL rises with the master's SDA: the line, as the slave samples it.
    bool rise(bool master) {
        sclHigh_ = true;
        const bool line = master && out();
        Loose &l = *loose_;
        if (l.mode == Loose::Sending && l.bit < 0)
            l.acked = !line;
        else if (l.mode == Loose::Taking) {
            l.byte = static_cast<uint8_t>(l.byte << 1 | (line ? 1 : 0));
            ++l.bit;
        }
        return line;
    }
    // SCL falls: the slave moves on to its next bit.
    void fall() {
        sclHigh_ = false;
        Loose &l = *loose_;
        if (l.mode == Loose::Sending) {
            if (l.bit >= 0) {
                --l.bit;
            } else if (l.acked) {
                at_(slave_)->Read(&l.byte, 1);
                l.bit = 7;
            } else {
                l.mode = Loose::Done; // not acknowledged: it lets go
            }
        } else if (l.mode == Loose::Taking && l.bit == 8) {
            written_.push_back(l.byte);
            l.mode = Loose::Acking;
        } else if (l.mode == Loose::Acking) {
            l = Loose{Loose::Taking, 0, 0, false};
        }
    }
    bool clock(bool master) {
        if (sclHigh_)
            fall();
        const bool line = rise(master);
        fall();
        return line;
    }
    // SDA released with SCL high, then pulled low: a start only where it rose.
    bool looseStart() {
        if (sclHigh_ || !rise(true)) {
            fall();
            ++falseStarts;
            return false;
        }
        loose_.reset();
        return true;
    }
    // SDA low, SCL high, SDA released: a stop only where it rises. SCL stays high.
    bool looseStop() {
        if (sclHigh_)
            fall();
        rise(false);
        if (!out()) {
            ++falseStops;
            return false;
        }
        loose_.reset();
        return true;
    }

    void finish() {
        if (addressed_ && !reading_ && acked_)
            at_(slave_)->Write(written_.data(), written_.size());
        if (addressed_ && reading_ && acked_ && !readEnded_)
            errors.push_back("a read ended with its last byte acknowledged");
        addressed_ = reading_ = acked_ = readEnded_ = false;
        written_.clear();
    }

    Chips at_;
    bool open_ = false, addressed_ = false, reading_ = false, acked_ = false, readEnded_ = false;
    std::optional<Loose> loose_;
    bool sclHigh_ = false; // left high by a stop that did not form
    uint8_t slave_ = 0;
    std::vector<uint8_t> written_;
};

} // namespace kit
