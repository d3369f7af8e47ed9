// Runs in the amd64 guest against one HID bridge (cp2112, mcp2221 or ft260, the argument):
// the guest kernel's own driver for it, the chip emulated on gadgetfs by the program this one
// starts and stops. The library and the tarvek program through i2c-dev, busybox's i2cdetect
// beside them; every transfer at and one past each of the bridge's limits, the refused ones
// seen to send nothing by the emulator's count of what reached the bus. Lines starting
// "fact:" say what the driver itself does with raw i2c-dev calls at those lengths.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
using guestchecks::run;
using namespace std::chrono_literals;

// A transfer's shape: a write of `write` bytes, a read of `read`, both (a write then a read
// from one slave), or a write of none where both are 0.
struct Shape {
    int write, read;
};

struct Limit {
    Shape shape;
    const char *cause; // nullptr: carried; "": refused by i2c-dev's bound, any cause said
};

struct Bridge {
    const char *chip, *upper, *busName, *emulator;
    bool gpio; // its driver makes a GPIO chip, last in its probe
    std::vector<Limit> limits;
};

const Bridge kBridges[] = {
    {"cp2112", "CP2112", "CP2112 SMBus Bridge on hidraw", "/cp2112_emulator", true,
     {{{61, -1}, nullptr},
      {{62, -1}, "the CP2112 carries at most 61 bytes in one write"},
      {{-1, 512}, nullptr},
      {{-1, 513}, "the CP2112 carries at most 512 bytes in one read"},
      {{0, -1}, "the CP2112 carries no write of no data"},
      {{16, 512}, nullptr},
      {{17, 1}, "the CP2112 carries a write of at most 16 bytes, then a read of at most 512, from one slave"},
      {{16, 513}, "the CP2112 carries a write of at most 16 bytes, then a read of at most 512, from one slave"}}},
    {"mcp2221", "MCP2221", "MCP2221 usb-i2c bridge", "/mcp2221_emulator", true,
     {{{60, -1}, nullptr},
      {{61, -1}, "the MCP2221 carries at most 60 bytes in one write"},
      {{-1, 8192}, nullptr},
      {{-1, 8193}, ""},
      {{300, 8192}, nullptr},
      {{2, 8193}, ""}}},
    {"ft260", "FT260", "FT260 usb-i2c bridge on hidraw", "/ft260_emulator", false,
     {{{60, -1}, nullptr},
      {{61, -1}, "the FT260 carries at most 60 bytes in one write"},
      {{-1, 180}, nullptr},
      {{-1, 181}, "the FT260 carries at most 180 bytes in one read"},
      {{2, 180}, nullptr},
      {{3, 1}, "the FT260 carries a write of at most 2 bytes, then a read of at most 180, from one slave"},
      {{2, 181}, "the FT260 carries a write of at most 2 bytes, then a read of at most 180, from one slave"}}},
};

std::string text(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// What reached the emulated bus so far: "starts stops bits".
std::string bus() {
    return text("/tmp/hid.bus");
}

// What one transaction of the shape puts on the bus: its starts (a repeated one between a
// write and a read), one stop, nine bit times a byte with each address byte.
std::string oneTransactionAfter(const std::string &before, const Shape &s) {
    long long starts = 0, stops = 0, bits = 0;
    std::sscanf(before.c_str(), "%lld %lld %lld", &starts, &stops, &bits);
    const int messages = (s.write >= 0) + (s.read >= 0);
    bits += messages + 1 + 9LL * (std::max(s.write, -1) + 1 + std::max(s.read, -1) + 1);
    char out[64];
    std::snprintf(out, sizeof out, "%lld %lld %lld", starts + messages, stops + 1, bits);
    return out;
}

// Whether the HID device above the bus has its GPIO chip, the last thing the CP2112's and the
// MCP2221's probes make.
bool gpioChip(const fs::path &bus) {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(bus / "device/..", error))
        if (entry.path().filename().string().rfind("gpiochip", 0) == 0)
            return true;
    return false;
}

