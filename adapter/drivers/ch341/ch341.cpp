// The CH341A in I2C mode, over libusb: each 32-byte bulk OUT packet is 0xAA, sub-commands and
// 0x00; what its status and read sub-commands fetch comes back as one bulk IN packet. A list
// of messages is one I2C transaction, one start and one stop, cut into packets as needed.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Ch341Stream.h"
#include "Limits.h"
#include "Printable.h"
#include "driver.h"
#include "usb.h"

namespace tarvek {
namespace {

using namespace ch341;
constexpr unsigned kTimeoutMs = 1000;

constexpr usb::Id kIds[] = {{kVendor, kProduct}};

struct Adapter {
    void *device;
    std::string where; // "1-1.4"
    bool gone = false;
    // A transaction failed in its middle and the bus is not yet known idle: a slave may still
    // hold SDA, and would take the next address as data.
    bool unclear = false;
};

Adapter *adapter(void *handle) {
    return static_cast<Adapter *>(handle);
}

// The failure of an OUT transfer the chip took only part of.
Result tookPart(const Adapter &a, int done, int size) {
    return Failed("the CH341A at " + a.where + " took " + std::to_string(done) + " of " +
                  std::to_string(size) + " command bytes");
}

// What one IN packet will carry, in order: acknowledge statuses and read bytes.
struct Expect {
    size_t message;
    bool status;  // one status byte, else `count` bytes read into the message at `offset`
    bool address; // the status of the message's address byte
    size_t offset;
    size_t count;
};

// One OUT packet of the stream, and what its IN packet will carry.
struct Packet {
    std::vector<uint8_t> bytes;
    std::vector<Expect> expects;
    size_t inBytes = 0;
};

// The packets of a transaction, made whole before any is sent, then carried with several in
// flight: up to kGroup packets in one OUT transfer, the next group sent while the INs of the
// last are still coming, every IN taken.
class Stream {
public:
    static constexpr size_t kGroup = 4; // packets in one OUT transfer, as public tools send them

    Stream(Adapter &adapter, Message *messages) : adapter_(adapter), messages_(messages) {
        begin();
    }

    // Room for `bytes` more sub-command bytes and `in` more IN bytes, else the packet ends.
    void room(size_t bytes, size_t in) {
        if (current_.bytes.size() + bytes + 1 > kPacket || current_.inBytes + in > kPacket)
            end();
    }
    void add(std::initializer_list<uint8_t> bytes) {
        current_.bytes.insert(current_.bytes.end(), bytes);
    }
    void expect(Expect e) {
        current_.inBytes += e.status ? 1 : e.count;
        current_.expects.push_back(e);
    }
    size_t inSpace() const { return kPacket - current_.inBytes; }
    // The packet being made is complete: the next sub-command starts another.
    void end() {
        if (current_.bytes.size() == 1)
            return;
        current_.bytes.push_back(kEnd);
        packets_.push_back(std::move(current_));
        begin();
    }

