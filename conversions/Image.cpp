/*
 * Converts EEPROM images between raw bytes, Intel HEX and S-records, hashes them, and backs the
 * editor's find, compare and undo. Both readers split the text with lines, decode each record with
 * recordBytes, check its length and checksum, and pass data records to a Placed, which grows one
 * image and refuses anything past the room it was given. Because bad throws, no partial image ever
 * escapes. The writers emit records with checksums the readers accept. Buffer keeps the edited
 * bytes beside the chip's and stacks Edit records for undo and redo; every offset and length given
 * to it must lie inside the image.
 */
#include "Image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace image {
namespace {

// std::tolower gets an unsigned char value, as it requires for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lines of a text file, each without its line break (LF or CR LF); blank lines dropped
// with their numbers kept.
struct Line {
    size_t number;
    std::string_view text;
};
// number counts every line, blank ones included, so messages match the file's own line numbering.
// A last line without a line break still counts.
std::vector<Line> lines(std::string_view text) {
    std::vector<Line> out;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        // Without a newline, find returns npos, and min turns that into the end of the text.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Steps past the '\n' but never past the end of the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Trailing CR, spaces and tabs go, but leading ones stay, so an indented record fails its
        // start-character check.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!line.empty())
            out.push_back({number, line});
    }
    return out;
}

// Throwing here discards every record read so far, which is why the message says nothing was
// loaded.
[[noreturn]] void bad(size_t line, const std::string &why) {
    throw Refused("line " + std::to_string(line) + ": " + why + "; nothing was loaded");
}

