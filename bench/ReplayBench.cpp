// Peak memory of `tarvek replay` on the simulated adapter, each journal in a process of its
// own: what it holds is a line or two, whatever the journal's length or what it records.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Table.h"

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

const char kStamp[] = "2026-12-17 10:00:00.000 sim ";

// `lines` lines from `line(i)`, to `path`; its size in MiB.
double writeJournal(const std::string &path, size_t lines,
                    const std::function<std::string(size_t)> &line) {
    FILE *file = std::fopen(path.c_str(), "w");
    for (size_t i = 0; i < lines; ++i)
        std::fprintf(file, "%s%s\n", kStamp, line(i).c_str());
    std::fclose(file);
    return std::filesystem::file_size(path) / (1024.0 * 1024.0);
}

std::string bytes(size_t count, const char *byte) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(" ") + byte;
    return text;
}

// Replays `journal` in a child; its peak growth beside `reference` MiB, or as a multiple of it
// when `times` is given.
void row(const std::string &figure, const std::string &journal, double reference, int status,
         double goal, bool times = false) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        FILE *null = std::fopen("/dev/null", "w+");
        const tarvek::cli::Io io{null, null, null, false, false, false};
        // The adapter open and one line read first, so what they keep for good counts as the start.
        tarvek::cli::Run({"detect", "0x48", "0x48"}, io);
        const double start = peakMiB();
        const int got = tarvek::cli::Run({"replay", "--no-pauses", journal}, io);
        const double growth = peakMiB() - start;
        if (got != status)
            std::fprintf(stderr, "replay_bench: %s: exit %d, not %d\n", figure.c_str(), got, status);
        Row("tarvek", figure, Figure(growth, "MiB"), Figure(reference, "MiB"),
            times ? growth / reference : growth, times ? "x" : "M", goal);
        std::fflush(stdout);
        _exit(got == status ? 0 : 1);
    }
    int waited = 0;
    waitpid(child, &waited, 0);
}

} // namespace

int main() {
    setenv("TARVEK_ADAPTER", "sim", 0);
    unsetenv("TARVEK_JOURNAL");
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("replay-bench-" + std::to_string(getpid())))
                                   .string();
    std::filesystem::create_directories(folder);
    const std::string journal = folder + "/journal";

    double size = writeJournal(journal, 20000, [](size_t) {
        return "r32768@0x33 -> failed: no acknowledge from 0x33";
    });
    row("replay peak, 20k failed 32 KiB reads", journal, size, 0, 2.0);

    const std::string read = "r32768@0x51 ->" + bytes(32768, "0xff");
    size = writeJournal(journal, 100 * 1024 * 1024 / read.size(), [&](size_t) { return read; });
    row("replay peak, 100 MB of 32 KiB reads", journal, size, 0, 2.0);

    // The longest line a journal holds, 42 writes of 32768 bytes, and a line past every
    // bound: beside the line's size.
    std::string longest;
    for (int i = 0; i < 42; ++i)
        longest += std::string(i ? " " : "") + "w32768@0x48" + bytes(32768, "0x00");
    size = writeJournal(journal, 1, [&](size_t) { return longest + " -> ok"; });
    row("replay peak, the longest line", journal, size, 0, 3.0, true);
    row("replay peak, /dev/zero refused", "/dev/zero", size, 2, 2.5, true);
    std::filesystem::remove_all(folder);
    return 0;
}
