// FTDI's FT232H, FT2232H and FT4232H as I2C masters through their MPSSE engine, over libusb:
// SCL on ADBUS0, SDA on ADBUS1 (out) and ADBUS2 (in), open drain. A list of messages is one
// transaction: each message's address byte goes alone and its acknowledge is waited for (no
// byte follows an unanswered address); its data goes in batches as large as the chip's buffers
// allow, the next batch's commands on their way while the last one's answers come back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Limits.h"
#include "Mpsse.h"
#include "Printable.h"
#include "driver.h"
#include "usb.h"

namespace tarvek {
namespace {

using namespace mpsse;
constexpr unsigned kTimeoutMs = 1000;
constexpr usb::Id kIds[] = {{kVendor, kFT232H}, {kVendor, kFT2232}, {kVendor, kFT4232H}};
constexpr uint8_t kLatencyMs = 16; // the chip's default; every batch ends with send-immediate
// Answers one batch asks for: one IN packet's worth, so that a batch being made and one being
// read stay inside the smallest chip's 1 KiB.
constexpr size_t kBatchAnswers = kPacket - kStatusBytes;
// Set-pins commands in a row for each of I2C's least start hold, repeated-start setup, stop
// setup and bus-free times (UM10204), in standard and fast mode: the engine runs a setting in
// as little as half a microsecond, so each hold is counted at that rate.
constexpr unsigned kSetPinsNs = 500;
struct Holds {
    int start, setupStart, setupStop, free;
};
constexpr int settings(unsigned ns) {
    return static_cast<int>((ns + kSetPinsNs - 1) / kSetPinsNs);
}
constexpr Holds holds(unsigned start, unsigned setupStart, unsigned setupStop, unsigned free) {
    return {settings(start), settings(setupStart), settings(setupStop), settings(free)};
}
constexpr Holds kHolds[] = {holds(4000, 4700, 4000, 4700), holds(600, 600, 600, 1300)};
static_assert(kHolds[0].start == 8 && kHolds[0].free == 10 && kHolds[1].free == 3);
// Clocks a bus clear gives a slave that holds SDA low: a byte and its acknowledge.
constexpr int kClearClocks = 9;

struct Adapter {
    void *device;
    std::string where; // "1-1.4:A"
    std::string chip;  // "FT232H"
    int channel;       // 0 A, 1 B
    bool driveZero;    // open-drain pins (FT232H); else SDA is released as an input
    uint8_t out, in;   // bulk endpoints
    int speed = 0;
    bool gone = false;
    bool reading = false; // the message under way is a read
    bool held = false;    // the last bus clear left a line low
    // Answers that came before they were asked: the next batch's, in the same IN packet as
    // the end of the batch before. The chip's packets know nothing of the host's batches.
    std::vector<uint8_t> early{};
    size_t earlyAt = 0;
    std::vector<uint8_t> inBuffer{}; // one IN transfer's packets, kept from batch to batch
};

Adapter *adapter(void *handle) {
    return static_cast<Adapter *>(handle);
}

std::string named(const Adapter &a) {
    return "the " + a.chip + " at " + a.where;
}

// The failure of an OUT transfer the chip took only part of.
Result tookPart(Adapter &a, int done, size_t size) {
    return Failed(named(a) + " took " + std::to_string(done) + " of " + std::to_string(size) +
                  " command bytes");
}

// Command bytes to the engine, whole.
Result send(Adapter &a, std::vector<uint8_t> &bytes) {
    int done = 0;
    const int result =
        usb::Bulk(a.device, a.out, bytes.data(), static_cast<int>(bytes.size()), &done, kTimeoutMs);
    if (result != 0)
        return usb::TransferFailed(result, a.chip, a.where, &a.gone);
    return done == static_cast<int>(bytes.size()) ? Done() : tookPart(a, done, bytes.size());
}

Result control(Adapter &a, uint8_t request, uint16_t value) {
    const int result =
        usb::backend->control(a.device, kOutRequest, request, value,
                              static_cast<uint16_t>(a.channel + 1), nullptr, 0, kTimeoutMs);
    return result >= 0 ? Done() : usb::TransferFailed(result, a.chip, a.where, &a.gone);
}

// What one answer of a batch is.
struct Expect {
    size_t message;
    bool ack;     // a written byte's acknowledge, else a read byte
    bool address; // the acknowledge of the message's address byte
    size_t offset;
};

// Commands for the pins and the bytes, as the chip takes them.
class Commands {
public:
    Commands(const Adapter &a) : a_(a) {}

