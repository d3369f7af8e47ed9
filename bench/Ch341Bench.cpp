// The CH341A driver's own time for 32768-byte transfers through the fake device, beside the
// time the bytes take on the wire at 400 kHz, and the USB packets each transfer took beside
// the fewest the 32-byte packets allow.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FakeCh341.h"
#include "Table.h"
#include "tarvek.h"
#include "tarvek_testing.h"

namespace {

constexpr int kRuns = 7;
constexpr double kWireMs = 32768.0 * 9 * 2.5 / 1000; // nine clocks a byte at 400 kHz

template <typename Call> double medianMs(Call call) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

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

    const double readMs = medianMs([&] { UsbI2CReadBytes(0, 0x51, 32768, block.data()); });
    const double writeMs = medianMs([&] { UsbI2CWriteBytes(0, 0x20, 32768, block.data()); });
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
    tarvek::testing::Reset();
    return chip->errors.empty() ? 0 : 1;
}
