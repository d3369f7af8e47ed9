// An FT232H for the guest kernel, on gadgetfs over dummy_hcd at high speed: vendor requests on
// endpoint 0 (reset and purges, latency timer, bit mode, and the reads ftdi_sio makes when it binds
// the chip as a serial port), bulk OUT 0x02 into the MPSSE engine model beside the fake
// (adapter/drivers/ftdi/MpsseChip.h) and the test kit's chips, the engine's clock the wall's: a
// command runs no sooner than it arrives, an answer is there once the bus has made it, and no more
// OUT packets are taken while two wait to run (the chip's 1 KiB). Bulk IN 0x81 in 512-byte packets
// each led by the two status bytes, sent as the chip sends them, knowing nothing of the host's
// batches: when 510 answers are there, when a send-immediate has run (what is there then), or when
// the latency timer runs out since the last packet (then with the status bytes alone if there is
// nothing). Anything the engine would not take fails the run loudly. The clock the commands set
// goes to /tmp/ftdi.clock (Hz). Exits on SIGTERM, which unplugs it.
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

#include "Gadget.h"
#include "MpsseChip.h"
#include "Wire.h"

namespace {

namespace m = ftdichip;
using gadget::fail;
using gadget::stopping;

kit::GuestBus chips;
kit::Wire wire{[](uint8_t slave) { return chips.at(slave); }};
constexpr size_t kBuffer = 1024; // the FT232H's, each way
kit::MpsseChip engine{wire, true, kBuffer};
std::mutex lock;
std::condition_variable changed;
int latencyMs = 16;
double clockHz = 0;
bool inGone = false;
const std::chrono::steady_clock::time_point plugged = std::chrono::steady_clock::now();
std::deque<uint64_t> running; // when each OUT packet taken ends on the engine's clock

// The engine's clock: the wall's since the emulator began.
uint64_t wallNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - plugged)
                                     .count());
}
std::chrono::steady_clock::time_point wallAt(uint64_t ns) {
    return plugged + std::chrono::nanoseconds(ns);
}

// The endpoint with its full-speed (64) and high-speed (512) descriptors.
int openEndpoint(const char *name, uint8_t address) {
    const int fd = open(name, O_RDWR);
    if (fd < 0)
        fail(name);
    uint8_t config[4 + 7 + 7] = {1, 0, 0, 0, 7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK,
                                 64, 0, 0, 7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK,
                                 0x00, 0x02, 0};
    if (write(fd, config, sizeof config) != static_cast<ssize_t>(sizeof config))
        fail("configuring an endpoint");
    return fd;
}

void reportClock() {
    const double hz = engine.SclHz();
    if (hz == clockHz)
        return;
    clockHz = hz;
    if (FILE *file = std::fopen("/tmp/ftdi.clock", "w")) {
        std::fprintf(file, "%.0f\n", hz);
        std::fclose(file);
    }
}

// Commands as they come, a packet a read, each run from when it came or when the engine is
// done with the packets before; no more are taken while two wait to run, or while the answers
// waiting fill the chip's buffer.
void commands(int out) {
    std::vector<uint8_t> data(m::kPacket);
    while (!stopping) {
        {
            std::unique_lock guard(lock);
            for (;;) {
                const uint64_t now = wallNs();
                while (!running.empty() && running.front() <= now)
                    running.pop_front();
                if (stopping || inGone)
                    break;
                // The answers waiting, made or to be made by the commands taken, stay inside
                // the chip's buffer, or the engine says so.
                if (running.size() < 2 && engine.answers.size() < kBuffer)
                    break;
                const uint64_t until = running.size() >= 2 ? running.front() : now + 50'000'000;
                changed.wait_until(guard, std::min(wallAt(until), wallAt(now + 50'000'000)));
            }
            if (stopping || inGone)
                break;
        }
        const ssize_t got = read(out, data.data(), data.size());
        if (got < 0) {
            if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                break;
            fail("reading a bulk OUT packet");
        }
        std::lock_guard guard(lock);
        engine.Arrive(wallNs());
        engine.Take(data.data(), static_cast<size_t>(got));
        running.push_back(engine.nowNs);
        if (!wire.errors.empty())
            fail(wire.errors.front().c_str());
        if ((engine.LowDirections() & ~(m::kScl | m::kSdaOut)) != 0 || engine.HighDirections() != 0)
            fail("a pin other than SCL and SDA made an output");
        reportClock();
        changed.notify_all();
    }
}

// Answers the bus has made by `now`.
size_t made(uint64_t now) {
    size_t count = 0;
    while (count < engine.answers.size() && engine.answers[count].readyNs <= now)
        ++count;
    return count;
}

