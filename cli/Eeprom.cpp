// Whole 24Cxx EEPROMs: read into a file, written from one a page at a time, verified, and
// their size found by reading alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Cli.h"

namespace tarvek::cli {
namespace {

struct Chip {
    const char *name;
    size_t size;
    size_t addressBytes; // the word address a read or write begins with, high byte first
    size_t page;         // a write wraps inside its page; the smallest any maker uses
    int blockBits;       // low bits of the slave address carrying the address's top bits
};

const Chip kChips[] = {
    {"24C01", 128, 1, 8, 0},        {"24C02", 256, 1, 8, 0},       {"24C04", 512, 1, 16, 1},
    {"24C08", 1024, 1, 16, 2},      {"24C16", 2048, 1, 16, 3},     {"24C32", 4096, 2, 32, 0},
    {"24C64", 8192, 2, 32, 0},      {"24C128", 16384, 2, 64, 0},   {"24C256", 32768, 2, 64, 0},
    {"24C512", 65536, 2, 128, 0},   {"24C1024", 131072, 2, 256, 1}, {"24CM02", 262144, 2, 256, 2},
};

// The longest read sent as one message, where the adapter carries more: inside what i2c-dev
// (8192) and the USB adapters carry.
constexpr size_t kReadChunk = 4096;
// Past any part's write cycle (5 or 10 ms): a chip silent this long after a page is not busy.
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(50);

std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const Chip &findChip(const std::string &name) {
    for (const Chip &chip : kChips)
        if (upper(name) == chip.name)
            return chip;
    std::string names;
    for (const Chip &chip : kChips)
        names += std::string(names.empty() ? "" : " ") + chip.name;
    throw UsageError("--chip '" + name + "' is not one of " + names);
}

std::string where(size_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zx", address);
    return text;
}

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
    // Bytes from `address` on, never across a block (a slave address of its own), with a
    // progress bar called `what`; each piece as long as the adapter carries after its own
    // address bytes.
    std::vector<uint8_t> Read(size_t address, size_t length, const Io &io, const char *what) const {
        const size_t piece = ReadAfterWrite(AdapterLimits(), kReadChunk);
        Progress progress(io, what, length);
        const size_t block = size_t{1} << (8 * chip_.addressBytes);
        std::vector<uint8_t> bytes;
        bytes.reserve(length);
        while (bytes.size() < length) {
            const size_t at = address + bytes.size();
            const size_t count = std::min({length - bytes.size(), piece, block - at % block});
            std::vector<Message> messages{{SlaveFor(at), false, WordAddress(at)},
                                          {SlaveFor(at), true, std::vector<uint8_t>(count)}};
            if (!Transfer(messages))
                throw Failure("reading " + where(at) + "-" + where(at + count - 1) + " of the " +
                              chip_.name + " at " + Hex2(static_cast<unsigned>(base_)) +
                              " failed: " + Cause());
            bytes.insert(bytes.end(), messages[1].data.begin(), messages[1].data.end());
            progress.Add(count);
        }
        return bytes;
    }
    // One page's bytes (never across a page), in as many writes as the adapter needs, each
    // write cycle waited out; "" when written, else why not.
    std::string WritePage(size_t address, const uint8_t *data, size_t length) const {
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
    const Chip &chip() const { return chip_; }

private:
    // The chip leaves its address unanswered while it programs the page: polled until it
    // answers, never a fixed delay.
    static std::string waitWritten(uint8_t slave) {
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

    const Chip &chip_;
    int base_;
};

struct Range {
    size_t offset;
    size_t length;
};

std::vector<uint8_t> readInput(const std::string &path, const Io &io, size_t most) {
    FILE *file = path == "-" ? io.in : std::fopen(path.c_str(), "rb");
    if (!file)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    if (path == "-" && io.inTerminal)
        throw UsageError("standard input is a terminal; give a FILE or redirect an image into -");
    std::vector<uint8_t> bytes(most + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (file != io.in)
        std::fclose(file);
    if (failed)
        throw Failure("cannot read " + path + ": " + std::strerror(error));
    bytes.resize(got);
    return bytes;
}

// Into a file next to `path`, then renamed over it: a failed write loses no older image.
void writeOutput(const std::string &path, const std::vector<uint8_t> &bytes, const Io &io) {
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), io.out) != bytes.size() ||
            std::fflush(io.out) != 0)
            throw Failure(std::string("cannot write standard output: ") + std::strerror(errno));
        return;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // A device or a pipe is written as it stands.
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0)
            throw Failure("cannot write " + path + ": " + std::strerror(errno));
        return;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
    const auto fail = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        throw Failure("cannot write " + path + ": " + std::strerror(error));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail(wrote < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(wrote);
    }
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0)
        fail(errno);
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw Failure("cannot write " + path + ": " + std::strerror(error));
    }
}