    std::vector<uint8_t> bytes;
    std::vector<Expect> expects;

    // SCL and SDA as asked, `times` settings in a row; SDA "released" is open drain's high.
    void pins(bool scl, bool sdaLow, int times = 1) {
        uint8_t value = scl ? kScl : 0;
        uint8_t direction = kScl;
        if (a_.driveZero) {
            direction |= kSdaOut;
            value |= sdaLow ? 0 : kSdaOut;
        } else if (sdaLow) {
            direction |= kSdaOut;
        }
        for (int i = 0; i < times; ++i)
            bytes.insert(bytes.end(), {kSetLow, value, direction});
    }
    // From an idle bus, or (`repeated`) from the acknowledge bit of the message before.
    void start(bool repeated) {
        const Holds &h = kHolds[a_.speed];
        if (repeated) {
            pins(false, false);
            pins(true, false, h.setupStart);
        }
        pins(true, true, h.start);
        pins(false, true);
    }
    void stop() {
        const Holds &h = kHolds[a_.speed];
        pins(false, true);
        pins(true, true, h.setupStop);
        pins(true, false, h.free);
    }
    // Eight bits out, SDA let go, the slave's acknowledge read. Without drive-zero the last
    // bit must not be driven high: the slave pulls SDA low for its acknowledge as soon as the
    // eighth clock falls, while the data pin still holds that bit. A one is left to the
    // pull-up instead, SDA an input for its clock.
    void write(uint8_t byte, Expect e) {
        if (a_.driveZero) {
            bytes.insert(bytes.end(), {kBytesOut, 0x00, 0x00, byte});
        } else {
            pins(false, true); // SDA an output for the data bits
            bytes.insert(bytes.end(), {kBitsOut, 0x06, byte});
            if (byte & 1) {
                pins(false, false);
                bytes.insert(bytes.end(), {kClockBits, 0x00});
            } else {
                bytes.insert(bytes.end(), {kBitsOut, 0x00, 0x00});
            }
        }
        pins(false, false);
        bytes.insert(bytes.end(), {kBitsIn, 0x00});
        expects.push_back(e);
    }
    // Eight bits in, then the master's acknowledge, or its NACK on the last byte.
    void read(bool last, Expect e) {
        bytes.insert(bytes.end(), {kBytesIn, 0x00, 0x00});
        expects.push_back(e);
        if (last) {
            // A one, the NACK: released under drive-zero; else SDA driven high for the bit,
            // the slave having let go after its eighth, and released again.
            if (!a_.driveZero)
                bytes.insert(bytes.end(), {kSetLow, kSdaOut, kScl | kSdaOut});
            bytes.insert(bytes.end(), {kBitsOut, 0x00, 0x80});
            if (!a_.driveZero)
                pins(false, false);
            return;
        }
        if (!a_.driveZero)
            pins(false, true);
        bytes.insert(bytes.end(), {kBitsOut, 0x00, 0x00});
        pins(false, false);
    }
    void flush() { bytes.push_back(kSendImmediate); }

private:
    const Adapter &a_;
};

struct Batch {
    std::vector<uint8_t> bytes;
    std::vector<Expect> expects;
};

// The batches of one step of a transaction, carried with the next batch's OUT in flight while
// the answers of the one before come back; the answers are checked in order, and what a
// failed step still owes is taken before the call returns.
class Carrier {
public:
    Carrier(Adapter &a, Message *messages) : a_(a), messages_(messages) {}