// IN packets: two status bytes and up to 510 answers, when 510 are there, when a
// send-immediate has run with answers there, or when the latency timer runs out.
void answers(int in) {
    constexpr size_t kFull = m::kPacket - m::kStatusBytes;
    std::vector<uint8_t> packet;
    uint64_t lastPacket = wallNs();
    while (!stopping) {
        packet.assign({0x32, 0x60});
        {
            std::unique_lock guard(lock);
            for (;;) {
                if (stopping)
                    break;
                const uint64_t now = wallNs();
                const size_t there = made(now);
                while (!engine.flushes.empty() && engine.flushes.front() <= now &&
                       made(engine.flushes.front()) == 0)
                    engine.flushes.pop_front(); // nothing there to send at once
                const bool flushed = !engine.flushes.empty() && engine.flushes.front() <= now;
                const uint64_t timer = lastPacket + static_cast<uint64_t>(latencyMs) * 1'000'000;
                if (there >= kFull || flushed || now >= timer)
                    break;
                // Woken by new commands, else at the next time a reason may come.
                uint64_t next = timer;
                if (engine.answers.size() >= kFull)
                    next = std::min(next, engine.answers[kFull - 1].readyNs);
                for (const uint64_t flush : engine.flushes)
                    if (flush > now) {
                        next = std::min(next, flush);
                        break;
                    }
                if (there < engine.answers.size())
                    next = std::min(next, std::max(now + 1, engine.answers[there].readyNs));
                changed.wait_until(guard, wallAt(next));
            }
            if (stopping)
                break;
            const uint64_t now = wallNs();
            for (size_t n = std::min(made(now), kFull); n > 0; --n) {
                packet.push_back(engine.answers.front().byte);
                engine.answers.pop_front();
            }
            while (!engine.flushes.empty() && engine.flushes.front() <= now)
                engine.flushes.pop_front();
            changed.notify_all();
        }
        if (write(in, packet.data(), packet.size()) < 0) {
            if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV)
                break;
            fail("writing a bulk IN packet");
        }
        lastPacket = wallNs();
    }
    std::lock_guard guard(lock);
    inGone = true;
    changed.notify_all();
}

void stream() {
    const int out = openEndpoint("/dev/gadget/ep2out-bulk", 0x02);
    const int in = openEndpoint("/dev/gadget/ep1in-bulk", 0x81);
    std::thread giving(answers, in);
    commands(out);
    {
        std::lock_guard guard(lock);
        stopping = 1;
        changed.notify_all();
    }
    pthread_kill(giving.native_handle(), SIGUSR1);
    giving.join();
    close(in);
    close(out);
}

std::vector<uint8_t> descriptors() {
    std::vector<uint8_t> out(4, 0);
    const auto config = [](uint8_t low, uint8_t high) {
        return std::vector<uint8_t>{
            9, USB_DT_CONFIG, 32, 0, 1, 1, 0, USB_CONFIG_ATT_ONE, 45,
            9, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0xFF, 0xFF, 2,
            7, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_BULK, low, high, 0,
            7, USB_DT_ENDPOINT, 0x02, USB_ENDPOINT_XFER_BULK, low, high, 0};
    };
    const std::vector<uint8_t> full = config(64, 0), high = config(0x00, 0x02);
    out.insert(out.end(), full.begin(), full.end());
    out.insert(out.end(), high.begin(), high.end());
    // USB 2.0, vendor 0403, product 6014, bcdDevice 0900: an FT232H.
    const uint8_t device[] = {18, USB_DT_DEVICE, 0x00, 0x02, 0, 0, 0, 64, 0x03,
                              0x04, 0x14, 0x60, 0x00, 0x09, 0, 0, 0, 1};
    out.insert(out.end(), device, device + sizeof device);
    return out;
}

void vendor(int ep0, const usb_ctrlrequest &request) {
    const bool in = request.bRequestType & USB_DIR_IN;
    const uint16_t value = request.wValue;
    uint8_t none = 0;
    if (in) {
        // ftdi_sio reads the latency timer and the modem status; anything else reads zeros.
        std::vector<uint8_t> reply(request.wLength, 0);
        if (request.bRequest == 0x0A && !reply.empty())
            reply[0] = static_cast<uint8_t>(latencyMs);
        if (request.bRequest == 0x05 && reply.size() >= 2)
            reply[0] = 0x01, reply[1] = 0x60;
        (void)!write(ep0, reply.data(), reply.size());
        return;
    }
    {
        std::lock_guard guard(lock);
        if (request.bRequest == m::kSetBitMode) {
            if ((value >> 8) == 0x02 && (value & 0xFF) != 0)
                fail("MPSSE mode entered with pins made outputs");
            engine.SetMode((value >> 8) == 0x02);
        } else if (request.bRequest == m::kReset && value == 1) {
            engine.Purge();
        } else if (request.bRequest == m::kReset && value == 2) {
            engine.answers.clear();
            engine.flushes.clear();
        } else if (request.bRequest == m::kSetLatency) {
            latencyMs = value == 0 ? 1 : value;
        }
        changed.notify_all();
    }
    (void)!read(ep0, &none, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ftdi_emulator PATTERN-FILE\n");
        return 2;
    }
    gadget::catchSignals();
    gadget::fillChips(chips, argv[1]);
    const int ep0 = gadget::plugIn(descriptors(), "EMULATOR READY (FT232H)");
    gadget::BulkSide bulk(stream);
    gadget::serve(ep0, [ep0, &bulk](const usb_ctrlrequest &request) {
        if (bulk.Standard(ep0, request))
            return;
        if ((request.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR)
            vendor(ep0, request);
        else
            gadget::stall(ep0, request);
    });
    bulk.Stop();
    close(ep0);
    if (wire.Open())
        fail("a transaction left open");
    std::printf("EMULATOR UNPLUGGED (FT232H) at %.0f Hz\n", clockHz);
    std::fflush(stdout);
    _exit(0);
}
