// Whole 24Cxx EEPROMs: read into a file, written from one a page at a time, verified, and
// their size found by reading alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
    throw UsageError("--chip " + Quote(name) + " is not one of " + names);
}

std::string where(size_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zx", address);
    return text;
}

// SIGINT, SIGTERM and SIGHUP during a write are noted, and the write stops between pages (or
// its verification between reads), so that what is on the chip can be said; one ignored when
// the program started (nohup) stays ignored.
volatile sig_atomic_t stopSignal = 0;

// A read given up for a signal.
struct Stopped {};

void noteStop(int number) {
    stopSignal = number;
}

class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        struct sigaction noting {};
        noting.sa_handler = noteStop;
        sigemptyset(&noting.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN)
                sigaction(kSignals[i], &noting, nullptr);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &old_[i], nullptr);
        stopSignal = 0;
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    int Caught() const { return stopSignal; }
    static const char *Name(int number) {
        return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(kSignals)]{};
};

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
            if (stopSignal)
                throw Stopped{};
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
        throw Failure("cannot open " + Printable(path) + ": " + std::strerror(errno));
    if (path == "-" && io.inTerminal)
        throw UsageError("standard input is a terminal; give a FILE or redirect an image into -");
    std::vector<uint8_t> bytes(most + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (file != io.in)
        std::fclose(file);
    if (failed)
        throw Failure("cannot read " + Printable(path) + ": " + std::strerror(error));
    bytes.resize(got);
    return bytes;
}

// Where `eeprom read` puts the image, made ready before the chip is read, so that whatever
// refuses the file (a directory, a missing folder, no permission) refuses it before the bus
// is used. A plain file with one name is written beside itself and renamed over: a failed
// read or write loses no older image. A file with other hard links, and anything that is not
// a plain file (a device, a pipe), is written in place, as the shell writes it, so that every
// name keeps seeing it; a symbolic link is followed to the file it names.
class Output {
public:
    Output(const std::string &path, const Io &io) : path_(path), io_(io) {
        if (path == "-") {
            // A standard output closed at start holds /dev/null opened for reading.
            const int fd = fileno(io.out);
            const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : O_WRONLY;
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
                throw Failure(std::string("cannot write standard output: ") +
                              std::strerror(flags < 0 ? errno : EBADF));
            return;
        }
        struct stat link {};
        if (lstat(path.c_str(), &link) != 0) {
            if (errno != ENOENT)
                fail(errno);
            target_ = path;
            temporary(umaskedMode(), nullptr); // a new file, with the mode the umask leaves
            return;
        }
        // Opened as the shell opens a file for '>', without emptying it yet.
        fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            fail(errno);
        struct stat file {};
        if (fstat(fd_, &file) != 0)
            fail(errno);
        inPlace_ = !S_ISREG(file.st_mode) || file.st_nlink > 1;
        if (inPlace_)
            return;
        target_ = path;
        if (S_ISLNK(link.st_mode)) {
            char *real = realpath(path.c_str(), nullptr);
            if (!real)
                fail(errno);
            target_ = real;
            std::free(real);
        }
        // Where its folder takes no new file or its owner cannot be kept, it is written in
        // place instead.
        const int original = fd_;
        fd_ = -1;
        inPlace_ = !temporary(file.st_mode & 07777, &file);
        if (inPlace_)
            fd_ = original;
        else
            close(original);
    }
    ~Output() {
        if (fd_ >= 0)
            close(fd_);
        if (!temporary_.empty())
            unlink(temporary_.c_str());
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void Write(const std::vector<uint8_t> &bytes) {
        if (path_ == "-") {
            if (std::fwrite(bytes.data(), 1, bytes.size(), io_.out) != bytes.size() ||
                std::fflush(io_.out) != 0)
                throw Failure(std::string("cannot write standard output: ") + std::strerror(errno));
            return;
        }
        started_ = true;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = write(fd_, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                fail(wrote < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(wrote);
        }
        struct stat file {};
        if (fstat(fd_, &file) != 0)
            fail(errno);
        if (S_ISREG(file.st_mode) &&
            ((inPlace_ && ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) ||
             fsync(fd_) != 0))
            fail(errno);
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0)
            fail(errno);
        if (!inPlace_) {
            if (rename(temporary_.c_str(), target_.c_str()) != 0)
                fail(errno);
            temporary_.clear();
        }
    }

private:
    static mode_t umaskedMode() {
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }
    // A new file beside the target, with `mode` and the old file's owner; false where the
    // folder or the owner refuses, with nothing left behind.
    bool temporary(mode_t mode, const struct stat *old) {
        std::string name = target_ + ".XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            if (!old)
                fail(errno);
            return false;
        }
        temporary_ = name;
        const bool owned = !old || (old->st_uid == geteuid() && old->st_gid == getegid()) ||
                           fchown(fd, old->st_uid, old->st_gid) == 0;
        if (!owned || fchmod(fd, mode) != 0) {
            const int error = errno;
            close(fd);
            unlink(temporary_.c_str());
            temporary_.clear();
            if (!old)
                fail(error);
            return false;
        }
        fd_ = fd;
        return true;
    }
    [[noreturn]] void fail(int error) const {
        throw Failure(
            "cannot write " + Printable(path_) + ": " + std::strerror(error) +
            (inPlace_ && started_ ? " (written in place, it may hold part of the image)" : ""));
    }

