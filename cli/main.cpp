#include <unistd.h>

#include <cstdio>

#include "Cli.h"

int main(int argc, char **argv) {
    const tarvek::cli::Io io{stdin,
                             stdout,
                             stderr,
                             isatty(STDIN_FILENO) == 1,
                             isatty(STDOUT_FILENO) == 1,
                             isatty(STDERR_FILENO) == 1};
    return tarvek::cli::Main(argc, argv, io);
}
