// The progress bar of the long verbs, on standard error while it is a terminal.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "Cli.h"

namespace tarvek::cli {

namespace {
// Reads the monotonic clock in nanoseconds, so rates and redraw spacing are unaffected when the
// wall clock is set.
int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

std::string ProgressLine(const std::string &what, size_t done, size_t total, double seconds) {
    constexpr size_t kWidth = 24;
    // The filled cells are in proportion to done/total. A total of 0 shows a full bar rather than
    // dividing by zero. For example, 512 of 2048 bytes fills 6 of 24 cells.
    const size_t filled = total ? done * kWidth / total : kWidth;
    std::string line = what + " [" + std::string(filled, '#') + std::string(kWidth - filled, '-') +
                       "] " + std::to_string(done) + "/" + std::to_string(total) + " bytes";
    // The rate appears only once time has passed. Its unit steps at 1024 B/s and 1024 KiB/s, so
    // 2,097,152 bytes in 1 s shows "2.0 MiB/s".
    if (seconds > 0) {
        char rate[32];
        const double perSecond = static_cast<double>(done) / seconds;
        if (perSecond >= 1024 * 1024)
            std::snprintf(rate, sizeof rate, "  %.1f MiB/s", perSecond / (1024 * 1024));
        else if (perSecond >= 1024)
            std::snprintf(rate, sizeof rate, "  %.1f KiB/s", perSecond / 1024);
        else
            std::snprintf(rate, sizeof rate, "  %.0f B/s", perSecond);
        line += rate;
    }
    return line;
}

Progress::Progress(const Io &io, const std::string &what, size_t total)
    : io_(io), what_(what), total_(total), startNs_(nowNs()) {}

Progress::~Progress() {
    Done();
}

void Progress::Add(size_t bytes) {
    // done_ is capped at total_, so the bar and count never pass the total even if callers add
    // more.
    done_ = std::min(total_, done_ + bytes);
    const int64_t now = nowNs();
    // Redraws at most every 100 ms however often Add is called.
    if (now - drawnNs_ >= 100000000) // ten times a second is enough to see it move
        draw(false);
}

void Progress::Done() {
    // Ends with a final line and newline only when a bar was already drawn on a terminal.
    // finished_ is set in every case, so the destructor's call after an explicit Done draws
    // nothing.
    if (!finished_ && io_.errTerminal && drawnNs_ != 0)
        draw(true);
    finished_ = true;
}

void Progress::draw(bool last) {
    if (!io_.errTerminal || finished_)
        return;
    // The draw time is recorded before printing, which both spaces redraws in Add and marks for
    // Done that a bar exists.
    drawnNs_ = nowNs();
    const double seconds = static_cast<double>(drawnNs_ - startNs_) / 1e9;
    // "\033[K" clears what a longer line before left.
    std::fprintf(io_.err, "\r%s\033[K%s", ProgressLine(what_, done_, total_, seconds).c_str(),
                 last ? "\n" : "");
    std::fflush(io_.err);
}

} // namespace tarvek::cli
