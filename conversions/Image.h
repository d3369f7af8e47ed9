// What the EEPROM window does to an image without a window: the file formats it reads and
// writes (raw, Intel HEX, Motorola S-records), CRC-32 and SHA-256, differences, finding,
// addresses typed, and the edits with their undo and redo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"

namespace image {

// A file or a typed text that cannot be taken; nothing of it was used.
class Refused : public Exception {
public:
    using Exception::Exception;
};

enum class Format { Raw, IntelHex, SRecord };
// From the name's ending (.hex .ihx .ihex: Intel HEX; .srec .s19 .s28 .s37 .mot: S-records),
// else raw.
Format FormatOf(std::string_view fileName);

// A file's bytes from address 0 on; a hole between records reads 0xff (an erased cell).
// Records are checked whole before anything is returned: a bad one raises Refused naming its
// line. At most `most` bytes: a record past it is refused.
std::vector<uint8_t> ReadIntelHex(std::string_view text, size_t most);
std::vector<uint8_t> ReadSRecords(std::string_view text, size_t most);
std::string WriteIntelHex(const std::vector<uint8_t> &bytes);
std::string WriteSRecords(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> Decode(Format format, std::string_view content, size_t most);
std::string Encode(Format format, const std::vector<uint8_t> &bytes);

uint32_t Crc32(const uint8_t *data, size_t length);
std::array<uint8_t, 32> Sha256(const uint8_t *data, size_t length);
std::string HexText(const uint8_t *data, size_t length); // lower case, no spaces

// An address typed: hexadecimal, with or without 0x; below `size`.
size_t ParseAddress(std::string_view text, size_t size);
// What a find looks for: hexadecimal bytes ("de ad BE EF", "deadbeef"), or with `asText` the
// text's own bytes.
std::vector<uint8_t> ParseNeedle(std::string_view text, bool asText);
// The next place from `from` on (wrapping to the start) where `needle` begins, or `size()`.
size_t Find(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &needle, size_t from);

// Where two images differ, in order; the shorter one's missing bytes count as different.
std::vector<size_t> Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);
// The next (or previous) entry after (before) `at`, wrapping; `at` itself when none.
size_t NextDifference(const std::vector<size_t> &differences, size_t at, bool forward);

// The image the window shows: its bytes, the chip's as last read or written (the changed
// cells are those that differ), and the edits, undone and redone one typed byte at a time.
class Buffer {
public:
    void Reset(std::vector<uint8_t> bytes); // read from the chip: nothing changed
    void Load(size_t offset, const std::vector<uint8_t> &bytes); // an edit of many bytes
    void Set(size_t offset, uint8_t value);
    bool Undo();
    bool Redo();
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // Bytes read from the chip: the image's and the chip's from `offset` on.
    void Replace(size_t offset, const std::vector<uint8_t> &bytes);
    // The chip holds the image's bytes there now.
    void MarkWritten(size_t offset, size_t length);

    const std::vector<uint8_t> &Bytes() const { return bytes_; }
    const std::vector<uint8_t> &Chip() const { return chip_; }
    bool Changed(size_t offset) const { return bytes_[offset] != chip_[offset]; }
    size_t Size() const { return bytes_.size(); }

private:
    struct Edit {
        size_t offset;
        std::vector<uint8_t> before, after;
    };
    void apply(const Edit &edit, bool forward);

    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> chip_;
    std::vector<Edit> undo_, redo_;
};

} // namespace image