    // Sends every packet, takes every IN packet, checks the statuses in order and stores what
    // was read. The first failure is the result; the packets already in flight still run on
    // the chip, and their IN packets are taken, so the next transaction starts clean.
    Result send() {
        end();
        const size_t groups = (packets_.size() + kGroup - 1) / kGroup;
        const auto first = [](size_t g) { return g * kGroup; };
        const auto last = [&](size_t g) { return std::min(packets_.size(), (g + 1) * kGroup); };
        std::vector<std::vector<uint8_t>> out(groups);
        std::vector<std::array<uint8_t, kPacket>> in(packets_.size());
        for (size_t g = 0; g < groups; ++g) {
            // Packets of a group but the last are padded to 32: after kEnd the chip ignores them.
            for (size_t p = first(g); p < last(g); ++p) {
                std::vector<uint8_t> bytes = packets_[p].bytes;
                if (p + 1 < last(g))
                    bytes.resize(kPacket, kEnd);
                out[g].insert(out[g].end(), bytes.begin(), bytes.end());
            }
        }
        // The packets of each group the chip took whole: what its IN packets answer.
        std::vector<size_t> taken(groups, 0);
        const auto took = [&](size_t g, int done) {
            size_t end = 0;
            for (size_t p = first(g); p < last(g); ++p) {
                end += p + 1 < last(g) ? kPacket : packets_[p].bytes.size();
                if (end > static_cast<size_t>(done))
                    break;
                ++taken[g];
            }
        };
        const auto outTransfer = [&](size_t g) {
            return usb::Transfer{kOut, out[g].data(), static_cast<int>(out[g].size())};
        };
        const auto inTransfers = [&](size_t g, std::vector<usb::Transfer> &list) {
            for (size_t p = first(g); p < first(g) + taken[g]; ++p)
                if (packets_[p].inBytes > 0)
                    list.push_back({kIn, in[p].data(), static_cast<int>(packets_[p].inBytes)});
        };
        // After a failure, what the chip still owes is taken, or the next call would read it:
        // `owed` and the INs of group `next` (what of it the chip took), while the adapter is
        // there.
        const auto fails = [&](Result failure, std::vector<usb::Transfer> owed, size_t next) {
            if (!adapter_.gone) {
                if (next < groups)
                    inTransfers(next, owed);
                drain(owed);
            }
            return failure;
        };
        const auto whole = [&](const usb::Transfer &t) {
            return t.done == t.length ? Done() : tookPart(adapter_, t.done, t.length);
        };
        std::vector<usb::Transfer> flight = {outTransfer(0)};
        Result sent = carry(flight);
        took(0, flight[0].done);
        if (sent.ok())
            sent = whole(flight[0]);
        if (!sent.ok())
            return fails(sent, {}, 0);
        allSent_ = groups == 1;
        for (size_t g = 0; g < groups; ++g) {
            flight.clear();
            inTransfers(g, flight);
            const size_t ins = flight.size();
            const bool more = g + 1 < groups;
            if (more)
                flight.push_back(outTransfer(g + 1));
            const Result carried = flight.empty() ? Done() : carry(flight);
            if (more) {
                took(g + 1, flight.back().done);
                allSent_ = g + 2 == groups && flight.back().done == flight.back().length;
            }
            if (!carried.ok()) {
                allSent_ = false;                // USB failed: what the chip did is not known
                std::vector<usb::Transfer> owed; // this group's INs that did not end
                for (size_t i = 0; i < ins; ++i)
                    if (flight[i].result != 0)
                        owed.push_back({kIn, flight[i].data, flight[i].length});
                return fails(carried, owed, g + 1);
            }
            for (size_t i = 0; i < ins; ++i)
                if (flight[i].done != flight[i].length) {
                    allSent_ = false;
                    return fails(Failed("the CH341A answered " + std::to_string(flight[i].done) +
                                        " of " + std::to_string(flight[i].length) + " bytes"),
                                 {}, g + 1);
                }
            // In the bus's order: this group's statuses, then whether the next one went whole.
            for (size_t p = first(g); p < last(g); ++p)
                if (Result decoded = decode(packets_[p], in[p].data()); !decoded.ok())
                    return fails(decoded, {}, g + 1);
            if (more)
                if (Result went = whole(flight.back()); !went.ok())
                    return fails(went, {}, g + 1);
        }
        return Done();
    }
    // Every packet reached the chip whole, the stop at the end too, which it carries out
    // whatever a status said, and USB failed nowhere: a NACK then leaves the bus idle.
    bool allSent() const { return allSent_; }

private:
    Result carry(std::vector<usb::Transfer> &flight) {
        const int result = usb::InFlight(adapter_.device, flight.data(), flight.size(), kTimeoutMs);
        return result == 0 ? Done()
                           : usb::TransferFailed(result, "CH341A", adapter_.where, &adapter_.gone);
    }
    // INs the chip still owes after a failure: taken, whatever they say.
    void drain(std::vector<usb::Transfer> &rest) {
        if (!rest.empty())
            usb::InFlight(adapter_.device, rest.data(), rest.size(), kTimeoutMs);
    }
    Result decode(const Packet &packet, const uint8_t *in) {
        size_t at = 0;
        for (const Expect &e : packet.expects) {
            Message &m = messages_[e.message];
            if (e.status) {
                if (in[at++] & kNack)
                    return NoAcknowledge(m.slave, e.address ? 0 : e.offset + 1);
            } else {
                std::memcpy(m.data + e.offset, in + at, e.count);
                at += e.count;
            }
        }
        return Done();
    }
    void begin() {
        current_ = Packet{};
        current_.bytes.assign(1, kStream);
    }

