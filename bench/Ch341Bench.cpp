// The CH341A driver's own time for 32768-byte transfers through the fake device, beside the
// time the bytes take on the wire at 400 kHz, and the USB packets each transfer took beside
// the fewest the 32-byte packets allow.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "Cli.h"
#include "FakeCh341.h"
#include "TimedEeprom.h"
#include "Median.h"
#include "Table.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace {
constexpr double kWireMs = 32768.0 * 9 * 2.5 / 1000; // nine clocks a byte at 400 kHz
} // namespace

int main() {
    tarvek::testing::Reset();
    auto chip = std::make_unique<fakech341::FakeCh341>();
    fakech341::fake = chip.get();
    chip->bus.extra[0x20] = std::make_unique<tarvek::sim::RegisterDevice>();
    tarvek::testing::UseUsb(&fakech341::fakeUsb);
    setenv("TARVEK_ADAPTER", "ch341", 1);
    if (!UsbInit(0) || !UsbI2CSetSpeed(0, 1)) {
        std::fprintf(stderr, "ch341_bench: the fake CH341A did not open\n");
        return 1;
    }
    std::vector<uint8_t> block(32768);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);

    const double readMs = bench::MedianMs([&] { UsbI2CReadBytes(0, 0x51, 32768, block.data()); });
    const double writeMs = bench::MedianMs([&] { UsbI2CWriteBytes(0, 0x20, 32768, block.data()); });
    Row("ch341", "Read Bytes 32768 B, own vs wire", Figure(readMs, "ms"), Figure(kWireMs, "ms"),
        100 * readMs / kWireMs, "%", 2.0);
    Row("ch341", "Write Bytes 32768 B, own vs wire", Figure(writeMs, "ms"), Figure(kWireMs, "ms"),
        100 * writeMs / kWireMs, "%", 2.0);

    // The fewest packets: a read's 32769 IN bytes (the address's status first) in IN packets
    // of 32, each asked by an OUT packet; a write's 32769 checked bytes, 15 to an OUT packet
    // (0xAA, fifteen two-byte writes, the end), each packet's statuses in one IN packet.
    const auto packets = [&](auto call) {
        chip->outPackets = chip->inPackets = 0;
        call();
        return chip->outPackets + chip->inPackets;
    };
    const int readPackets = packets([&] { UsbI2CReadBytes(0, 0x51, 32768, block.data()); });
    const int writePackets = packets([&] { UsbI2CWriteBytes(0, 0x20, 32768, block.data()); });
    const int readFewest = 2 * ((32769 + 31) / 32);
    const int writeFewest = 2 * ((32769 + 14) / 15);
    Row("ch341", "USB packets, Read Bytes 32768 B", std::to_string(readPackets),
        std::to_string(readFewest), double(readPackets) / readFewest, "x", 1.0);
    Row("ch341", "USB packets, Write Bytes 32768 B", std::to_string(writePackets),
        std::to_string(writeFewest), double(writePackets) / writeFewest, "x", 1.0);

    // Through the timed fake: the chip at its wire rate behind a full-speed bus, in virtual
    // time. Modelled time against the wire time of the bytes carried, the times the driver
    // waited for USB, and the packets against the fewest.
    const struct {
        const char *name;
        int speedCode;
        bool read;
        double goal;
    } timed[] = {
        {"read 32768 B at 400 kHz", 1, true, 1.10},
        {"read 32768 B at 100 kHz", 0, true, 1.05},
        {"write 32768 B at 400 kHz", 1, false, 1.5},
        {"write 32768 B at 100 kHz", 0, false, 1.5},
    };
    for (const auto &t : timed) {
        UsbI2CSetSpeed(0, t.speedCode);
        chip->timing.emplace(kit::UsbTiming::kFullSpeedFrameNs);
        chip->now = 0;
        chip->waits = chip->outPackets = chip->inPackets = 0;
        if (t.read)
            UsbI2CReadBytes(0, 0x51, 32768, block.data());
        else
            UsbI2CWriteBytes(0, 0x20, 32768, block.data());
        const double modelledMs = chip->now / 1e6;
        const double wireMs = chip->timing->wireNs / 1e6;
        Row("ch341", std::string("timed ") + t.name, Figure(modelledMs, "ms"), Figure(wireMs, "ms"),
            modelledMs / wireMs, "x", t.goal);
        const int fewest = t.read ? readFewest : writeFewest;
        ScaleRow("ch341", "  waits; packets against the fewest", std::to_string(chip->waits),
                 std::to_string(chip->outPackets + chip->inPackets) + "/" + std::to_string(fewest),
                 double(chip->outPackets + chip->inPackets) / fewest, "x");
    }
    // The EEPROM's byte write and read in the same virtual time, its write cycle included:
    // the least the chip allows a write is the frame its bytes go in, its 5 ms cycle from their
    // stop, and the frame of the poll that finds it answering; a read, one frame.
    chip->bus.eeprom.clock = [](void *owner) {
        return tarvek::sim::Eeprom24C64::Clock::time_point(
            std::chrono::nanoseconds(static_cast<fakech341::FakeCh341 *>(owner)->ChipTime()));
    };
    chip->bus.eeprom.clockOwner = chip.get();
    chip->timing.emplace(kit::UsbTiming::kFullSpeedFrameNs);
    chip->now = 0;
    UsbEEpSetAddr(0, 0x51);
    for (const int speedCode : {1, 0}) {
        UsbI2CSetSpeed(0, speedCode);
        const uint64_t start = chip->now;
        const bool wrote = UsbEEpWriteByte(0, 0x0100, 0x42);
        const double writeMs = (chip->now - start) / 1e6;
        const uint64_t between = chip->now;
        uint8_t value = 0;
        const bool read = UsbEEpReadByte(0, 0x0100, &value) && value == 0x42;
        const double readMs = (chip->now - between) / 1e6;
        if (!wrote || !read)
            std::fprintf(stderr, "ch341_bench: the EEPROM byte did not go and come back\n");
        const std::string clock = speedCode == 1 ? " at 400 kHz" : " at 100 kHz";
        Row("ch341", "timed EEPROM byte write" + clock, Figure(writeMs, "ms"), Figure(7, "ms"),
            writeMs - 7, "ms", 1.0);
        Row("ch341", "timed EEPROM byte read" + clock, Figure(readMs, "ms"), Figure(1, "ms"),
            readMs - 1, "ms", 1.0);
    }
    chip->bus.eeprom.clock = nullptr;

    // The tarvek program's whole-EEPROM read and write of a 24C256 at 0x50, in the same
    // virtual time: against the wire time of what it carried and, for the write, the 512
    // pages' write cycles (5 ms each) on top: the least the chip allows.
    tarvek::sim::Eeprom24 *eeprom = &kit::TimedEeprom(*chip, 0x50, tarvek::sim::kEepromShapes[8]);
    const std::string image = "/tmp/ch341_bench-" + std::to_string(getpid()) + ".bin";
    const auto program = [&](const std::vector<std::string> &words) {
        FILE *quiet = std::fopen("/dev/null", "w");
        const tarvek::cli::Io io{stdin, quiet, stderr, false, false, false};
        const int status = tarvek::cli::Run(words, io);
        std::fclose(quiet);
        return status;
    };
    const double pages = 32768.0 / tarvek::sim::kEepromShapes[8].page;
    const double cyclesMs = pages * 5;
    // A page on the wire: a start, the address byte, two word-address bytes, 64 data bytes
    // (nine clocks each) and a stop.
    const double pageBits = 2 + 9 * (1 + 2 + 64);
    // The whole chip read back: eight 4096-byte reads, each after its word address.
    const double readBits = 8 * (2 + 9 * 3 + 1 + 9 * (1 + 4096));
    const struct {
        const char *name;
        std::vector<std::string> words;
        bool writes;
        bool verifies;
    } runs[] = {
        {"eeprom read 24C256", {"eeprom", "read", "--chip", "24C256", image}, false, false},
        {"eeprom write 24C256 --no-verify",
         {"eeprom", "write", "--no-verify", "--chip", "24C256", image}, true, false},
        {"eeprom write 24C256, verified", {"eeprom", "write", "--chip", "24C256", image}, true, true},
    };
    for (const int speedCode : {1, 0}) {
        for (const auto &r : runs) {
            std::vector<std::string> words = r.words;
            words.insert(words.begin(), {"-a", "ch341"});
            if (r.writes)
                for (size_t i = 0; i < eeprom->memory.size(); ++i)
                    eeprom->memory[i] = static_cast<uint8_t>(~i); // every page differs from the image
            UsbI2CSetSpeed(0, speedCode);
            chip->timing.emplace(kit::UsbTiming::kFullSpeedFrameNs);
            chip->now = 0;
            chip->waits = 0;
            eeprom->busyUntil = {}; // virtual time starts again
            const auto started = std::chrono::steady_clock::now();
            const int status = program(words);
            const double ownMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            const double modelledMs = chip->now / 1e6;
            const double wireMs = chip->timing->wireNs / 1e6;
            const double pagesMs = pages * pageBits * (speedCode == 1 ? 2.5 : 10) / 1000;
            const double verifyMs = r.verifies ? readBits * (speedCode == 1 ? 2.5 : 10) / 1000 : 0;
            const double leastMs = r.writes ? pagesMs + cyclesMs + verifyMs : wireMs;
            if (status != 0)
                std::fprintf(stderr, "ch341_bench: tarvek %s failed\n", r.name);
            const std::string clock = speedCode == 1 ? " at 400 kHz" : " at 100 kHz";
            ScaleRow("tarvek", std::string("timed ") + r.name + clock, Figure(modelledMs, "ms"),
                     Figure(leastMs, "ms"), modelledMs / leastMs, "x");
            ScaleRow("tarvek", "  all on the wire (polls too); waits", Figure(wireMs, "ms"),
                     std::to_string(chip->waits), 0, "");
            ScaleRow("tarvek", "  the program's real time", Figure(ownMs, "ms"), "-", 0, "");
        }
    }
    std::remove(image.c_str());

    const int overruns = chip->timing->overruns;
    if (overruns > 0)
        std::fprintf(stderr,
                     "ch341_bench: the driver sent %d packets further ahead than the "
                     "chip holds answers\n",
                     overruns);
    chip->timing.reset();
    tarvek::testing::Reset();
    return chip->errors.empty() && overruns == 0 ? 0 : 1;
}