// The bus the bridge's driver made, waited for until the driver's probe has ended: "i2c-N",
// or "". hid-mcp2221 adds its bus in the middle of a probe during which the HID core drops the
// chip's answers (it never starts the device's input early): a transfer then waits 4 s and
// fails, and that probe takes some 30 s here.
std::string bridgeBus(const Bridge &bridge) {
    for (int tries = 0; tries < 1200; ++tries) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator("/sys/class/i2c-dev", error))
            if (text(entry.path() / "name").rfind(bridge.busName, 0) == 0 &&
                fs::exists("/dev" / entry.path().filename()) &&
                (!bridge.gpio || gpioChip(entry.path())))
                return entry.path().filename();
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

// Each line led by "scan: ", as the host shows the guest's lines.
std::string prefixed(const std::string &lines) {
    std::string out;
    size_t from = 0;
    for (size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1)
        out += "scan: " + lines.substr(from, end + 1 - from);
    return out;
}

std::string describe(const Shape &s) {
    char out[64];
    if (s.write >= 0 && s.read >= 0)
        std::snprintf(out, sizeof out, "a write of %d then a read of %d", s.write, s.read);
    else if (s.read >= 0)
        std::snprintf(out, sizeof out, "a read of %d", s.read);
    else
        std::snprintf(out, sizeof out, "a write of %d", s.write);
    return out;
}

