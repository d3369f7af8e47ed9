// What every fake USB chip at the USB seam shares, test-only: it stands in for libusb as the
// drivers' usb::Backend, is found by its id and port (or not, unplugged), opens or fails as
// told, keeps a stalled endpoint halted until the host clears it, counts OUT transfers to a
// time-out, and keeps virtual time: `now` the host's clock, each transfer ending at the time
// the chip says, `waits` the times the driver waited for USB. A chip's own part is its
// transfers and its control requests:
//   int claim(int interface);  // 0, or a code: the interface it has not
//   int carry(unsigned char endpoint, unsigned char *data, int length, int *transferred,
//             unsigned timeoutMs, uint64_t at, uint64_t *done);
//   int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index);
// and `busy()`, an object alive while the fake works (a benchmark's timer), if it wants one.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "usb.h"

namespace fakeusb {

struct Chip {
    tarvek::usb::Found enumerated; // its port, id and release, as opening it gives them
    bool unplugged = false;
    bool closed = false;
    int openError = 0;        // what opening it gives, as libusb would (LIBUSB_ERROR_ACCESS)
    int timeoutAfter = -1;    // OUT transfers until one times out, -1 never
    int stallAfter = -1;      // bulk transfers until one stalls its endpoint, -1 never
    std::set<uint8_t> halted; // endpoints stalled and not cleared since
    int haltsCleared = 0;
    bool outsFirst = false; // transfers in flight: OUTs before INs, else in the order given
    uint64_t now = 0;
    int waits = 0;

    // Whether this OUT transfer is the one that times out.
    bool TimesOut() { return timeoutAfter >= 0 && timeoutAfter-- == 0; }
    struct Busy {};
    Busy busy() { return {}; }
};

// The backend over the fake a test has put in `current` (a pointer to a Chip's kind).
template <auto &current> struct Seam {
    static int open(std::span<const tarvek::usb::Id> ids, const std::string &port, int interface,
                    void **device, tarvek::usb::Found *found) {
        auto *chip = current;
        const bool asked = chip && std::any_of(ids.begin(), ids.end(), [chip](const auto &id) {
                               return id.vendor == chip->enumerated.id.vendor &&
                                      id.product == chip->enumerated.id.product;
                           });
        if (!asked || chip->unplugged || (!port.empty() && port != chip->enumerated.where))
            return LIBUSB_ERROR_NOT_FOUND;
        if (const int refused = chip->claim(interface))
            return refused;
        if (chip->openError)
            return chip->openError;
        chip->closed = false;
        *device = static_cast<Chip *>(chip);
        *found = chip->enumerated;
        return 0;
    }

    // One transfer submitted at `at`, its end in `done`.
    static int transfer(unsigned char endpoint, unsigned char *data, int length, int *transferred,
                        unsigned timeoutMs, uint64_t at, uint64_t *done) {
        auto *chip = current;
        *done = at;
        *transferred = 0;
        if (chip->unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // A stalled endpoint refuses every transfer until the host clears its halt.
        if (chip->halted.count(endpoint))
            return LIBUSB_ERROR_PIPE;
        if (chip->stallAfter >= 0 && chip->stallAfter-- == 0) {
            chip->halted.insert(endpoint);
            return LIBUSB_ERROR_PIPE;
        }
        return chip->carry(endpoint, data, length, transferred, timeoutMs, at, done);
    }

    static int bulk(void *, unsigned char endpoint, unsigned char *data, int length,
                    int *transferred, unsigned timeoutMs) {
        auto *chip = current;
        [[maybe_unused]] const auto busy = chip->busy();
        uint64_t done = 0;
        const int result =
            transfer(endpoint, data, length, transferred, timeoutMs, chip->now, &done);
        chip->now = done;
        ++chip->waits;
        return result;
    }

    static int control(void *, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                       unsigned char *, uint16_t, unsigned) {
        if (current->unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        return current->control(type, request, value, index);
    }

    // All submitted at once; the call ends when the last one does. After a failure the rest
    // are cancelled, as libusb's are.
    static int inFlight(void *, tarvek::usb::Transfer *transfers, size_t count,
                        unsigned timeoutMs) {
        auto *chip = current;
        [[maybe_unused]] const auto busy = chip->busy();
        const uint64_t submitted = chip->now;
        uint64_t end = submitted;
        int first = 0;
        const auto run = [&](tarvek::usb::Transfer &t) {
            uint64_t done = submitted;
            t.result = first ? LIBUSB_ERROR_INTERRUPTED
                             : transfer(t.endpoint, t.data, t.length, &t.done, timeoutMs, submitted,
                                        &done);
            end = std::max(end, done);
            if (t.result != 0 && first == 0)
                first = t.result;
        };
        if (chip->outsFirst) {
            for (const bool outs : {true, false})
                for (size_t i = 0; i < count; ++i)
                    if (((transfers[i].endpoint & LIBUSB_ENDPOINT_IN) == 0) == outs)
                        run(transfers[i]);
        } else {
            for (size_t i = 0; i < count; ++i)
                run(transfers[i]);
        }
        chip->now = end;
        ++chip->waits;
        return first;
    }

    // On the handle: a test may have let go of `current` before the library closes.
    static void close(void *device) { static_cast<Chip *>(device)->closed = true; }

    static int clearHalt(void *, unsigned char endpoint) {
        if (current->unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        current->haltsCleared += static_cast<int>(current->halted.erase(endpoint));
        return 0;
    }

    static constexpr tarvek::usb::Backend backend = {open,     bulk,  control,
                                                     inFlight, close, clearHalt};
};

} // namespace fakeusb