    std::string path_;
    std::string target_;    // the file renamed over
    std::string temporary_; // while it is not yet renamed
    int fd_ = -1;
    bool inPlace_ = false;
    bool started_ = false;
    const Io &io_;
};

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

int detect(int base, Addresses allowed, const Io &io);

// What read, write and verify take: the chip at its base address, the bytes from the offset,
// the file.
struct Image {
    const Chip &chip;
    int base;
    Range range;
    bool lengthGiven;
    std::string path;
    std::string shown; // the path as messages show it
    std::string at;    // "24C02 at 0x50"
};

int readImage(const Image &image, const Io &io) {
    if (image.path == "-" && io.outTerminal)
        throw UsageError("standard output is a terminal; give a FILE or redirect - into one");
    Output output(image.path, io);
    OpenAdapter();
    output.Write(
        Eeprom(image.chip, image.base).Read(image.range.offset, image.range.length, io, "reading"));
    return 0;
}

// write and verify: the file decides how much, within the chip from the offset.
std::vector<uint8_t> imageFile(Image &image, const std::string &action, const Io &io) {
    const size_t room = image.chip.size - image.range.offset;
    std::vector<uint8_t> file = readInput(image.path, io, room);
    if (file.empty())
        throw UsageError(image.shown + " is empty: nothing to " + action);
    if (file.size() > room)
        throw UsageError(image.shown + " is larger than the " + std::to_string(room) +
                         " bytes the " + image.chip.name + " holds from offset " +
                         std::to_string(image.range.offset));
    if (image.lengthGiven) {
        if (image.range.length > file.size())
            throw UsageError("--length " + std::to_string(image.range.length) +
                             " is more than the " + std::to_string(file.size()) + " bytes of " +
                             image.shown);
        file.resize(image.range.length);
    }
    image.range.length = file.size();
    return file;
}

int verifyImage(Image &image, const Io &io) {
    const std::vector<uint8_t> file = imageFile(image, "verify", io);
    const Range &range = image.range;
    OpenAdapter();
    compare(Eeprom(image.chip, image.base).Read(range.offset, range.length, io, "verifying"), file,
            range.offset, image.shown);
    if (io.errTerminal)
        std::fprintf(io.err, "tarvek: the %s holds the %zu bytes of %s from %s\n", image.at.c_str(),
                     range.length, image.shown.c_str(), where(range.offset).c_str());
    return 0;
}

int writeImage(Image &image, const Arguments &arguments, const Io &io) {
    const std::vector<uint8_t> file = imageFile(image, "write", io);
    const Chip &chip = image.chip;
    const Range &range = image.range;
    const std::string &shown = image.shown;
    const Eeprom eeprom(chip, image.base);
    OpenAdapter();
    std::vector<uint8_t> before;
    if (arguments.Has("--changed-only"))
        before = eeprom.Read(range.offset, range.length, io, "reading");
    size_t written = 0; // bytes sent before the page under way, all acknowledged
    size_t pages = 0;
    size_t skipped = 0;
    // Bytes before `at` on the chip, or held already.
    const auto doneBefore = [&](size_t at) {
        return written == 0
                   ? std::string("nothing before it was written")
                   : std::to_string(written) + " bytes before it were written or held already (" +
                         where(range.offset) + "-" + where(at - 1) + ", not verified)";
    };
    {
        const StopSignals stops;
        Progress progress(io, "writing", range.length);
        for (size_t at = range.offset; at < range.offset + range.length;) {
            if (stops.Caught()) {
                progress.Done();
                std::fprintf(io.err,
                             "tarvek: stopped by %s before the page at %s: %s, %zu pages written; "
                             "nothing from %s on was written\n",
                             StopSignals::Name(stops.Caught()), where(at).c_str(),
                             doneBefore(at).c_str(), pages, where(at).c_str());
                return 128 + stops.Caught();
            }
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
                    throw Failure("writing the page at " + where(at) + "-" + where(end - 1) +
                                  " failed: " + cause + "; " + doneBefore(at) +
                                  ", that page and everything after it may not be");
                }
                ++pages;
            }
            written += count;
            progress.Add(count);
            at = end;
        }
        progress.Done();
        if (stops.Caught()) {
            std::fprintf(io.err,
                         "tarvek: stopped by %s after the last page: all %zu bytes were written "
                         "(%zu pages), not verified\n",
                         StopSignals::Name(stops.Caught()), written, pages);
            return 128 + stops.Caught();
        }
        if (!arguments.Has("--no-verify")) {
            try {
                compare(eeprom.Read(range.offset, range.length, io, "verifying"), file,
                        range.offset, shown);
            } catch (const Stopped &) {
                std::fprintf(io.err,
                             "tarvek: stopped by %s while verifying: all %zu bytes were written "
                             "(%zu pages), not verified\n",
                             StopSignals::Name(stops.Caught()), written, pages);
                return 128 + stops.Caught();
            }
        }
    }
    if (io.errTerminal)
        std::fprintf(
            io.err, "tarvek: wrote %zu pages (%zu bytes from %s) of the %s%s%s\n", pages,
            range.length, where(range.offset).c_str(), image.at.c_str(),
            skipped ? (", " + std::to_string(skipped) + " already held the file's bytes").c_str()
                    : "",
            arguments.Has("--no-verify") ? ", not verified" : ", verified");
    return 0;
}

} // namespace

