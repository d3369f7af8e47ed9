// An FTDI chip's MPSSE engine as an I2C master drives it, for the host's fake and the guest's
// emulator alike: the command stream becomes levels on SCL and SDA (open drain: a line is low
// when either side pulls it low), a slave's side decodes them bit by bit into the test kit's
// wire and chips, and what the engine answers is queued with the time it is ready. Whatever
// a real chip or bus would not take is said in the wire's errors: an opcode no engine knows
// (answered 0xFA as the chip does), SDA changing while SCL is high other than as a start or a
// stop, SCL and SDA changed at once, SDA driven high while the slave pulls it low, clocks
// after an unacknowledged address, a read whose last byte is acknowledged.
//
// The opcodes are written as literal bytes from FTDI's AN_108 (the MPSSE command set; the
// FT232H-only ones from its section on the H chips), the wiring from AN_113 and AN_255 (I2C
// over MPSSE), the USB side from the FT232H datasheet and the kernel's ftdi_sio.h: never from
// the driver's names for them, so that a wrong byte in the driver fails here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Wire.h"

namespace ftdichip {

constexpr uint16_t kVendor = 0x0403;
constexpr uint16_t kFT232H = 0x6014;
constexpr uint16_t kFT2232 = 0x6010;
constexpr uint16_t kFT4232H = 0x6011;
// bcdDevice, which tells the chips of a shared id apart.
constexpr uint16_t kReleaseFT232H = 0x0900;
constexpr uint16_t kReleaseFT2232H = 0x0700;
constexpr uint16_t kReleaseFT4232H = 0x0800;

constexpr size_t kPacket = 512;    // a high-speed bulk packet
constexpr size_t kStatusBytes = 2; // modem and line status, at the start of every IN packet

// Vendor requests (ftdi_sio.h): OUT to the device, wIndex the channel, 1 for A.
constexpr uint8_t kRequestType = 0x40;
constexpr uint8_t kReset = 0x00;      // wValue 0 reset, 1 purge the host's OUT side, 2 its IN side
constexpr uint8_t kSetLatency = 0x09; // wValue: 1..255 ms
constexpr uint8_t kSetBitMode = 0x0B; // wValue: pin directions low byte, mode high byte
constexpr uint8_t kMpsseMode = 0x02;  // the bit mode's high byte for MPSSE

// AN_113's wiring on ADBUS: SCL on TCK, SDA on TDI (data out) and TDO (data in) together.
constexpr uint8_t kScl = 0x01;
constexpr uint8_t kSdaOut = 0x02;
constexpr uint8_t kSdaIn = 0x04;

} // namespace ftdichip

namespace kit {

class MpsseChip {
public:
    struct Answer {
        uint8_t byte;
        uint64_t readyNs; // on the engine's clock
    };

    // `driveZero`: the chip has open-drain outputs (FT232H); `inBuffer` what it holds back.
    MpsseChip(Wire &wire, bool driveZero, size_t inBuffer)
        : wire_(wire), canDriveZero_(driveZero), inBuffer_(inBuffer) {}