// The shape through the library to the register chip at 0x50 (its pointer first).
bool library(const Shape &s) {
    std::vector<uint8_t> out(std::max(s.write, 1), 0x00), in(std::max(s.read, 1));
    for (size_t i = 1; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(i * 3);
    UsbI2CMessage messages[2];
    int count = 0;
    if (s.write >= 0)
        messages[count++] = {0x50, 0, s.write, s.write ? out.data() : nullptr};
    if (s.read >= 0)
        messages[count++] = {0x50, 1, s.read, in.data()};
    return UsbI2CTransfer(0, messages, count);
}

// The shape as a raw I2C_RDWR on the bus's node: "ok" or the errno's name, and what the bus
// carried meanwhile.
void rawFact(const Bridge &bridge, const std::string &node, const Shape &s) {
    const int fd = open(node.c_str(), O_RDWR);
    std::vector<uint8_t> out(std::max(s.write, 1), 0x00), in(std::max(s.read, 1));
    i2c_msg messages[2];
    int count = 0;
    if (s.write >= 0)
        messages[count++] = {0x50, 0, static_cast<uint16_t>(s.write), out.data()};
    if (s.read >= 0)
        messages[count++] = {0x50, I2C_M_RD, static_cast<uint16_t>(s.read), in.data()};
    i2c_rdwr_ioctl_data data{messages, static_cast<uint32_t>(count)};
    const std::string before = bus();
    const int result = ioctl(fd, I2C_RDWR, &data);
    const int error = errno;
    std::printf("fact: %s raw %s: %s; bus before %s, after %s\n", bridge.chip,
                describe(s).c_str(), result >= 0 ? "ok" : strerrorname_np(error), before.c_str(),
                bus().c_str());
    close(fd);
}

void limits(const Bridge &bridge, const std::string &node) {
    for (const Limit &limit : bridge.limits) {
        const std::string before = bus();
        const bool ok = library(limit.shape);
        const std::string after = bus();
        const std::string what = describe(limit.shape);
        if (!limit.cause) {
            check(what + " is carried as one transaction",
                  ok && after == oneTransactionAfter(before, limit.shape));
            if (!ok)
                std::printf("%s-guest: %s failed: %s\n", bridge.chip, what.c_str(), UsbLastError(0));
        } else if (!*limit.cause) {
            check(what + " is refused, nothing sent, a cause said",
                  !ok && after == before && *UsbLastError(0));
        } else {
            check(what + " is refused, nothing sent", !ok && after == before);
            check("its cause names the limit", std::strcmp(UsbLastError(0), limit.cause) == 0);
            if (std::strcmp(UsbLastError(0), limit.cause) != 0)
                std::printf("%s-guest: the cause was \"%s\"\n", bridge.chip, UsbLastError(0));
        }
    }
    const Shape raw[] = {{0, -1},   {60, -1},  {61, -1},  {62, -1}, {255, -1}, {256, -1},
                         {300, -1}, {-1, 180}, {-1, 181}, {-1, 512}, {-1, 513}, {-1, 8192},
                         {1, 1},    {2, 180},  {2, 181},  {3, 1},   {16, 1},  {17, 1},
                         {61, 1},   {2, 8192}};
    for (const Shape &s : raw)
        rawFact(bridge, node, s);
}

// A write then a read: the register chip takes eight bytes at 0x40 and gives them back.
void writeThenRead() {
    const uint8_t write[] = {0x40, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t pointer = 0x40;
    uint8_t back[8] = {};
    const bool ok = UsbI2CWriteBytes(0, 0x50, sizeof write, write) &&
                    UsbI2CWriteBytes(0, 0x50, 1, &pointer) && UsbI2CReadBytes(0, 0x50, 8, back);
    check("a write then a read gives the bytes written", ok && std::memcmp(back, write + 1, 8) == 0);
}

bool fileIs(const char *path, const std::vector<uint8_t> &expected) {
    std::vector<uint8_t> image(expected.size() + 1);
    FILE *file = std::fopen(path, "rb");
    const size_t got = file ? std::fread(image.data(), 1, image.size(), file) : 0;
    if (file)
        std::fclose(file);
    image.resize(got);
    return image == expected;
}

// tarvek's EEPROM commands on the whole 24C64: the image read byte-exact, a new one written,
// read back, verified.
void eepromImages(const std::string &tarvek) {
    std::vector<uint8_t> now(facts::kEepromSize), next(facts::kEepromSize);
    for (size_t cell = 0; cell < now.size(); ++cell) {
        now[cell] = facts::expected(cell, prefilled(cell), false);
        next[cell] = static_cast<uint8_t>(cell * 11 + 5);
    }
    const std::string eeprom = tarvek + "eeprom %s --chip 24C64 --slave 0x51 %s";
    const auto command = [&](const char *verb, const char *file) {
        char line[256];
        std::snprintf(line, sizeof line, eeprom.c_str(), verb, file);
        return std::system(line) == 0;
    };
    check("tarvek eeprom read gives the 24C64's cells byte-exact",
          command("read", "/tmp/image.bin") && fileIs("/tmp/image.bin", now));
    FILE *file = std::fopen("/tmp/next.bin", "wb");
    const bool written = file && std::fwrite(next.data(), 1, next.size(), file) == next.size();
    if (file)
        std::fclose(file);
    check("tarvek eeprom write of a whole image", written && command("write", "/tmp/next.bin"));
    check("tarvek eeprom read gives that image back byte-exact",
          command("read", "/tmp/back.bin") && fileIs("/tmp/back.bin", next));
    check("tarvek eeprom verify of that image", command("verify", "/tmp/next.bin"));
    check("tarvek eeprom verify of the old image fails", !command("verify", "/tmp/image.bin"));
}

void detect(const std::string &tarvek, const std::string &number) {
    // tarvek probes with reads where the bridge carries no quick write, as i2cdetect -r does.
    const std::string ours = run(tarvek + "detect 0x08 0x77 2>/dev/null");
    const std::string theirs = run("i2cdetect -y -r " + number + " 0x08 0x77 2>/dev/null");
    check("tarvek detect prints what i2cdetect -r prints", !ours.empty() && ours == theirs);
    if (ours != theirs)
        std::printf("scan: tarvek printed\n%sscan: i2cdetect -r printed\n%s",
                    prefixed(ours).c_str(), prefixed(theirs).c_str());
    std::printf("scan: i2cdetect without -r printed\n%s",
                prefixed(run("i2cdetect -y " + number + " 0x08 0x77 2>&1")).c_str());
}

// The clock: the FT260's through its driver's sysfs attribute, read back; the others refused.
void clock(const Bridge &bridge, const std::string &name) {
    const fs::path attribute = fs::canonical("/sys/class/i2c-dev/" + name + "/device/..") / "clock";
    if (std::string(bridge.chip) == "ft260") {
        check("the FT260's clock attribute reads 100 at first", text(attribute) == "100");
        check("clock code 1 sets 400 kHz through the attribute",
              UsbI2CSetSpeed(0, 1) && text(attribute) == "400" && text("/tmp/ft260.clock") == "400");
        check("clock code 0 sets 100 kHz again",
              UsbI2CSetSpeed(0, 0) && text(attribute) == "100" && text("/tmp/ft260.clock") == "100");
        return;
    }
    if (std::string(bridge.chip) == "mcp2221") {
        check("the driver set its 400 kHz divider (27) at probe", text("/tmp/mcp2221.divider") == "27");
        std::printf("fact: mcp2221 module parameters: %s\n",
                    run("ls /sys/module/hid_mcp2221/parameters 2>&1 | tr '\\n' ' '").c_str());
    } else {
        check("the driver set 100 kHz at probe", text("/tmp/cp2112.clock") == "100000");
    }
    const std::string before = bus();
    check("the clock is refused", !UsbI2CSetSpeed(0, 1) && bus() == before);
    check("its cause names the " + std::string(bridge.upper),
          std::strstr(UsbLastError(0), bridge.upper) != nullptr);
    std::printf("%s-guest: the clock's cause: %s\n", bridge.chip, UsbLastError(0));
}

} // namespace

int main(int argc, char **argv) {
    const Bridge *bridge = nullptr;
    for (const Bridge &b : kBridges)
        if (argc == 2 && std::strcmp(argv[1], b.chip) == 0)
            bridge = &b;
    if (!bridge) {
        std::fprintf(stderr, "usage: bridge_check cp2112|mcp2221|ft260\n");
        return 2;
    }
    const pid_t emulator = guestchecks::startUnderFifo(bridge->emulator, "/eeprom.pattern");
    const std::string name = bridgeBus(*bridge);
    check("the kernel's driver makes the bridge's bus (" + name + ": " +
              (name.empty() ? "" : text("/sys/class/i2c-dev/" + name + "/name")) + ")",
          !name.empty());
    if (name.empty()) {
        kill(emulator, SIGTERM);
        std::printf("QUILLET-HID: FAIL\n");
        return 1;
    }
    const std::string number = name.substr(name.find('-') + 1);
    setenv("TARVEK_ADAPTER", name.c_str(), 1);
    setenv("TARVEK_JOURNAL", "", 1);
    const std::string tarvek = "TARVEK_JOURNAL= TARVEK_ADAPTER=" + name + " /tarvek ";

    check("UsbInit(0) on " + name, UsbInit(0));
    check("UsbEEpSetAddr(0, 0x51)", UsbEEpSetAddr(0, 0x51));
    uint8_t value = 0;
    guestchecks::eepromAndScan();
    check("read from absent slave 0x23 fails", !UsbI2CReadBytes(0, 0x23, 1, &value));
    check("its cause is the missing acknowledge, said as one",
          std::strcmp(UsbLastError(0), "no acknowledge from 0x23") == 0 &&
              UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE);
    if (std::strcmp(UsbLastError(0), "no acknowledge from 0x23") != 0)
        std::printf("%s-guest: the cause was \"%s\"\n", bridge->chip, UsbLastError(0));
    writeThenRead();
    limits(*bridge, "/dev/" + name);
    eepromImages(tarvek);
    detect(tarvek, number);
    clock(*bridge, name);

    kill(emulator, SIGTERM);
    int status = 0;
    waitpid(emulator, &status, 0);
    check("the emulator stopped cleanly", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int tries = 0; tries < 100 && fs::exists("/dev/" + name); ++tries)
        std::this_thread::sleep_for(50ms);
    bool ok = UsbEEpReadByte(0, 0, &value);
    ok = ok || UsbI2CReadByte(0, 0x51, &value);
    check("every call fails once the bridge is unplugged", !ok);
    check("the cause is the unplugged adapter",
          std::strcmp(UsbLastError(0), "the adapter was unplugged") == 0);

    std::printf("%s-guest: %d passed, %d failed\n", bridge->chip, passed, failed);
    std::printf("QUILLET-HID: %s\n", failed == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