    // Done when every batch went and every acknowledge came; NoAcknowledge for the first
    // byte refused, what was sent with it answered and taken; else the adapter's failure.
    Result carry(std::vector<Batch> &batches) {
        if (batches.empty())
            return Done();
        if (Result sent = send(a_, batches[0].bytes); !sent.ok())
            return sent;
        Result refused;
        for (size_t b = 0; b < batches.size(); ++b) {
            answers_.resize(batches[b].expects.size());
            // The first IN goes together with the next batch's OUT, while no byte was refused;
            // after a refusal the batch already sent with it still answers, taken next turn.
            Batch *next = b + 1 < batches.size() && refused.ok() ? &batches[b + 1] : nullptr;
            if (Result answered = in(next); !answered.ok())
                return answered;
            if (refused.ok())
                refused = decode(batches[b]);
            if (!refused.ok() && next == nullptr)
                break;
        }
        // Every batch of the step answered: more is a chip out of step with its commands.
        if (a_.earlyAt < a_.early.size())
            return Failed(named(a_) + " answered more than it was asked: out of step");
        a_.early.clear();
        a_.earlyAt = 0;
        return refused;
    }

private:
    // The batch's answers, first what came with the batch before, then from IN packets, every
    // packet's two status bytes taken off and what follows the batch's last answer kept for
    // the next; the next batch's commands in the same flight as the first IN.
    Result in(Batch *next) {
        const size_t wanted = answers_.size();
        size_t got = std::min(wanted, a_.early.size() - a_.earlyAt);
        std::copy_n(a_.early.begin() + static_cast<long>(a_.earlyAt), got, answers_.begin());
        a_.earlyAt += got;
        if (a_.earlyAt == a_.early.size()) {
            a_.early.clear();
            a_.earlyAt = 0;
        }
        int empty = 0;
        bool nextSent = next == nullptr;
        while (got < wanted || !nextSent) {
            constexpr size_t kAnswers = kPacket - kStatusBytes;
            const size_t packets = std::max<size_t>(1, (wanted - got + kAnswers - 1) / kAnswers);
            std::vector<uint8_t> &buffer = a_.inBuffer;
            if (buffer.size() < packets * kPacket)
                buffer.resize(packets * kPacket);
            usb::Transfer flight[2];
            size_t count = 0;
            if (got < wanted)
                flight[count++] = {a_.in, buffer.data(), static_cast<int>(packets * kPacket)};
            if (!nextSent)
                flight[count++] = {a_.out, next->bytes.data(),
                                   static_cast<int>(next->bytes.size())};
            const int result = usb::InFlight(a_.device, flight, count, kTimeoutMs);
            if (result != 0)
                return usb::TransferFailed(result, a_.chip, a_.where, &a_.gone);
            if (!nextSent && flight[count - 1].done != static_cast<int>(next->bytes.size()))
                return tookPart(a_, flight[count - 1].done, next->bytes.size());
            nextSent = true;
            if (flight[0].endpoint == a_.out)
                continue;
            const size_t done = static_cast<size_t>(flight[0].done);
            size_t payload = 0;
            for (size_t at = 0; at < done; at += kPacket) {
                const size_t end = std::min(done, at + kPacket);
                if (end - at < kStatusBytes)
                    break;
                const size_t first = at + kStatusBytes;
                const size_t mine = std::min(end - first, wanted - got);
                std::copy_n(buffer.begin() + static_cast<long>(first), mine,
                            answers_.begin() + static_cast<long>(got));
                got += mine;
                a_.early.insert(a_.early.end(), buffer.begin() + static_cast<long>(first + mine),
                                buffer.begin() + static_cast<long>(end));
                payload += end - first;
            }
            // A packet of status bytes alone: the latency timer ran out before the answers.
            if (payload == 0 && ++empty > 200)
                return Failed(named(a_) + " did not answer its commands");
        }
        return Done();
    }

    // Done when every acknowledge came; else the first refusal.
    Result decode(const Batch &batch) {
        const std::vector<uint8_t> &answers = answers_;
        for (size_t i = 0; i < batch.expects.size(); ++i) {
            const Expect &e = batch.expects[i];
            Message &m = messages_[e.message];
            if (!e.ack) {
                m.data[e.offset] = answers[i];
                continue;
            }
            if (answers[i] & 1)
                return NoAcknowledge(m.slave, e.address ? 0 : e.offset + 1);
        }
        return Done();
    }

