// What both emulated adapters do alike on gadgetfs's endpoint 0: fill the chips, plug in with
// their descriptors, hand each setup request to the adapter until a signal unplugs it, and
// fail the run loudly on anything unexpected.
#pragma once

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "GuestBus.h"

namespace gadget {

inline volatile sig_atomic_t stopping = 0;
inline void onSignal(int) {
    stopping = 1;
}

// The host counts a line starting "EMULATOR FAIL" as a failed run.
[[noreturn]] inline void fail(const char *what) {
    std::printf("EMULATOR FAIL %s (%s)\n", what, std::strerror(errno));
    std::fflush(stdout);
    std::exit(1);
}

// The 24C64 from the pattern file the host wrote, the small chip counting down from 255.
inline void fillChips(kit::GuestBus &chips, const char *patternFile) {
    FILE *pattern = std::fopen(patternFile, "rb");
    if (!pattern || std::fread(chips.eeprom.memory.data(), 1, chips.eeprom.memory.size(),
                               pattern) != chips.eeprom.memory.size())
        fail("reading the EEPROM's pattern");
    std::fclose(pattern);
    for (size_t i = 0; i < chips.small.registers.size(); ++i)
        chips.small.registers[i] = static_cast<uint8_t>(255 - i);
}

// Endpoint 0 with the descriptors written, the adapter plugged in; says `ready` to the host.
inline int plugIn(const std::vector<uint8_t> &descriptors, const char *ready) {
    const int ep0 = open("/dev/gadget/dummy_udc", O_RDWR);
    if (ep0 < 0)
        fail("opening /dev/gadget/dummy_udc");
    if (write(ep0, descriptors.data(), descriptors.size()) !=
        static_cast<ssize_t>(descriptors.size()))
        fail("writing the descriptors");
    std::printf("%s\n", ready);
    std::fflush(stdout);
    return ep0;
}

// Every setup request to `setup` until `stopping`.
template <typename Setup> void serve(int ep0, Setup setup) {
    while (!stopping) {
        pollfd wait{ep0, POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0)
            continue;
        usb_gadgetfs_event events[5];
        const ssize_t got = read(ep0, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ESHUTDOWN)
                continue;
            fail("reading events");
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i)
            if (events[i].type == GADGETFS_SETUP)
                setup(events[i].u.setup);
    }
}

// SIGTERM unplugs the adapter; SIGUSR1, without SA_RESTART, takes a blocked read or write
// out with EINTR.
inline void catchSignals() {
    std::signal(SIGTERM, onSignal);
    struct sigaction interrupt {};
    interrupt.sa_handler = onSignal;
    sigaction(SIGUSR1, &interrupt, nullptr);
}

// A request on endpoint 0 that the adapter neither answers nor takes: stalled.
inline void stall(int ep0, const usb_ctrlrequest &request) {
    uint8_t none = 0;
    (void)!((request.bRequestType & USB_DIR_IN) ? read(ep0, &none, 0) : write(ep0, &none, 0));
}

// An adapter with a bulk side, `stream`: the configuration set starts it (once), an interface
// set is taken; on unplugging it is stopped first.
class BulkSide {
public:
    explicit BulkSide(void (*stream)()) : stream_(stream) {}
    // true when `request` was one of those two standard requests, now answered.
    bool Standard(int ep0, const usb_ctrlrequest &request) {
        if ((request.bRequestType & USB_TYPE_MASK) != USB_TYPE_STANDARD ||
            (request.bRequest != USB_REQ_SET_CONFIGURATION &&
             request.bRequest != USB_REQ_SET_INTERFACE))
            return false;
        if (request.bRequest == USB_REQ_SET_CONFIGURATION && !bulk_.joinable())
            bulk_ = std::thread(stream_);
        uint8_t none = 0;
        (void)!read(ep0, &none, 0);
        return true;
    }
    // Unplugged: the bulk side's blocked read is interrupted and its files closed first, as
    // gadgetfs lets go of the controller only once they are.
    void Stop() {
        if (bulk_.joinable()) {
            pthread_kill(bulk_.native_handle(), SIGUSR1);
            bulk_.join();
        }
    }

private:
    void (*stream_)();
    std::thread bulk_;
};

} // namespace gadget