int EepromVerb(Arguments &arguments, const Io &io) {
    const Addresses allowed = Allowed(arguments);
    const auto &words = arguments.Positional();
    if (words.empty())
        throw UsageError("'eeprom' needs read, write, verify or detect");
    const std::string action = words[0];
    std::string text;
    const int base = arguments.Value("--slave", &text) ? Slave(text, "--slave", allowed) : 0x50;
    if (action == "detect") {
        arguments.Count(1, 1, "detect [--slave 0x50]");
        for (const char *option :
             {"--chip", "--offset", "--length", "--changed-only", "--no-verify"})
            if (arguments.Has(option))
                throw UsageError(std::string("'eeprom detect' takes no ") + option);
        return detect(base, allowed, io);
    }
    if (action != "read" && action != "write" && action != "verify")
        throw UsageError("'eeprom " + Printable(action) +
                         "': the action is read, write, verify or detect");
    arguments.Count(2, 2, action + " --chip NAME FILE|-");
    const std::string path = words[1];
    const std::string shown = Printable(path);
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

    Image image{chip,
                base,
                range,
                lengthGiven,
                path,
                shown,
                std::string(chip.name) + " at " + Hex2(static_cast<unsigned>(base))};
    if (action == "read")
        return readImage(image, io);
    if (action == "verify")
        return verifyImage(image, io);
    return writeImage(image, arguments, io);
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
// A wrap is taken as shown only where a whole half of the size reads again as the other: a
// larger chip may hold the same first bytes in both halves. Reads cannot tell a chip from a
// larger one holding the same bytes twice on the same slave addresses, which is why a 24C01
// (on the 24C02's one address) is never named.
int detect(int base, Addresses allowed, const Io &io) {
    constexpr size_t kLongestOneByteChip = 2048;
    constexpr size_t kWindow = 256;
    const int most = allowed == Addresses::All ? 0x7F : 0x77;
    OpenAdapter();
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
            cannotTell(base, repeat + ", but a " + name(size) + " sits at a multiple of " +
                                 std::to_string(blocks));
        for (size_t k = 1; k < blocks; ++k) {
            const int slave = base + static_cast<int>(k);
            if (!blockHolds(slave, k * 256))
                cannotTell(base, repeat + ", but " + Hex2(static_cast<unsigned>(slave)) +
                                     " does not hold the block a " + name(size) + " has there");
        }
        // A chip twice the size holding these bytes twice answers on twice the addresses.
        const size_t larger = 2 * size / 256;
        if (size < kLongestOneByteChip && base % static_cast<int>(larger) == 0)
            for (size_t k = blocks; k < larger; ++k) {
                const int slave = base + static_cast<int>(k);
                if (slave <= most && blockHolds(slave, k * 256 % size))
                    cannotTell(base, repeat + ", and " + Hex2(static_cast<unsigned>(slave)) +
                                         " answers with the same bytes: a " + name(2 * size) +
                                         " holding them twice, or a chip of its own");
            }
        std::fprintf(io.out, "%s\n", name(size).c_str());
        return 0;
    }
    // The first 32 KiB, read as far as each size needs.
    std::vector<uint8_t> home = readOn(base, {0x00, 0x00}, 4096);
    if (std::all_of(home.begin(), home.begin() + kWindow, [&](uint8_t b) { return b == home[0]; }))
        cannotTell(base, "its first " + std::to_string(kWindow) + " bytes all read " + Hex2(home[0]));
    for (size_t size = 4096; size <= 32768; size *= 2) {
        if (home.size() < size) {
            const std::vector<uint8_t> more =
                readOn(base, {static_cast<uint8_t>(home.size() >> 8), 0x00}, size - home.size());
            home.insert(home.end(), more.begin(), more.end());
        }
        if (readOn(base, {static_cast<uint8_t>(size >> 8), 0x00}, size) == home) {
            std::fprintf(io.out, "%s\n", name(size).c_str());
            return 0;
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
