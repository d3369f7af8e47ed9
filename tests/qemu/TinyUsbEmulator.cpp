// An i2c-tiny-usb adapter for the guest kernel, on gadgetfs over dummy_hcd: the driver's
// vendor requests on endpoint 0, answered by a small bus with a 24C64 at 0x51 (two address
// bytes, a real write cycle) and a 256-byte chip at 0x50. Exits on SIGTERM or SIGINT, which
// unplugs the adapter; writes the 24C64's cells to the file named by its second argument.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Gadget.h"

namespace {

// The driver's requests and statuses.
constexpr uint8_t kEcho = 0, kGetFunc = 1, kSetDelay = 2, kGetStatus = 3, kIo = 4;
constexpr uint8_t kBegin = 1, kEnd = 2;
constexpr uint8_t kStatusIdle = 0, kStatusAck = 1, kStatusNak = 2;
constexpr uint32_t kFunctions = 0x00000001 | 0x0eff0008; // I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL
constexpr uint16_t kReadFlag = 0x0001;                   // I2C_M_RD

using gadget::fail;

kit::GuestBus chips;
tarvek::sim::Eeprom24C64 &eeprom = chips.eeprom;
uint8_t status = kStatusIdle;
bool ioSinceStatus = false;
long transfers = 0;

// One message of the driver's, on the bus: the address acknowledged or not.
void message(uint16_t flags, uint16_t address, uint8_t *data, size_t length) {
    status = chips.message(flags & kReadFlag, static_cast<uint8_t>(address), data, length)
                 ? kStatusAck
                 : kStatusNak;
}

std::vector<uint8_t> descriptors() {
    std::vector<uint8_t> out(4, 0); // tag
    const uint8_t config[] = {
        9,  USB_DT_CONFIG,
        18, 0,
        1,  1,
        0,  USB_CONFIG_ATT_ONE,
        50, // config, total 18
        9,  USB_DT_INTERFACE,
        0,  0,
        0,  USB_CLASS_VENDOR_SPEC,
        0,  0,
        0,
    };
    out.insert(out.end(), config, config + sizeof config); // full speed
    out.insert(out.end(), config, config + sizeof config); // high speed
    const uint8_t device[] = {
        18,   USB_DT_DEVICE, 0x00, 0x02, 0xFF, 0, 0, 64, // bcdUSB 2.00, vendor class
        0x03, 0x04,          0x31, 0xC6,                 // 0403:c631
        0x00, 0x01,          0,    0,    0,    1,
    };
    out.insert(out.end(), device, device + sizeof device);
    return out;
}

void answerIn(int ep0, const void *data, size_t length) {
    if (write(ep0, data, length) < 0 && errno != ESHUTDOWN)
        fail("answering an IN request");
}

void ack(int ep0) {
    uint8_t none;
    if (read(ep0, &none, 0) < 0 && errno != ESHUTDOWN)
        fail("acknowledging a request");
}

void stall(int ep0, bool in) {
    uint8_t none;
    (void)!(in ? read(ep0, &none, 0) : write(ep0, &none, 0));
}

void setup(int ep0, const usb_ctrlrequest &request) {
    const bool in = request.bRequestType & USB_DIR_IN;
    const uint16_t value = request.wValue, index = request.wIndex, length = request.wLength;
    if ((request.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        if (request.bRequest == USB_REQ_SET_CONFIGURATION ||
            request.bRequest == USB_REQ_SET_INTERFACE)
            ack(ep0);
        else
            stall(ep0, in);
        return;
    }
    if ((request.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
        stall(ep0, in);
        return;
    }
    std::vector<uint8_t> data(length);
    switch (request.bRequest) {
    case kEcho:
        answerIn(ep0, &value, std::min<size_t>(length, 2));
        return;
    case kGetFunc: {
        const uint32_t functions = kFunctions;
        answerIn(ep0, &functions, std::min<size_t>(length, 4));
        return;
    }
    case kSetDelay:
        ack(ep0);
        return;
    case kGetStatus:
        if (!ioSinceStatus) {
            // The driver asks the status after every message: a status with no message
            // before it means a request was lost between the kernel and this program.
            std::printf("EMULATOR FAIL lost request: status query with no I/O before it\n");
            std::fflush(stdout);
            std::exit(1);
        }
        ioSinceStatus = false;
        answerIn(ep0, &status, 1);
        return;
    default:
        break;
    }
    if (request.bRequest >= kIo && request.bRequest <= (kIo | kBegin | kEnd)) {
        ioSinceStatus = true;
        ++transfers;
        if (in) {
            message(value, index & 0x7F, data.data(), data.size());
            answerIn(ep0, data.data(), data.size());
        } else {
            if (length > 0) {
                const ssize_t got = read(ep0, data.data(), data.size());
                if (got != static_cast<ssize_t>(data.size()))
                    fail("reading an OUT request's data");
            } else {
                ack(ep0);
            }
            message(value, index & 0x7F, data.data(), data.size());
        }
        return;
    }
    stall(ep0, in);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiny_usb_emulator PATTERN-FILE DUMP-FILE\n");
        return 2;
    }
    std::signal(SIGTERM, gadget::onSignal);
    std::signal(SIGINT, gadget::onSignal);
    gadget::fillChips(chips, argv[1]);
    const int ep0 = gadget::plugIn(descriptors(), "EMULATOR READY");
    gadget::serve(ep0, [ep0](const usb_ctrlrequest &request) { setup(ep0, request); });
    close(ep0); // the adapter is pulled out
    FILE *dump = std::fopen(argv[2], "wb");
    if (!dump ||
        std::fwrite(eeprom.memory.data(), 1, eeprom.memory.size(), dump) != eeprom.memory.size() ||
        std::fclose(dump) != 0)
        fail("writing the EEPROM's cells");
    std::printf("EMULATOR UNPLUGGED after %ld messages\n", transfers);
    std::fflush(stdout);
    return 0;
}