// A record's bytes after its start character: pairs of hex digits.
std::vector<uint8_t> recordBytes(const Line &line, std::string_view digits) {
    // The odd count is checked first, so the pair loop never reads past the end.
    if (digits.size() % 2 != 0)
        bad(line.number, "an odd number of hexadecimal digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit(digits[i]), low = digit(digits[i + 1]);
        if (high < 0 || low < 0)
            bad(line.number, "'" + std::string(digits.substr(i, 2)) + "' is not hexadecimal");
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Data records placed into one image, checked against its room.
class Placed {
public:
    explicit Placed(size_t most) : most_(most) {}
    void Put(const Line &line, uint64_t address, const uint8_t *data, size_t length) {
        // Example: with most 256, a 16-byte record at 0xF8 would end at 0x107 and is refused.
        if (address + length > most_)
            bad(line.number, "data at 0x" + hex(address) + "-0x" + hex(address + length - 1) +
                                 " lies past the " + std::to_string(most_) +
                                 " bytes there is room for");
        // The image grows only to the furthest byte written, not to most. New cells read 0xFF, and
        // a later record over the same addresses overwrites the earlier one.
        if (bytes_.size() < address + length)
            bytes_.resize(address + length, 0xFF);
        std::copy(data, data + length, bytes_.begin() + static_cast<long>(address));
    }
    // Moves the image out, so it is called once, after the last Put.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    static std::string hex(uint64_t value) {
        char text[24];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return text;
    }
    size_t most_;
    std::vector<uint8_t> bytes_;
};

std::string hex2(unsigned value) {
    char text[4];
    // The mask keeps one byte, so the output is always two digits plus the terminator, which fits
    // in four chars.
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

} // namespace

Format FormatOf(std::string_view fileName) {
    // Comparing a lower-cased copy lets ".HEX" and ".Hex" match as well. A name that is only the
    // ending, such as ".hex", also matches.
    const std::string name = lower(fileName);
    const auto ends = [&](std::string_view tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const char *tail : {".hex", ".ihx", ".ihex"})
        if (ends(tail))
            return Format::IntelHex;
    for (const char *tail : {".srec", ".s19", ".s28", ".s37", ".mot"})
        if (ends(tail))
            return Format::SRecord;
    return Format::Raw;
}

std::vector<uint8_t> ReadIntelHex(std::string_view text, size_t most) {
    Placed placed(most);
    uint64_t base = 0;
    bool ended = false;
    for (const Line &line : lines(text)) {
        // Any line that is not blank after the end-of-file record is refused.
        if (ended)
            bad(line.number, "a record after the end-of-file record");
        // text[0] always exists here, because lines drops blank lines.
        if (line.text[0] != ':')
            bad(line.number, "an Intel HEX record begins with ':'");
        const std::vector<uint8_t> bytes = recordBytes(line, line.text.substr(1));
        // The layout is count, address high, address low, type, count data bytes, checksum, so a
        // record holds 5 + count bytes.
        if (bytes.size() < 5 || bytes.size() != 5u + bytes[0])
            bad(line.number, "the record's length does not match its byte count");
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = static_cast<uint8_t>(sum + b);
        // A record is valid when all its bytes, the checksum included, sum to 0 modulo 256:
        // ":00000001FF" gives 0x01 + 0xFF = 0x100. The value reported, back - sum, is minus the
        // sum of the other bytes, which is the checksum that would fit.
        if (sum != 0)
            bad(line.number, "checksum " + hex2(bytes.back()) +
                                 " is wrong (the record's bytes give " +
                                 hex2(static_cast<uint8_t>(bytes.back() - sum)) + ")");
        // This is only a 16-bit offset; base supplies the higher bits.
        const unsigned address = bytes[1] << 8 | bytes[2];
        const uint8_t *data = bytes.data() + 4;
        const size_t length = bytes[0];
        switch (bytes[3]) {
        case 0x00:
            placed.Put(line, base + address, data, length);
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (length != 2)
                bad(line.number, "an extended address record holds two bytes");
            // Type 02 sets a segment base (value × 16) and type 04 the upper 16 bits (value ×
            // 65536). Each one replaces the previous base, so with 04 holding 0001, later data
            // lands at 0x10000 plus its offset.
            base = static_cast<uint64_t>(data[0] << 8 | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break; // a start address: nothing for an EEPROM
        default:
            bad(line.number, "record type " + hex2(bytes[3]) + " is not one of Intel HEX's");
        }
    }
    // An empty text, or one that ends without the end record, is refused here.
    if (!ended)
        throw Refused("the end-of-file record (:00000001FF) is missing; nothing was loaded");
    return placed.Take();
}

std::vector<uint8_t> ReadSRecords(std::string_view text, size_t most) {
    Placed placed(most);
    size_t records = 0;
    for (const Line &line : lines(text)) {
        // A lower-case 's' is accepted, but the type must be a digit.
        if (line.text.size() < 2 || (line.text[0] != 'S' && line.text[0] != 's') ||
            !std::isdigit(static_cast<unsigned char>(line.text[1])))
            bad(line.number, "an S-record begins with S and its type's digit");
        const int type = line.text[1] - '0';
        const std::vector<uint8_t> bytes = recordBytes(line, line.text.substr(2));
        // The count byte counts the address, data and checksum bytes, so the record holds 1 +
        // count bytes.
        if (bytes.empty() || bytes.size() != 1u + bytes[0])
            bad(line.number, "the record's length does not match its byte count");
        // The checksum is the ones' complement of the low byte of the sum of the count, address
        // and data bytes.
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            sum += bytes[i];
        const auto expected = static_cast<uint8_t>(~sum);
        if (bytes.back() != expected)
            bad(line.number, "checksum " + hex2(bytes.back()) +
                                 " is wrong (the record's bytes give " + hex2(expected) + ")");
        // Address width for each type digit S0 to S9, where -1 marks S4 as invalid.
        static constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
        const int addressBytes = kAddressBytes[type];
        if (addressBytes < 0)
            bad(line.number, "S4 is not a record type");
        // A record needs at least the count, the address and the checksum; its data may be empty.
        if (bytes.size() < 2u + static_cast<size_t>(addressBytes))
            bad(line.number, "the record is too short for its address");
        uint64_t address = 0;
        for (int i = 0; i < addressBytes; ++i)
            address = address << 8 | bytes[1 + static_cast<size_t>(i)];
        const uint8_t *data = bytes.data() + 1 + addressBytes;
        const size_t length = bytes.size() - 2 - static_cast<size_t>(addressBytes);
        // S1 to S3 carry data, and S5 or S6 carries in its address field the number of data
        // records before it, which is checked here. S0 and S7 to S9 are validated and otherwise
        // ignored. No end record is required, so an empty text gives an empty image.
        if (type >= 1 && type <= 3) {
            placed.Put(line, address, data, length);
            ++records;
        } else if ((type == 5 || type == 6) && address != records) {
            bad(line.number, "the count record says " + std::to_string(address) +
                                 " data records, " + std::to_string(records) + " came before it");
        }
    }
    return placed.Take();
}

std::string WriteIntelHex(const std::vector<uint8_t> &bytes) {
    std::string out;
    const auto record = [&](uint8_t type, unsigned address, const uint8_t *data, size_t length) {
        // Sum of the count, both address bytes and the type; the uint8_t cast keeps it modulo 256.
        uint8_t sum = static_cast<uint8_t>(length + (address >> 8) + address + type);
        out += ':' + hex2(static_cast<unsigned>(length)) + hex2(address >> 8) + hex2(address) +
               hex2(type);
        for (size_t i = 0; i < length; ++i) {
            out += hex2(data[i]);
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        // The two's complement makes the whole record sum to 0, so the end record comes out as
        // ":00000001FF", and an empty image gives only that line.
        out += hex2(static_cast<uint8_t>(-sum)) + '\n';
    };
    for (size_t at = 0; at < bytes.size(); at += 16) {
        // Data records hold only the low 16 bits of the address, so each 64 KiB after the first
        // begins with a type 04 record giving bits 16 to 31. The 16-byte step divides 65536, so
        // every boundary falls at the start of a record.
        if (at % 65536 == 0 && at > 0) {
            const uint8_t upper[2] = {static_cast<uint8_t>(at >> 24),
                                      static_cast<uint8_t>(at >> 16)};
            record(0x04, 0, upper, 2);
        }
        // The last record may hold fewer than 16 bytes.
        record(0x00, at & 0xFFFF, bytes.data() + at, std::min<size_t>(16, bytes.size() - at));
    }
    record(0x01, 0, nullptr, 0);
    return out;
}

std::string WriteSRecords(const std::vector<uint8_t> &bytes) {
    std::string out;
    // Exactly 65536 bytes still fit two address bytes (S1 data, S9 end); anything larger uses
    // three (S2 data, S8 end).
    const int addressBytes = bytes.size() > 65536 ? 3 : 2;
    const auto record = [&](int type, int width, uint64_t address, const uint8_t *data,
                            size_t length) {
        // The count covers the address, data and checksum bytes.
        const size_t count = static_cast<size_t>(width) + length + 1;
        unsigned sum = static_cast<unsigned>(count);
        out += 'S' + std::to_string(type) + hex2(static_cast<unsigned>(count));
        for (int i = width - 1; i >= 0; --i) {
            const auto b = static_cast<unsigned>(address >> (8 * i)) & 0xFF;
            out += hex2(b);
            sum += b;
        }
        for (size_t i = 0; i < length; ++i) {
            out += hex2(data[i]);
            sum += data[i];
        }
        // The ones' complement of the low byte, so the S9 end record of a small image is
        // "S9030000FC": count 3, sum 3, complement FC.
        out += hex2(~sum & 0xFF) + '\n';
    };
    const uint8_t header[] = {'q', 'u', 'i', 'l', 'l', 'e', 't'};
    // The header record always uses a 2-byte address of 0.
    record(0, 2, 0, header, sizeof header);
    size_t records = 0;
    for (size_t at = 0; at < bytes.size(); at += 32, ++records)
        record(addressBytes == 2 ? 1 : 2, addressBytes, at, bytes.data() + at,
               std::min<size_t>(32, bytes.size() - at));
    // The 2-byte field of S5 cannot hold more than 0xFFFF records, so the count record is left out
    // past that; ReadSRecords accepts the file either way.
    if (records <= 0xFFFF)
        record(5, 2, records, nullptr, 0);
    record(addressBytes == 2 ? 9 : 8, addressBytes, 0, nullptr, 0);
    return out;
}

std::vector<uint8_t> Decode(Format format, std::string_view content, size_t most) {
    switch (format) {
    case Format::IntelHex:
        return ReadIntelHex(content, most);
    case Format::SRecord:
        return ReadSRecords(content, most);
    case Format::Raw:
        break;
    }
    // Raw content is the image byte for byte; only the record formats use most.
    return std::vector<uint8_t>(content.begin(), content.end());
}

std::string Encode(Format format, const std::vector<uint8_t> &bytes) {
    switch (format) {
    case Format::IntelHex:
        return WriteIntelHex(bytes);
    case Format::SRecord:
        return WriteSRecords(bytes);
    case Format::Raw:
        break;
    }
    return std::string(bytes.begin(), bytes.end());
}

uint32_t Crc32(const uint8_t *data, size_t length) {
    // The table is built once, on the first call. Each entry is the reflected CRC-32 remainder of
    // one byte value.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    // One table lookup per byte, with the low bits first; the start value and the final XOR of all
    // ones give the usual CRC-32.
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::array<uint8_t, 32> Sha256(const uint8_t *data, size_t length) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // n only takes values from 2 to 25 here, so neither shift ever reaches 32.
    const auto rotr = [](uint32_t x, int n) { return x >> n | x << (32 - n); };
    const auto block = [&](const uint8_t *p) {
        uint32_t w[64];
        // Each block is read as sixteen big-endian 32-bit words.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
                   uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    };
    // Whole 64-byte blocks are hashed straight from data, and only the remainder is copied.
    size_t whole = length / 64 * 64;
    for (size_t i = 0; i < whole; i += 64)
        block(data + i);
    // The tail, the 0x80 marker and the length in bits fill one or two last blocks.
    uint8_t tail[128] = {};
    const size_t rest = length - whole;
    std::copy(data + whole, data + length, tail);
    tail[rest] = 0x80;
    // The 8-byte length must fit after the marker. When rest is below 56, the marker sits at 55 or
    // earlier and the length fills 56 to 63 of one block; otherwise a second block follows. For
    // example, length 60 puts the marker at 60 and the length at 120 to 127, while length 0 needs
    // one block.
    const size_t last = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t{length} * 8;
    for (int i = 0; i < 8; ++i)
        tail[last - 1 - static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < last; i += 64)
        block(tail + i);
    std::array<uint8_t, 32> out{};
    // The digest is the eight state words, each written big-endian.
    for (int i = 0; i < 32; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string HexText(const uint8_t *data, size_t length) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        // Two lower-case digits per byte.
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

size_t ParseAddress(std::string_view text, size_t size) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    const std::string shown(text);
    // "0x" is dropped only when something follows it, so "0x" alone fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        throw Refused("enter an address in hexadecimal");
    size_t value = 0;
    for (char c : text) {
        const int d = digit(c);
        if (d < 0)
            throw Refused("'" + shown + "' is not a hexadecimal address");
        value = value * 16 + static_cast<size_t>(d);
        // The check runs after each digit, so value never gets far past size, and leading zeros do
        // no harm. With size 0x800, "7ff" is accepted and "800" is refused at its third digit.
        if (value >= size) {
            char last[24];
            std::snprintf(last, sizeof last, "0x%zx", size - 1);
            throw Refused("'" + shown + "' lies past the image's last address, " + last);
        }
    }
    return value;
}

std::vector<uint8_t> ParseNeedle(std::string_view text, bool asText) {
    if (asText) {
        if (text.empty())
            throw Refused("enter the text to find");
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::vector<uint8_t> bytes;
    std::string digits;
    // Spaces are removed before pairing, so a pair may straddle a space: "d ead" reads as de ad.
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.empty())
        throw Refused("enter the bytes to find in hexadecimal, as 'de ad be ef'");
    if (digits.size() % 2 != 0)
        throw Refused("'" + std::string(text) + "' has an odd number of hexadecimal digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit(digits[i]), low = digit(digits[i + 1]);
        if (high < 0 || low < 0)
            throw Refused("'" + digits.substr(i, 2) + "' is not a hexadecimal byte");
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

size_t Find(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &needle, size_t from) {
    // An empty needle, or one longer than the image, is never found and is reported as size().
    if (needle.empty() || needle.size() > bytes.size())
        return bytes.size();
    from = std::min(from, bytes.size());
    auto found = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), needle.begin(),
                             needle.end());
    // Nothing matched from `from` on, so this pass can only find a match that begins before it; if
    // there is none, found is end() and size() is returned.
    if (found == bytes.end())
        found = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    return static_cast<size_t>(found - bytes.begin());
}

std::vector<size_t> Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<size_t> out;
    // Every index past the shorter image is listed, and images that are the same give an empty
    // list.
    const size_t longest = std::max(a.size(), b.size());
    for (size_t i = 0; i < longest; ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            out.push_back(i);
    return out;
}

// With differences {3, 9}: forward from 9 wraps to 3, forward from 5 gives 9, backward from 3
// wraps to 9, and backward from 9 gives 3. Both binary searches rely on the ascending order that
// Differences produces.
size_t NextDifference(const std::vector<size_t> &differences, size_t at, bool forward) {
    if (differences.empty())
        return at;
    if (forward) {
        const auto next = std::upper_bound(differences.begin(), differences.end(), at);
        return next == differences.end() ? differences.front() : *next;
    }
    const auto before = std::lower_bound(differences.begin(), differences.end(), at);
    return before == differences.begin() ? differences.back() : *(before - 1);
}

void Buffer::Reset(std::vector<uint8_t> bytes) {
    // Copying before the move leaves both images equal, so no cell shows as changed.
    chip_ = bytes;
    bytes_ = std::move(bytes);
    undo_.clear();
    redo_.clear();
}

void Buffer::Load(size_t offset, const std::vector<uint8_t> &bytes) {
    // Saves the bytes about to be overwritten so Undo can restore them; offset + bytes.size() must
    // not exceed Size().
    Edit edit{offset,
              std::vector<uint8_t>(bytes_.begin() + static_cast<long>(offset),
                                   bytes_.begin() + static_cast<long>(offset + bytes.size())),
              bytes};
    apply(edit, true);
    undo_.push_back(std::move(edit));
    // A new edit discards everything that could have been redone.
    redo_.clear();
}

void Buffer::Set(size_t offset, uint8_t value) {
    // A one-byte Load, so each typed byte is its own undo step.
    Load(offset, {value});
}

bool Buffer::Undo() {
    if (undo_.empty())
        return false;
    // Only bytes_ is rewritten. Whether a cell then shows as changed depends on how it compares
    // with chip_.
    apply(undo_.back(), false);
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return true;
}

bool Buffer::Redo() {
    if (redo_.empty())
        return false;
    apply(redo_.back(), true);
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return true;
}

void Buffer::Replace(size_t offset, const std::vector<uint8_t> &bytes) {
    // Both copies are written, so these cells read as unchanged, and the undo and redo stacks stay
    // as they are.
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<long>(offset));
    std::copy(bytes.begin(), bytes.end(), chip_.begin() + static_cast<long>(offset));
}

void Buffer::MarkWritten(size_t offset, size_t length) {
    // Only chip_ changes, which clears Changed for these cells.
    std::copy(bytes_.begin() + static_cast<long>(offset),
              bytes_.begin() + static_cast<long>(offset + length),
              chip_.begin() + static_cast<long>(offset));
}

void Buffer::apply(const Edit &edit, bool forward) {
    const auto &bytes = forward ? edit.after : edit.before;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<long>(edit.offset));
}

} // namespace image