    // The bit mode, as the vendor request sets it: commands are taken only in MPSSE mode.
    void SetMode(bool mpsse) {
        mpsse_ = mpsse;
        pending_.clear();
    }
    bool Mpsse() const { return mpsse_; }
    // The host's side purged: a command cut short is dropped.
    void Purge() { pending_.clear(); }
    // The engine starts on what arrives at `atNs` (or when it is free again).
    void Arrive(uint64_t atNs) { nowNs = std::max(nowNs, atNs); }
    // Command bytes, in the order they came: complete commands run, a command cut by the end
    // of a transfer waits for the rest.
    void Take(const uint8_t *data, size_t length) {
        if (!mpsse_) {
            if (length > 0)
                error("command bytes before the MPSSE mode is set");
            return;
        }
        pending_.insert(pending_.end(), data, data + length);
        size_t at = 0;
        while (at < pending_.size()) {
            const size_t used = command(pending_.data() + at, pending_.size() - at);
            if (used == 0)
                break;
            if (recording)
                commands.emplace_back(pending_.begin() + static_cast<long>(at),
                                      pending_.begin() + static_cast<long>(at + used));
            at += used;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    }

    // SCL as the clock commands set it: 60 or 12 MHz, divided, three phases a bit or two.
    double SclHz() const {
        const double base = divideBy5_ ? 12e6 : 60e6;
        return base / ((threePhase_ ? 3.0 : 2.0) * (1 + divisor_));
    }
    uint64_t BitNs() const { return static_cast<uint64_t>(1e9 / SclHz() + 0.5); }
    uint8_t HighDirections() const { return highDirection_; }
    uint8_t LowDirections() const { return direction_; }

    std::deque<Answer> answers; // made, not yet taken by the host
    uint64_t nowNs = 0;         // the engine's clock
    bool loopback = true;       // as the chip comes up
    bool adaptive = false;
    size_t sendImmediates = 0;   // the host asked for the answers now
    std::deque<uint64_t> flushes; // when each send-immediate ran, not yet acted on by the IN side
    // How long one set-pins command holds the lines at the least: the engine's fastest rate as
    // measured on the chip, so that holds counted in settings are checked at their shortest.
    static constexpr uint64_t kSetPinsNs = 500;
    // Stops in the middle of a byte: a slave takes them as the end of its transaction (the bus
    // clear after a failure sends them); a driver on its ordinary path sends none.
    int stopsInAByte = 0;
    bool sdaStuck = false; // a chip on the bus that holds SDA low whatever it is sent
    // Every command as the engine ran it, where a test asks for them.
    bool recording = false;
    std::vector<std::vector<uint8_t>> commands;

private:
    void error(const std::string &what) {
        if (wire_.errors.empty() || wire_.errors.back() != what)
            wire_.errors.push_back(what);
    }
    void answer(uint8_t byte) {
        answers.push_back({byte, nowNs});
        if (answers.size() > inBuffer_)
            error("more answers than the chip's " + std::to_string(inBuffer_) +
                  "-byte buffer holds, not taken by the host");
    }
    // I2C's least start hold, repeated-start setup, stop setup and bus-free times, standard
    // and fast mode, in ns.
    struct Times {
        uint64_t holdStart, setupStart, setupStop, free;
    };
    Times least() const {
        return SclHz() <= 105e3 ? Times{4000, 4700, 4000, 4700} : Times{600, 600, 600, 1300};
    }
    void held(uint64_t since, uint64_t least, const char *what) {
        if (nowNs - since < least)
            error(std::string(what) + " held " + std::to_string(nowNs - since) + " ns, less than " +
                  std::to_string(least) + " ns");
    }

    // One command at `c` (`n` bytes there); the bytes it took, 0 when it is not whole yet.
    size_t command(const uint8_t *c, size_t n) {
        const uint8_t op = c[0];
        switch (op) {
        case 0x80: // set ADBUS value, direction
            if (n < 3)
                return 0;
            setLow(c[1], c[2]);
            nowNs += kSetPinsNs;
            return 3;
        case 0x82: // set ACBUS value, direction
            if (n < 3)
                return 0;
            highDirection_ = c[2];
            return 3;
        case 0x81: // read ADBUS
            answer(pins());
            return 1;
        case 0x83: // read ACBUS
            answer(0xFF);
            return 1;
        case 0x84: // loopback on
        case 0x85: // loopback off
            loopback = op == 0x84;
            return 1;
        case 0x86: // clock divisor, low byte and high
            if (n < 3)
                return 0;
            divisor_ = static_cast<uint16_t>(c[1] | c[2] << 8);
            return 3;
        case 0x87: // send immediate
            ++sendImmediates;
            flushes.push_back(nowNs);
            return 1;
        case 0x8A: // divide-by-5 off: the 60 MHz base
        case 0x8B: // divide-by-5 on: 12 MHz
            divideBy5_ = op == 0x8B;
            return 1;
        case 0x8C: // 3-phase data clocking on
        case 0x8D: // off
            threePhase_ = op == 0x8C;
            return 1;
        case 0x96: // adaptive clocking on
        case 0x97: // off
            adaptive = op == 0x96;
            return 1;
        case 0x9E: // drive-zero pins, low byte and high: FT232H only
            if (!canDriveZero_)
                break;
            if (n < 3)
                return 0;
            driveZero_ = c[1];
            return 3;
        case 0x11: { // bytes out, MSB first, on the falling edge; length - 1 in two bytes
            if (n < 3)
                return 0;
            const size_t count = (c[1] | c[2] << 8) + 1u;
            if (n < 3 + count)
                return 0;
            for (size_t i = 0; i < count; ++i)
                for (int bit = 7; bit >= 0; --bit)
                    clockOut((c[3 + i] >> bit) & 1);
            return 3 + count;
        }
        case 0x13: // bits out, MSB first, on the falling edge; bits - 1
            if (n < 3)
                return 0;
            for (int bit = 7; bit > 6 - (c[1] & 7); --bit)
                clockOut((c[2] >> bit) & 1);
            return 3;
        case 0x20: { // bytes in, MSB first, on the rising edge; length - 1 in two bytes
            if (n < 3)
                return 0;
            const size_t count = (c[1] | c[2] << 8) + 1u;
            for (size_t i = 0; i < count; ++i) {
                uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit)
                    byte = static_cast<uint8_t>(byte << 1 | pulse());
                answer(byte);
            }
            return 3;
        }
        case 0x8E: // clock pulses without data; bits - 1
            if (n < 2)
                return 0;
            for (int bit = 0; bit <= (c[1] & 7); ++bit)
                pulse();
            return 2;
        case 0x22: { // bits in, MSB first, on the rising edge; bits - 1
            if (n < 2)
                return 0;
            uint8_t byte = 0;
            for (int bit = 0; bit <= (c[1] & 7); ++bit)
                byte = static_cast<uint8_t>(byte << 1 | pulse());
            answer(byte);
            return 2;
        }
        default:
            break;
        }
        // The engine answers an opcode it does not know with 0xFA and the opcode; 0xAB is the
        // one AN_108's examples send on purpose to see the engine in step.
        if (op != 0xAB)
            error("an opcode the engine does not know: " + hex(op));
        answer(0xFA);
        answer(op);
        return 1;
    }

