// Runs in the amd64 guest: the library's FTDI MPSSE driver over libusb and the guest's usbfs,
// against the emulated FT232H this program starts, stops and starts again, with the kernel's
// ftdi_sio bound to it as a serial port until the library takes the channel, and again after.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GuestChecks.h"
#include "tarvek.h"

namespace {

namespace fs = std::filesystem;
using guestchecks::check;
using guestchecks::failed;
using guestchecks::passed;
using guestchecks::prefilled;
using namespace std::chrono_literals;

// Starts the FT232H emulator on the EEPROM pattern file and returns its pid, which the checks
// later signal with SIGTERM and reap with waitpid.
pid_t startEmulator() {
    return guestchecks::startUnderFifo("/ftdi_emulator", "/eeprom.pattern");
}

// The emulated chip's USB device in sysfs ("1-1"), waited for; "" after the wait.
std::string plugged() {
    // Polls up to 100 times, 50 ms apart (about 5 s), scanning every sysfs USB device for vendor
    // 0403 and product 6014, the IDs in the FT232H emulator's device descriptor.
    for (int tries = 0; tries < 100; ++tries) {
        std::error_code error;
        // The error_code overload keeps a missing or unreadable directory from throwing; the loop
        // just finds nothing and tries again.
        for (const auto &entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
            std::ifstream vendor(entry.path() / "idVendor"), product(entry.path() / "idProduct");
            std::string v, p;
            vendor >> v;
            product >> p;
            if (v == "0403" && p == "6014")
                return entry.path().filename();
        }
        std::this_thread::sleep_for(50ms);
    }
    // The empty name is the timeout signal; the callers' checks test for it.
    return "";
}

// Only the first whitespace-delimited token is kept, so a speed file holding "480\n" gives "480";
// a missing file gives "".
std::string read(const fs::path &path) {
    std::ifstream in(path);
    std::string text;
    in >> text;
    return text;
}

// ftdi_sio holds the chip's interface, and its serial port is there: waited for, or not.
bool serialPort(const std::string &device, bool wanted) {
    // While ftdi_sio is bound, interface 1.0 of the device appears under the driver's sysfs
    // directory.
    const fs::path bound = "/sys/bus/usb/drivers/ftdi_sio/" + device + ":1.0";
    for (int tries = 0; tries < 100; ++tries) {
        std::error_code error;
        bool tty = false;
        for (const auto &entry : fs::directory_iterator("/sys/class/tty", error))
            tty = tty || entry.path().filename().string().rfind("ttyUSB", 0) == 0;
        // Both tests must agree with `wanted`: for false, the binding must be gone and no ttyUSB
        // may remain; after about 5 s of disagreement it returns false.
        if (fs::exists(bound) == wanted && tty == wanted)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

double emulatorClock() {
    // Reads the rate the emulator writes on each clock change; gives 0 when the file is absent or
    // holds no number.
    std::ifstream in("/tmp/ftdi.clock");
    double hz = 0;
    in >> hz;
    return hz;
}

bool within5(double hz, double named) {
    // Relative error: 392000 against 400e3 is 0.02 and passes, 378000 is 0.055 and fails; `named`
    // must not be zero.
    return std::abs(hz - named) / named <= 0.05;
}

} // namespace

int main() {
    // The adapter UsbInit opens is chosen by this variable.
    setenv("TARVEK_ADAPTER", "ftdi", 1);
    pid_t emulator = startEmulator();
    const std::string device = plugged();
    check("the emulated FT232H appears on USB (" + device + ")", !device.empty());
    // sysfs reports a high-speed link as 480 (Mb/s).
    check("at high speed", read("/sys/bus/usb/devices/" + device + "/speed") == "480");
    check("ftdi_sio binds it as a serial port", serialPort(device, true));

    check("UsbInit(0) with TARVEK_ADAPTER=ftdi", UsbInit(0));
    check("ftdi_sio let go of the channel while the library holds it", serialPort(device, false));
    check("UsbEEpSetAddr(0, 0x51)", UsbEEpSetAddr(0, 0x51));
    check("the clock is 100 kHz after opening, as the emulator computes it (" +
              std::to_string(static_cast<int>(emulatorClock())) + " Hz)",
          within5(emulatorClock(), 100e3));

    guestchecks::eepromAndScan();
    uint8_t value = 0;

    uint8_t where[2] = {0x00, 0x10};
    uint8_t got[4] = {};
    // The first message writes the two address bytes 0x00 0x10, and the second reads four bytes
    // after a repeated start, so got[0] is cell 0x10 and got[3] is cell 0x13.
    const UsbI2CMessage joined[] = {{0x51, 0, 2, where}, {0x51, 1, 4, got}};
    check("a write and a read joined by a repeated start", UsbI2CTransfer(0, joined, 2) &&
                                                               got[0] == prefilled(0x10) &&
                                                               got[3] == prefilled(0x13));

    guestchecks::longTransfersAndAnAbsentSlave("ftdi-guest");
    check("clock code 1: 400 kHz within 5 % as the emulator computes it",
          UsbI2CSetSpeed(0, 1) && within5(emulatorClock(), 400e3));
    check("a read at 400 kHz", UsbEEpReadByte(0, 0x0002, &value) && value == prefilled(2));
    // 510 answers take 12 ms at 400 kHz, under the latency timer, but the chip's packets still
    // fall where its bus has got to, not where the driver's batches end.
    const uint8_t start[2] = {0x00, 0x00};
    std::vector<uint8_t> whole(32768);
    bool pattern =
        UsbI2CWriteBytes(0, 0x51, 2, start) && UsbI2CReadBytes(0, 0x51, 32768, whole.data());
    if (!pattern)
        std::printf("ftdi-guest: the read at 400 kHz failed: %s\n", UsbLastError(0));
    for (size_t i = 0; pattern && i < whole.size(); ++i) {
        // The read runs past the end of the EEPROM, so cell indices wrap at kEepromSize and the
        // pattern is checked on every pass.
        const size_t cell = i % facts::kEepromSize;
        pattern = whole[i] == facts::expected(cell, prefilled(cell), false);
    }
    check("raw read of 32768 bytes of the EEPROM at 400 kHz", pattern);
    check("clock code 0: 100 kHz within 5 % as the emulator computes it",
          UsbI2CSetSpeed(0, 0) && within5(emulatorClock(), 100e3));

    // The library lets go (a UsbInit of another adapter closes this one): the serial port back.
    setenv("TARVEK_ADAPTER", "sim", 1);
    // Opening the sim adapter closes the FT232H, which should let ftdi_sio bind again.
    check("another adapter opened, the FT232H closed", UsbInit(0));
    check("ftdi_sio has the channel back and its serial port is there", serialPort(device, true));
    setenv("TARVEK_ADAPTER", "ftdi", 1);
    check("opened again, from the serial port", UsbInit(0) && UsbEEpSetAddr(0, 0x51) &&
                                                    UsbEEpReadByte(0, 7, &value) &&
                                                    value == prefilled(7));

    kill(emulator, SIGTERM);
    int status = 0;
    waitpid(emulator, &status, 0);
    check("the emulator stopped cleanly", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Gives the guest kernel time to see the disconnect before the calls are tried.
    std::this_thread::sleep_for(300ms);
    bool ok = UsbEEpReadByte(0, 0, &value);
    // ok stays false only if both the EEPROM read and the plain I2C read fail.
    ok = ok || UsbI2CReadByte(0, 0x51, &value);
    check("every call fails once the FT232H is unplugged", !ok);
    check("the cause is the unplugged adapter",
          std::strcmp(UsbLastError(0), "the adapter was unplugged") == 0);

    emulator = startEmulator();
    check("plugged in again, it appears on USB", !plugged().empty());
    bool opened = false;
    // UsbInit is retried up to 40 times, 50 ms apart, stopping at the first success.
    for (int tries = 0; tries < 40 && !(opened = UsbInit(0)); ++tries)
        std::this_thread::sleep_for(50ms);
    value = 0;
    check("a new UsbInit finds it and reads the pattern", opened && UsbEEpSetAddr(0, 0x51) &&
                                                              UsbEEpReadByte(0, 1, &value) &&
                                                              value == prefilled(1));
    kill(emulator, SIGTERM);
    waitpid(emulator, &status, 0);
    std::printf("ftdi-guest: %d passed, %d failed\n", passed, failed);
    // This marker line reads PASS only when no check failed, matching the exit status.
    std::printf("QUILLET-FTDI: %s\n", failed == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