// The first difference between the chip and the file, from `offset` on.
void compare(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &file, size_t offset,
             const std::string &path) {
    const auto mismatch = std::mismatch(chip.begin(), chip.end(), file.begin());
    if (mismatch.first == chip.end())
        return;
    const size_t at = static_cast<size_t>(mismatch.first - chip.begin());
    size_t differ = 0;
    for (size_t i = at; i < chip.size(); ++i)
        differ += chip[i] != file[i];
    throw Failure("verify failed: first difference at " + where(offset + at) + ": the chip holds " +
                  Hex2(*mismatch.first) + ", " + path + " has " + Hex2(*mismatch.second) + " (" +
                  std::to_string(differ) + (differ == 1 ? " byte differs)" : " bytes differ)"));
}

int detect(int base, const Io &io);

} // namespace

int EepromVerb(Arguments &arguments, const Io &io) {
    arguments.Take({"--changed-only", "--no-verify"}, {"--chip", "--slave", "--offset", "--length"});
    const auto &words = arguments.Positional();
    if (words.empty())
        throw UsageError("'eeprom' needs read, write, verify or detect");
    const std::string action = words[0];
    std::string text;
    const int base = arguments.Value("--slave", &text) ? Slave(text, "--slave") : 0x50;
    if (action == "detect") {
        arguments.Count(1, 1, "detect [--slave 0x50]");
        for (const char *option : {"--chip", "--offset", "--length", "--changed-only", "--no-verify"})
            if (arguments.Has(option))
                throw UsageError(std::string("'eeprom detect' takes no ") + option);
        return detect(base, io);
    }
    if (action != "read" && action != "write" && action != "verify")
        throw UsageError("'eeprom " + action + "': the action is read, write, verify or detect");
    arguments.Count(2, 2, action + " --chip NAME FILE|-");
    const std::string path = words[1];
    if (!arguments.Value("--chip", &text))
        throw UsageError("'eeprom " + action + "' needs --chip NAME (24C01 to 24CM02)");
    const Chip &chip = findChip(text);
    if (action != "write")
        for (const char *option : {"--changed-only", "--no-verify"})
            if (arguments.Has(option))
                throw UsageError("'eeprom " + action + "' takes no " + option);
    const size_t blocks = size_t{1} << chip.blockBits;
    if (static_cast<size_t>(base) % blocks != 0 || base + blocks - 1 > 0x7F)
        throw UsageError(std::string("a ") + chip.name + " answers on " + std::to_string(blocks) +
                         " slave addresses from a multiple of " + std::to_string(blocks) +
                         "; --slave " + Hex2(static_cast<unsigned>(base)) + " is not one");
    const auto size = static_cast<int64_t>(chip.size);
    Range range{0, chip.size};
    if (arguments.Value("--offset", &text))
        range.offset = static_cast<size_t>(Number(text, "--offset", 0, size - 1, Shown::Decimal));
    const bool lengthGiven = arguments.Value("--length", &text);
    const size_t room = chip.size - range.offset;
    if (lengthGiven)
        range.length = static_cast<size_t>(
            Number(text, "--length", 1, static_cast<int64_t>(room), Shown::Decimal));
    else
        range.length = room;

    const Eeprom eeprom(chip, base);
    const std::string at = std::string(chip.name) + " at " + Hex2(static_cast<unsigned>(base));
    if (action == "read") {
        if (path == "-" && io.outTerminal)
            throw UsageError("standard output is a terminal; give a FILE or redirect - into one");
        OpenAdapter();
        writeOutput(path, eeprom.Read(range.offset, range.length, io, "reading"), io);
        return 0;
    }

    // write and verify: the file decides how much, within the chip from the offset.
    std::vector<uint8_t> file = readInput(path, io, room);
    if (file.empty())
        throw UsageError(path + " is empty: nothing to " + action);
    if (file.size() > room)
        throw UsageError(path + " is larger than the " + std::to_string(room) + " bytes the " +
                         chip.name + " holds from offset " + std::to_string(range.offset));
    if (lengthGiven) {
        if (range.length > file.size())
            throw UsageError("--length " + std::to_string(range.length) + " is more than the " +
                             std::to_string(file.size()) + " bytes of " + path);
        file.resize(range.length);
    }
    range.length = file.size();
    OpenAdapter();
    if (action == "verify") {
        compare(eeprom.Read(range.offset, range.length, io, "verifying"), file, range.offset, path);
        if (io.errTerminal)
            std::fprintf(io.err, "tarvek: the %s holds the %zu bytes of %s from %s\n", at.c_str(),
                         range.length, path.c_str(), where(range.offset).c_str());
        return 0;
    }

    std::vector<uint8_t> before;
    if (arguments.Has("--changed-only"))
        before = eeprom.Read(range.offset, range.length, io, "reading");
    size_t written = 0; // bytes sent before the page under way, all acknowledged
    size_t pages = 0;
    size_t skipped = 0;
    {
        Progress progress(io, "writing", range.length);
        for (size_t at = range.offset; at < range.offset + range.length;) {
            const size_t end = std::min(range.offset + range.length, (at / chip.page + 1) * chip.page);
            const size_t from = at - range.offset;
            const size_t count = end - at;
            if (!before.empty() &&
                std::equal(file.begin() + static_cast<long>(from),
                           file.begin() + static_cast<long>(from + count),
                           before.begin() + static_cast<long>(from))) {
                ++skipped;
            } else {
                const std::string cause = eeprom.WritePage(at, file.data() + from, count);
                if (!cause.empty()) {
                    progress.Done();
                    std::string done = written == 0 ? "nothing before it was written"
                                                    : std::to_string(written) +
                                                          " bytes before it were written or held already (" +
                                                          where(range.offset) + "-" +
                                                          where(at - 1) + ", not verified)";
                    throw Failure("writing the page at " + where(at) + "-" + where(end - 1) +
                                  " failed: " + cause + "; " + done +
                                  ", that page and everything after it may not be");
                }
                ++pages;
            }
            written += count;
            progress.Add(count);
            at = end;
        }
    }
    if (!arguments.Has("--no-verify"))
        compare(eeprom.Read(range.offset, range.length, io, "verifying"), file, range.offset, path);
    if (io.errTerminal)
        std::fprintf(io.err, "tarvek: wrote %zu pages (%zu bytes from %s) of the %s%s%s\n", pages,
                     range.length, where(range.offset).c_str(), at.c_str(),
                     skipped ? (", " + std::to_string(skipped) + " already held the file's bytes").c_str()
                             : "",
                     arguments.Has("--no-verify") ? ", not verified" : ", verified");
    return 0;
}

