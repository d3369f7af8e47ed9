// The data-byte list on arbitrary text: refused with a message, or exactly the bytes of the
// hexadecimal runs typed, never more than 32768.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Fields.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The maximal runs of hexadecimal digits, and whether everything between them is a blank
// that separates.
std::vector<std::string> hexRuns(const std::string &text, bool &onlyRunsAndBlanks,
                                 bool &onlySpacesAndBreaks) {
    std::vector<std::string> runs;
    onlyRunsAndBlanks = true;
    onlySpacesAndBreaks = true;
    std::string run;
    for (char c : text) {
        if (isHexDigit(c)) {
            run += c;
            continue;
        }
        if (!run.empty())
            runs.push_back(run);
        run.clear();
        onlyRunsAndBlanks = onlyRunsAndBlanks && static_cast<unsigned char>(c) <= 32;
        onlySpacesAndBreaks = onlySpacesAndBreaks && (c == ' ' || c == '\n');
    }
    if (!run.empty())
        runs.push_back(run);
    return runs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool onlyRunsAndBlanks = false;
    bool onlySpacesAndBreaks = false;
    const std::vector<std::string> runs = hexRuns(text, onlyRunsAndBlanks, onlySpacesAndBreaks);
    bool allFit = runs.size() <= 32768;
    for (const std::string &run : runs) {
        const size_t first = run.find_first_not_of('0');
        allFit = allFit && (first == std::string::npos || run.size() - first <= 2);
    }

    std::vector<uint8_t> bytes;
    try {
        bytes = ParseDataBytes(text);
    } catch (const Exception &e) {
        require(!e.Message().empty());
        // A plain list of byte-sized tokens is never refused.
        require(!(onlySpacesAndBreaks && allFit && !runs.empty()));
        return 0;
    }
    require(onlyRunsAndBlanks);
    require(bytes.size() <= 32768);
    require(bytes.size() == runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        require(bytes[i] == std::strtoul(runs[i].c_str(), nullptr, 16));
    return 0;
}