    static std::string hex(uint8_t byte) {
        static const char digits[] = "0123456789abcdef";
        return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
    }

    // The lines as the pins and the slave make them.
    bool scl() const { return !(direction_ & ftdichip::kScl) || (value_ & ftdichip::kScl); }
    bool masterPullsSda() const {
        return (direction_ & ftdichip::kSdaOut) && !(value_ & ftdichip::kSdaOut);
    }
    bool masterDrivesSdaHigh() const {
        return (direction_ & ftdichip::kSdaOut) && (value_ & ftdichip::kSdaOut) &&
               !(driveZero_ & ftdichip::kSdaOut);
    }
    bool sda() const { return !masterPullsSda() && !slavePulls_ && !sdaStuck; }
    uint8_t pins() const {
        return static_cast<uint8_t>((scl() ? ftdichip::kScl : 0) |
                                    (value_ & ftdichip::kSdaOut) |
                                    (sda() ? ftdichip::kSdaIn : 0));
    }
    void contention() {
        if (masterDrivesSdaHigh() && slavePulls_)
            error("SDA driven high by the chip while the slave pulls it low");
    }

    void setLow(uint8_t value, uint8_t direction) {
        const bool sclBefore = scl();
        const bool sdaBefore = sda();
        value_ = value;
        direction_ = direction;
        contention();
        lines(sclBefore, sdaBefore);
    }
    // The data-out pin as a clock command drives it, the clock as it pulses.
    void clockOut(int bit) {
        if (!(direction_ & ftdichip::kSdaOut))
            error("bits clocked out with SDA an input");
        const bool sclBefore = scl();
        const bool sdaBefore = sda();
        value_ = static_cast<uint8_t>(bit ? value_ | ftdichip::kSdaOut
                                          : value_ & ~ftdichip::kSdaOut);
        contention();
        lines(sclBefore, sdaBefore);
        pulse();
    }
    // One clock: up, the line sampled, down; the time of a bit.
    int pulse() {
        if (!(direction_ & ftdichip::kScl))
            error("clocks with SCL an input");
        const bool sclBefore = scl();
        bool sdaBefore = sda();
        value_ |= ftdichip::kScl;
        lines(sclBefore, sdaBefore);
        const int sampled = sda() ? 1 : 0;
        nowNs += BitNs() / 2;
        sdaBefore = sda();
        value_ &= static_cast<uint8_t>(~ftdichip::kScl);
        lines(true, sdaBefore);
        nowNs += BitNs() - BitNs() / 2;
        return sampled;
    }

