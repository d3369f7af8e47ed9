// What the three emulated HID bridges (CP2112, MCP2221A, FT260) share on gadgetfs: one HID
// interface at full speed with an interrupt IN endpoint (0x81, dummy_hcd's ep1in-bulk) and an
// interrupt OUT endpoint (0x01, ep2out-bulk), 64-byte packets; the report descriptor and the
// feature reports answered on endpoint 0; the chip's reaction to each OUT report, under one
// lock, its IN reports written in order. What reached the bus is counted in /tmp/hid.bus
// ("starts stops bits", the wire's), rewritten after every report, for the checks to see
// that a refused call sent nothing.
#pragma once

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Gadget.h"
#include "Wire.h"

namespace hidgadget {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kInAddress = 0x81, kOutAddress = 0x01, kPacket = 64;

// The chip's side: a feature report asked (GET_REPORT) or given (SET_REPORT), an OUT report
// taken; each returns false for what the chip would stall or does not know.
struct Chip {
    virtual ~Chip() = default;
    virtual bool GetFeature(uint8_t id, uint16_t length, Bytes &answer) = 0;
    virtual bool SetFeature(const Bytes &report) = 0;
    virtual void Out(const Bytes &report, std::vector<Bytes> &in) = 0;
};

inline kit::GuestBus chips;
inline kit::Wire wire{[](uint8_t slave) { return chips.at(slave); }};
inline std::mutex lock; // the chip's state, between endpoint 0 and the interrupt side

// Fails the run on anything the wire would not carry; publishes the bus's counts.
inline void busChecked() {
    if (!wire.errors.empty())
        gadget::fail(wire.errors.front().c_str());
    if (FILE *file = std::fopen("/tmp/hid.bus.new", "w")) {
        std::fprintf(file, "%d %d %llu\n", wire.starts, wire.stops,
                     static_cast<unsigned long long>(wire.bits));
        std::fclose(file);
        std::rename("/tmp/hid.bus.new", "/tmp/hid.bus");
    }
}

// gadgetfs's tag, the full- and high-speed configurations (the same: the bridges are
// full-speed devices), the device descriptor.
inline Bytes descriptors(uint16_t vendor, uint16_t product, uint16_t release,
                         size_t reportDescriptorLength) {
    const uint8_t length = 9 + 9 + 9 + 7 + 7;
    const uint8_t config[] = {
        9, USB_DT_CONFIG, length, 0, 1, 1, 0, USB_CONFIG_ATT_ONE, 50,
        // the HID interface, no subclass (no boot protocol)
        9, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0,
        // HID 1.11, one report descriptor
        9, 0x21, 0x11, 0x01, 0, 1, 0x22, static_cast<uint8_t>(reportDescriptorLength),
        static_cast<uint8_t>(reportDescriptorLength >> 8),
        7, USB_DT_ENDPOINT, kInAddress, USB_ENDPOINT_XFER_INT, kPacket, 0, 1,
        7, USB_DT_ENDPOINT, kOutAddress, USB_ENDPOINT_XFER_INT, kPacket, 0, 1};
    static_assert(sizeof config == length);
    Bytes out(4, 0);
    out.insert(out.end(), config, config + sizeof config);
    out.insert(out.end(), config, config + sizeof config);
    const uint8_t device[] = {18, USB_DT_DEVICE, 0x00, 0x02, 0, 0, 0, kPacket,
                              static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8),
                              static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
                              static_cast<uint8_t>(release), static_cast<uint8_t>(release >> 8),
                              0, 0, 0, 1};
    out.insert(out.end(), device, device + sizeof device);
    return out;
}

inline int openEndpoint(const char *name, uint8_t address) {
    const int fd = open(name, O_RDWR);
    if (fd < 0)
        gadget::fail(name);
    uint8_t config[4 + 7 + 7] = {1, 0, 0, 0, 7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT,
                                 kPacket, 0, 1, 7, USB_DT_ENDPOINT, address,
                                 USB_ENDPOINT_XFER_INT, kPacket, 0, 1};
    if (write(fd, config, sizeof config) != static_cast<ssize_t>(sizeof config))
        gadget::fail("configuring an endpoint");
    return fd;
}

inline Chip *chip = nullptr;

