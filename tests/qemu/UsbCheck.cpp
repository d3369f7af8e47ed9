// Runs in the amd64 guest: the library's calls against a real kernel's i2c-tiny-usb driver,
// with the adapter emulated on gadgetfs by the program this one starts, stops and starts
// again. Busybox's i2c tools on the same bus are the peer every read is compared with.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <sstream>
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

// main kills the returned process with SIGTERM and waits on it, once for each of the two plug-ins.
pid_t startEmulator(const char *dump) {
    return guestchecks::startUnderFifo("/tiny_usb_emulator", "/eeprom.pattern", dump);
}

// The bus i2c-dev made for a USB adapter, waited for: "i2c-N", or "" after the wait.
std::string usbBus(const std::set<std::string> &besides = {}) {
    // The kernel makes the bus and its /dev node some time after the gadget plugs in, so the
    // search is retried up to 100 times, 50 ms apart (about five seconds). A name qualifies only
    // if it is not in besides, its sysfs device path contains "/usb", and /dev has its node.
    for (int tries = 0; tries < 100; ++tries) {
        // Passing an error code keeps directory_iterator and canonical from throwing while the
        // directory or link is not there yet. The iteration then yields nothing, or the path comes
        // back empty and matches no "/usb".
        std::error_code error;
        for (const auto &entry : fs::directory_iterator("/sys/class/i2c-dev", error)) {
            const std::string name = entry.path().filename();
            const std::string device = fs::canonical(entry.path() / "device", error).string();
            if (!besides.count(name) && device.find("/usb") != std::string::npos &&
                fs::exists("/dev/" + name))
                return name;
        }
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

// Splits the text on whitespace and parses each word in base 16. strtol accepts the "0x" prefix,
// so "0x12 0xab" gives {18, 171}. A word that is not hex becomes 0.
std::vector<int> hexWords(const std::string &text) {
    std::vector<int> values;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        values.push_back(static_cast<int>(std::strtol(word.c_str(), nullptr, 16)));
    return values;
}

// What standard error received while the call ran.
template <typename Call> std::string stderrOf(Call call) {
    // Flushing first keeps output buffered before the call out of the capture. fd 2 is saved with
    // dup, pointed at a temporary file while the call runs, and then restored.
    std::fflush(stderr);
    const int saved = dup(2);
    FILE *capture = std::tmpfile();
    dup2(fileno(capture), 2);
    call();
    // A second flush moves what the call buffered into the file before fd 2 goes back.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Rewinding is needed because the file's position is at its end after the writes.
    std::rewind(capture);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, capture))
        text += buffer;
    std::fclose(capture);
    return text;
}

// Counts the lines in the journal that main points TARVEK_JOURNAL at. A refused request must leave
// this count unchanged.
size_t journalLines() {
    std::ifstream in("/tmp/journal.log");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// The tarvek program beside busybox's i2c tools on the same bus: the same outputs, byte for
// byte, and what one writes the other reads. The 24C64 is left as it is (the host compares
// it afterwards); the register chip at 0x50 takes the writes.
void besideBusybox(const std::string &number) {
    const std::string tarvek = "TARVEK_JOURNAL= TARVEK_ADAPTER=i2c-" + number + " /tarvek ";
    const std::string bus = " -y " + number + " ";
    // Both commands run with standard error discarded. The check passes only when tarvek printed
    // something and it equals busybox's output. On a mismatch both outputs are printed.
    const auto same = [&](const std::string &what, const std::string &ours, const std::string &peer) {
        const std::string mine = run(tarvek + ours + " 2>/dev/null");
        const std::string theirs = run(peer + " 2>/dev/null");
        check("tarvek " + what + " prints what busybox prints", !mine.empty() && mine == theirs);
        if (mine != theirs)
            std::printf("tarvek-guest: tarvek printed\n%sbusybox printed\n%s", mine.c_str(), theirs.c_str());
    };
    same("detect 0x08 0x77", "detect 0x08 0x77", "i2cdetect" + bus + "0x08 0x77");
    same("detect -r 0x40 0x5f", "detect -r 0x40 0x5f", "i2cdetect -r" + bus + "0x40 0x5f");
    same("detect -q 0x08 0x77", "detect -q 0x08 0x77", "i2cdetect -q" + bus + "0x08 0x77");
    same("transfer of two reads", "transfer w2@0x51 0x12 0x34 r8 w1@0x50 0x00 r3",
         "i2ctransfer" + bus + "w2@0x51 0x12 0x34 r8 w1@0x50 0x00 r3");
    // For each fill suffix, busybox writes 8 bytes after register 0x40 of chip 0x50 and tarvek
    // reads them back. Tarvek then zeroes them, writes the same command, and busybox reads. Eight
    // "0xNN" words with seven spaces and a newline come to 40 characters, hence the size test.
    // substr drops the newline from the label.
    for (const char *fill : {"0x10p", "0xfe+", "0x03-", "0x5a="}) {
        const std::string write = std::string("w9@0x50 0x40 ") + fill;
        run("i2ctransfer" + bus + write);
        const std::string theirsWritten = run(tarvek + "transfer w1@0x50 0x40 r8");
        run(tarvek + "transfer w9@0x50 0x40 0x00=");
        run(tarvek + "transfer " + write);
        const std::string oursWritten = run("i2ctransfer" + bus + "w1@0x50 0x40 r8");
        check(std::string("a write ending ") + fill + " puts the same bytes from either (" +
                  theirsWritten.substr(0, theirsWritten.size() - 1) + ")",
              theirsWritten.size() == 40 && theirsWritten == oursWritten);
    }
    same("get of a register", "get 0x50 0x41", "i2cget" + bus + "0x50 0x41");
    same("get of a word", "get 0x50 0x42 w", "i2cget" + bus + "0x50 0x42 w");
    same("dump", "dump 0x50", "i2cdump" + bus + "0x50 b");
    same("dump of a range", "dump 0x50 0x3a-0x4b", "i2cdump -r 0x3a-0x4b" + bus + "0x50 b");
    // What tarvek sets must come back from i2cget exactly as "0xa5" and a newline.
    run(tarvek + "set 0x50 0x60 0xa5");
    check("what tarvek set, i2cget reads", run("i2cget" + bus + "0x50 0x60") == "0xa5\n");
}

} // namespace

