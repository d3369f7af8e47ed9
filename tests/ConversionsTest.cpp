/*
 * Checks the text-to-integer conversion, the decimal and hexadecimal formatters, blank trimming
 * and the EEPROM field checks against tables of inputs and expected outcomes. Each table row runs
 * in a loop, and a failing row names its input in the failure message, so one run shows every
 * failing case. A text that must be refused is expected to throw EConvertError, whose message
 * quotes the text whole. The field parsers do not throw: they return a FieldNumber carrying either
 * a value or a message.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "Conversions.h"
#include "Fields.h"

namespace {

struct Parse {
    std::string text;
    std::optional<int32_t> result; // nullopt: the text fails
};

// Every refused text gives a message made of an apostrophe, the text itself and this fixed tail,
// so rows compare the whole message.
const std::string kMessageTail = "' ist kein g\xC3\xBCltiger Integerwert";

TEST(ParseInteger, TakesExactlyTheTextsOfItsSyntax) {
    // The rows set out the accepted syntax. Leading spaces are allowed, but tabs and newlines are
    // not, and nothing may trail. One sign may come before decimal digits only. Hex takes a $, x,
    // X or 0x prefix. Hex wraps into 32 bits, so $FFFFFFFF is -1, but a value needing more than 32
    // significant bits fails. Leading zeros never count toward the limit, as
    // 0000000000002147483647 shows.
    const Parse cases[] = {
        {"12", 12},
        {"  12", 12},
        {"\t12", std::nullopt},
        {"12 ", std::nullopt},
        {"-5", -5},
        {"+5", 5},
        {"- 5", std::nullopt},
        {"-0", 0},
        {"0123", 123},
        {"0", 0},
        {"$1F", 31},
        {"$1f", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"1F", std::nullopt},
        {"12a", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"-$10", std::nullopt},
        {"-0x10", std::nullopt},
        {"$0x1F", std::nullopt},
        {"$$1F", std::nullopt},
        {"$ 1F", std::nullopt},
        {"$-1", std::nullopt},
        {"+-1", std::nullopt},
        {"\n12", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"21474836470", std::nullopt}, // the guard before the last digit
        {"9999999999", std::nullopt},
        {"0000000000002147483647", 2147483647},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"$000000000FF", 255},
        {"0x00000000FFFFFFFF", -1},
        {"x0000000100000000", std::nullopt},
        {"1\xC2\xA0", std::nullopt},    // a no-break space is no digit
        {"\xEF\xBC\x91", std::nullopt}, // nor is a full-width one
    };
    for (const Parse &c : cases) {
        if (c.result) {
            EXPECT_EQ(ParseInteger(c.text), *c.result) << "'" << c.text << "'";
        } else {
            try {
                ParseInteger(c.text);
                // Reached only when a text that must fail threw nothing.
                ADD_FAILURE() << "'" << c.text << "' converted";
            } catch (const EConvertError &e) {
                EXPECT_EQ(e.Message(), "'" + c.text + kMessageTail);
            }
        }
    }
}

TEST(ParseInteger, QuotesTheWholeTextUnchanged) {
    const std::string longText(5000, '7');
    // The texts include an empty one, one holding an apostrophe and a percent sign, one with
    // multibyte UTF-8 bytes, and 5000 digits that overflow. The message must quote each without
    // escaping, cutting or re-encoding it.
    for (const std::string &text : {std::string("$"), std::string(""), std::string("  50%'s"),
                                    std::string("gr\xC3\xBC\xC3\x9F"
                                                "e"),
                                    longText}) {
        try {
            ParseInteger(text);
            ADD_FAILURE() << text;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), "'" + text + kMessageTail);
        }
    }
}

TEST(Formatting, DecimalAndHexadecimalTexts) {
    EXPECT_EQ(FormatDecimal(0), "0");
    EXPECT_EQ(FormatDecimal(7), "7");
    EXPECT_EQ(FormatDecimal(255), "255");
    EXPECT_EQ(FormatDecimal(-42), "-42");
    EXPECT_EQ(FormatDecimal(INT32_MIN), "-2147483648");
    // Each row is a value, a minimum digit count and the expected text. The count pads with zeros
    // but never cuts, so 4096 with 2 gives 1000. Negatives print as their 32-bit pattern, so -1
    // gives FFFFFFFF. A count of 0 still gives one digit.
    const std::tuple<int32_t, int, const char *> hex[] = {
        {0, 2, "00"},
        {10, 2, "0A"},
        {127, 2, "7F"},
        {255, 2, "FF"},
        {4096, 2, "1000"},
        {-1, 2, "FFFFFFFF"},
        {0, 0, "0"},
        {0x1F, 16, "000000000000001F"},
        {INT32_MIN, 0, "80000000"},
    };
    for (const auto &[value, digits, text] : hex)
        EXPECT_EQ(FormatHex(value, digits), text) << value;
}

TEST(TrimBlanks, RemovesCodesUpTo32AtTheEndsOnly) {
    // Only bytes 1 to 32 at either end are removed. Bytes 128 and above are kept, whether 0xA0
    // alone or inside a UTF-8 sequence, and blanks between other bytes stay.
    const std::pair<std::string, std::string> cases[] = {
        {"\t12\r\n", "12"},
        {" a b ", "a b"},
        {"\x01\x1F \x20", ""},
        {"", ""},
        {"\xA0x\xA0", "\xA0x\xA0"}, // code 160 stays at either end
        {"\xC2\xA0"
         "1\xC2\xA0",
         "\xC2\xA0"
         "1\xC2\xA0"},
        {"a\tb", "a\tb"},
    };
    for (const auto &[text, trimmed] : cases)
        EXPECT_EQ(TrimBlanks(text), trimmed);
}

TEST(FieldCheck, EepromFieldsAreReadOnceIntoANumberOrTheChecksMessage) {
    const auto address = ParseEepromAddress;
    const auto value = ParseEepromValue;
    // Each row is the parser, the text, the number expected on acceptance and the message
    // expected, empty for acceptance. Text that does not parse gives the decimal-value message
    // even though hex prefixes parse. A parsed number out of range gives the range message,
    // negatives included: $FFFFFFFF parses as -1 and is refused by the bound of 256.
    const std::tuple<FieldNumber (*)(std::string_view), const char *, int32_t, const char *>
        cases[] = {
            {address, "8191", 8191, ""},
            {address, "0", 0, ""},
            {address, "8192", 0, "Please enter a value < 8192"},
            {address, "-1", 0, "Please enter a value < 8192"},
            {address, "65536", 0, "Please enter a value < 8192"},
            {address, "-2147483648", 0, "Please enter a value < 8192"},
            {address, "", 0, "Please enter a decimal value!"},
            {address, "12a", 0, "Please enter a decimal value!"},
            {address, "12 ", 0, "Please enter a decimal value!"},
            {address, "  12", 12, ""},
            {address, "$1F", 31, ""},
            {address, "x1F", 31, ""},
            {address, "0x1F", 31, ""},
            {value, "255", 255, ""},
            {value, "256", 0, "Please enter a value < 256"},
            {value, "65536", 0, "Please enter a value < 256"},
            {value, "$FFFFFFFF", 0, "Please enter a value < 256"},
            {value, "abc", 0, "Please enter a decimal value!"},
        };
    for (const auto &[parse, text, number, message] : cases) {
        const FieldNumber field = parse(text);
        EXPECT_EQ(field.message, message) << text;
        // accepted() must be true exactly when the message is empty; the value is compared only
        // then, because the numbers of refused rows are not checked.
        EXPECT_EQ(field.accepted(), std::string(message).empty()) << text;
        if (field.accepted()) {
            EXPECT_EQ(field.value, number) << text;
        }
    }
}

} // namespace