    // What the slave sees of a change from (sclBefore, sdaBefore) to the lines now.
    void lines(bool sclBefore, bool sdaBefore) {
        const bool sclNow = scl();
        const bool sdaNow = sda();
        if (sclBefore != sclNow && sdaBefore != sdaNow) {
            error("SCL and SDA changed at once");
            return;
        }
        if (sclBefore && sclNow && sdaBefore != sdaNow) {
            // Only the clock a byte's first bit would take may turn into a start or a stop.
            const bool firstClock = (state_ == State::Address || state_ == State::Write) && bits_ == 1;
            if (!atBoundary() && !firstClock) {
                if (!sdaNow)
                    error("SDA changed while SCL was high in the middle of a byte");
                else
                    ++stopsInAByte;
            }
            const Times t = least();
            if (!sdaNow) {
                if (state_ != State::Idle)
                    held(sclRoseNs_, t.setupStart, "a repeated start's setup");
                else if (stopped_)
                    held(stopNs_, t.free, "the bus between a stop and a start");
                wire_.Start();
                state_ = State::Address;
                startNs_ = nowNs;
                startHeld_ = true;
            } else {
                held(sclRoseNs_, t.setupStop, "a stop's setup");
                // A slave sending a byte the stop cut short has seen it and lets go: its read
                // ends there, as after the master's NACK. Right after the master's acknowledge,
                // before the next byte's first clock, the stop ends a read whose last byte was
                // acknowledged: the wire says so.
                if ((state_ == State::Read && bits_ > 0) || state_ == State::ReadAck)
                    wire_.ReadEnded();
                wire_.Stop();
                state_ = State::Idle;
                stopNs_ = nowNs;
                stopped_ = true;
            }
            bits_ = 0;
            byte_ = 0;
            slavePulls_ = false;
        } else if (!sclBefore && sclNow) {
            sclRoseNs_ = nowNs;
            rising(sdaNow);
        } else if (sclBefore && !sclNow) {
            if (startHeld_)
                held(startNs_, least().holdStart, "a start");
            startHeld_ = false;
            falling();
        }
    }

    enum class State { Idle, Address, AddressAck, Write, WriteAck, Read, ReadAck, ReadDone, Refused };

    bool atBoundary() const {
        switch (state_) {
        case State::Idle:
        case State::ReadDone:
        case State::Refused:
            return true;
        case State::Address:
        case State::Write:
            return bits_ == 0;
        default:
            return false;
        }
    }

    void rising(bool line) {
        switch (state_) {
        case State::Idle:
            break; // a clock on an idle bus, as a stop to recover the bus sends: harmless
        case State::Address:
        case State::Write:
            byte_ = static_cast<uint8_t>(byte_ << 1 | (line ? 1 : 0));
            ++bits_;
            break;
        case State::ReadAck:
            masterAcked_ = !line;
            break;
        default:
            break; // the slave drives an acknowledge or a read bit; or a start or stop comes
        }
    }

    void falling() {
        switch (state_) {
        case State::ReadDone:
            error("clocks after the last byte read");
            break;
        case State::Refused:
            error("bytes after an unacknowledged address");
            break;
        case State::Address:
        case State::Write:
            if (bits_ == 8) {
                acked_ = wire_.Write(byte_);
                slavePulls_ = acked_;
                reading_ = state_ == State::Address && (byte_ & 1);
                state_ = state_ == State::Address ? State::AddressAck : State::WriteAck;
                bits_ = 0;
                byte_ = 0;
            }
            break;
        case State::AddressAck:
            slavePulls_ = false;
            if (!acked_)
                state_ = State::Refused;
            else if (reading_)
                nextRead();
            else
                state_ = State::Write;
            break;
        case State::WriteAck:
            slavePulls_ = false;
            state_ = State::Write;
            break;
        case State::Read:
            ++bits_;
            if (bits_ == 8) {
                slavePulls_ = false; // the master's acknowledge bit
                state_ = State::ReadAck;
            } else {
                slavePulls_ = !((readByte_ >> (7 - bits_)) & 1);
            }
            break;
        case State::ReadAck:
            if (masterAcked_) {
                nextRead();
            } else {
                wire_.ReadEnded();
                state_ = State::ReadDone;
            }
            break;
        default:
            break;
        }
        contention();
    }

    // The slave puts the next byte's first bit on SDA.
    void nextRead() {
        const std::vector<uint8_t> byte = wire_.Read(1, false);
        readByte_ = byte.empty() ? 0xFF : byte[0];
        bits_ = 0;
        slavePulls_ = !(readByte_ & 0x80);
        state_ = State::Read;
    }

    Wire &wire_;
    bool canDriveZero_;
    size_t inBuffer_;
    bool mpsse_ = false;
    std::vector<uint8_t> pending_;
    uint8_t value_ = 0, direction_ = 0, driveZero_ = 0, highDirection_ = 0;
    uint16_t divisor_ = 0;
    bool divideBy5_ = true, threePhase_ = false; // as the chip comes up
    bool slavePulls_ = false;
    State state_ = State::Idle;
    int bits_ = 0;
    uint8_t byte_ = 0, readByte_ = 0xFF;
    bool acked_ = false, reading_ = false, masterAcked_ = false;
    uint64_t stopNs_ = 0, startNs_ = 0, sclRoseNs_ = 0;
    bool startHeld_ = false;
    bool stopped_ = false; // a bus never used is free
};

} // namespace kit
