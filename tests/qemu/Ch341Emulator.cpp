// A CH341A in I2C mode for the guest kernel, on gadgetfs over dummy_hcd: bulk OUT 0x02 takes the
// I2C stream a 32-byte packet at a time, each carried out before the next is taken (the CH341A
// model beside the fake, adapter/drivers/ch341/Ch341Chip.h), bulk IN 0x82 gives back what its
// status and read sub-commands fetched, holding at most four such IN packets before it takes no
// more OUT packets (how many the chip holds is not documented); the chips are the i2c-tiny-usb
// emulator's, and a slave a failure leaves in the middle of a read goes on sending, as a real one.
// A malformed packet fails the run loudly. Exits on SIGTERM, which unplugs it. Each speed it is set
// to is written to /tmp/ch341.speed (1 100 kHz, 2 400 kHz) for the checks to compare.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Ch341Chip.h"
#include "Gadget.h"
#include "Wire.h"

namespace {

using gadget::fail;
using gadget::stopping;

kit::GuestBus chips;
kit::Wire wire{[](uint8_t slave) { return chips.at(slave); }};

// A packet through the CH341A's model onto the wire; what it asks back in `in`. Each
// speed it is set to goes to /tmp/ch341.speed for the checks.
void packet(const uint8_t *data, size_t length, std::vector<uint8_t> &in) {
    int speed = -1;
    ch341chip::Packet(data, length, wire, in, speed);
    if (!wire.errors.empty())
        fail(wire.errors.front().c_str());
    if (speed >= 0) {
        FILE *file = std::fopen("/tmp/ch341.speed", "w");
        if (file) {
            std::fprintf(file, "%d\n", speed);
            std::fclose(file);
        }
    }
}

int openEndpoint(const char *name, const uint8_t (&descriptor)[7]) {
    const int fd = open(name, O_RDWR);
    if (fd < 0)
        fail(name);
    uint8_t config[4 + 7 + 7] = {1, 0, 0, 0};
    std::memcpy(config + 4, descriptor, 7);
    std::memcpy(config + 11, descriptor, 7);
    if (write(fd, config, sizeof config) != static_cast<ssize_t>(sizeof config))
        fail("configuring an endpoint");
    return fd;
}

constexpr uint8_t kOutDescriptor[7] = {7, USB_DT_ENDPOINT, 0x02, USB_ENDPOINT_XFER_BULK, 32, 0, 0};
constexpr uint8_t kInDescriptor[7] = {7, USB_DT_ENDPOINT, 0x82, USB_ENDPOINT_XFER_BULK, 32, 0, 0};

// The IN packets the chip has made and the host has not taken yet. A careful chip holds at
// most four: it takes no further OUT packet until the host has read one.
constexpr size_t kHeldIn = 4;
std::mutex heldLock;
std::condition_variable heldChanged;
std::deque<std::vector<uint8_t>> held;
bool inGone = false; // the IN side has stopped

// Gives the host the IN packets in order, as it asks for them.
void answers(int in) {
    for (;;) {
        std::vector<uint8_t> next;
        {
            std::unique_lock guard(heldLock);
            // A signal wakes no condition: look at `stopping` now and then.
            while (!heldChanged.wait_for(guard, std::chrono::milliseconds(50),
                                         [] { return !held.empty() || stopping; })) {
            }
            if (held.empty())
                break;
            next = held.front();
        }
        if (write(in, next.data(), next.size()) < 0) {
            if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                break;
            fail("writing a bulk IN packet");
        }
        std::lock_guard guard(heldLock);
        held.pop_front();
        heldChanged.notify_all();
    }
    std::lock_guard guard(heldLock);
    inGone = true;
    heldChanged.notify_all();
}

// The bulk side: a packet out at a time, its IN bytes queued for the host.
void stream() {
    const int out = openEndpoint("/dev/gadget/ep2out-bulk", kOutDescriptor);
    const int in = openEndpoint("/dev/gadget/ep1in-bulk", kInDescriptor);
    std::thread giving(answers, in);
    while (!stopping) {
        {
            std::unique_lock guard(heldLock);
            while (!heldChanged.wait_for(guard, std::chrono::milliseconds(50), [] {
                return held.size() < kHeldIn || stopping || inGone;
            })) {
            }
            if (stopping || inGone)
                break;
        }
        // One packet a read: a full 32-byte packet does not end a longer read.
        uint8_t data[32];
        const ssize_t got = read(out, data, sizeof data);
        if (got < 0) {
            if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                break;
            fail("reading a bulk OUT packet");
        }
        std::vector<uint8_t> answer;
        packet(data, static_cast<size_t>(got), answer);
        if (answer.size() > 32)
            fail("more than 32 IN bytes asked by one packet");
        if (!answer.empty()) {
            std::lock_guard guard(heldLock);
            held.push_back(std::move(answer));
            heldChanged.notify_all();
        }
    }
    {
        std::lock_guard guard(heldLock);
        stopping = 1;
        heldChanged.notify_all();
    }
    pthread_kill(giving.native_handle(), SIGUSR1); // out of a blocked write
    giving.join();
    close(in);
    close(out);
}

std::vector<uint8_t> descriptors() {
    std::vector<uint8_t> out(4, 0);
    const uint8_t config[] = {
        9,
        USB_DT_CONFIG,
        32,
        0,
        1,
        1,
        0,
        USB_CONFIG_ATT_ONE,
        50,
        9,
        USB_DT_INTERFACE,
        0,
        0,
        2,
        USB_CLASS_VENDOR_SPEC,
        1,
        2,
        0,
        7,
        USB_DT_ENDPOINT,
        0x82,
        USB_ENDPOINT_XFER_BULK,
        32,
        0,
        0,
        7,
        USB_DT_ENDPOINT,
        0x02,
        USB_ENDPOINT_XFER_BULK,
        32,
        0,
        0,
    };
    out.insert(out.end(), config, config + sizeof config);
    out.insert(out.end(), config, config + sizeof config);
    const uint8_t device[] = {18,   USB_DT_DEVICE, 0x10, 0x01, 0xFF, 0, 2, 32, 0x86,
                              0x1A, 0x12,          0x55, 0x04, 0x03, 0, 0, 0,  1};
    out.insert(out.end(), device, device + sizeof device);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ch341_emulator PATTERN-FILE\n");
        return 2;
    }
    gadget::catchSignals();
    gadget::fillChips(chips, argv[1]);
    wire.slavesHold = true;
    const int ep0 = gadget::plugIn(descriptors(), "EMULATOR READY (CH341A)");
    gadget::BulkSide bulk(stream);
    gadget::serve(ep0, [ep0, &bulk](const usb_ctrlrequest &request) {
        if (bulk.Standard(ep0, request))
            return;
        if ((request.bRequestType & USB_DIR_IN) && request.bRequest == 0x5F) { // the version
            const uint8_t version[2] = {0x30, 0x00};
            (void)!write(ep0, version, 2);
        } else {
            gadget::stall(ep0, request);
        }
    });
    bulk.Stop();
    close(ep0);
    std::printf("EMULATOR UNPLUGGED (CH341A)\n");
    std::fflush(stdout);
    _exit(0);
}
