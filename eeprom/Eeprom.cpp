#include "Eeprom.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tarvek.h"

namespace tarvek::eeprom {
namespace {

// Past any part's write cycle (5 or 10 ms): a chip silent this long after a page is not busy.
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(50);

// The chip leaves its address unanswered while it programs the page: polled until it
// answers, never a fixed delay.
std::string waitWritten(uint8_t slave) {
    const auto deadline = std::chrono::steady_clock::now() + kWriteCycleLimit;
    for (;;) {
        uint8_t byte = 0;
        const auto began = std::chrono::steady_clock::now(); // late only if begun late
        if (UsbI2CReadByte(0, slave, &byte))
            return "";
        if (!NoAcknowledge())
            return Cause();
        if (began >= deadline)
            return "the chip did not answer again within 50 ms of the write";
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Reads from the chip's current address on, `length` bytes in messages an adapter carries.
std::vector<uint8_t> readOn(int slave, std::vector<uint8_t> address, size_t length) {
    constexpr size_t kPiece = 512;
    const UsbI2CLimits limits = AdapterLimits();
    std::vector<uint8_t> bytes;
    while (bytes.size() < length) {
        std::vector<Message> messages;
        const bool addressed = bytes.empty() && !address.empty();
        if (addressed)
            messages.push_back({static_cast<uint8_t>(slave), false, address});
        const size_t want = std::min(kPiece, length - bytes.size());
        messages.push_back({static_cast<uint8_t>(slave), true,
                            std::vector<uint8_t>(addressed ? ReadAfterWrite(limits, want)
                                                           : ReadAlone(limits, want))});
        if (!Transfer(messages)) {
            if (NoAcknowledge())
                throw Failure("cannot tell the chip's size: " + Hex2(static_cast<unsigned>(slave)) +
                              " stopped answering while it was read");
            throw Failure("reading " + Hex2(static_cast<unsigned>(slave)) + " failed: " + Cause());
        }
        bytes.insert(bytes.end(), messages.back().data.begin(), messages.back().data.end());
    }
    return bytes;
}

bool answers(int slave) {
    uint8_t byte = 0;
    if (UsbI2CReadByte(0, slave, &byte))
        return true;
    if (!NoAcknowledge())
        throw Failure("probing " + Hex2(static_cast<unsigned>(slave)) + " failed: " + Cause());
    return false;
}

[[noreturn]] void cannotTell(int base, const std::string &why) {
    throw CannotTell("cannot tell the size of the chip at " + Hex2(static_cast<unsigned>(base)) +
                     ": " + why);
}

} // namespace

std::string ChipName(size_t size) {
    for (const Chip &chip : kChips)
        if (chip.size == size)
            return chip.name;
    return "";
}

std::string Where(size_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zx", address);
    return text;
}

std::vector<uint8_t> Eeprom::Read(size_t address, size_t length,
                                  const std::function<void(size_t)> &piece) const {
    // Each piece as long as the adapter carries after its own address bytes.
    const size_t longest = ReadAfterWrite(AdapterLimits(), kReadChunk);
    const size_t block = size_t{1} << (8 * chip_.addressBytes);
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const size_t at = address + bytes.size();
        const size_t count = std::min({length - bytes.size(), longest, block - at % block});
        std::vector<Message> messages{{SlaveFor(at), false, WordAddress(at)},
                                      {SlaveFor(at), true, std::vector<uint8_t>(count)}};
        if (!Transfer(messages))
            throw Failure("reading " + Where(at) + "-" + Where(at + count - 1) + " of the " +
                          chip_.name + " at " + Hex2(static_cast<unsigned>(base_)) +
                          " failed: " + Cause());
        bytes.insert(bytes.end(), messages[1].data.begin(), messages[1].data.end());
        piece(count);
    }
    return bytes;
}

std::string Eeprom::WritePage(size_t address, const uint8_t *data, size_t length) const {
    // In as many writes as the adapter needs, each write cycle waited out.
    const size_t piece = WriteAfter(AdapterLimits(), chip_.addressBytes, length);
    for (size_t done = 0; done < length; done += piece) {
        const size_t at = address + done;
        std::vector<Message> messages{{SlaveFor(at), false, WordAddress(at)}};
        messages[0].data.insert(messages[0].data.end(), data + done,
                                data + done + std::min(piece, length - done));
        if (!Transfer(messages))
            return Cause();
        if (std::string cause = waitWritten(SlaveFor(at)); !cause.empty())
            return cause;
    }
    return "";
}

std::string DoneBefore(size_t offset, size_t written, size_t at) {
    return written == 0
               ? std::string("nothing before it was written")
               : std::to_string(written) + " bytes before it were written or held already (" +
                     Where(offset) + "-" + Where(at - 1) + ", not verified)";
}

Written WritePages(const Eeprom &eeprom, size_t offset, const std::vector<uint8_t> &image,
                   const std::vector<uint8_t> &before, const std::function<bool()> &stop,
                   const std::function<void(size_t)> &done) {
    const Chip &chip = eeprom.chip();
    Written result;
    for (size_t at = offset; at < offset + image.size();) {
        if (stop()) {
            result.stopped = true;
            result.stoppedAt = at;
            return result;
        }
        const size_t end = std::min(offset + image.size(), (at / chip.page + 1) * chip.page);
        const size_t from = at - offset;
        const size_t count = end - at;
        if (!before.empty() && std::equal(image.begin() + static_cast<long>(from),
                                          image.begin() + static_cast<long>(from + count),
                                          before.begin() + static_cast<long>(from))) {
            ++result.skipped;
        } else {
            const std::string cause = eeprom.WritePage(at, image.data() + from, count);
            if (!cause.empty())
                throw Failure("writing the page at " + Where(at) + "-" + Where(end - 1) +
                              " failed: " + cause + "; " + DoneBefore(offset, result.written, at) +
                              ", that page and everything after it may not be");
            ++result.pages;
        }
        result.written += count;
        done(count);
        at = end;
    }
    return result;
}

// The first difference between the chip and the file, from `offset` on.
void Compare(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &file, size_t offset,
             const std::string &path) {
    const auto mismatch = std::mismatch(chip.begin(), chip.end(), file.begin());
    if (mismatch.first == chip.end())
        return;
    const size_t at = static_cast<size_t>(mismatch.first - chip.begin());
    size_t differ = 0;
    for (size_t i = at; i < chip.size(); ++i)
        differ += chip[i] != file[i];
    throw Failure("verify failed: first difference at " + Where(offset + at) + ": the chip holds " +
                  Hex2(*mismatch.first) + ", " + path + " has " + Hex2(*mismatch.second) + " (" +
                  std::to_string(differ) + (differ == 1 ? " byte differs)" : " bytes differ)"));
}

// A one-byte-address chip wraps within 2 KiB of a sequential read; a two-byte-address chip
// does not, and only then are two address bytes sent (to a one-byte chip the second would be
// data to write). The sizes above 64 KiB carry their top bits in the slave address: a
// sequential read past 0xffff goes on at the next slave address, or wraps to the start.
// A wrap is taken as shown only where a whole half of the size reads again as the other: a
// larger chip may hold the same first bytes in both halves. Reads cannot tell a chip from a
// larger one holding the same bytes twice on the same slave addresses, which is why a 24C01
// (on the 24C02's one address) is never named.
std::string Detect(int base, int most) {
    constexpr size_t kLongestOneByteChip = 2048;
    constexpr size_t kWindow = 256;
    if (!answers(base))
        throw Failure("nothing answers at " + Hex2(static_cast<unsigned>(base)) + ": " + Cause());
    const std::vector<uint8_t> run = readOn(base, {0x00}, 2 * kLongestOneByteChip);
    if (std::all_of(run.begin(), run.end(), [&](uint8_t b) { return b == run[0]; }))
        cannotTell(base, "every byte it holds reads " + Hex2(run[0]) +
                             " (an erased chip shows no wrap-around)");
    const auto blockHolds = [&](int slave, size_t at) {
        return answers(slave) && readOn(slave, {0x00}, 16) ==
                                     std::vector<uint8_t>(run.begin() + static_cast<long>(at),
                                                          run.begin() + static_cast<long>(at + 16));
    };
    for (size_t size = 128; size <= kLongestOneByteChip; size *= 2) {
        if (!std::equal(run.begin() + static_cast<long>(size), run.end(), run.begin()))
            continue;
        const std::string repeat = "its bytes repeat every " + std::to_string(size) + " bytes";
        if (size == 128)
            cannotTell(base, repeat + ": a 24C01, or a 24C02 holding the same 128 bytes in both "
                                      "halves");
        // Each block of a larger one-byte chip answers at its own slave address.
        const size_t blocks = std::max<size_t>(1, size / 256);
        if (base % static_cast<int>(blocks) != 0)
            cannotTell(base, repeat + ", but a " + ChipName(size) + " sits at a multiple of " +
                                 std::to_string(blocks));
        for (size_t k = 1; k < blocks; ++k) {
            const int slave = base + static_cast<int>(k);
            if (!blockHolds(slave, k * 256))
                cannotTell(base, repeat + ", but " + Hex2(static_cast<unsigned>(slave)) +
                                     " does not hold the block a " + ChipName(size) + " has there");
        }
        // A chip twice the size holding these bytes twice answers on twice the addresses.
        const size_t larger = 2 * size / 256;
        if (size < kLongestOneByteChip && base % static_cast<int>(larger) == 0)
            for (size_t k = blocks; k < larger; ++k) {
                const int slave = base + static_cast<int>(k);
                if (slave <= most && blockHolds(slave, k * 256 % size))
                    cannotTell(base, repeat + ", and " + Hex2(static_cast<unsigned>(slave)) +
                                         " answers with the same bytes: a " + ChipName(2 * size) +
                                         " holding them twice, or a chip of its own");
            }
        return ChipName(size);
    }
    // The first 32 KiB, read as far as each size needs.
    std::vector<uint8_t> home = readOn(base, {0x00, 0x00}, 4096);
    if (std::all_of(home.begin(), home.begin() + kWindow, [&](uint8_t b) { return b == home[0]; }))
        cannotTell(base,
                   "its first " + std::to_string(kWindow) + " bytes all read " + Hex2(home[0]));
    for (size_t size = 4096; size <= 32768; size *= 2) {
        if (home.size() < size) {
            const std::vector<uint8_t> more =
                readOn(base, {static_cast<uint8_t>(home.size() >> 8), 0x00}, size - home.size());
            home.insert(home.end(), more.begin(), more.end());
        }
        if (readOn(base, {static_cast<uint8_t>(size >> 8), 0x00}, size) == home) {
            return ChipName(size);
        }
    }
    home.resize(kWindow);
    // 64 KiB or more: from the end of each block, where does a read go on?
    for (int block = 0; block < 4; ++block) {
        const int slave = base + block;
        const std::vector<uint8_t> across = readOn(slave, {0xFF, 0x00}, 2 * kWindow);
        const std::vector<uint8_t> after(across.begin() + kWindow, across.end());
        const bool next = slave + 1 <= most && answers(slave + 1);
        const bool wraps = after == home;
        const bool goesOn = next && after == readOn(slave + 1, {0x00, 0x00}, kWindow);
        if (wraps && !goesOn) {
            const size_t size = 65536 * static_cast<size_t>(block + 1);
            const size_t blocks = static_cast<size_t>(block + 1);
            if (ChipName(size).empty())
                cannotTell(base, "it wraps around after " + std::to_string(size) +
                                     " bytes, which no 24Cxx holds");
            if (base % static_cast<int>(blocks) != 0)
                cannotTell(base, "it wraps around after " + std::to_string(size) +
                                     " bytes, but a " + ChipName(size) + " sits at a multiple of " +
                                     std::to_string(blocks));
            return ChipName(size);
        }
        if (!goesOn || wraps)
            cannotTell(base, next ? Hex2(static_cast<unsigned>(slave + 1)) +
                                        " answers too and holds the same bytes: a larger chip's "
                                        "next block or a chip of its own"
                                  : "a read past " + Hex2(static_cast<unsigned>(slave)) +
                                        ":0xffff neither wraps to its start nor goes on");
    }
    cannotTell(base, "it goes on past 256 KiB, more than any 24Cxx holds");
}

} // namespace tarvek::eeprom
