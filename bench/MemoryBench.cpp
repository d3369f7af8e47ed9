// Peak memory of long use of the shipped library on the simulated adapter: the reads and
// scans an operator's long session makes must leave the peak where it started.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Table.h"
#include "tarvek.h"

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

// As the window scans: one single-byte read per address.
void scan() {
    for (int32_t slave = 0; slave <= 0x7F; ++slave) {
        uint8_t byte = 0;
        UsbI2CReadByte(0, slave, &byte);
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string platform = argc > 1 ? argv[1] : "library";
    setenv("TARVEK_ADAPTER", "sim", 0);
    if (!UsbInit(0)) {
        std::fprintf(stderr, "memory_bench: the simulated adapter did not open\n");
        return 1;
    }
    std::vector<uint8_t> buffer(32768);
    // One of each first, so what the first call allocates for good counts as the start.
    UsbI2CReadBytes(0, 0x51, 32768, buffer.data());
    scan();
    const double start = peakMiB();
    for (int i = 0; i < 2000; ++i)
        if (!UsbI2CReadBytes(0, 0x51, 32768, buffer.data())) {
            std::fprintf(stderr, "memory_bench: read %d failed\n", i);
            return 1;
        }
    for (int i = 0; i < 20000; ++i)
        scan();
    const double growth = peakMiB() - start;
    Row(platform, "peak RSS growth: 2k reads, 20k scans", Figure(growth, "MiB"),
        Figure(start, "MiB"), growth, "M", 2.0);
    return 0;
}
