/*
 * Tests the image library: reading and writing Raw, Intel HEX and S-record text, CRC-32 and
 * SHA-256, parsing addresses and needles, searching, comparing, and the undoable edit buffer. The
 * readers take a capacity and throw image::Refused with a message that names the bad line. The
 * buffer test is one sequence of edits, so each step depends on the undo history and changed marks
 * left by the steps before it.
 */
#include <gtest/gtest.h>

#include "Image.h"
#include "PublishedExamples.h"

namespace {

using image::Refused;

// i*7 alone repeats every 256 bytes, because 7*256 is a multiple of 256. Adding i>>8 shifts each
// block by one, so block 1 starts at seed + 1, and bytes placed in the wrong block do not compare
// equal.
std::vector<uint8_t> counting(size_t n, unsigned seed = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return bytes;
}

// The examples the formats' published descriptions give, read as given.
TEST(ImageFiles, PublishedExamplesRead) {
    // The second argument is the capacity. The image runs to the last byte a record fills (0x13F
    // here), and cells that no record fills read 0xFF.
    const auto hex = image::ReadIntelHex(examples::kIntelHex, 65536);
    ASSERT_EQ(hex.size(), 0x140u);
    EXPECT_EQ(hex[0], 0xFF); // below the first record: erased
    EXPECT_EQ(hex[0x100], 0x21);
    EXPECT_EQ(hex[0x13F], 0x21);
    const auto srec = image::ReadSRecords(examples::kSRecords, 65536);
    ASSERT_EQ(srec.size(), 0x46u);
    EXPECT_EQ(srec[0], 0x7C);
    EXPECT_EQ(std::string(srec.begin() + 0x38, srec.begin() + 0x45), "Hello world.\n");
}

// Sizes above 65536 need addresses wider than 16 bits to read back equal. The decode capacity
// equals the largest size.
TEST(ImageFiles, EachFormatRoundTrips) {
    for (const size_t size :
         {size_t{1}, size_t{128}, size_t{1000}, size_t{65536}, size_t{262144}}) {
        const auto bytes = counting(size, 3);
        for (const image::Format format :
             {image::Format::Raw, image::Format::IntelHex, image::Format::SRecord}) {
            const std::string text = image::Encode(format, bytes);
            EXPECT_EQ(image::Decode(format, text, 262144), bytes)
                << "format " << static_cast<int>(format) << ", " << size << " bytes";
        }
    }
}

// Each message must name the line at fault and say nothing was loaded. In the first case, 03 00 00
// 00 01 02 03 sums to 9, and 0x100 - 9 gives F7. In the S1 case, 05+00+00+AA+BB is 0x16A, and its
// low byte 6A complemented gives 95.
TEST(ImageFiles, BadRecordsAreRefusedByTheirLine) {
    const struct {
        const char *text;
        bool intel;
        const char *message;
    } cases[] = {
        {":0300000001020305\n:00000001FF\n", true,
         "line 1: checksum 05 is wrong (the record's bytes give F7)"},
        {":00000001FF\n\n:0100000001FE\n", true, "line 3: a record after the end-of-file record"},
        {":0400000001020304\n", true, "line 1: the record's length does not match its byte count"},
        {":02000000010GEE\n", true, "line 1: '0G' is not hexadecimal"},
        {"0100000001FE\n", true, "line 1: an Intel HEX record begins with ':'"},
        {":0100000001FE\n", true, "the end-of-file record (:00000001FF) is missing"},
        {":02FFFF000102FD\n:00000001FF\n", true,
         "line 1: data at 0xffff-0x10000 lies past the 65536 bytes"},
        {"S1050000AABB00\nS9030000FC\n", false,
         "line 1: checksum 00 is wrong (the record's bytes give 95)"},
        {"S1050000AABB95\nS5030002FA\n", false,
         "line 2: the count record says 2 data records, 1 came before it"},
        {"S4030000FC\n", false, "line 1: S4 is not a record type"},
        {"X1050000AABB95\n", false, "line 1: an S-record begins with S"},
    };
    for (const auto &c : cases) {
        try {
            c.intel ? image::ReadIntelHex(c.text, 65536) : image::ReadSRecords(c.text, 65536);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const Refused &refused) {
            EXPECT_NE(refused.Message().find(c.message), std::string::npos) << refused.Message();
            EXPECT_NE(refused.Message().find("nothing was loaded"), std::string::npos);
        }
    }
}

TEST(ImageFiles, FormatFollowsTheName) {
    EXPECT_EQ(image::FormatOf("a.HEX"), image::Format::IntelHex);
    EXPECT_EQ(image::FormatOf("a.s19"), image::Format::SRecord);
    EXPECT_EQ(image::FormatOf("a.srec"), image::Format::SRecord);
    EXPECT_EQ(image::FormatOf("a.bin"), image::Format::Raw);
    // A bare name with no extension is Raw, even when the name itself is hex.
    EXPECT_EQ(image::FormatOf("hex"), image::Format::Raw);
}

TEST(ImageDigests, KnownValues) {
    const std::string check = "123456789";
    const auto *p = reinterpret_cast<const uint8_t *>(check.data());
    // An empty range with a null pointer gives 0.
    EXPECT_EQ(image::Crc32(p, check.size()), 0xCBF43926u);
    EXPECT_EQ(image::Crc32(nullptr, 0), 0u);
    const struct {
        std::string text;
        const char *sha;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        const auto d =
            image::Sha256(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size());
        EXPECT_EQ(image::HexText(d.data(), d.size()), c.sha) << c.text.size() << " bytes";
    }
}

TEST(ImageSearch, AddressesNeedlesAndFinds) {
    // Addresses are read as hexadecimal, with or without 0x and with spaces trimmed, and must be
    // below the size. "2000" is 8192, equal to the size, so it is refused.
    EXPECT_EQ(image::ParseAddress("0x1f0", 8192), 0x1F0u);
    EXPECT_EQ(image::ParseAddress(" 1FFF ", 8192), 0x1FFFu);
    EXPECT_THROW(image::ParseAddress("2000", 8192), Refused);
    EXPECT_THROW(image::ParseAddress("12g", 8192), Refused);
    EXPECT_THROW(image::ParseAddress("", 8192), Refused);
    // A hex needle is byte pairs in either case, separated by spaces. An odd digit count or a
    // non-hex digit is refused. The text form (true) takes the characters as given.
    EXPECT_EQ(image::ParseNeedle("de AD be ef", false),
              (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(image::ParseNeedle("Hi", true), (std::vector<uint8_t>{'H', 'i'}));
    EXPECT_THROW(image::ParseNeedle("abc", false), Refused);
    EXPECT_THROW(image::ParseNeedle("zz", false), Refused);

    // Find wraps: searching from 4 finds no later 1,2, so it returns 0. When nothing matches it
    // returns the size, 7.
    const std::vector<uint8_t> bytes{1, 2, 3, 1, 2, 3, 9};
    EXPECT_EQ(image::Find(bytes, {1, 2}, 0), 0u);
    EXPECT_EQ(image::Find(bytes, {1, 2}, 1), 3u);
    EXPECT_EQ(image::Find(bytes, {1, 2}, 4), 0u); // wraps
    EXPECT_EQ(image::Find(bytes, {7}, 0), bytes.size());
    EXPECT_EQ(image::Find(bytes, {3, 9}, 0), 5u);
}

TEST(ImageCompare, DifferencesAndStepping) {
    // A position past the shorter input counts as a difference, so index 4 joins 1 and 3.
    // NextDifference wraps: forward from 4 gives 1, and backward from 1 gives 4. An empty list
    // returns the start unchanged.
    const auto d = image::Differences({1, 2, 3, 4, 5}, {1, 0, 3, 0});
    EXPECT_EQ(d, (std::vector<size_t>{1, 3, 4}));
    EXPECT_EQ(image::NextDifference(d, 0, true), 1u);
    EXPECT_EQ(image::NextDifference(d, 1, true), 3u);
    EXPECT_EQ(image::NextDifference(d, 4, true), 1u);
    EXPECT_EQ(image::NextDifference(d, 3, false), 1u);
    EXPECT_EQ(image::NextDifference(d, 1, false), 4u);
    EXPECT_EQ(image::NextDifference({}, 7, true), 7u);
}

// Each Set or Load is one undo step, so one Undo reverts both bytes of the Load. Changed compares
// each cell with what Reset or MarkWritten last recorded.
TEST(ImageBuffer, EditsMarkUndoAndRedo) {
    image::Buffer buffer;
    buffer.Reset({0, 0, 0, 0});
    buffer.Set(1, 0xAA);
    buffer.Load(2, {0xBB, 0xCC});
    EXPECT_EQ(buffer.Bytes(), (std::vector<uint8_t>{0, 0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(buffer.Changed(1));
    EXPECT_FALSE(buffer.Changed(0));
    EXPECT_TRUE(buffer.Undo());
    EXPECT_EQ(buffer.Bytes(), (std::vector<uint8_t>{0, 0xAA, 0, 0}));
    EXPECT_TRUE(buffer.Undo());
    EXPECT_FALSE(buffer.Undo());
    EXPECT_FALSE(buffer.Changed(1));
    EXPECT_TRUE(buffer.Redo());
    EXPECT_EQ(buffer.Bytes()[1], 0xAA);
    buffer.Set(0, 5); // a new edit drops what could be redone
    EXPECT_FALSE(buffer.CanRedo());
    // After MarkWritten, cell 0's recorded value is 5. Setting it to 0 marks it changed, and
    // undoing back to 5 clears the mark.
    buffer.MarkWritten(0, 2);
    EXPECT_FALSE(buffer.Changed(0));
    EXPECT_FALSE(buffer.Changed(1));
    // Set back to what the chip holds, a cell is no longer changed.
    buffer.Set(0, 0);
    EXPECT_TRUE(buffer.Changed(0));
    EXPECT_TRUE(buffer.Undo());
    EXPECT_FALSE(buffer.Changed(0));
}

} // namespace