    Adapter &a_;
    Message *messages_;
    std::vector<uint8_t> answers_;
};

// The batches of a message's data: as many bytes each as one IN packet answers.
std::vector<Batch> dataBatches(const Adapter &a, const Message &m, size_t index) {
    std::vector<Batch> batches;
    Commands c(a);
    const auto cut = [&]() {
        c.flush();
        batches.push_back({std::move(c.bytes), std::move(c.expects)});
        c.bytes.clear();
        c.expects.clear();
    };
    for (size_t b = 0; b < m.length; ++b) {
        if (m.read)
            c.read(b + 1 == m.length, {index, false, false, b});
        else
            c.write(m.data[b], {index, true, false, b});
        if (c.expects.size() == kBatchAnswers)
            cut();
    }
    if (!c.expects.empty())
        cut();
    return batches;
}

// Done; NoAcknowledge, the stop sent after the refused byte and the bus idle; or the
// adapter's failure, which leaves the bus as it may be.
Result carry(Adapter &a, Message *messages, size_t count) {
    Carrier carrier(a, messages);
    const auto stopHere = [&]() {
        Commands c(a);
        c.stop();
        std::vector<Batch> end{{std::move(c.bytes), {}}};
        return carrier.carry(end);
    };
    for (size_t i = 0; i < count; ++i) {
        Message &m = messages[i];
        a.reading = m.read;
        const bool probe = !m.read && m.length == 0 && i + 1 == count;
        Commands c(a);
        c.start(i > 0);
        c.write(static_cast<uint8_t>(m.slave << 1 | (m.read ? 1 : 0)), {i, true, true, 0});
        if (probe)
            c.stop(); // address and stop in one batch
        c.flush();
        std::vector<Batch> address{{std::move(c.bytes), std::move(c.expects)}};
        Result carried = carrier.carry(address);
        if (carried.ok()) {
            std::vector<Batch> data = dataBatches(a, m, i);
            carried = carrier.carry(data);
        } else if (probe) {
            return carried; // its stop went with the address
        }
        if (carried.kind == Result::Kind::NoAcknowledge)
            stopHere(); // the refusal is the result, whatever the stop meets
        if (!carried.ok())
            return carried;
    }
    if (!(count > 0 && !messages[count - 1].read && messages[count - 1].length == 0))
        return stopHere();
    return Done();
}

// Sends `commands` with a deliberate bad opcode and `answers` more after it, and reads the
// IN stream until the engine's answer to that opcode (0xFA and the opcode) and the answers
// after it: whatever was still on its way from before is passed over. A failure when the
// answer never comes.
Result synced(Adapter &a, std::vector<uint8_t> &commands, uint8_t *answers, size_t count) {
    commands.push_back(kSyncProbe);
    commands.insert(commands.end(), count, kGetLow);
    commands.push_back(kSendImmediate);
    if (Result sent = send(a, commands); !sent.ok())
        return sent;
    uint8_t in[kPacket];
    uint8_t before = 0; // the byte before, to find 0xFA and the opcode
    size_t got = 0;
    bool found = false;
    for (int tries = 0; tries < 20 && got < count + (found ? 0 : 1); ++tries) {
        int done = 0;
        const int result = usb::Bulk(a.device, a.in, in, sizeof in, &done, kTimeoutMs);
        if (result != 0)
            return usb::TransferFailed(result, a.chip, a.where, &a.gone);
        for (int i = kStatusBytes; i < done; ++i) {
            if (found && got < count) {
                answers[got++] = in[i];
            } else if (!found && before == kBadCommand && in[i] == kSyncProbe) {
                found = true;
            }
            before = in[i];
        }
        if (found && got == count)
            return Done();
    }
    if (found)
        return Failed(named(a) + " did not answer its commands");
    return Failed(named(a) + " does not answer as an MPSSE engine (a bad command was not "
                             "answered with 0xfa); is it another kind of FTDI device?");
}

// The answer to a deliberate bad opcode: the engine is in step and is an MPSSE.
Result inStep(Adapter &a) {
    std::vector<uint8_t> none;
    return synced(a, none, nullptr, 0);
}

Result setClock(Adapter &a, int code) {
    const uint16_t divisor = code == 1 ? kDivisor400kHz : kDivisor100kHz;
    std::vector<uint8_t> commands = {kDivideBy5Off,
                                     kAdaptiveOff,
                                     kThreePhaseOn,
                                     kDivisor,
                                     static_cast<uint8_t>(divisor),
                                     static_cast<uint8_t>(divisor >> 8)};
    Result sent = send(a, commands);
    if (sent.ok())
        a.speed = code;
    return sent;
}

// Reset, purged, MPSSE mode, loopback off, the clock, SCL and SDA idle high, every other pin
// an input as the chip comes up (boards wire them to write protection, LEDs, resets).
Result setUp(Adapter &a) {
    // An endpoint a program before left halted would fail every transfer until cleared.
    usb::ClearHalt(a.device, a.out);
    usb::ClearHalt(a.device, a.in);
    const std::pair<uint8_t, uint16_t> requests[] = {{kReset, 0},
                                                     {kReset, 1},
                                                     {kReset, 2},
                                                     {kSetEventChar, 0},
                                                     {kSetErrorChar, 0},
                                                     {kSetLatency, kLatencyMs},
                                                     {kSetBitMode, kModeReset},
                                                     {kSetBitMode, kModeMpsse}};
    for (const auto &[request, value] : requests)
        if (Result done = control(a, request, value); !done.ok())
            return done;
    Result ready = inStep(a);
    if (ready.ok())
        ready = setClock(a, 0);
    if (!ready.ok())
        return ready;
    std::vector<uint8_t> commands = {kLoopbackOff};
    if (a.driveZero)
        commands.insert(commands.end(), {kDriveZero, kScl | kSdaOut, 0x00});
    commands.insert(commands.end(), {kSetHigh, 0x00, 0x00});
    Commands idle(a);
    idle.pins(true, false);
    commands.insert(commands.end(), idle.bytes.begin(), idle.bytes.end());
    Result idled = send(a, commands);
    return idled.ok() ? inStep(a) : idled;
}

// "ftdi", "ftdi:1-1.4", "ftdi:1-1.4:B"; "ftdi:" names nothing.
bool ftdiRecognises(std::string_view setting) {
    return setting.empty() || setting == "ftdi" ||
           (setting.rfind("ftdi:", 0) == 0 && setting.size() > 5);
}

void *ftdiOpen(std::string_view setting) {
    std::string port = setting.rfind("ftdi:", 0) == 0 ? std::string(setting.substr(5)) : "";
    int channel = 0;
    if (port.size() >= 2 && port[port.size() - 2] == ':') {
        const char letter = port.back();
        if (letter != 'A' && letter != 'B') {
            SayCause("channel " + Printable(std::string(1, letter)) +
                     " has no MPSSE engine; the channels are A and B");
            return nullptr;
        }
        channel = letter - 'A';
        port.resize(port.size() - 2);
    } else if (port == "A" || port == "B") {
        channel = port[0] - 'A';
        port.clear();
    }
    void *device = nullptr;
    usb::Found found;
    const int result =
        usb::backend->open(std::span<const usb::Id>(kIds), port, channel, &device, &found);
    if (result != 0) {
        usb::SayOpenFailure(result, port.empty() ? "FTDI MPSSE chip (USB 0403:6014, 6010, 6011)"
                                                 : "FTDI chip at " + Printable(port));
        return nullptr;
    }
    auto *a = new Adapter{device,
                          found.where + ":" + char('A' + channel),
                          "",
                          channel,
                          false,
                          static_cast<uint8_t>(0x02 + 2 * channel),
                          static_cast<uint8_t>(0x81 + 2 * channel)};
    const uint16_t product = found.id.product;
    if (product == kFT232H && found.release == kReleaseFT232H)
        a->chip = "FT232H", a->driveZero = true;
    else if (product == kFT2232 && found.release == kReleaseFT2232H)
        a->chip = "FT2232H";
    else if (product == kFT4232H && found.release == kReleaseFT4232H)
        a->chip = "FT4232H";
    char release[8];
    std::snprintf(release, sizeof release, "%04x", found.release);
    if (a->chip.empty()) {
        SayCause("the FTDI chip at " + found.where + " (bcdDevice " + release +
                 ") is not an FT232H, FT2232H or FT4232H, whose MPSSE engines drive I2C");
    } else if (a->chip == "FT232H" && channel != 0) {
        SayCause("an FT232H has one channel, A");
    } else if (Result set = setUp(*a); set.ok()) {
        return a;
    } else {
        SayCause(named(*a) + " could not be set up: " +
                 (set.kind == Result::Kind::Gone ? "it was unplugged" : set.text));
    }
    usb::backend->close(a->device);
    delete a;
    return nullptr;
}

void ftdiClose(void *handle) {
    Adapter *a = adapter(handle);
    if (!a->gone)
        control(*a, kSetBitMode, kModeReset); // the channel back as the serial port it was
    usb::backend->close(a->device);           // and ftdi_sio back on it
    delete a;
}

Result ftdiSetSpeed(void *handle, int code) {
    return setClock(*adapter(handle), code);
}

// The lines as the engine reads them (ADBUS0 SCL, ADBUS2 SDA), after `commands`.
Result readPins(Adapter &a, Commands &commands, uint8_t *pins) {
    Result read = synced(a, commands.bytes, pins, 1);
    commands.bytes.clear();
    return read;
}

// I2C's bus clear, after a failure in the middle of a transaction and before anything else
// goes on the bus: both sides of the chip purged, SCL brought low, SDA let go and SCL pulsed,
// up to nine times, until SDA reads high (a slave acknowledging or sending a 0 lets go within
// a byte and its acknowledge, which the released SDA does not acknowledge), then a stop, and
// the lines read idle. A slave sending when the read failed is clocked at least once, so that
// the stop ends a byte under way rather than one the master acknowledged. A failure when a
// line stays low.
Result clearBus(Adapter &a) {
    a.early.clear();
    a.earlyAt = 0;
    Result r = control(a, kReset, 1);
    if (r.ok())
        r = control(a, kReset, 2);
    Commands c(a);
    uint8_t pins = 0;
    if (r.ok())
        r = readPins(a, c, &pins);
    if (!r.ok())
        return r;
    if (pins & kScl)
        c.pins(false, !(pins & kSdaIn)); // SCL down first, SDA as the line is
    c.pins(false, false);
    for (int clocks = 0;; ++clocks) {
        if (Result read = readPins(a, c, &pins); !read.ok())
            return read;
        if ((pins & kSdaIn) && (clocks > 0 || !a.reading))
            break;
        if (clocks == kClearClocks)
            return Failed("the bus is held: SDA stays low after nine clocks");
        c.bytes.insert(c.bytes.end(), {kClockBits, 0x00});
    }
    c.stop();
    if (Result read = readPins(a, c, &pins); !read.ok())
        return read;
    if (!(pins & kScl) || !(pins & kSdaIn))
        return Failed(std::string("the bus is held: ") + (pins & kScl ? "SDA" : "SCL") +
                      " stays low after a stop");
    a.reading = false;
    return Done();
}

// The bus cleared after the adapter's failure: that failure, and the bus's when it stays
// held; an unplugging meanwhile ends it.
Result recover(Adapter &a, Result failure) {
    Result cleared = clearBus(a);
    a.held = !cleared.ok();
    if (cleared.kind == Result::Kind::Gone)
        return cleared;
    if (a.held && !cleared.text.empty())
        failure.text += "; " + cleared.text;
    return failure;
}

Result ftdiTransfer(void *handle, Message *messages, size_t count) {
    Adapter *a = adapter(handle);
    // A bus left held is tried again, and nothing begun on it while it stays so.
    if (a->held) {
        if (Result cleared = clearBus(*a); !cleared.ok())
            return cleared;
        a->held = false;
    }
    Result carried = carry(*a, messages, count);
    // A refusal ended with its stop; only the adapter's failure may leave the bus held.
    return carried.kind == Result::Kind::Failed ? recover(*a, std::move(carried)) : carried;
}

bool ftdiProbeReads(void *) {
    return false;
}

size_t ftdiMaxMessage(void *) {
    return limits::kMaxTransfer;
}

std::string ftdiDescribe(void *handle) {
    return "ftdi:" + adapter(handle)->where;
}

} // namespace

extern const Driver ftdi_driver; // the table's entry
const Driver ftdi_driver = {
    .id = "ftdi",
    .name = "the FTDI MPSSE chip",
    .simulated = false,
    .forms = "ftdi, ftdi:<bus>-<port path>[:A|:B]",
    .recognises = ftdiRecognises,
    .open = ftdiOpen,
    .close = ftdiClose,
    .set_speed = ftdiSetSpeed,
    .transfer = ftdiTransfer,
    .probe_reads = ftdiProbeReads,
    .max_message = ftdiMaxMessage,
    .describe = ftdiDescribe,
};

} // namespace tarvek
