// Runs in the amd64 guest: the library's CH341A driver over libusb and the guest's usbfs,
// against the emulated CH341A this program starts, stops and starts again.
#include <libusb.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "GuestChecks.h"
#include "tarvek.h"
#include "usb.h"

namespace {

namespace fs = std::filesystem;
using guestchecks::check;
using guestchecks::failed;
using guestchecks::passed;
using guestchecks::prefilled;
using namespace std::chrono_literals;

pid_t startEmulator() {
    return guestchecks::startUnderFifo("/ch341_emulator", "/eeprom.pattern");
}

// Waits for the emulated CH341A's USB device to appear in sysfs and its node in usbfs.
bool plugged() {
    for (int tries = 0; tries < 100; ++tries) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
            std::ifstream vendor(entry.path() / "idVendor"), product(entry.path() / "idProduct");
            std::string v, p;
            vendor >> v;
            product >> p;
            std::ifstream busnum(entry.path() / "busnum"), devnum(entry.path() / "devnum");
            int bus = 0, dev = 0;
            busnum >> bus;
            devnum >> dev;
            char node[64];
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, dev);
            if (v == "1a86" && p == "5512" && fs::exists(node))
                return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The USB layer's transfers in flight against the chip itself: two packets, each a start, an
// address byte and a stop, and their two IN statuses, all submitted before the first ends.
void transfersInFlight() {
    namespace usb = tarvek::usb;
    const usb::Id ids[] = {{0x1A86, 0x5512}}; // the CH341A in its I2C mode
    void *device = nullptr;
    usb::Found found;
    const int opened =
        usb::systemBackend.open(std::span<const usb::Id>(ids), "", 0, &device, &found);
    check("the USB layer opens the CH341A by its ids", opened == 0);
    if (opened != 0)
        return;
    // As the chip's public descriptions give the stream: 0xAA, 0x74 start, 0x80 and one byte
    // written with its status answered (bit 7 a NACK), 0x75 stop, 0x00 end.
    constexpr unsigned char out = 0x02, in = 0x82; // its bulk endpoints
    uint8_t answering[] = {0xAA, 0x74, 0x80, 0x51 << 1, 0x75, 0x00};
    uint8_t silent[] = {0xAA, 0x74, 0x80, 0x23 << 1, 0x75, 0x00};
    uint8_t first[32] = {0xEE}, second[32] = {0xEE};
    usb::Transfer transfers[] = {{out, answering, sizeof answering},
                                 {in, first, sizeof first},
                                 {out, silent, sizeof silent},
                                 {in, second, sizeof second}};
    const int result = usb::systemBackend.inFlight(device, transfers, 4, 1000);
    check("four transfers in flight all end, each IN with its own packet's status",
          result == 0 && transfers[0].done == 6 && transfers[2].done == 6 &&
              transfers[1].done == 1 && first[0] == 0x00 && transfers[3].done == 1 &&
              second[0] == 0x80);
    // Control transfers both ways: the chip's version (vendor request 0x5F, IN), and an OUT
    // request it does not know, which it stalls.
    uint8_t version[2] = {0, 0};
    check("a control IN transfer reads the chip's version",
          usb::systemBackend.control(device, 0xC0, 0x5F, 0, 0, version, 2, 1000) == 2 &&
              version[0] == 0x30 && version[1] == 0x00);
    uint8_t none = 0;
    check("a control OUT transfer the chip does not know is stalled",
          usb::systemBackend.control(device, 0x40, 0x33, 0, 0, &none, 0, 1000) ==
              LIBUSB_ERROR_PIPE);
    // A program that ends in the middle of a read: 32 bytes from cell 5 each acknowledged and
    // no stop, the EEPROM left sending cell 37 (0x06, its first bit a zero on SDA). The next
    // program must find the bus cleared.
    uint8_t pointer[] = {0xAA, 0x74, 0x80, 0x51 << 1, 0x80, 0x00, 0x80, 0x05,
                         0x74, 0x80, 0x51 << 1 | 1, 0x00};
    uint8_t reads[] = {0xAA, 0xC0 | 32, 0x00}; // 32 bytes, each acknowledged
    uint8_t statuses[32] = {0xEE}, bytes[32] = {0};
    usb::Transfer left[] = {{out, pointer, sizeof pointer},
                            {in, statuses, sizeof statuses},
                            {out, reads, sizeof reads},
                            {in, bytes, sizeof bytes}};
    bool read = usb::systemBackend.inFlight(device, left, 4, 1000) == 0 && left[1].done == 4 &&
                left[3].done == 32 &&
                std::all_of(statuses, statuses + 4, [](uint8_t s) { return s == 0; });
    for (size_t i = 0; read && i < 32; ++i)
        read = bytes[i] == prefilled(5 + i);
    check("a read of 32 bytes left with its last byte acknowledged and no stop", read);
    usb::systemBackend.close(device);
}

int speed() {
    std::ifstream in("/tmp/ch341.speed");
    int code = -1;
    in >> code;
    return code;
}

} // namespace

