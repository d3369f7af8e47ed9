// Whole 24Cxx EEPROMs: the chip table, reads in pieces, a page at a time written with each
// write cycle polled out, compared, and their size found by reading alone. Every call runs on
// the calling thread over the library's exported calls (adapter 0, opened by the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bus.h"

namespace tarvek::eeprom {

struct Chip {
    const char *name;
    size_t size;
    size_t addressBytes; // the word address a read or write begins with, high byte first
    size_t page;         // a write wraps inside its page; the smallest any maker uses
    int blockBits;       // low bits of the slave address carrying the address's top bits
};

inline constexpr Chip kChips[] = {
    {"24C01", 128, 1, 8, 0},      {"24C02", 256, 1, 8, 0},        {"24C04", 512, 1, 16, 1},
    {"24C08", 1024, 1, 16, 2},    {"24C16", 2048, 1, 16, 3},      {"24C32", 4096, 2, 32, 0},
    {"24C64", 8192, 2, 32, 0},    {"24C128", 16384, 2, 64, 0},    {"24C256", 32768, 2, 64, 0},
    {"24C512", 65536, 2, 128, 0}, {"24C1024", 131072, 2, 256, 1}, {"24CM02", 262144, 2, 256, 2},
};

// The longest read sent as one message: inside what i2c-dev (8192) and the USB adapters carry.
constexpr size_t kReadChunk = 4096;

// The table's name for a size, or "".
std::string ChipName(size_t size);
// An address as messages give it: "0x01f0".
std::string Where(size_t address);

// One chip at one base slave address.
class Eeprom {
public:
    Eeprom(const Chip &chip, int base) : chip_(chip), base_(base) {}

    uint8_t SlaveFor(size_t address) const {
        return static_cast<uint8_t>(base_ | (address >> (8 * chip_.addressBytes)));
    }
    std::vector<uint8_t> WordAddress(size_t address) const {
        if (chip_.addressBytes == 1)
            return {static_cast<uint8_t>(address)};
        return {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    }
    // Bytes from `address` on, never across a block (a slave address of its own); `piece` is
    // told each piece's length once it was read, and may raise to stop there.
    std::vector<uint8_t> Read(size_t address, size_t length,
                              const std::function<void(size_t)> &piece) const;
    // One page's bytes (never across a page), then its write cycle waited out; "" when
    // written, else why not.
    std::string WritePage(size_t address, const uint8_t *data, size_t length) const;
    const Chip &chip() const { return chip_; }
    int base() const { return base_; }

private:
    const Chip &chip_;
    int base_;
};

// What a write of pages did.
struct Written {
    size_t written = 0; // bytes sent before the page under way (or held already), all acknowledged
    size_t pages = 0;   // pages sent
    size_t skipped = 0; // pages that held their bytes already
    bool stopped = false;
    size_t stoppedAt = 0; // the first address not written when stopped
};

// The bytes before `at` on the chip, as a failure or a stop says them.
std::string DoneBefore(size_t offset, size_t written, size_t at);

// `image` onto the chip from `offset`, a page at a time; a page whose bytes `before` (the
// chip's, from `offset`; empty: not known) holds already is skipped. `stop` is asked before
// each page, `done` told each page's length after it. A page that failed raises Failure,
// naming it and what was written before it.
Written WritePages(const Eeprom &eeprom, size_t offset, const std::vector<uint8_t> &image,
                   const std::vector<uint8_t> &before, const std::function<bool()> &stop,
                   const std::function<void(size_t)> &done);

// The first difference between the chip and the file, from `offset` on: raises Failure.
void Compare(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &file, size_t offset,
             const std::string &path);

// Reads could not tell the chip's size; the message says why.
class CannotTell : public Failure {
public:
    using Failure::Failure;
};
// The table's name of the chip at `base`, found by reading alone; `most` is the highest slave
// address that may be probed.
std::string Detect(int base, int most);

} // namespace tarvek::eeprom
