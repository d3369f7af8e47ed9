// The FTDI MPSSE driver through the fake FT232H: its own time for 32768-byte transfers, the
// USB transfers against the fewest its batches allow, and in virtual time (high speed, 125 us
// microframes, the engine at its clock, IN packets as the chip sends them with the latency
// timer the driver set) the time against the wire's at 100 and 400 kHz.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeFtdi.h"
#include "Median.h"
#include "Table.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace {
constexpr double kWireMs = 32768.0 * 9 * 2.5 / 1000; // nine clocks a byte at 400 kHz
} // namespace

int main() {
    tarvek::testing::Reset();
    auto chip = std::make_unique<fakeftdi::FakeFtdi>();
    fakeftdi::fake = chip.get();
    chip->bus.extra[0x20] = std::make_unique<tarvek::sim::RegisterDevice>();
    tarvek::testing::UseUsb(&fakeftdi::fakeUsb);
    setenv("TARVEK_ADAPTER", "ftdi", 1);
    if (!UsbInit(0) || !UsbI2CSetSpeed(0, 1)) {
        std::fprintf(stderr, "ftdi_bench: the fake FT232H did not open: %s\n", UsbLastError(0));
        return 1;
    }
    std::vector<uint8_t> block(32768);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);

    // The driver's own time: the fake's engine and chips, clocked bit by bit, left out.
    const auto inFake = [&] { return chip->inside; };
    const double readMs =
        bench::MedianMs([&] { UsbI2CReadBytes(0, 0x51, 32768, block.data()); }, inFake);
    const double writeMs =
        bench::MedianMs([&] { UsbI2CWriteBytes(0, 0x20, 32768, block.data()); }, inFake);
    Row("ft232h", "Read Bytes 32768 B, own vs wire", Figure(readMs, "ms"), Figure(kWireMs, "ms"),
        100 * readMs / kWireMs, "%", 2.0);
    Row("ft232h", "Write Bytes 32768 B, own vs wire", Figure(writeMs, "ms"), Figure(kWireMs, "ms"),
        100 * writeMs / kWireMs, "%", 2.0);

    // The fewest transfers: the address and its acknowledge (an OUT, an IN), then an OUT and
    // an IN for every 510 answers (one IN packet's worth), and the stop's OUT.
    const int batches = (32768 + 509) / 510;
    const int fewest = 2 + 2 * batches + 1;
    const struct {
        const char *name;
        int speedCode;
        bool read;
        double goal;
    } timed[] = {
        {"read 32768 B at 400 kHz", 1, true, 1.2},
        {"read 32768 B at 100 kHz", 0, true, 1.2},
        {"write 32768 B at 400 kHz", 1, false, 2.0},
        {"write 32768 B at 100 kHz", 0, false, 2.0},
    };
    for (const auto &t : timed) {
        UsbI2CSetSpeed(0, t.speedCode);
        chip->RestartClock();
        chip->waits = chip->outTransfers = chip->inTransfers = 0;
        const uint64_t bitsBefore = chip->wire.bits;
        if (t.read)
            UsbI2CReadBytes(0, 0x51, 32768, block.data());
        else
            UsbI2CWriteBytes(0, 0x20, 32768, block.data());
        const double modelledMs = chip->now / 1e6;
        const double wireMs = (chip->wire.bits - bitsBefore) * chip->engine.BitNs() / 1e6;
        Row("ft232h", std::string("timed ") + t.name + ", latency " + std::to_string(chip->latencyMs) + " ms",
            Figure(modelledMs, "ms"), Figure(wireMs, "ms"),
            modelledMs / wireMs, "x", t.goal);
        const int transfers = chip->outTransfers + chip->inTransfers;
        ScaleRow("ft232h", "  waits; transfers against the fewest", std::to_string(chip->waits),
                 std::to_string(transfers) + "/" + std::to_string(fewest), double(transfers) / fewest,
                 "x");
    }
    const bool clean = chip->errors.empty();
    if (!clean)
        std::fprintf(stderr, "ftdi_bench: the fake saw %s\n", chip->errors.front().c_str());
    tarvek::testing::Reset();
    return clean ? 0 : 1;
}
