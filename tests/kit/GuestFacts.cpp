// The host's side of the guests' EEPROM facts:
//   guest_facts pattern FILE          the 8192 prefilled bytes
//   guest_facts undump DUMP FILE      the bytes of an `od -An -tx1` listing
//   guest_facts compare BEFORE AFTER  exactly the written cells (bytes and block) changed,
//                                     each to its value
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Facts.h"

namespace {

std::vector<uint8_t> readAll(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeAll(const char *path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

int compare(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
    if (before.size() != facts::kEepromSize || after.size() != facts::kEepromSize) {
        std::printf("the cells are %zu and %zu bytes, not %zu\n", before.size(), after.size(),
                    facts::kEepromSize);
        return 1;
    }
    // Both guests that leave their chip to compare write the byte cells and the block.
    int bad = 0;
    for (size_t cell = 0; cell < facts::kEepromSize; ++cell) {
        const uint8_t want = facts::expected(cell, before[cell], true);
        if (after[cell] != want && ++bad <= 10)
            std::printf("cell 0x%04zX is 0x%02X, expected 0x%02X\n", cell, after[cell], want);
    }
    if (bad > 10)
        std::printf("and %d cells more\n", bad - 10);
    return bad ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "pattern") == 0) {
        std::vector<uint8_t> bytes(facts::kEepromSize);
        for (size_t cell = 0; cell < bytes.size(); ++cell)
            bytes[cell] = facts::prefilled(cell);
        return writeAll(argv[2], bytes) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "undump") == 0) {
        std::ifstream in(argv[2]);
        std::vector<uint8_t> bytes;
        for (std::string word; in >> word;) {
            if (word.size() != 2 ||
                word.find_first_not_of("0123456789abcdef") != std::string::npos) {
                std::printf("not a byte of the listing: %s\n", word.c_str());
                return 1;
            }
            bytes.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
        }
        return writeAll(argv[3], bytes) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0)
        return compare(readAll(argv[2]), readAll(argv[3]));
    std::fprintf(stderr,
                 "usage: guest_facts pattern FILE | undump DUMP FILE | compare BEFORE AFTER\n");
    return 2;
}