// The interrupt side: an OUT report at a time to the chip, its IN reports to the host.
inline void interruptSide() {
    const int out = openEndpoint("/dev/gadget/ep2out-bulk", kOutAddress);
    const int in = openEndpoint("/dev/gadget/ep1in-bulk", kInAddress);
    while (!gadget::stopping) {
        uint8_t data[kPacket];
        const ssize_t got = read(out, data, sizeof data);
        if (got < 0) {
            if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                break;
            gadget::fail("reading an interrupt OUT report");
        }
        std::vector<Bytes> answers;
        {
            std::lock_guard guard(lock);
            chip->Out(Bytes(data, data + got), answers);
            busChecked();
        }
        for (const Bytes &answer : answers)
            if (write(in, answer.data(), answer.size()) < 0) {
                if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                    goto unplugged;
                gadget::fail("writing an interrupt IN report");
            }
    }
unplugged:
    close(in);
    close(out);
}

// Endpoint 0: the report descriptor, SET_IDLE, the feature reports; the rest stalled.
inline void control(int ep0, const usb_ctrlrequest &request, gadget::BulkSide &side,
                    const Bytes &reportDescriptor) {
    if (side.Standard(ep0, request))
        return;
    const uint16_t value = request.wValue, length = request.wLength;
    const uint8_t type = request.bRequestType;
    if (type == (USB_DIR_IN | USB_RECIP_INTERFACE) && request.bRequest == USB_REQ_GET_DESCRIPTOR &&
        value >> 8 == 0x22) {
        const size_t size = std::min<size_t>(length, reportDescriptor.size());
        (void)!write(ep0, reportDescriptor.data(), size);
        return;
    }
    if (type == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request.bRequest == 0x0A) { // SET_IDLE
        uint8_t none = 0;
        (void)!read(ep0, &none, 0);
        return;
    }
    constexpr uint8_t kGetReport = 0x01, kSetReport = 0x09, kFeature = 3;
    if (type == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) &&
        request.bRequest == kGetReport && value >> 8 == kFeature) {
        Bytes answer;
        bool known;
        {
            std::lock_guard guard(lock);
            known = chip->GetFeature(static_cast<uint8_t>(value), length, answer);
        }
        if (known) {
            answer.resize(std::min<size_t>(answer.size(), length));
            (void)!write(ep0, answer.data(), answer.size());
            return;
        }
    } else if (type == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request.bRequest == kSetReport &&
               value >> 8 == kFeature) {
        Bytes report(length);
        if (read(ep0, report.data(), length) != static_cast<ssize_t>(length))
            gadget::fail("reading a SET_REPORT's data");
        std::lock_guard guard(lock);
        if (!chip->SetFeature(report))
            std::printf("EMULATOR NOTE feature report 0x%02X set, not known\n", report[0]);
        busChecked();
        return;
    }
    gadget::stall(ep0, request);
}

// Fills the chips, plugs in, serves until SIGTERM, unplugs; `name` in the lines it prints.
inline int run(int argc, char **argv, Chip &theChip, const char *name, uint16_t vendor,
               uint16_t product, uint16_t release, const Bytes &reportDescriptor) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATTERN-FILE\n", argv[0]);
        return 2;
    }
    if (reportDescriptor.size() >= 256)
        gadget::fail("a report descriptor gadgetfs cannot give whole");
    chip = &theChip;
    gadget::catchSignals();
    gadget::fillChips(chips, argv[1]);
    busChecked();
    char ready[64];
    std::snprintf(ready, sizeof ready, "EMULATOR READY (%s)", name);
    const int ep0 =
        gadget::plugIn(descriptors(vendor, product, release, reportDescriptor.size()), ready);
    gadget::BulkSide side(interruptSide);
    gadget::serve(ep0, [ep0, &side, &reportDescriptor](const usb_ctrlrequest &request) {
        control(ep0, request, side, reportDescriptor);
    });
    side.Stop();
    close(ep0);
    std::printf("EMULATOR UNPLUGGED (%s)\n", name);
    std::fflush(stdout);
    _exit(0);
}

// Report descriptor items, vendor page: a collection of reports, each an ID, a count of bytes
// and its main item (0x81 input, 0x91 output, 0xB1 feature); `more` items before its end.
struct Report {
    uint8_t id, count, main;
};
inline Bytes reportDescriptor(std::initializer_list<Report> reports, const Bytes &more = {}) {
    Bytes out = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    uint8_t usage = 1;
    for (const Report &r : reports) {
        const Bytes item = {0x85, r.id, 0x95, r.count, 0x09, usage++, r.main, 0x02};
        out.insert(out.end(), item.begin(), item.end());
    }
    out.insert(out.end(), more.begin(), more.end());
    out.push_back(0xC0);
    return out;
}

inline uint16_t be16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
inline uint16_t le16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

} // namespace hidgadget
