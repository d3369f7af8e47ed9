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
#include "Eeprom.h"

namespace tarvek::cli {
using namespace tarvek::eeprom;

namespace {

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

// Bytes from `address` on with a progress bar called `what`; a signal stops it after the
// piece under way.
std::vector<uint8_t> readChip(const Eeprom &eeprom, size_t address, size_t length, const Io &io,
                              const char *what) {
    Progress progress(io, what, length);
    return eeprom.Read(address, length, [&](size_t count) {
        progress.Add(count);
        if (stopSignal)
            throw Stopped{};
    });
}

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

int detect(int base, Addresses allowed, const Io &io);

} // namespace

namespace {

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
    output.Write(readChip(Eeprom(image.chip, image.base), image.range.offset, image.range.length,
                          io, "reading"));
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
    Compare(readChip(Eeprom(image.chip, image.base), range.offset, range.length, io, "verifying"),
            file, range.offset, image.shown);
    if (io.errTerminal)
        std::fprintf(io.err, "tarvek: the %s holds the %zu bytes of %s from %s\n", image.at.c_str(),
                     range.length, image.shown.c_str(), Where(range.offset).c_str());
    return 0;
}

int writeImage(Image &image, const Arguments &arguments, const Io &io) {
    const std::vector<uint8_t> file = imageFile(image, "write", io);
    const Range &range = image.range;
    const Eeprom eeprom(image.chip, image.base);
    OpenAdapter();
    std::vector<uint8_t> before;
    if (arguments.Has("--changed-only"))
        before = readChip(eeprom, range.offset, range.length, io, "reading");
    size_t written = 0, pages = 0, skipped = 0;
    {
        const StopSignals stops;
        Progress progress(io, "writing", range.length);
        const Written done = WritePages(
            eeprom, range.offset, file, before, [&] { return stops.Caught() != 0; },
            [&](size_t count) { progress.Add(count); });
        written = done.written;
        pages = done.pages;
        skipped = done.skipped;
        if (done.stopped) {
            const size_t at = done.stoppedAt;
            progress.Done();
            std::fprintf(io.err,
                         "tarvek: stopped by %s before the page at %s: %s, %zu pages written; "
                         "nothing from %s on was written\n",
                         StopSignals::Name(stops.Caught()), Where(at).c_str(),
                         DoneBefore(range.offset, written, at).c_str(), pages, Where(at).c_str());
            return 128 + stops.Caught();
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
                Compare(readChip(eeprom, range.offset, range.length, io, "verifying"), file,
                        range.offset, image.shown);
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
            range.length, Where(range.offset).c_str(), image.at.c_str(),
            skipped ? (", " + std::to_string(skipped) + " already held the file's bytes").c_str()
                    : "",
            arguments.Has("--no-verify") ? ", not verified" : ", verified");
    return 0;
}

} // namespace

// The arguments checked, then the sub-action, a function each.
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
                Printable(path),
                std::string(chip.name) + " at " + Hex2(static_cast<unsigned>(base))};
    if (action == "read")
        return readImage(image, io);
    if (action == "verify")
        return verifyImage(image, io);
    return writeImage(image, arguments, io);
}

namespace {

int detect(int base, Addresses allowed, const Io &io) {
    OpenAdapter();
    try {
        std::fprintf(io.out, "%s\n",
                     eeprom::Detect(base, allowed == Addresses::All ? 0x7F : 0x77).c_str());
    } catch (const CannotTell &cannot) {
        throw Failure(cannot.Message() + "; name it with --chip");
    }
    return 0;
}

} // namespace
} // namespace tarvek::cli
