// The I2C wire, as every fake and emulated adapter of the tests decodes what its driver sent:
// a start (or a repeated start), the address byte, data bytes each acknowledged by the slave,
// read bytes acknowledged by the master but the last, a stop. A message goes to its chip
// whole at its end, as the simulated adapter hands it. What a real bus would not carry is
// kept in `errors`, so that a wrong driver cannot pass.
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
        finish();
        open_ = true;
        ++starts;
        ++bits;
    }
    // A stop with no transaction open is a bus left idle again, as a driver's failure sends.
    void Stop() {
        finish();
        open_ = false;
        ++stops;
        ++bits;
    }
    // The address byte, the first after a start; a data byte after it. The acknowledge.
    bool Write(uint8_t byte) {
        bits += 9;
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
    // The master did not acknowledge the byte read last: the read message ends there. (A
    // byte-by-byte reader learns this only after the byte, at the acknowledge bit.)
    void ReadEnded() { readEnded_ = true; }
    bool Reading() const { return open_ && addressed_ && reading_; }
    bool Acked() const { return acked_; }
    bool Open() const { return open_; }
    // The transaction ends with the bus: a pulled adapter's, or a test's.
    void Drop() { open_ = false; }

    std::vector<std::string> errors;
    int starts = 0, stops = 0;
    uint64_t bits = 0; // bit times on the wire: nine a byte, one a start or a stop
    // A slave that stops acknowledging data after this many bytes of a message; none: never.
    std::optional<size_t> nackDataAfter;

private:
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
    uint8_t slave_ = 0;
    std::vector<uint8_t> written_;
};

} // namespace kit
