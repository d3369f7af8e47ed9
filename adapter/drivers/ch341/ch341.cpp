// The CH341A in I2C mode, over libusb: each 32-byte bulk OUT packet is 0xAA, sub-commands and
// 0x00; what its status and read sub-commands fetch comes back as one bulk IN packet. A list
// of messages is one I2C transaction, one start and one stop, cut into packets as needed.
#include <algorithm>
#include <cstdio>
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
};

Adapter *adapter(void *handle) {
    return static_cast<Adapter *>(handle);
}

// What one IN packet will carry, in order: acknowledge statuses and read bytes.
struct Expect {
    size_t message;
    bool status;  // one status byte, else `count` bytes read into the message at `offset`
    bool address; // the status of the message's address byte
    size_t offset;
    size_t count;
};

class Stream {
public:
    Stream(Adapter &adapter, Message *messages) : adapter_(adapter), messages_(messages) {
        begin();
    }

    // Room for `bytes` more sub-command bytes and `in` more IN bytes, else the packet goes.
    bool room(size_t bytes, size_t in) {
        if (packet_.size() + bytes + 1 <= kPacket && inBytes_ + in <= kPacket)
            return true;
        return flush();
    }
    void add(std::initializer_list<uint8_t> bytes) { packet_.insert(packet_.end(), bytes); }
    void expect(Expect e) {
        inBytes_ += e.status ? 1 : e.count;
        expects_.push_back(e);
    }
    bool empty() const { return packet_.size() == 1; }
    size_t inSpace() const { return kPacket - inBytes_; }

    // Sends the packet, takes its IN packet, checks the statuses and stores what was read.
    bool flush() {
        if (empty())
            return true;
        packet_.push_back(kEnd);
        int done = 0;
        if (!bulk(kOut, packet_.data(), static_cast<int>(packet_.size()), &done))
            return false;
        if (inBytes_ > 0) {
            uint8_t in[kPacket];
            int got = 0;
            if (!bulk(kIn, in, static_cast<int>(inBytes_), &got))
                return false;
            if (static_cast<size_t>(got) != inBytes_)
                return fail("the CH341A answered " + std::to_string(got) + " of " +
                            std::to_string(inBytes_) + " bytes");
            size_t at = 0;
            for (const Expect &e : expects_) {
                Message &m = messages_[e.message];
                if (e.status) {
                    if (in[at++] & kNack) {
                        char cause[64];
                        if (e.address)
                            std::snprintf(cause, sizeof cause, "no acknowledge from 0x%02x",
                                          m.slave);
                        else
                            std::snprintf(cause, sizeof cause,
                                          "0x%02x did not acknowledge data byte %zu", m.slave,
                                          e.offset + 1);
                        return fail(cause);
                    }
                } else {
                    std::memcpy(m.data + e.offset, in + at, e.count);
                    at += e.count;
                }
            }
        }
        begin();
        return true;
    }

    bool bulk(unsigned char endpoint, uint8_t *data, int length, int *done) {
        const int result =
            usb::backend->bulk(adapter_.device, endpoint, data, length, done, kTimeoutMs);
        return result == 0 || usb::TransferFailed(result, "CH341A", adapter_.where, &adapter_.gone);
    }

private:
    void begin() {
        packet_.assign(1, kStream);
        expects_.clear();
        inBytes_ = 0;
    }
    bool fail(const std::string &cause) {
        SetCause(cause);
        return false;
    }

    Adapter &adapter_;
    Message *messages_;
    std::vector<uint8_t> packet_;
    std::vector<Expect> expects_;
    size_t inBytes_ = 0;
};

bool carry(Adapter &a, Message *messages, size_t count) {
    Stream stream(a, messages);
    for (size_t i = 0; i < count; ++i) {
        Message &m = messages[i];
        const uint8_t address = static_cast<uint8_t>(m.slave << 1 | (m.read ? 1 : 0));
        if (!stream.room(3, 1))
            return false;
        stream.add({kStart, kWriteOne, address});
        stream.expect({i, true, true, 0, 0});
        if (m.read) {
            // Each read sub-command fills what is left of the packet's 32 IN bytes; the last
            // byte of the message is not acknowledged, so the slave lets go of the bus.
            size_t offset = 0;
            while (offset < m.length) {
                const size_t left = m.length - offset;
                if (left == 1) {
                    if (!stream.room(1, 1))
                        return false;
                    stream.add({kRead});
                    stream.expect({i, false, false, offset, 1});
                    break;
                }
                if (stream.inSpace() == 0 && !stream.flush())
                    return false;
                const size_t acked = std::min(left - 1, stream.inSpace());
                if (!stream.room(1, acked))
                    return false;
                stream.add({static_cast<uint8_t>(kRead | acked)});
                stream.expect({i, false, false, offset, acked});
                offset += acked;
            }
        } else {
            for (size_t b = 0; b < m.length; ++b) {
                if (!stream.room(2, 1))
                    return false;
                stream.add({kWriteOne, m.data[b]});
                stream.expect({i, true, false, b, 0});
            }
        }
    }
    if (!stream.room(1, 0))
        return false;
    stream.add({kStop});
    return stream.flush();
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
    if (result == 0)
        return new Adapter{device, found.where};
    usb::SayOpenFailure(result,
                        port.empty() ? "CH341A (USB 1a86:5512)" : "CH341A at " + Printable(port));
    return nullptr;
}

void ch341Close(void *handle) {
    Adapter *a = adapter(handle);
    usb::backend->close(a->device); // a pulled adapter's handle too: libusb lets go of it
    delete a;
}

bool ch341SetSpeed(void *handle, int code) {
    Adapter *a = adapter(handle);
    if (a->gone) {
        AdapterGone();
        return false;
    }
    Stream stream(*a, nullptr);
    stream.add({static_cast<uint8_t>(kSpeed | (code == 1 ? 2 : 1))});
    return stream.flush();
}

bool ch341Transfer(void *handle, Message *messages, size_t count) {
    Adapter *a = adapter(handle);
    if (a->gone) {
        AdapterGone();
        return false;
    }
    if (carry(*a, messages, count))
        return true;
    // A failure in the middle of a transaction leaves the bus idle: a stop of its own.
    if (!a->gone) {
        uint8_t stop[] = {kStream, kStop, kEnd};
        int done = 0;
        usb::backend->bulk(a->device, kOut, stop, sizeof stop, &done, kTimeoutMs);
    }
    return false;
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
