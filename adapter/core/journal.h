// The journal TARVEK_JOURNAL asks for: a line a transaction, appended. Whatever it is pointed
// at (a file, a pipe, a terminal, a full disk), it never blocks a call, never kills the
// program and never leaves a cut line: what it cannot write is said once on standard error.
#pragma once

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
    void Close();
    bool On() const { return fd_ >= 0; }

    // Writes one line (without its newline) whole, or not at all.
    void Write(std::string line);

    // The longest line that goes where no file keeps it whole (a pipe, a terminal): longer
    // ones are cut to this with a mark saying how much was left out.
    static constexpr size_t kAtomicLine = 4096;

private:
    void stop(const std::string &why);
    bool writeAll(const std::string &line);

    int fd_ = -1;
    bool regular_ = false; // a regular file keeps a line of any length whole
    std::string path_;
    size_t dropped_ = 0; // lines a slow reader's pipe had no room for since the last one
    bool saidDropping_ = false;
};

} // namespace tarvek
