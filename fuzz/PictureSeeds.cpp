// Writes the costly pictures into a folder, as seeds for the picture fuzzer's work corpus.
#include <cstdio>
#include <string>

#include "PictureCases.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: PictureSeeds FOLDER\n");
        return 2;
    }
    // C, M, Y, K amounts for the four-channel seeds: no cyan or black, full magenta and yellow.
    const uint8_t red[4] = {0, 255, 255, 0};
    // The empty-scan seeds at 16384 by 4096 and 1024 by 1024, a progressive start padded with
    // zeros to 1500 bytes, and three four-channel pictures.
    const struct {
        const char *name;
        picturecases::Bytes bytes;
    } seeds[] = {
        {"scans-1000", picturecases::emptyScans(16384, 4096, 1000)},
        {"scans-6500", picturecases::emptyScans(16384, 4096, 6500)},
        {"scans-500-small", picturecases::emptyScans(1024, 1024, 500)},
        {"progressive-start", picturecases::progressiveStart(16384, 4096, 1500)},
        {"cmyk-adobe", picturecases::fourChannels(32, 16, red, true, false)},
        {"ycck-adobe", picturecases::fourChannels(32, 16, red, true, true)},
        {"cmyk-plain", picturecases::fourChannels(32, 16, red, false, false)},
    };
    for (const auto &seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".jpg";
        std::FILE *file = std::fopen(path.c_str(), "wb");
        // A failure to open, to write every byte, or to close ends the run with status 1, leaving
        // the earlier seeds written; wrong usage gives 2.
        if (!file ||
            std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) != seed.bytes.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "PictureSeeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