namespace {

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
    throw Failure("cannot tell the size of the chip at " + Hex2(static_cast<unsigned>(base)) +
                  ": " + why + "; name it with --chip");
}

std::string name(size_t size) {
    for (const Chip &chip : kChips)
        if (chip.size == size)
            return chip.name;
    return "";
}

// A one-byte-address chip wraps within 2 KiB of a sequential read; a two-byte-address chip
// does not, and only then are two address bytes sent (to a one-byte chip the second would be
// data to write). The sizes above 64 KiB carry their top bits in the slave address: a
// sequential read past 0xffff goes on at the next slave address, or wraps to the start.
int detect(int base, const Io &io) {
    constexpr size_t kLongestOneByteChip = 2048;
    constexpr size_t kWindow = 256;
    if (base > 0x7F)
        throw UsageError("--slave is outside 0x00 to 0x7f");
    OpenAdapter();
    if (!answers(base))
        throw Failure("nothing answers at " + Hex2(static_cast<unsigned>(base)) + ": " + Cause());
    const std::vector<uint8_t> run = readOn(base, {0x00}, kLongestOneByteChip + kWindow);
    if (std::all_of(run.begin(), run.end(), [&](uint8_t b) { return b == run[0]; }))
        cannotTell(base, "every byte it holds reads " + Hex2(run[0]) +
                             " (an erased chip shows no wrap-around)");
    for (size_t size = 128; size <= kLongestOneByteChip; size *= 2) {
        if (!std::equal(run.begin() + static_cast<long>(size), run.end(), run.begin()))
            continue;
        // Each block of a larger one-byte chip answers at its own slave address.
        const size_t blocks = std::max<size_t>(1, size / 256);
        if (base % static_cast<int>(blocks) != 0)
            cannotTell(base, "its contents repeat every " + std::to_string(size) +
                                 " bytes, but a " + name(size) + " sits at a multiple of " +
                                 std::to_string(blocks));
        for (size_t k = 1; k < blocks; ++k) {
            const int slave = base + static_cast<int>(k);
            if (!answers(slave) ||
                readOn(slave, {0x00}, 16) !=
                    std::vector<uint8_t>(run.begin() + static_cast<long>(k * 256),
                                         run.begin() + static_cast<long>(k * 256 + 16)))
                cannotTell(base, "its contents repeat every " + std::to_string(size) +
                                     " bytes, but " + Hex2(static_cast<unsigned>(slave)) +
                                     " does not hold the block a " + name(size) + " has there");
        }
        std::fprintf(io.out, "%s\n", name(size).c_str());
        return 0;
    }
    const std::vector<uint8_t> home = readOn(base, {0x00, 0x00}, kWindow);
    if (std::all_of(home.begin(), home.end(), [&](uint8_t b) { return b == home[0]; }))
        cannotTell(base, "its first " + std::to_string(kWindow) + " bytes all read " + Hex2(home[0]));
    for (size_t size = 4096; size <= 32768; size *= 2)
        if (readOn(base, {static_cast<uint8_t>(size >> 8), 0x00}, kWindow) == home) {
            std::fprintf(io.out, "%s\n", name(size).c_str());
            return 0;
        }
    // 64 KiB or more: from the end of each block, where does a read go on?
    for (int block = 0; block < 4; ++block) {
        const int slave = base + block;
        const std::vector<uint8_t> across = readOn(slave, {0xFF, 0x00}, 2 * kWindow);
        const std::vector<uint8_t> after(across.begin() + kWindow, across.end());
        const bool next = slave + 1 <= 0x7F && answers(slave + 1);
        const bool wraps = after == home;
        const bool goesOn = next && after == readOn(slave + 1, {0x00, 0x00}, kWindow);
        if (wraps && !goesOn) {
            const size_t size = 65536 * static_cast<size_t>(block + 1);
            const size_t blocks = static_cast<size_t>(block + 1);
            if (name(size).empty())
                cannotTell(base, "it wraps around after " + std::to_string(size) +
                                     " bytes, which no 24Cxx holds");
            if (base % static_cast<int>(blocks) != 0)
                cannotTell(base, "it wraps around after " + std::to_string(size) +
                                     " bytes, but a " + name(size) + " sits at a multiple of " +
                                     std::to_string(blocks));
            std::fprintf(io.out, "%s\n", name(size).c_str());
            return 0;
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

} // namespace
} // namespace tarvek::cli
