/*
 * Tests the field parsers and formatters from Fields.h against tables of typed texts.
 * ParseDataBytes turns a text into a byte list, and it throws an Exception whose message the tests
 * compare word for word when a token fails to convert, a value is out of range or the list is too
 * long. ParseSlaveAddress and ParseByteCount are run row by row through one shared helper, where
 * each row gives either a value or the exact refusal expected. FormatByteLines and FormatScanLine
 * are checked for the exact text they produce.
 */
#include <gtest/gtest.h>
#include <optional>

#include "Fields.h"

namespace {

// One data-byte case: the text typed, the bytes it must give, and the refusal message; an empty
// failure means the text must convert.
struct List {
    const char *name;
    std::string text;
    std::vector<uint8_t> bytes;
    std::string failure; // empty: the list converts
};

TEST(DataBytes, TokensAreExactlyTheBytesTyped) {
    // Tail shared by every conversion refusal; the full message is "'$", then the offending token,
    // then this, as in "'$0x12" + convert for the prefix case.
    const std::string convert = "' ist kein g\xC3\xBCltiger Integerwert";
    // Spaces, line breaks with or without CR, and a tab that follows a space all separate tokens,
    // but a tab between digits, a no-break space or a 0x prefix stays inside one token and fails
    // it. Empty or blank-only input fails on an empty token. FFFFFFFF converts and then fails the
    // range check, while nine digits fails conversion before any range check.
    const List cases[] = {
        {"one line", "00 10", {0x00, 0x10}, ""},
        {"single digits", "1 2 3", {1, 2, 3}, ""},
        {"a token per line", "1\n2\n3", {1, 2, 3}, ""},
        {"final line break", "1\n2\n3\n", {1, 2, 3}, ""},
        {"many spaces", "  a0    B1  ", {0xA0, 0xB1}, ""},
        {"blank lines", "01\n\n\n02 03\n\n", {1, 2, 3}, ""},
        {"blanks at line ends", "\t01\r\n 02 \t\n", {1, 2}, ""},
        {"tab after a space", "01 \t02", {1, 2}, ""},
        {"leading zeros", "000000000FF", {0xFF}, ""},
        {"tab inside", "01\t02", {}, "'$01\t02" + convert},
        {"prefix", "0x12", {}, "'$0x12" + convert},
        {"no-break space",
         "01\xC2\xA0"
         "02",
         {},
         "'$01\xC2\xA0"
         "02" +
             convert},
        {"lone line break", "\n", {}, "'$" + convert},
        {"spaces only", "   ", {}, "'$" + convert},
        {"too large", "10 1FF", {}, "Data byte 1FF is out of range 00 to FF"},
        {"negative pattern", "FFFFFFFF", {}, "Data byte FFFFFFFF is out of range 00 to FF"},
        {"nine digits", "100000000", {}, "'$100000000" + convert},
    };
    for (const List &c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(ParseDataBytes(c.text), c.bytes) << c.name;
            continue;
        }
        // A refused case must throw an Exception; if it returns instead, the case is recorded as
        // converted.
        try {
            ParseDataBytes(c.text);
            ADD_FAILURE() << c.name << " converted";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), c.failure) << c.name;
        }
    }
}

// 3000 "5A " tokens plus a final "C3" on one line must give 3001 bytes, with C3 last.
TEST(DataBytes, LongLinesAreReadWholeAndAtMost32768BytesTaken) {
    std::string line;
    for (int i = 0; i < 3000; ++i) // about 9000 characters on one line
        line += "5A ";
    line += "C3";
    const auto bytes = ParseDataBytes(line);
    ASSERT_EQ(bytes.size(), 3001u);
    EXPECT_EQ(bytes.back(), 0xC3);

    std::string full;
    // Every sixteenth token ends its line, so the 32768 bytes span 2048 lines and the limit is
    // checked across line breaks, not only within one line.
    for (int i = 0; i < 32768; ++i)
        full += (i % 16 == 15) ? "7E\n" : "7E ";
    EXPECT_EQ(ParseDataBytes(full).size(), 32768u);
    try {
        // Adding "01" after the final line break makes 32769 bytes, one over the limit.
        ParseDataBytes(full + "01");
        ADD_FAILURE() << "32769 bytes taken";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), "At most 32768 data bytes can be sent at once");
    }
}

// A field parser against rows of {text, value, failure}: a row with a failure message must be
// refused with exactly it, any other must give the value.
template <size_t N, typename Parse>
void expectOutcomes(const std::tuple<const char *, int, const char *> (&rows)[N], Parse parse) {
    // A row whose value is -1 must throw: if the parse succeeds, the value check fails; if a row
    // that expects a value throws, its message is compared with "" and fails.
    for (const auto &[field, value, failure] : rows) {
        try {
            EXPECT_EQ(parse(field), value) << field;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), failure) << field;
        }
    }
}

// Slave addresses are bare hex from 00 to 7F, so "151" is read as 0x151 and refused for range, and
// any blank, 0x or $ is a conversion failure. Counts take decimal or a $-prefixed hex ("$10" gives
// 16) and must lie from 1 to 32768; an empty count is quoted without the $.
TEST(SlaveAndCount, RefusedWhenTooLargeForTheirPlace) {
    const std::tuple<const char *, int, const char *> slaves[] = {
        {"51", 0x51, ""},
        {"7F", 0x7F, ""},
        {"0", 0, ""},
        {"80", -1, "Slave address 80 is out of range 00 to 7F"},
        {"151", -1, "Slave address 151 is out of range 00 to 7F"},
        {"1D1", -1, "Slave address 1D1 is out of range 00 to 7F"},
        {"", -1, "'$' ist kein g\xC3\xBCltiger Integerwert"},
        {" 51", -1, "'$ 51' ist kein g\xC3\xBCltiger Integerwert"},
        {"51 ", -1, "'$51 ' ist kein g\xC3\xBCltiger Integerwert"},
        {"0x51", -1, "'$0x51' ist kein g\xC3\xBCltiger Integerwert"},
        {"$51", -1, "'$$51' ist kein g\xC3\xBCltiger Integerwert"},
    };
    expectOutcomes(slaves, ParseSlaveAddress);
    const std::tuple<const char *, int, const char *> counts[] = {
        {"1", 1, ""},
        {"32768", 32768, ""},
        {"$10", 16, ""},
        {"0", -1, "Count of bytes must be 1 to 32768"},
        {"-3", -1, "Count of bytes must be 1 to 32768"},
        {"32769", -1, "Count of bytes must be 1 to 32768"},
        {"", -1, "'' ist kein g\xC3\xBCltiger Integerwert"},
    };
    expectOutcomes(counts, ParseByteCount);
}

TEST(ByteLines, TwoUpperCaseDigitsALine) {
    // Each byte becomes two upper-case hex digits and a line break; no bytes give an empty text.
    EXPECT_EQ(FormatByteLines({0x00, 0x0A, 0xFF}), "00\n0A\nFF\n");
    EXPECT_EQ(FormatByteLines({}), "");
}

} // namespace

namespace {

// The address is written as 0x plus two upper-case hex digits, so 10 gives "0x0A".
TEST(ScanLines, TwoUpperCaseDigitsBehind0x) {
    EXPECT_EQ(FormatScanLine(0x0A), "0x0A");
    EXPECT_EQ(FormatScanLine(0x7F), "0x7F");
}

} // namespace
