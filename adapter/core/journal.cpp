#include "journal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Printable.h"

namespace tarvek {
namespace {

// SIGPIPE (a pipe's reader gone) and SIGXFSZ (a file at its size limit) would end the
// program; held back around the write, the write fails with EPIPE or EFBIG instead. A signal
// the write raised is taken away, one that was pending before is left for its owner.
class QuietWriteSignals {
public:
    QuietWriteSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigaddset(&set_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pipePending_ = sigismember(&pending, SIGPIPE) == 1;
        sizePending_ = sigismember(&pending, SIGXFSZ) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~QuietWriteSignals() {
        sigset_t raised;
        sigemptyset(&raised);
        sigpending(&raised);
        sigset_t take;
        sigemptyset(&take);
        if (!pipePending_ && sigismember(&raised, SIGPIPE) == 1)
            sigaddset(&take, SIGPIPE);
        if (!sizePending_ && sigismember(&raised, SIGXFSZ) == 1)
            sigaddset(&take, SIGXFSZ);
        const timespec now{0, 0};
        while (!sigisemptyset(&take)) {
            const int taken = sigtimedwait(&take, nullptr, &now);
            if (taken < 0 && errno != EINTR)
                break;
            if (taken > 0)
                sigdelset(&take, taken);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    QuietWriteSignals(const QuietWriteSignals &) = delete;
    QuietWriteSignals &operator=(const QuietWriteSignals &) = delete;

private:
    sigset_t set_;
    sigset_t old_;
    bool pipePending_ = false;
    bool sizePending_ = false;
};

} // namespace

Journal::~Journal() {
    Close();
}

void Journal::Open(const char *path) {
    Close();
    path_ = path;
    // Non-blocking: a FIFO nobody reads refuses at once instead of holding the call, and a
    // pipe whose reader stopped reading refuses a line instead of holding every later call.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // Standard error closed: the journal would collect what the program says there.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int saved = errno;
        ::close(fd);
        fd = moved;
        errno = saved;
    }
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) != 0) {
        const int saved = errno;
        ::close(fd);
        fd = -1;
        errno = saved;
    }
    if (fd < 0) {
        const char *why = errno == ENXIO ? "nobody reads that pipe" : std::strerror(errno);
        std::fprintf(stderr, "tarvek: cannot write the journal %s: %s; going on without it\n",
                     Printable(path_).c_str(), why);
        return;
    }
    fd_ = fd;
    regular_ = S_ISREG(status.st_mode);
    dropped_ = 0;
    saidDropping_ = false;
}

void Journal::Close() {
    if (fd_ >= 0 && dropped_ > 0) {
        const size_t lost = dropped_;
        const std::string why = writeLastCount();
        if (!why.empty())
            std::fprintf(stderr, "tarvek: the journal %s ends without the count of its last %zu %s "
                                 "left out: %s\n",
                         Printable(path_).c_str(), lost, lost == 1 ? "line" : "lines", why.c_str());
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dropped_ = 0;
}

void Journal::stop(const std::string &why) {
    std::fprintf(stderr, "tarvek: cannot write the journal %s: %s; going on without it\n",
                 Printable(path_).c_str(), why.c_str());
    dropped_ = 0; // nothing more goes in, the count neither
    Close();
}

std::string Journal::droppedNote() const {
    return "# " + std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") +
           " left out here: the journal's reader fell behind\n";
}

// The reader is behind, but most likely still reading: it is given a while to make room for
// the count (a line of less than the pipe's atomic size goes whole or not at all).
std::string Journal::writeLastCount() {
    using clock = std::chrono::steady_clock;
    const std::string note = droppedNote();
    const auto deadline = clock::now() + kLastCountWait;
    const QuietWriteSignals quiet;
    for (;;) {
        const ssize_t n = ::write(fd_, note.data(), note.size());
        if (n == static_cast<ssize_t>(note.size())) {
            dropped_ = 0;
            return "";
        }
        if (n >= 0)
            return "it took only part of it";
        if (errno == EPIPE)
            return "its reader has gone";
        if (errno != EAGAIN && errno != EINTR)
            return std::strerror(errno);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return "its reader made no room for it within " +
                   std::to_string(kLastCountWait.count() / 1000) + " s";
        pollfd room{fd_, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return std::strerror(errno);
    }
}

// One write(2) for the whole line: appended to a regular file it is never interleaved with
// another writer's, and at most kAtomicLine bytes on a pipe are never split either.
bool Journal::writeAll(const std::string &line) {
    const QuietWriteSignals quiet;
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : ENOSPC;
        if (error == EAGAIN && written == 0 && !regular_) {
            ++dropped_;
            if (!saidDropping_) {
                saidDropping_ = true;
                std::fprintf(stderr,
                             "tarvek: the journal %s is not read as fast as it is written; "
                             "lines it has no room for are left out, and counted in it\n",
                             Printable(path_).c_str());
            }
            return false;
        }
        // A full disk or the file size limit: the part of the line that went is taken back.
        if (regular_ && written > 0) {
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(written) &&
                ::ftruncate(fd_, end - static_cast<off_t>(written)) != 0) {
                // nothing more to do: the journal stops here either way
            }
        }
        stop(error == EPIPE ? "its reader has gone" : std::strerror(error));
        return false;
    }
    return true;
}

void Journal::Write(std::string line) {
    if (fd_ < 0)
        return;
    if (!regular_ && line.size() + 1 > kAtomicLine) {
        const size_t whole = line.size();
        std::string mark;
        size_t keep = kAtomicLine - 1;
        // The mark's length depends on how much it says was left out: settle the two.
        for (;;) {
            mark = " ... (" + std::to_string(whole - keep) + " more bytes left out)";
            const size_t fits = kAtomicLine - 1 - mark.size();
            if (fits == keep)
                break;
            keep = fits;
        }
        line.resize(keep);
        line += mark;
    }
    line += '\n';
    // Lines a slow reader missed are counted before the next that goes: in the same write
    // where both fit the atomic size.
    if (dropped_ > 0) {
        const std::string note = droppedNote();
        if (note.size() + line.size() <= kAtomicLine)
            line.insert(0, note);
        else if (writeAll(note))
            dropped_ = 0;
        else
            return;
    }
    if (writeAll(line))
        dropped_ = 0;
}

} // namespace tarvek
