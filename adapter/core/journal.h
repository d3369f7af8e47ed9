// The journal TARVEK_JOURNAL asks for: a line a transaction, appended. Whatever it is pointed
// at (a file, a pipe, a terminal, a full disk), it never blocks a call (only its end waits a
// while, to count what a slow reader missed), never kills the program and never leaves a cut
// line: what it cannot write is said once on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tarvek {

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens `path` for appending; says why on standard error and stays off when it cannot.
    void Open(const char *path);
    // Ends the journal, and the program's end too (the destructor): lines left out and not yet
    // counted are counted first, waiting up to kLastCountWait for a reader that is behind;
    // said on standard error when the count cannot go in.
    void Close();
    bool On() const { return fd_ >= 0; }

    // Writes one line (without its newline) whole, or not at all.
    void Write(std::string line);

    // The longest line that goes where no file keeps it whole (a pipe, a terminal): longer
    // ones are cut to this with a mark saying how much was left out.
    static constexpr size_t kAtomicLine = 4096;
    static constexpr std::chrono::milliseconds kLastCountWait{2000};

private:
    void stop(const std::string &why);
    bool writeAll(const std::string &line);
    std::string droppedNote() const;
    std::string writeLastCount(); // why it could not, or ""

    int fd_ = -1;
    bool regular_ = false; // a regular file keeps a line of any length whole
    std::string path_;
    size_t dropped_ = 0; // lines a slow reader's pipe had no room for since the last one
    bool saidDropping_ = false;
};

} // namespace tarvek