// The tarvek program, a process of its own, reads the whole 24C64 through the CH341A into a
// file: the chip's pattern, untouched so far, though the program before left the EEPROM
// sending.
void programReadsTheEeprom() {
    const int status = std::system("TARVEK_JOURNAL= /tarvek eeprom read --chip 24C64 --slave 0x51 "
                                   "/tmp/image.bin");
    std::vector<uint8_t> image(facts::kEepromSize + 1);
    FILE *file = std::fopen("/tmp/image.bin", "rb");
    const size_t got = file ? std::fread(image.data(), 1, image.size(), file) : 0;
    if (file)
        std::fclose(file);
    bool same = status == 0 && got == facts::kEepromSize;
    for (size_t cell = 0; same && cell < got; ++cell)
        same = image[cell] == prefilled(cell);
    check("tarvek eeprom read of the 24C64 through the CH341A gives its pattern", same);
    check("tarvek eeprom verify of that image", std::system("TARVEK_JOURNAL= /tarvek eeprom verify "
                                                            "--chip 24C64 --slave 0x51 /tmp/image.bin") == 0);
}

int main() {
    setenv("TARVEK_ADAPTER", "ch341", 1);
    pid_t emulator = startEmulator();
    check("the emulated CH341A appears on USB", plugged());
    transfersInFlight();
    programReadsTheEeprom();
    check("UsbInit(0) with TARVEK_ADAPTER=ch341", UsbInit(0));
    check("UsbEEpSetAddr(0, 0x51)", UsbEEpSetAddr(0, 0x51));

    const std::set<int> found = guestchecks::eepromAndScan();
    uint8_t value = 0;

    guestchecks::longTransfersAndAnAbsentSlave("ch341-guest");
    check("clock code 1 sets 400 kHz on the chip", UsbI2CSetSpeed(0, 1) && speed() == 2);
    check("clock code 0 sets 100 kHz on the chip", UsbI2CSetSpeed(0, 0) && speed() == 1);

    kill(emulator, SIGTERM);
    int status = 0;
    waitpid(emulator, &status, 0);
    std::this_thread::sleep_for(300ms);
    bool ok = UsbEEpReadByte(0, 0, &value);
    ok = ok || UsbI2CReadByte(0, 0x51, &value);
    check("every call fails once the CH341A is unplugged", !ok);
    check("the cause is the unplugged adapter",
          std::strcmp(UsbLastError(0), "the adapter was unplugged") == 0);

    emulator = startEmulator();
    check("plugged in again, it appears on USB", plugged());
    value = 0;
    // libusb learns of the new device from the kernel's hotplug messages, a moment after
    // usbfs shows it: as an operator would, try again for a while.
    bool opened = false;
    for (int tries = 0; tries < 40 && !(opened = UsbInit(0)); ++tries)
        std::this_thread::sleep_for(50ms);
    check("a new UsbInit finds it and reads the pattern", opened && UsbEEpSetAddr(0, 0x51) &&
                                                              UsbEEpReadByte(0, 1, &value) &&
                                                              value == prefilled(1));
    kill(emulator, SIGTERM);
    waitpid(emulator, &status, 0);
    std::printf("ch341-guest: %d passed, %d failed\n", passed, failed);
    std::printf("QUILLET-CH341: %s\n", failed == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