    Adapter &adapter_;
    Message *messages_;
    Packet current_;
    std::vector<Packet> packets_;
    bool allSent_ = false;
};

// `ended`: the transaction reached the chip whole, its stop too.
Result carry(Adapter &a, Message *messages, size_t count, bool &ended) {
    Stream stream(a, messages);
    for (size_t i = 0; i < count; ++i) {
        Message &m = messages[i];
        const uint8_t address = static_cast<uint8_t>(m.slave << 1 | (m.read ? 1 : 0));
        stream.room(3, 1);
        stream.add({kStart, kWriteOne, address});
        stream.expect({i, true, true, 0, 0});
        if (m.read) {
            // Each read sub-command fills what is left of the packet's 32 IN bytes; the last
            // byte of the message is not acknowledged, so the slave lets go of the bus.
            size_t offset = 0;
            while (offset < m.length) {
                const size_t left = m.length - offset;
                if (left == 1) {
                    stream.room(1, 1);
                    stream.add({kRead});
                    stream.expect({i, false, false, offset, 1});
                    break;
                }
                if (stream.inSpace() == 0)
                    stream.end();
                const size_t acked = std::min(left - 1, stream.inSpace());
                stream.room(1, acked);
                stream.add({static_cast<uint8_t>(kRead | acked)});
                stream.expect({i, false, false, offset, acked});
                offset += acked;
            }
        } else {
            for (size_t b = 0; b < m.length; ++b) {
                stream.room(2, 1);
                stream.add({kWriteOne, m.data[b]});
                stream.expect({i, true, false, b, 0});
            }
        }
    }
    stream.room(1, 0);
    stream.add({kStop});
    Result carried = stream.send();
    ended = stream.allSent();
    return carried;
}

// A slave a failure left in the middle of a transaction may hold SDA low: sending a byte the
// master acknowledged (the chip acknowledges every byte of a read sub-command but the last
// alone), or taking one. The chip has no command to drive SCL alone or to read the lines in
// its I2C stream, so the clear is made of the stream's own: a stop, then a one-byte read with
// no start before it (nine clocks with SDA released, the last one not acknowledging, what
// SDA read at the first eight handed back), then a stop. A read of 0xFF says SDA stayed high
// through the clocks, so the stop after them formed and the bus is idle; anything else, the
// clear again, three times at most.
constexpr int kClearRounds = 3;

Result clearBus(Adapter &a) {
    for (int round = 0; round < kClearRounds; ++round) {
        uint8_t out[] = {kStream, kStop, kRead, kStop, kEnd};
        uint8_t sda = 0;
        usb::Transfer flight[] = {{kOut, out, sizeof out}, {kIn, &sda, 1}};
        const int result = usb::InFlight(a.device, flight, 2, kTimeoutMs);
        // A packet not taken is the cause, not the answer it then never gave.
        if (flight[0].result == 0 && flight[0].done != flight[0].length)
            return tookPart(a, flight[0].done, flight[0].length);
        if (result != 0)
            return usb::TransferFailed(result, "CH341A", a.where, &a.gone);
        if (flight[1].done != 1)
            return Failed("the CH341A answered 0 of 1 bytes");
        if (sda == 0xFF) {
            a.unclear = false;
            return Done();
        }
    }
    return Failed("the I2C bus stays held: SDA low through " + std::to_string(kClearRounds * 9) +
                  " clocks after a failure");
}

// "ch341:" with no port path after it names nothing: refused, not taken as the first one.
bool ch341Recognises(std::string_view setting) {
    return setting.empty() || setting == "ch341" ||
           (setting.rfind("ch341:", 0) == 0 && setting.size() > 6);
}

void *ch341Open(std::string_view setting) {
    const std::string port =
        setting.rfind("ch341:", 0) == 0 ? std::string(setting.substr(6)) : std::string();
    void *device = nullptr;
    usb::Found found;
    const int result = usb::backend->open(std::span<const usb::Id>(kIds), port, 0, &device, &found);
    if (result == 0) {
        // A program before may have left a slave holding the bus: cleared now, and where that
        // fails, again before the first transfer, which then says why.
        auto *a = new Adapter{device, found.where};
        // Endpoints a program before left stalled stay so until cleared.
        usb::ClearHalt(device, kOut);
        usb::ClearHalt(device, kIn);
        a->unclear = true;
        clearBus(*a);
        return a;
    }
    usb::SayOpenFailure(result,
                        port.empty() ? "CH341A (USB 1a86:5512)" : "CH341A at " + Printable(port));
    return nullptr;
}

void ch341Close(void *handle) {
    Adapter *a = adapter(handle);
    usb::backend->close(a->device); // a pulled adapter's handle too: libusb lets go of it
    delete a;
}

Result ch341SetSpeed(void *handle, int code) {
    Adapter *a = adapter(handle);
    Stream stream(*a, nullptr);
    stream.add({static_cast<uint8_t>(kSpeed | (code == 1 ? 2 : 1))});
    return stream.send();
}

Result ch341Transfer(void *handle, Message *messages, size_t count) {
    Adapter *a = adapter(handle);
    // Nothing goes out until a bus a failure left is known idle.
    if (a->unclear)
        if (Result cleared = clearBus(*a); !cleared.ok())
            return cleared;
    bool ended = false;
    Result carried = carry(*a, messages, count, ended);
    // The failure is the result; the clear's own, if it fails, is said by the next call.
    if (!carried.ok() && !a->gone && !ended) {
        a->unclear = true;
        clearBus(*a);
    }
    return carried;
}

// A write of no data: the address and the stop in one packet, one status byte back.
bool ch341ProbeReads(void *) {
    return false;
}

size_t ch341MaxMessage(void *) {
    return limits::kMaxTransfer;
}

std::string ch341Describe(void *handle) {
    return "ch341:" + adapter(handle)->where;
}

} // namespace

extern const Driver ch341_driver; // the table's entry
const Driver ch341_driver = {
    .id = "ch341",
    .name = "the CH341A",
    .simulated = false,
    .forms = "ch341, ch341:<bus>-<port path>",
    .recognises = ch341Recognises,
    .open = ch341Open,
    .close = ch341Close,
    .set_speed = ch341SetSpeed,
    .transfer = ch341Transfer,
    .probe_reads = ch341ProbeReads,
    .max_message = ch341MaxMessage,
    .describe = ch341Describe,
};

} // namespace tarvek
