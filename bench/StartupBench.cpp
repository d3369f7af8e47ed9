// Starts Quillet (on the simulated adapter) and the bare Qt program alternately and prints
// table rows: median time from process start until both windows are shown and the event
// loop is idle, and peak resident memory, each beside the bare program's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Table.h"

extern char **environ;

namespace {

struct Run {
    double ms;
    long peakKb;
};

Run start(const std::string &program, const char *windows) {
    int out[2];
    if (pipe(out) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    setenv("QUILLET_PROBE_WINDOWS", windows, 1);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(2);
    }
    close(out[1]);
    std::string said;
    char buffer[64];
    ssize_t n;
    while (said.find("ready\n") == std::string::npos &&
           (n = read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(n));
    const auto ready = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    if (said.find("ready\n") == std::string::npos) {
        std::fprintf(stderr, "%s never became ready\n", program.c_str());
        std::exit(2);
    }
    return {std::chrono::duration<double, std::milli>(ready - begin).count(), usage.ru_maxrss};
}

template <typename T> T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s QUILLET BARE BARE_WITH_TEXT PLATFORM [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string platform = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 31;
    std::vector<Run> quillet, bare, bareText;
    for (int i = 0; i < runs; ++i) { // alternately, so drift hits all alike
        quillet.push_back(start(argv[1], "2"));
        bare.push_back(start(argv[2], "1"));
        bareText.push_back(start(argv[3], "1"));
    }
    const auto ms = [](const std::vector<Run> &runs) {
        std::vector<double> values;
        for (const Run &r : runs)
            values.push_back(r.ms);
        return median(values);
    };
    const auto kb = [](const std::vector<Run> &runs) {
        std::vector<long> values;
        for (const Run &r : runs)
            values.push_back(r.peakKb);
        return static_cast<double>(median(values));
    };
    const std::string of = " (" + std::to_string(runs) + ")";
    // The window without text never reads the font configuration, which any text needs: it
    // shows that cost, the goal is against the window with text.
    ScaleRow(platform, "start-up" + of + " vs bare window", Figure(ms(quillet), "ms"),
             Figure(ms(bare), "ms"), ms(quillet) / ms(bare), "x");
    Row(platform, "  the same vs bare window with text", Figure(ms(quillet), "ms"),
        Figure(ms(bareText), "ms"), ms(quillet) / ms(bareText), "x", 1.15);
    Row(platform, "peak memory (max RSS) vs bare window", Figure(kb(quillet) / 1024, "MiB"),
        Figure(kb(bare) / 1024, "MiB"), kb(quillet) / kb(bare), "x", 1.25);
    Row(platform, "  the same vs bare window with text", Figure(kb(quillet) / 1024, "MiB"),
        Figure(kb(bareText) / 1024, "MiB"), kb(quillet) / kb(bareText), "x", 1.25);
    return 0;
}
