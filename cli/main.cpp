#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Cli.h"

namespace {

// A standard stream closed at start keeps its descriptor taken for as long as the program
// runs: the next file or bus opened would get its number and receive what is printed there.
// /dev/null is opened the wrong way round, so that using the stream fails as on a closed one.
bool occupyClosedStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int filler = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (filler != fd) { // the lower ones are taken, so only a failed open lands elsewhere
            if (filler >= 0)
                close(filler);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!occupyClosedStreams()) {
        std::fputs("tarvek: a standard stream is closed and /dev/null cannot take its place\n",
                   stderr);
        return 1;
    }
    const tarvek::cli::Io io{stdin,
                             stdout,
                             stderr,
                             isatty(STDIN_FILENO) == 1,
                             isatty(STDOUT_FILENO) == 1,
                             isatty(STDERR_FILENO) == 1};
    return tarvek::cli::Main(argc, argv, io);
}