int main() {
    // With TARVEK_ADAPTER unset, UsbInit(0) must find the USB bus itself. The journal path lets
    // the first line show which bus it took.
    unsetenv("TARVEK_ADAPTER");
    setenv("TARVEK_JOURNAL", "/tmp/journal.log", 1);
    const pid_t emulator = startEmulator("/tmp/eeprom.after");
    const std::string bus = usbBus();
    check("the emulated adapter appears as a USB bus (" + bus + ")", !bus.empty());
    // The number after the dash, so "i2c-3" gives "3". An empty bus gives find npos, plus one is
    // 0, and the number is empty.
    const std::string number = bus.substr(bus.find('-') + 1);

    check("UsbInit(0) with TARVEK_ADAPTER unset", UsbInit(0));
    check("UsbEEpSetAddr(0, 0x51)", UsbEEpSetAddr(0, 0x51));
    uint8_t value = 0;
    // The result is not checked; the read only has to put its line in the journal.
    UsbEEpReadByte(0, 0, &value);
    {
        std::ifstream in("/tmp/journal.log");
        std::string line;
        std::getline(in, line);
        check("it took the USB bus, not the stub: " + line.substr(24, 6),
              line.find(" " + bus + " ") != std::string::npos);
    }

    // The set of addresses returned here is compared later with what i2cdetect's grid shows.
    const std::set<int> found = guestchecks::eepromAndScan();

    // The 24C64 takes its cell address high byte first, so an address of 0x1234 would go out as
    // {0x12, 0x34}. page is that pointer followed by the block's bytes.
    const uint8_t pointer[] = {facts::kBlockAddress >> 8, facts::kBlockAddress & 0xFF};
    uint8_t page[2 + sizeof facts::kBlock] = {pointer[0], pointer[1]};
    std::memcpy(page + 2, facts::kBlock, sizeof facts::kBlock);
    check("raw page write of 4 bytes at 0x1000", UsbI2CWriteBytes(0, 0x51, 6, page));
    // During the emulated chip's write cycle the address is not acknowledged. Setting the pointer
    // is therefore retried every 500 µs for up to 20 ms, and the assignment in the condition keeps
    // the last result.
    bool pointed = false;
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (!(pointed = UsbI2CWriteBytes(0, 0x51, 2, pointer)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(500us); // the chip's write cycle, as a second click
    uint8_t back[4] = {};
    check("pointer set within the write cycle, raw read of the page",
          pointed && UsbI2CReadBytes(0, 0x51, 4, back) && std::memcmp(back, page + 2, 4) == 0);

    // No chip answers at 0x23, so the failure must be reported as a missing acknowledge, both in
    // the text and in the failure code.
    check("read from absent slave 0x23 fails", !UsbI2CReadBytes(0, 0x23, 1, &value));
    check("its cause is the missing acknowledge, said as one",
          std::strcmp(UsbLastError(0), "no acknowledge from 0x23") == 0 &&
              UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE);
    bool clock = true;
    // The clock request is run under stderrOf so its refusal line can be looked for.
    const std::string saidClock = stderrOf([&] { clock = UsbI2CSetSpeed(0, 1); });
    check("the clock is refused with its line on standard error",
          !clock && saidClock.find("offers no clock setting") != std::string::npos);
    // The oversized read must fail with the journal's line count unchanged, which shows no request
    // reached the kernel.
    std::vector<uint8_t> big(8193);
    const size_t linesBefore = journalLines();
    check("8193 bytes are refused before the kernel",
          !UsbI2CReadBytes(0, 0x51, 8193, big.data()) && journalLines() == linesBefore);

    // The peer: busybox's tools on the same bus, byte for byte.
    for (const facts::Cell &written : facts::kByteWrites) {
        // i2ctransfer sets the two-byte pointer and reads 4 bytes in one transfer; the library
        // does the same in two calls. All four bytes must match. With 2>&1, an error message would
        // not yield four hex words.
        const int cell = written.address;
        char command[96];
        std::snprintf(command, sizeof command, "i2ctransfer -y %s w2@0x51 0x%02x 0x%02x r4 2>&1",
                      number.c_str(), cell >> 8, cell & 0xFF);
        const std::vector<int> peer = hexWords(run(command));
        uint8_t mine[4] = {};
        const uint8_t where[2] = {static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell)};
        const bool ours = UsbI2CWriteBytes(0, 0x51, 2, where) && UsbI2CReadBytes(0, 0x51, 4, mine);
        char what[64];
        std::snprintf(what, sizeof what, "i2ctransfer reads 0x%04X as the library does", cell);
        check(what, ours && peer.size() == 4 && peer[0] == mine[0] && peer[1] == mine[1] &&
                        peer[2] == mine[2] && peer[3] == mine[3]);
    }
    std::set<int> peerFound;
    {
        // Each row begins with its base in hex; strtol stops at the colon, so "50: 50 51 -- ..."
        // gives row 0x50. Cells count from column 0, giving 0x50 and 0x51. "--" and "UU" are
        // skipped.
        std::istringstream grid(run("i2cdetect -y " + number + " 2>&1"));
        std::string line;
        std::getline(grid, line); // the column heads
        while (std::getline(grid, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const int row = static_cast<int>(std::strtol(line.c_str(), nullptr, 16));
            std::istringstream cells(line.substr(colon + 1));
            // Row 0's blank cells are dropped by the >> reads, so its first printed cell is column
            // 3.
            int column = row == 0 ? 3 : 0; // i2cdetect leaves 0x00-0x02 blank
            for (std::string cellText; cells >> cellText; ++column)
                if (cellText != "--" && cellText.size() == 2 && cellText != "UU")
                    peerFound.insert(row + column);
        }
    }
    // i2cdetect leaves out 0x00-0x02 and 0x78-0x7F; neither has a chip here.
    check("i2cdetect finds what the library's scan found", peerFound == found);
    besideBusybox(number);

    // Unplugged while the library holds the bus.
    kill(emulator, SIGTERM);
    // The emulator exits with 0 only after writing its dump file.
    int status = 0;
    waitpid(emulator, &status, 0);
    check("the emulator stopped cleanly", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Waits up to about five seconds for the kernel to remove the bus's node.
    for (int tries = 0; tries < 100 && fs::exists("/dev/" + bus); ++tries)
        std::this_thread::sleep_for(50ms);
    check("the bus's node is gone", !fs::exists("/dev/" + bus));
    bool ok = true;
    // The first read sets ok. Each later round stops at the first call that succeeds. So ok ends
    // false only if every call made failed.
    const std::string said = stderrOf([&] {
        ok = UsbEEpReadByte(0, 0, &value);
        for (int i = 0; i < 3; ++i)
            ok = ok || UsbI2CReadByte(0, 0x51, &value) || UsbI2CWriteBytes(0, 0x51, 2, pointer);
    });
    check("every call fails once the adapter is unplugged", !ok);
    check("the cause is the unplugged adapter",
          std::strcmp(UsbLastError(0), "the adapter was unplugged") == 0);
    // The library must report the unplug in exactly one line, not once per failing call.
    const size_t lines = std::count(said.begin(), said.end(), '\n');
    check("said once on standard error: " + said.substr(0, said.find('\n')),
          lines == 1 && said.find("was unplugged; plug it in again") != std::string::npos);

    // Plugged in again: another bus, which a new UsbInit finds.
    const pid_t again = startEmulator("/tmp/eeprom.second");
    // Its number is the kernel's choice: the old one is free again once the library let go.
    const std::string second = usbBus();
    // usbBus is called without besides, since the new bus may reuse the old number.
    check("plugged in again, the adapter is a bus again (" + second + ")", !second.empty());
    value = 0;
    // Cell 1 must hold prefilled(1), the pattern the emulator filled its chips from.
    check("a new UsbInit finds it and reads the pattern", UsbInit(0) && UsbEEpSetAddr(0, 0x51) &&
                                                              UsbEEpReadByte(0, 0x0001, &value) &&
                                                              value == prefilled(1));
    // The second emulator's exit status is not checked.
    kill(again, SIGTERM);
    waitpid(again, &status, 0);

    std::printf("usb-guest: %d passed, %d failed\n", passed, failed);
    // A single PASS or FAIL line for the whole run, which follows the counts.
    std::printf("QUILLET-USB: %s\n", failed == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
    // The exit status is 0 only when no check failed.
    return failed == 0 ? 0 : 1;
}
