// The `tarvek` program's verbs against the simulated adapter: outputs as i2c-tools print them,
// exit statuses, refusals that send nothing, whole EEPROMs of every size, journal replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Chips.h"
#include "Cli.h"
#include "FakeKernel.h"
#include "Replay.h"
#include "tarvek_testing.h"

namespace hooks = tarvek::testing;
namespace cli = tarvek::cli;
using namespace std::chrono_literals;

namespace {

// Drives the tarvek command line through cli::Run with its streams held in memory, and checks exit
// statuses, the exact text printed and what reached the bus. The Cli fixture points the program at
// the simulated adapter, preloads 256 register bytes at slave 0x50, empties the recorded
// transactions and gives each test its own temporary directory. EEPROM tests then add simulated
// chips through the testing hooks and watch or steer each bus operation with hooks::During. run()
// is the one path into the program: it builds an Io from memory streams, calls Run and returns the
// status with both outputs. A second fixture, CliBridge, swaps in a fake kernel playing HID
// bridges and checks that every transaction fits the limits listed in kCarried. Rows within one
// test share the bus in order, so later rows read what earlier rows wrote.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// One command line, its standard streams in memory; `terminal` makes standard error one;
// `to` takes the place of standard output.
Result run(const std::vector<std::string> &words, const std::string &input = "",
           bool terminal = false, FILE *to = nullptr) {
    // Buffers that open_memstream fills; they hold the text only once their streams are closed,
    // which is why the strings are built after the fclose calls below.
    char *outText = nullptr;
    char *errText = nullptr;
    size_t outSize = 0;
    size_t errSize = 0;
    // A caller's `to` replaces standard output and is closed below like the other streams, so the
    // caller hands it over. outText then stays null and the result's out stays empty.
    FILE *out = to ? to : open_memstream(&outText, &outSize);
    FILE *err = open_memstream(&errText, &errSize);
    // fmemopen reads straight from the buffer it is given, so the input is copied into a local
    // that outlives the stream. An empty input reads from /dev/null instead, so fmemopen is never
    // handed a zero-length buffer.
    std::string inCopy = input;
    FILE *in = inCopy.empty() ? std::fopen("/dev/null", "r") : fmemopen(inCopy.data(), inCopy.size(), "r");
    // Besides the three streams, only the sixth flag follows `terminal`; the two flags before it
    // stay false here, unlike the Io built in ImagesComeFromStandardInputAndRefuseATerminal.
    const cli::Io io{in, out, err, false, false, terminal};
    Result result;
    // The words carry no program name: the first word is an option or the verb, and an empty list
    // is itself a usage refusal.
    result.status = cli::Run(words, io);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    if (outText)
        result.out.assign(outText, outSize);
    // open_memstream sets errText once its stream is closed, even when nothing was written to it.
    result.err.assign(errText, errSize);
    // outText is still null when `to` was given; free accepts a null pointer.
    std::free(outText);
    std::free(errText);
    return result;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream fails at once.
std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Creates or truncates the file; the temporary stream flushes and closes at the end of the
// statement, before the caller goes on.
void putFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Distinct in every 256-byte block and never periodic below the chip's size.
std::vector<uint8_t> image(size_t size, unsigned seed = 0) {
    // Each byte is the top eight bits of a 32-bit linear congruential state. The same size and
    // seed therefore give the same bytes every time, which lets a test rebuild an expected image
    // by calling image() again.
    std::vector<uint8_t> bytes(size);
    // The seed is XORed into a fixed start, so image(65536, 1) and image(65536, 2) below give two
    // chips different contents.
    uint32_t state = 0x9E3779B9u ^ seed;
    for (uint8_t &byte : bytes) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, and the generator depends on that wrap.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

class Cli : public ::testing::Test {
protected:
    // Runs before every test. No journal is written unless a test sets TARVEK_JOURNAL itself, and
    // commands use the simulated adapter unless -a names another.
    void SetUp() override {
        unsetenv("TARVEK_JOURNAL");
        setenv("TARVEK_ADAPTER", "sim", 1);
        // Returns the hooks to their starting state before the bus is filled.
        hooks::Reset();
        hooks::KeepTransactions(1000000);
        // The register chip at 0x50: 0x00..0x0f, then text, then bytes i2cdump shows as '?'.
        std::vector<hooks::BusMessage> fill{{0x50, false, {0x00}, false}};
        // Builds one write message to 0x50: register pointer 0x00, then 256 data bytes. Worked
        // values: register 0x12 holds the text's third character 'i', 0x69. The word at 0x10 is
        // 'Q' (0x51) and then 'u' (0x75), read low byte first as 0x7551. Both are what
        // PrintsWhatItoolsPrint expects.
        for (int i = 0; i < 256; ++i)
            fill[0].data.push_back(static_cast<uint8_t>(i < 16 ? i : i < 32 ? "Quillet bench ok"[i - 16] : i));
        // 0x50 has to answer before the fill can go through SimulateTransfer.
        hooks::SetAnswering(0x50, true);
        ASSERT_TRUE(hooks::SimulateTransfer(fill));
        // Setting the limit to zero and then back leaves the fill out of the recorded
        // transactions, and ClearCalls drops its calls. Tests that count transactions, or expect
        // no calls, then see only their own.
        hooks::KeepTransactions(0);
        hooks::KeepTransactions(1000000);
        hooks::ClearCalls();
        // The directory name carries the process id and the test's name, so separate tests and
        // separate processes get separate directories. Anything left from an earlier run is
        // removed first.
        directory = std::filesystem::temp_directory_path() /
                    ("tarvek-cli-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    // Removes everything a test wrote. ReadReplacesAFileAsItStood gives its locked directory back
    // its owner permissions before this runs.
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string path(const std::string &name) const { return (directory / name).string(); }

    std::filesystem::path directory;
};

// The grid detect prints for the fixture's bus. Probes cover 0x08 to 0x77, cells outside that
// range are blank, and only 0x48, 0x50 and 0x51 answer.
const char kGrid[] =
    "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
    "00:                         -- -- -- -- -- -- -- -- \n"
    "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
    "20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
    "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
    "40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- -- \n"
    "50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
    "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
    "70: -- -- -- -- -- -- -- --                         \n";

// For detect 0x48 82 the last address is decimal 82, which is 0x52. Only 0x48 to 0x52 are probed,
// and every other cell is blank.
const char kPartGrid[] =
    "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
    "00:                                                 \n"
    "10:                                                 \n"
    "20:                                                 \n"
    "30:                                                 \n"
    "40:                         48 -- -- -- -- -- -- -- \n"
    "50: 50 51 --                                        \n"
    "60:                                                 \n"
    "70:                                                 \n";

// dump 0x50 0x00-0x1f over the fixture's bytes. In the text column 0x00 prints as '.', the other
// control bytes as '?', and row 0x10 as the text itself.
const char kDump[] =
    "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
    "00: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f    .???????????????\n"
    "10: 51 75 69 6c 6c 65 74 20 62 65 6e 63 68 20 6f 6b    Quillet bench ok\n";

// One command line with its expected exit status and its exact standard output.
struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;
};

// The outputs i2cdetect, i2cget, i2cdump and i2ctransfer print for the same bus.
TEST_F(Cli, PrintsWhatItoolsPrint) {
    // The rows run in order against one bus, so later rows read what earlier ones left. set puts
    // 0xab at 0x20, and the word 0x1234 goes to 0x21 low byte first. The transfer from 0x20
    // therefore reads 0xab 0x34 0x12.
    const Case cases[] = {
        {{"detect"}, 0, kGrid},
        {{"-y", "detect", "-y", "-q"}, 0, kGrid},
        {{"detect", "-r"}, 0, kGrid},
        {{"detect", "0x48", "82"}, 0, kPartGrid},
        {{"get", "0x50", "0x12"}, 0, "0x69\n"},
        {{"get", "0x50"}, 0, "0x6c\n"}, // the pointer went on to 0x13
        {{"get", "0x50", "0x10", "w"}, 0, "0x7551\n"},
        {{"get", "0x48", "0", "w"}, 0, "0x0019\n"},
        {{"-y", "--", "get", "0x48", "0", "w"}, 0, "0x0019\n"},
        {{"set", "0x50", "0x20", "0xab"}, 0, ""},
        {{"get", "0x50", "0x20", "b"}, 0, "0xab\n"},
        {{"set", "0x50", "0x21", "0x1234", "w"}, 0, ""},
        {{"transfer", "w1@0x50", "0x20", "r3"}, 0, "0xab 0x34 0x12\n"},
        {{"dump", "0x50", "0x00-0x1f"}, 0, kDump},
        {{"transfer", "w1@0x50", "0x10", "r2", "r1@0x48"}, 0, "0x51 0x75\n0x19\n"},
        {{"transfer", "-v", "w1@0x50", "0x10", "r2"},
         0,
         "msg 0: addr 0x50, write, len 1, buf 0x10\nmsg 1: addr 0x50, read, len 2, buf 0x51 "
         "0x75\n"},
        {{"transfer", "w0@0x50"}, 0, ""},
        // Each suffix fills the rest of its message.
        {{"transfer", "w6@0x50", "0x40", "0xfe+", "w1", "0x40", "r5"},
         0,
         "0xfe 0xff 0x00 0x01 0x02\n"},
        {{"transfer", "w5@0x50", "0x40", "1", "0x01-", "w1", "0x40", "r4"},
         0,
         "0x01 0x01 0x00 0xff\n"},
        {{"transfer", "w4@0x50", "0x40", "7=", "w1", "0x40", "r4"}, 0, "0x07 0x07 0x07 0xff\n"},
        {{"transfer", "w6@0x50", "0x40", "0x10p", "w1", "0x40", "r5"},
         0,
         "0x10 0x30 0x70 0xf0 0xf1\n"},
    };
    // The suffix rows also build on one another. 0xfe+ writes 0xfe 0xff 0x00 0x01 0x02 at
    // 0x40-0x44, and 0x01- then rewrites 0x40-0x43 as 0x01 0x01 0x00 0xff. 7= rewrites only
    // 0x40-0x42, so 0x43 still reads 0xff. Standard error must stay empty for every row.
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Result result = run(c.words);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

// Only registers 0x19-0x1b are read, yet the header and the row keep all sixteen columns, the
// others blank. The text column shows 'enc', the characters at offsets 9 to 11 of the fixture's
// text.
TEST_F(Cli, DumpTableKeepsItsColumnsForARange) {
    const Result result = run({"dump", "0x50", "0x19-0x1b"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "10:                            65 6e 63                         enc    \n");
}

TEST_F(Cli, SilentSlavesAreNamedAndTheAdaptersFaultIsNotAnEmptyBus) {
    // Each verb that reaches the silent 0x33 exits 1, prints nothing on standard output and names
    // the slave on standard error.
    const Case cases[] = {
        {{"get", "0x33"}, 1, ""},
        {{"set", "0x33", "0", "1"}, 1, ""},
        {{"transfer", "w1@0x50", "0", "r1@0x33"}, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Result result = run(c.words);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find("no acknowledge from 0x33"), std::string::npos) << result.err;
    }
    // dump still prints the row, with XX for every register it could not read, then counts the
    // failures (16 of 16) in one line on standard error.
    const Result dump = run({"dump", "0x33", "0x00-0x0f"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.out.find("00: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX"),
              std::string::npos);
    EXPECT_EQ(dump.err, "tarvek: 16 of 16 registers of 0x33 could not be read: no acknowledge from 0x33\n");

    // Unplugged at the tenth probe: the grid stops there and says why.
    hooks::UnplugAfter(10);
    // Probes start at 0x08, so the tenth probe is 0x11. 0x08 to 0x10 are answered, row 0x10 holds
    // a single cell, and no later row is printed.
    const Result detect = run({"detect"});
    EXPECT_EQ(detect.status, 1);
    EXPECT_EQ(detect.err, "tarvek: probing 0x11 with a write of no data failed: the adapter was unplugged\n");
    EXPECT_NE(detect.out.find("\n10: -- \n"), std::string::npos) << detect.out;
    EXPECT_EQ(detect.out.find("20:"), std::string::npos);
}

// Every refusal: exit status 2, the argument named, nothing sent (the adapter not even opened).
TEST_F(Cli, RefusesBadUsageBeforeAnythingIsSent) {
    // A refused command line and a piece its error message must contain.
    struct Refusal {
        std::vector<std::string> words;
        std::string said;
    };
    // Calls() is cleared once in SetUp, so if it stays empty through every row, no row opened the
    // adapter.
    const Refusal refusals[] = {
        {{}, "Usage: tarvek"},
        {{"scan"}, "'scan' is not a verb"},
        {{"get"}, "'get' needs SLAVE"},
        {{"get", "0x80"}, "SLAVE '0x80' is outside 0x00 to 0x7f"},
        {{"get", "0x50", "0x100"}, "REGISTER '0x100' is outside 0x00 to 0xff"},
        {{"get", "0x50", "010"}, "REGISTER '010' starts with 0, which i2c-tools read as octal (8)"},
        {{"get", "0x50", "0", "q"}, "MODE 'q' is neither b"},
        {{"get", "0x50", "1", "b", "2"}, "'2' is one too many"},
        {{"get", "fifty"}, "SLAVE 'fifty' is not a number"},
        {{"get", "-x", "0x50"}, "'get' has no option '-x'"},
        {{"set", "0x50", "0", "0x100"}, "VALUE '0x100' is outside 0x00 to 0xff"},
        {{"set", "0x50", "0", "0x10000", "w"}, "VALUE '0x10000' is outside 0x00 to 0xffff"},
        {{"detect", "0x10"}, "FIRST needs LAST"},
        {{"detect", "0x20", "0x10"}, "LAST 0x10 is below FIRST 0x20"},
        {{"detect", "-r", "-q"}, "-r and -q cannot both be given"},
        {{"dump", "0x50", "0x20-0x10"}, "LAST is below FIRST"},
        {{"dump", "0x50", "0x20"}, "is not FIRST-LAST"},
        {{"transfer"}, "no message given"},
        {{"transfer", "w1", "0"}, "argument 1 'w1' names no address"},
        {{"transfer", "w2@0x50", "0"}, "argument 1 'w2@0x50' has 1 of its 2 data bytes"},
        {{"transfer", "r0@0x50"}, "the length '0' is outside 1 to 32768"},
        {{"transfer", "w32769@0x50", "0="}, "the length '32769' is outside 0 to 32768"},
        {{"transfer", "w1@0x50", "0x100"}, "argument 2 '0x100': a data byte '0x100' is outside"},
        {{"transfer", "x1@0x50"}, "argument 1 'x1@0x50' is not a message"},
        {{"transfer", "w1@0x50", "1", "2"}, "argument 3 '2' is not a message"},
        {{"transfer", "r1@0x80"}, "the address '0x80' is outside 0x00 to 0x7f"},
        {{"-a"}, "option -a needs an adapter"},
        // The addresses I2C reserves, as i2c-tools refuse them without -a.
        {{"detect", "0x00", "0x77"}, "FIRST '0x00' is a reserved address (0x00-0x07"},
        {{"detect", "0x08", "0x78"}, "LAST '0x78' is a reserved address (0x78-0x7f"},
        {{"get", "0x78"}, "SLAVE '0x78' is a reserved address"},
        {{"dump", "0x7f"}, "SLAVE '0x7f' is a reserved address"},
        {{"transfer", "w1@0x00", "0x06"}, "argument 1 'w1@0x00': the address '0x00' is a reserved"},
        {{"transfer", "w1@0x50", "0", "r1@0x7c"}, "the address '0x7c' is a reserved address"},
        {{"eeprom", "read", "--chip", "24C02", "--slave", "0x07", "-"},
         "--slave '0x07' is a reserved"},
        {{"eeprom", "detect", "--slave", "0x78"}, "--slave '0x78' is a reserved"},
        // i2c-tools' bus number typed first.
        {{"set", "1", "0x48", "0x10"}, "did you mean -a i2c-1?"},
        {{"set", "0x00", "0x06", "0x00"},
         "general call, CBUS and high-speed codes); --all sends to it; "
         "the adapter is chosen with -a, not by a bus number first: "
         "did you mean -a i2c-0?"},
        {{"get", "3", "0x50"}, "did you mean -a i2c-3?"},
        {{"detect", "1"},
         "FIRST needs LAST after it; the adapter is chosen with -a: did you mean -a i2c-1?"},
        // "--" ends the options before the verb as after it.
        {{"--", "get", "-y"}, "SLAVE '-y' is not a number"},
        {{"get", "--", "-a", "sim"}, "SLAVE '-a' is not a number"},
        // What came from outside is escaped in the message, one line staying one line.
        {{"get", "\x1b]0;owned\a"}, "SLAVE '\\x1b]0;owned\\x07' is not a number"},
        {{"scan\nme"}, "'scan\\nme' is not a verb"},
        {{"eeprom", "read", "--chip", "24C\r99", "-"}, "--chip '24C\\r99' is not one of"},
    };
    // Each refusal exits 2 and leaves standard output empty. The message, which may quote
    // arguments typed with control characters, must carry the expected piece.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        const Result result = run(r.words);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(hooks::Calls().empty());
        // Apart from line ends, no control character may reach standard error; the escaping rows
        // above depend on this check.
        EXPECT_TRUE(std::none_of(result.err.begin(), result.err.end(), [](char c) {
            return c != '\n' && std::iscntrl(static_cast<unsigned char>(c));
        })) << result.err;
    }
    // 42 messages are accepted, so the 43rd is the argument the refusal names. The verb is
    // inserted in front afterwards.
    std::vector<std::string> many;
    for (int i = 0; i < 43; ++i)
        many.push_back("r1@0x50");
    many.insert(many.begin(), "transfer");
    const Result tooMany = run(many);
    EXPECT_EQ(tooMany.status, 2);
    EXPECT_NE(tooMany.err.find("argument 43: at most 42 messages"), std::string::npos) << tooMany.err;
    EXPECT_TRUE(hooks::Calls().empty());
}

// --all reaches the reserved addresses, as i2c-tools' -a does, and detect probes all of them.
TEST_F(Cli, ReservedAddressesAreSentToWhenAsked) {
    // --all lets get reach the reserved 0x07. The probe goes out and is not acknowledged, so the
    // status is 1 and not a usage refusal's 2; the last recorded transaction shows where it went.
    const Result get = run({"get", "--all", "0x07"});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("no acknowledge from 0x07"), std::string::npos) << get.err;
    ASSERT_FALSE(hooks::Transactions().empty());
    EXPECT_EQ(hooks::Transactions().back()[0].slave, 0x07);
    // --all also leaves transfers to ordinary addresses working as before.
    EXPECT_EQ(run({"transfer", "--all", "w1@0x50", "0x10", "r1", "r1@0x48"}).status, 0);

    // The zero-then-limit pair empties the record, so the count below holds only detect's probes:
    // all 128 addresses from 0x00 to 0x7f, one transaction each.
    hooks::KeepTransactions(0);
    hooks::KeepTransactions(1000);
    const Result detect = run({"detect", "--all"});
    EXPECT_EQ(detect.status, 0) << detect.err;
    // rfind at position 0 checks that the output begins with the header and a full 0x00 row, with
    // no blank cells for the reserved addresses.
    EXPECT_EQ(detect.out.rfind("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
                               "00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n",
                               0),
              0u)
        << detect.out;
    EXPECT_NE(detect.out.find("\n70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"),
              std::string::npos)
        << detect.out;
    EXPECT_EQ(hooks::Transactions().size(), 128u);
}

// What cannot reach standard output fails the verb, whichever it is.
TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure) {
    // Each of these verbs writes to standard output, including help and an image read to '-'.
    const std::vector<std::string> verbs[] = {
        {"get", "0x48", "0"},
        {"detect"},
        {"dump", "0x50", "0x00-0x0f"},
        {"transfer", "w1@0x50", "0x10", "r4"},
        {"--help"},
        {"eeprom", "read", "--chip", "24C02", "-"},
    };
    for (const auto &words : verbs) {
        SCOPED_TRACE(::testing::PrintToString(words));
        // /dev/full opens for writing but fails every write with ENOSPC. run() takes the stream
        // and closes it, so each row opens its own.
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const Result result = run(words, "", false, full);
        // The failed write shows as status 1 and a message on standard error, which is still a
        // memory stream.
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("cannot write standard output: No space left on device"),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(Cli, EveryVerbHasItsHelp) {
    // The eeprom verb's help begins with its read form, so its usage line is checked as 'Usage:
    // tarvek eeprom read'.
    for (const char *verb : {"detect", "get", "set", "dump", "transfer", "eeprom", "replay"}) {
        SCOPED_TRACE(verb);
        const Result result = run({verb, "--help"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind(std::string("Usage: tarvek ") + (std::string(verb) == "eeprom" ? "eeprom read" : verb), 0), 0u)
            << result.out;
    }
    EXPECT_EQ(run({"--help"}).status, 0);
    // Help asked for is given whatever follows it.
    EXPECT_EQ(run({"-y", "--help", "--no-such"}).status, 0);
    EXPECT_EQ(run({"get", "--no-such", "--help"}).status, 0);
    // Help is printed without any adapter being opened.
    EXPECT_TRUE(hooks::Calls().empty());
}

TEST_F(Cli, AdapterIsChosenByDashAOverTheEnvironment) {
    // The environment names an adapter that each -a below overrides; the answers from the
    // simulated bus show it was not used.
    setenv("TARVEK_ADAPTER", "i2c-999", 1);
    EXPECT_EQ(run({"-a", "sim", "get", "0x48", "0"}).out, "0x19\n");
    // Register 1 of 0x48 reads 0x00 on the simulated bus, which tells this call apart from the
    // ones reading register 0.
    EXPECT_EQ(run({"get", "-a", "sim", "0x48", "1"}).out, "0x00\n");
    // The last -a wins, after the verb as before it.
    EXPECT_EQ(run({"-a", "i2c-999", "get", "-a", "sim", "0x48", "0"}).out, "0x19\n");
    EXPECT_EQ(run({"get", "-a", "i2c-999", "0x48", "-a", "sim", "0"}).out, "0x19\n");
    // With no -a, the environment's value is used, and a name that matches no adapter is an
    // adapter failure (status 1), not a usage refusal.
    setenv("TARVEK_ADAPTER", "no-such", 1);
    const Result result = run({"get", "0x48"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("tarvek: no adapter was opened: TARVEK_ADAPTER='no-such' names no adapter"),
              std::string::npos)
        << result.err;
}

// Every chip of the table, through a simulated chip of that shape: an image out to a file,
// onto the chip a page at a time, verified, and its size found by reading alone.
TEST_F(Cli, EveryChipOfTheTableRoundTripsAndIsDetected) {
    // Each shape starts from reset hooks and a fresh chip at 0x50 with a 200 µs write cycle, and
    // its own image is written to the test's file.
    for (const tarvek::sim::EepromShape &shape : tarvek::sim::kEepromShapes) {
        SCOPED_TRACE(shape.name);
        hooks::Reset();
        hooks::KeepTransactions(1000000);
        tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, shape, 200us);
        // Seeding with the size gives every shape different contents.
        const std::vector<uint8_t> wanted = image(shape.size, static_cast<unsigned>(shape.size));
        putFile(path("image"), wanted);

        const Result write = run({"eeprom", "write", "--chip", shape.name, path("image")});
        ASSERT_EQ(write.status, 0) << write.err;
        EXPECT_EQ(chip.memory, wanted);
        // Every write message stays inside one page of the chip and starts with its address.
        const size_t addressBytes = static_cast<size_t>(shape.addressBytes);
        size_t pages = 0;
        for (const hooks::BusTransaction &t : hooks::Transactions())
            for (const hooks::BusMessage &m : t)
                if (!m.read && m.data.size() > addressBytes) {
                    size_t address = static_cast<size_t>(m.slave - 0x50);
                    for (size_t i = 0; i < addressBytes; ++i)
                        address = address << 8 | m.data[i];
                    EXPECT_LE(address % shape.page + m.data.size() - addressBytes, shape.page);
                    ++pages;
                }
        // The number of data writes must equal the chip's page count.
        EXPECT_EQ(pages, shape.size / shape.page);

        const Result read = run({"eeprom", "read", "--chip", shape.name, path("back")});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(fileBytes(path("back")), wanted);
        EXPECT_EQ(run({"eeprom", "verify", "--chip", shape.name, path("image")}).status, 0);

        // A 24C02 holding the same 128 bytes twice reads as a 24C01 does.
        const bool told = shape.size != 128;
        const Result detect = run({"eeprom", "detect"});
        EXPECT_EQ(detect.status, told ? 0 : 1) << detect.err;
        EXPECT_EQ(detect.out, told ? std::string(shape.name) + "\n" : "");
    }
}

TEST_F(Cli, WritesAcrossPageBoundariesFromAnOffset) {
    // The shape at index 6 is the one written as 24c64 below: 8192 bytes, two address bytes and
    // 32-byte pages. It starts erased to 0xFF, as the expected memory shows.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[6], 200us);
    const std::vector<uint8_t> bytes = image(100);
    putFile(path("part"), bytes);
    hooks::ClearCalls();
    // Writes the first 40 of the file's 100 bytes at chip offset 30. The chip name matches
    // regardless of case ('24c64' here, '24C64' below).
    const Result write = run({"eeprom", "write", "--chip", "24c64", "--offset", "30", "--length", "40", path("part")});
    ASSERT_EQ(write.status, 0) << write.err;
    std::vector<uint8_t> expected(8192, 0xFF);
    std::copy(bytes.begin(), bytes.begin() + 40, expected.begin() + 30);
    EXPECT_EQ(chip.memory, expected);
    // Each recorded write that carries data is cut down to its two address bytes, followed by its
    // data length.
    std::vector<std::vector<uint8_t>> writes;
    for (const hooks::BusTransaction &t : hooks::Transactions())
        if (!t[0].read && t[0].data.size() > 2)
            writes.push_back({t[0].data.begin(), t[0].data.begin() + 2}), writes.back().push_back(static_cast<uint8_t>(t[0].data.size() - 2));
    // 30-31, 32-63, 64-69: three pages, the first and last partial.
    EXPECT_EQ(writes, (std::vector<std::vector<uint8_t>>{{0, 30, 2}, {0, 32, 32}, {0, 64, 6}}));
    // Reading the same 40 bytes from standard output.
    const Result read = run({"eeprom", "read", "--chip", "24C64", "--offset", "30", "--length", "40", "-"});
    // Reading to '-' puts the raw bytes on standard output, and they must equal the 40 bytes
    // written.
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, std::string(bytes.begin(), bytes.begin() + 40));
}

TEST_F(Cli, OnlyThePagesThatDifferAreWrittenWhenAsked) {
    // The shape at index 1 holds 256 bytes in 8-byte pages, 32 pages in all, as the message below
    // counts.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[1], 200us);
    const std::vector<uint8_t> wanted = image(256);
    chip.memory = wanted;
    chip.memory[0x43] ^= 0x20; // page 0x40-0x47
    putFile(path("image"), wanted);
    hooks::ClearCalls();
    // --changed-only compares the chip with the file page by page and writes only the page that
    // differs. Standard error is a terminal for this run.
    const Result write = run({"eeprom", "write", "--chip", "24C02", "--changed-only", path("image")}, "", true);
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(chip.memory, wanted);
    size_t pages = 0;
    for (const hooks::BusTransaction &t : hooks::Transactions())
        pages += !t[0].read && t[0].data.size() > 1;
    EXPECT_EQ(pages, 1u);
    EXPECT_NE(write.err.find("wrote 1 pages (256 bytes from 0x0000) of the 24C02 at 0x50, 31 already held "
                             "the file's bytes, verified"),
              std::string::npos)
        << write.err;
}

// A chip that stops answering in the middle: the page is named and nothing after it is
// claimed; the image already on disk is kept whole when a read fails.
TEST_F(Cli, FailuresInTheMiddleClaimNothingAfterThem) {
    // The shape at index 5 is the 4096-byte one named 24C32, with 32-byte pages and two address
    // bytes.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[5], 200us);
    const std::vector<uint8_t> wanted = image(4096);
    putFile(path("image"), wanted);
    // Silent from the answered poll after the third page on.
    size_t seen = 0;
    int pages = 0;
    hooks::During([&] {
        const std::vector<hooks::BusTransaction> sent = hooks::Transactions();
        for (; seen < sent.size(); ++seen) {
            const hooks::BusMessage &m = sent[seen][0];
            if (!m.read && m.data.size() > 2)
                ++pages;
            else if (pages == 3 && m.read && m.acked)
                hooks::SetAnswering(0x50, false);
        }
    });
    const Result write = run({"eeprom", "write", "--chip", "24C32", path("image")});
    hooks::During({});
    // The fourth page, 0x60-0x7f, is the first to fail. Three pages of 32 bytes make the 96
    // reported, and everything past them still holds the erased 0xFF.
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.err,
              "tarvek: writing the page at 0x0060-0x007f failed: no acknowledge from 0x50; 96 bytes "
              "before it were written or held already (0x0000-0x005f, not verified), that page and "
              "everything after it may not be\n");
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.begin() + 96, chip.memory.begin()));
    EXPECT_TRUE(std::all_of(chip.memory.begin() + 96, chip.memory.end(), [](uint8_t b) { return b == 0xFF; }));

    // 0x50 answers again for the read half of the test.
    hooks::SetAnswering(0x50, true);
    putFile(path("old"), {1, 2, 3});
    hooks::UnplugAfter(1); // the open goes through, the first read does not
    // The output file already holds three bytes; a read that fails must leave them in place.
    const Result read = run({"eeprom", "read", "--chip", "24C32", path("old")});
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("reading 0x0000-0x0fff of the 24C32 at 0x50 failed: the adapter was unplugged"),
              std::string::npos)
        << read.err;
    EXPECT_EQ(fileBytes(path("old")), (std::vector<uint8_t>{1, 2, 3}));
    // Only the two files the test made are left, so no temporary or partial image stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 2); // image, old
}

// A file read into is left as the shell's '>' leaves it (its mode, its links, where a symbolic
// link leads), or a new one as the umask says; what cannot be written is refused before the
// chip is read.
TEST_F(Cli, ReadReplacesAFileAsItStood) {
    namespace fs = std::filesystem;
    // The 256-byte shape named 24C02, filled with a known image that every successful read must
    // reproduce.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[1], 200us);
    chip.memory = image(256);
    const std::vector<uint8_t> old(1000, 0x11); // longer than the image
    // Compares only the nine permission bits, leaving out the file type and special bits.
    const auto mode = [](const std::string &name) {
        return fs::status(name).permissions() & fs::perms::all;
    };
    // Each case prepares its target and returns the FILE argument, then checks what the read left
    // there.
    struct Case {
        const char *what;
        std::function<std::string()> arrange; // the FILE given
        std::function<void()> check;
    };
    const Case written[] = {
        {"a new file follows the umask", [&] { return path("new"); },
         [&] {
             // With umask 077 in force, the new file gets owner read and write only.
             EXPECT_EQ(mode(path("new")), fs::perms::owner_read | fs::perms::owner_write);
             EXPECT_EQ(fileBytes(path("new")), chip.memory);
         }},
        {"an old file keeps its mode",
         [&] {
             putFile(path("kept"), old);
             fs::permissions(path("kept"), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read);
             return path("kept");
         },
         [&] {
             EXPECT_EQ(mode(path("kept")),
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             EXPECT_EQ(fileBytes(path("kept")), chip.memory);
         }},
        {"a symbolic link is written through",
         [&] {
             putFile(path("target"), old);
             fs::create_symlink("target", path("link"));
             return path("link");
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(path("link")));
             EXPECT_EQ(fileBytes(path("target")), chip.memory);
         }},
        {"hard links are kept",
         [&] {
             putFile(path("one"), old);
             fs::create_hard_link(path("one"), path("two"));
             return path("one");
         },
         [&] {
             EXPECT_EQ(fs::hard_link_count(path("one")), 2u);
             EXPECT_EQ(fileBytes(path("two")), chip.memory); // cut to the image's length too
         }},
    };
    // umask 077 makes the new file's mode predictable; the old mask is put back after the loop.
    const mode_t mask = umask(077);
    for (const Case &c : written) {
        SCOPED_TRACE(c.what);
        const Result read = run({"eeprom", "read", "--chip", "24C02", c.arrange()});
        EXPECT_EQ(read.status, 0) << read.err;
        c.check();
    }
    umask(mask);

    // A target the read must refuse, the error text that must follow its path, and whether the
    // case still runs as root.
    struct Refusal {
        const char *what;
        std::function<std::string()> arrange;
        std::string said;
        bool asRoot; // root writes where others may not
    };
    const Refusal refusals[] = {
        {"a directory",
         [&] {
             fs::create_directory(path("folder"));
             return path("folder");
         },
         ": Is a directory", true},
        {"a missing folder", [&] { return path("missing/image"); }, ": No such file or directory",
         true},
        {"a link to nothing",
         [&] {
             fs::create_symlink("nowhere", path("dangling"));
             return path("dangling");
         },
         ": No such file or directory", true},
        {"a read-only file",
         [&] {
             putFile(path("locked"), old);
             fs::permissions(path("locked"), fs::perms::owner_read);
             return path("locked");
         },
         ": Permission denied", false},
        {"a folder that takes no new file",
         [&] {
             fs::create_directory(path("shut"));
             fs::permissions(path("shut"), fs::perms::owner_read | fs::perms::owner_exec);
             return path("shut/image");
         },
         ": Permission denied", false},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        // Root gets past permission checks, so the two permission cases are skipped under root and
        // their targets are never created.
        if (!r.asRoot && geteuid() == 0)
            continue;
        // arrange runs before ClearCalls, so only calls made by the read itself are counted.
        const std::string given = r.arrange();
        hooks::ClearCalls();
        const Result read = run({"eeprom", "read", "--chip", "24C02", given});
        EXPECT_EQ(read.status, 1);
        // The whole message is 'cannot write', the path as given, and the system's error text.
        EXPECT_EQ(read.err, "tarvek: cannot write " + given + r.said + "\n");
        EXPECT_TRUE(hooks::Calls().empty()); // the chip not read
    }
    // Only a run without root created 'locked' and 'shut'. The locked file must be unchanged, and
    // the shut directory gets its owner permissions back before TearDown removes the tree.
    if (geteuid() != 0) {
        EXPECT_EQ(fileBytes(path("locked")), old);
        fs::permissions(path("shut"), fs::perms::owner_all, fs::perm_options::replace);
    }
    // Nothing but the files themselves is left behind.
    std::vector<std::string> names;
    // Collects what the directory holds, sorted, to compare with the names the cases created;
    // 'locked' and 'shut' are added only when their cases ran, and sorting makes their insert
    // positions irrelevant.
    for (const auto &entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"dangling", "folder", "kept",   "link",
                                      "new",      "one",    "target", "two"};
    if (geteuid() != 0)
        expected.insert(expected.begin() + 2, "locked");
    if (geteuid() != 0)
        expected.insert(expected.begin() + 7, "shut");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// A chip on the bus at 0x50 holding erased bytes, `file` holding an image for it; `raiseWhen`
// is asked, as each operation begins, whether the signal is raised now (once).
tarvek::sim::Eeprom24 &
signalledWrite(const tarvek::sim::EepromShape &shape, const std::string &file, int number,
               std::function<bool(size_t pages, const hooks::BusTransaction &last)> raiseWhen) {
    // Starts from reset hooks and a fresh erased chip, and writes image(shape.size) to the file
    // the write will read.
    hooks::Reset();
    hooks::KeepTransactions(1000000);
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, shape, 200us);
    putFile(file, image(shape.size));
    // The callback keeps its own copies of shape and raiseWhen. Because it is mutable, `raised`
    // persists between calls, so the signal is raised at most once. pages is recounted from every
    // recorded transaction on each call, counting writes whose data reaches past the address
    // bytes.
    hooks::During([=, raised = false]() mutable {
        const std::vector<hooks::BusTransaction> sent = hooks::Transactions();
        size_t pages = 0;
        for (const hooks::BusTransaction &t : sent)
            pages += !t[0].read && t[0].data.size() > static_cast<size_t>(shape.addressBytes);
        if (!raised && !sent.empty() && raiseWhen(pages, sent.back())) {
            raised = true;
            // std::raise delivers the signal inside the program's own bus operation, so whatever
            // handler the program set up runs in the middle of the write.
            std::raise(number);
        }
    });
    return chip;
}

// A signal while the pages are written ends the write between two pages, says what the chip
// holds, ends the progress line and exits with 128 and the signal's number.
TEST_F(Cli, AnInterruptedWriteSaysWhereItStopped) {
    const std::vector<uint8_t> wanted = image(4096);
    // Each signal runs against a fresh chip; the status 128 + number is 130 for SIGINT.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        // As the third page's write cycle is polled.
        tarvek::sim::Eeprom24 &chip =
            signalledWrite(tarvek::sim::kEepromShapes[5], path("image"), number,
                           [](size_t pages, const auto &) { return pages == 3; });
        // Standard error is a terminal here, so a progress line is drawn. The message must follow
        // an erase-to-end-of-line and a newline that end that line.
        const Result write = run({"eeprom", "write", "--chip", "24C32", path("image")}, "", true);
        hooks::During({});
        EXPECT_EQ(write.status, 128 + number);
        const std::string name = number == SIGINT    ? "SIGINT"
                                 : number == SIGTERM ? "SIGTERM"
                                                     : "SIGHUP";
        EXPECT_NE(write.err.find("96/4096 bytes"), std::string::npos) << write.err;
        EXPECT_NE(
            write.err.find("\033[K\ntarvek: stopped by " + name +
                           " before the page at 0x0060: 96 bytes before it were written or held "
                           "already (0x0000-0x005f, not verified), 3 pages written; nothing from "
                           "0x0060 on was written\n"),
            std::string::npos)
            << write.err;
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.begin() + 96, chip.memory.begin()));
        EXPECT_TRUE(std::all_of(chip.memory.begin() + 96, chip.memory.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        // Reads the current action without changing it. Once the write has returned, the handler
        // must be back to the default.
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL); // put back once the write is done
    }
    // The last page written and answered, the read back begins.
    tarvek::sim::Eeprom24 &chip = signalledWrite(
        tarvek::sim::kEepromShapes[1], path("image"), SIGINT, [](size_t pages, const auto &last) {
            return pages == 32 && last[0].read && last[0].acked;
        });
    const Result verify = run({"eeprom", "write", "--chip", "24C02", path("image")});
    hooks::During({});
    EXPECT_EQ(verify.status, 130);
    EXPECT_EQ(verify.err,
              "tarvek: stopped by SIGINT while verifying: all 256 bytes were written (32 pages), "
              "not verified\n");
    EXPECT_EQ(chip.memory, image(256));
}

TEST_F(Cli, VerifyCatchesAChangedByte) {
    // The 32768-byte shape named 24C256, already holding the file's image, so the first verify
    // passes.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[8], 200us);
    const std::vector<uint8_t> wanted = image(32768);
    chip.memory = wanted;
    putFile(path("image"), wanted);
    EXPECT_EQ(run({"eeprom", "verify", "--chip", "24C256", path("image")}).status, 0);
    // Bitwise NOT makes each changed byte differ from the file's, whatever its value.
    chip.memory[0x1234] = static_cast<uint8_t>(~wanted[0x1234]);
    chip.memory[0x7000] = static_cast<uint8_t>(~wanted[0x7000]);
    const Result verify = run({"eeprom", "verify", "--chip", "24C256", path("image")});
    EXPECT_EQ(verify.status, 1);
    // The expected text is built from the real byte values and path, since the image's bytes are
    // not written out here.
    char said[200];
    std::snprintf(said, sizeof said,
                  "tarvek: verify failed: first difference at 0x1234: the chip holds 0x%02x, %s has "
                  "0x%02x (2 bytes differ)\n",
                  static_cast<uint8_t>(~wanted[0x1234]), path("image").c_str(), wanted[0x1234]);
    EXPECT_EQ(verify.err, said);
}

TEST_F(Cli, EepromRefusesWhatDoesNotFitBeforeSending) {
    // 257 bytes is one more than a 256-byte chip holds; the empty file and the 10-byte file test
    // the other limits.
    putFile(path("big"), image(257));
    putFile(path("empty"), {});
    putFile(path("small"), image(10));
    struct Refusal {
        std::vector<std::string> words;
        std::string said;
    };
    // Worked limits for a 256-byte chip: offset 250 leaves 6 bytes for the 10-byte file, offset
    // 256 is one past the last byte, and offset 200 leaves 56 bytes, so a length of 57 is one too
    // many.
    const Refusal refusals[] = {
        {{"eeprom", "write", "--chip", "24C02", path("big")}, "is larger than the 256 bytes the 24C02 holds from offset 0"},
        {{"eeprom", "write", "--chip", "24C02", "--offset", "250", path("small")}, "larger than the 6 bytes"},
        {{"eeprom", "write", "--chip", "24C02", "--length", "11", path("small")}, "--length 11 is more than the 10 bytes"},
        {{"eeprom", "write", "--chip", "24C02", path("empty")}, "is empty: nothing to write"},
        {{"eeprom", "read", "--chip", "24C02", "--offset", "256", "-"}, "--offset '256' is outside 0 to 255"},
        {{"eeprom", "read", "--chip", "24C02", "--offset", "200", "--length", "57", "-"}, "--length '57' is outside 1 to 56"},
        {{"eeprom", "read", "--chip", "24C99", "-"}, "--chip '24C99' is not one of 24C01 24C02"},
        {{"eeprom", "read", "-"}, "needs --chip NAME"},
        {{"eeprom", "read", "--chip", "24C16", "--slave", "0x51", "-"}, "a 24C16 answers on 8 slave addresses"},
        {{"eeprom", "verify", "--chip", "24C02", "--no-verify", path("small")}, "takes no --no-verify"},
        {{"eeprom", "erase", "--chip", "24C02"}, "the action is read, write, verify or detect"},
        {{"eeprom", "detect", "--chip", "24C02"}, "takes no --chip"},
        {{"eeprom", "read", "--chip", "24C02", "--chip", "24C04", "-"}, "--chip is given twice"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        const Result result = run(r.words);
        // Status 2 with no calls: every refusal happens before the adapter is opened.
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_TRUE(hooks::Calls().empty());
    }
}

TEST_F(Cli, ImagesComeFromStandardInputAndRefuseATerminal) {
    // The 128-byte shape named 24C01; its image arrives through standard input from the input
    // string.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[0], 200us);
    const std::vector<uint8_t> wanted = image(128);
    EXPECT_EQ(run({"eeprom", "write", "--chip", "24C01", "-"}, std::string(wanted.begin(), wanted.end())).status, 0);
    EXPECT_EQ(chip.memory, wanted);

    char *outText = nullptr;
    size_t outSize = 0;
    FILE *out = open_memstream(&outText, &outSize);
    FILE *err = std::tmpfile();
    // Unlike run(), this Io sets the two flags after the streams to true. Reading an image to '-'
    // and writing one from '-' are then both refused with status 2, and standard output receives
    // nothing.
    const cli::Io terminal{stdin, out, err, true, true, false};
    EXPECT_EQ(cli::Run({"eeprom", "read", "--chip", "24C01", "-"}, terminal), 2);
    EXPECT_EQ(cli::Run({"eeprom", "write", "--chip", "24C01", "-"}, terminal), 2);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(outSize, 0u);
    std::free(outText);
}

TEST_F(Cli, ProgressGoesToATerminalOnly) {
    hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[6], 200us);
    // Standard error is not a terminal here, so no progress is drawn and it stays empty.
    const Result piped = run({"eeprom", "read", "--chip", "24C64", path("a")});
    EXPECT_EQ(piped.err, "");
    hooks::During([] { std::this_thread::sleep_for(30ms); }); // slow enough to be drawn
    const Result shown = run({"eeprom", "read", "--chip", "24C64", path("b")}, "", true);
    hooks::During({});
    EXPECT_NE(shown.err.find("\rreading [####"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("] 8192/8192 bytes"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.back(), '\n');
    // ProgressLine draws a 24-cell bar and a rate of done bytes over seconds. 1024 of 4096 fills 6
    // cells, at 1024 / 2.0 = 512 B/s. 4096 in 1.0 s is 4.0 KiB/s, and 262144 in 0.125 s is 2097152
    // B/s, printed as 2.0 MiB/s.
    EXPECT_EQ(cli::ProgressLine("writing", 1024, 4096, 2.0), "writing [######------------------] 1024/4096 bytes  512 B/s");
    EXPECT_EQ(cli::ProgressLine("reading", 4096, 4096, 1.0), "reading [########################] 4096/4096 bytes  4.0 KiB/s");
    EXPECT_EQ(cli::ProgressLine("verifying", 262144, 262144, 0.125), "verifying [########################] 262144/262144 bytes  2.0 MiB/s");
}

// Read alone, the size cannot be told where the chip's bytes do not show its wrap-around.
TEST_F(Cli, DetectSaysWhenItCannotTell) {
    // A bus set up so that reading alone cannot settle the size, and the reason the refusal must
    // give.
    struct Ambiguous {
        const char *what;
        std::function<void()> arrange;
        std::string said;
    };
    using tarvek::sim::kEepromShapes;
    // Each case starts from reset hooks and sets up chips, or silence, on the bus. It then expects
    // status 1, nothing printed, and the reason on standard error.
    const Ambiguous cases[] = {
        {"an erased chip", [] { hooks::AddEeprom(0x50, kEepromShapes[4]); },
         "every byte it holds reads 0xff"},
        {"two 24C512 with the same bytes at 0x50 and 0x51",
         [] {
             const std::vector<uint8_t> bytes = image(65536);
             hooks::AddEeprom(0x50, kEepromShapes[9]).memory = bytes;
             hooks::AddEeprom(0x51, kEepromShapes[9]).memory = bytes;
         },
         "0x51 answers too and holds the same bytes"},
        {"a 24C04 whose second block is silent",
         [] {
             hooks::AddEeprom(0x50, kEepromShapes[2]).memory = image(512);
             hooks::SetAnswering(0x51, false);
         },
         "0x51 does not hold the block a 24C04 has there"},
        {"nothing at 0x50", [] { hooks::SetAnswering(0x50, false); }, "nothing answers at 0x50"},
        {"a 24C02 holding a 128-byte pattern twice",
         [] {
             std::vector<uint8_t> bytes = image(128);
             bytes.insert(bytes.end(), bytes.begin(), bytes.end());
             hooks::AddEeprom(0x50, kEepromShapes[1]).memory = bytes;
         },
         "its bytes repeat every 128 bytes: a 24C01, or a 24C02 holding the same 128 bytes"},
        {"two 24C02 with the same bytes at 0x50 and 0x51",
         [] {
             const std::vector<uint8_t> bytes = image(256);
             hooks::AddEeprom(0x50, kEepromShapes[1]).memory = bytes;
             hooks::AddEeprom(0x51, kEepromShapes[1]).memory = bytes;
         },
         "0x51 answers with the same bytes: a 24C04 holding them twice, or a chip of its own"},
    };
    for (const Ambiguous &c : cases) {
        SCOPED_TRACE(c.what);
        hooks::Reset();
        c.arrange();
        const Result result = run({"eeprom", "detect"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    // Halves that agree only in their first bytes are no wrap.
    hooks::Reset();
    // Copying the first 256 bytes into the second half makes the two halves agree only there,
    // which must not count as a wrap at 4096 bytes.
    std::vector<uint8_t> halves = image(8192);
    std::copy(halves.begin(), halves.begin() + 256, halves.begin() + 4096);
    hooks::AddEeprom(0x50, kEepromShapes[6]).memory = halves;
    EXPECT_EQ(run({"eeprom", "detect"}).out, "24C64\n");
    // A second chip of its own at 0x51 does not make a 24C512 larger.
    hooks::Reset();
    // Different seeds give the two chips different contents, so 0x51 is a chip of its own.
    hooks::AddEeprom(0x50, kEepromShapes[9]).memory = image(65536, 1);
    hooks::AddEeprom(0x51, kEepromShapes[9]).memory = image(65536, 2);
    EXPECT_EQ(run({"eeprom", "detect"}).out, "24C512\n");
}

// A session journalled, then sent again: the same board answers the same, a changed one not.
TEST_F(Cli, ReplayTellsAChangedBoardFromTheSame) {
    // The chip gets a 1 ms write cycle for the journalled session.
    tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, tarvek::sim::kEepromShapes[1], 1ms);
    const std::string journal = path("journal");
    // While TARVEK_JOURNAL names a file, every command below records what it sent there, failures
    // included.
    setenv("TARVEK_JOURNAL", journal.c_str(), 1);
    // 24 bytes at offset 4 fill 0x04-0x1b, leaving 0x00-0x03 at 0xff. The 8-byte read from 0x00
    // then records four 0xff and the image's first four bytes.
    putFile(path("image"), image(24));
    ASSERT_EQ(run({"eeprom", "write", "--chip", "24C02", "--offset", "4", path("image")}).status, 0);
    ASSERT_EQ(run({"transfer", "w1@0x50", "0x00", "r8"}).status, 0);
    ASSERT_EQ(run({"get", "0x48", "0", "w"}).status, 0);
    ASSERT_EQ(run({"get", "0x33"}).status, 1); // a recorded failure is answered the same way
    unsetenv("TARVEK_JOURNAL");
    const std::vector<uint8_t> session = chip.memory;

    // Erasing the chip first shows that the replayed writes arrive: the memory ends as it was
    // after the session.
    chip.memory.assign(256, 0xFF);
    const Result same = run({"replay", "--check", journal});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("transactions sent again, all answered as the journal recorded"), std::string::npos);
    EXPECT_EQ(chip.memory, session); // the writes went out again

    // Byte 2 changed behind the journal's back: the read that saw it is named.
    chip.memory[2] = 0x5A;
    // Replay rewrites only 0x04-0x1b, so the changed byte 2 survives and the 8-byte read is the
    // one reported as differing.
    const Result changed = run({"replay", "--check", journal});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find(": w1@0x50 0x00 r8@0x50: the journal has 0xff 0xff 0xff 0xff"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("the board answered 0xff 0xff 0x5a 0xff"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find(", 1 answered otherwise"), std::string::npos) << changed.out;
    // Without --check only a failure the journal did not have counts.
    EXPECT_EQ(run({"replay", journal}).status, 0);
    // With 0x48 silenced, the recorded word read becomes a failure the journal did not have, which
    // fails even a replay without --check.
    hooks::SetAnswering(0x48, false);
    const Result gone = run({"replay", journal});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("w1@0x48 0x00 r2@0x48: the journal has 0x19 0x00, the board gave failed: no "
                            "acknowledge from 0x48"),
              std::string::npos)
        << gone.err;
}

TEST_F(Cli, ReplayRefusesALineItCannotReadBeforeSending) {
    // One well-formed journal line: a register-pointer write and a 2-byte read, with the answer it
    // got.
    const std::string good = "2026-12-16 20:30:01.123 sim w1@0x50 0x00 r2@0x50 -> 0x00 0x01";
    struct Refusal {
        std::string line;
        std::string said;
    };
    const Refusal refusals[] = {
        {"garbage", "line 2 is not a journal line"},
        {"2026-12-16 20:30:01.123 sim w2@0x50 0x00 -> ok", "line 2, word 4 'w2@0x50' has 1 of its 2 data bytes"},
        {"2026-12-16 20:30:01.123 sim r2@0x50 -> 0x00", "line 2 reads 2 bytes but records 1"},
        {"2026-12-16 20:30:01.123 sim r2@0x50 -> ok", "line 2 reads 2 bytes but records none"},
        {"2026-12-16 20:30:01.123 sim clock 300kHz -> ok", "'300kHz' is neither 100kHz nor 400kHz"},
        {"2026-12-16 20:30:01.123 sim r9000@0x50 -> 0x00 0x01 ... (8998 more bytes left out)", "line 2 was cut short"},
        {"# 3 lines left out here: the journal's reader fell behind", "line 2: the journal lost lines here"},
        {"# 1 line left out here: the journal's reader fell behind", "line 2: the journal lost lines here"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.line);
        // The journal is emptied first, then written as a good line, the bad line, and another
        // good line.
        putFile(path("journal"), {});
        std::ofstream(path("journal")) << good << "\n" << r.line << "\n" << good << "\n";
        const Result result = run({"replay", path("journal")});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_TRUE(hooks::Calls().empty());
    }
    // Remarks and blank lines are passed over; an unplugging ends the replay where it happened.
    std::ofstream(path("journal")) << "# my remark\n\n" << good << "\n" << good << "\n" << good << "\n";
    hooks::UnplugAfter(2);
    const Result unplugged = run({"replay", path("journal")});
    EXPECT_EQ(unplugged.status, 1);
    EXPECT_NE(unplugged.err.find("the adapter was unplugged at line 4; nothing after it was sent"),
              std::string::npos)
        << unplugged.err;
}

// Replay's journal as a stream, its pauses and its comparison of failures.

// Journal lines, each "<time> sim <transaction>", from a time of day in milliseconds.
std::string journalAt(const std::vector<std::pair<int64_t, std::string>> &lines,
                      const char *end = "\n") {
    // Splits a millisecond time of day into hours, minutes, seconds and milliseconds; 4105 prints
    // as 00:00:04.105.
    std::string text;
    for (const auto &[ms, transaction] : lines) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2026-12-16 %02lld:%02lld:%02lld.%03lld sim ",
                      static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
        // `end` lets a test write CR LF line ends instead of the default newline.
        text += stamp + transaction + end;
    }
    return text;
}

// Writes the text unchanged in binary mode, so CR LF pairs stay as they are.
void putText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lines are read one at a time, none held past the longest a journal has: a longer one (or
// input with no line end at all) is refused by its number before anything is sent. Standard
// input is read twice too (from a copy), and lines appended meanwhile are not sent.
TEST_F(Cli, ReplayReadsTheJournalAsAStreamOfBoundedLines) {
    // One complete journal line, line end included.
    const std::string good = journalAt({{0, "w1@0x50 0x00 r2@0x50 -> 0x00 0x01"}});
    putText(path("long"), good + std::string(7 * 1024 * 1024, 'x') + "\n" + good);
    struct Refusal {
        std::vector<std::string> words;
        std::string input;
        std::string said;
    };
    const Refusal refusals[] = {
        {{"replay", path("long")}, "", "line 2 is longer than any journal line"},
        {{"replay", "/dev/zero"}, "", "line 1 is longer than any journal line"},
        {{"replay", "-"}, good + "garbage\n", "line 2 is not a journal line"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.words.back());
        const Result result = run(r.words, r.input);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        EXPECT_TRUE(hooks::Calls().empty());
    }
    // Two good lines through standard input. With --check both are compared and the summary line
    // counts them.
    const Result piped = run({"replay", "--check", "-"}, good + good);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "2 transactions sent again, all answered as the journal recorded\n");

    // Journalled while it is replayed, the file grows by what is sent: only what was checked goes.
    putText(path("journal"), good + good + good);
    // Empties the record so the count below holds only the replay's transactions.
    hooks::KeepTransactions(0);
    hooks::KeepTransactions(1000000);
    setenv("TARVEK_JOURNAL", path("journal").c_str(), 1);
    // The journal being replayed and the journal being written are the same file; only the three
    // lines present when replay began are sent.
    const Result own = run({"replay", "--check", "--no-pauses", path("journal")});
    unsetenv("TARVEK_JOURNAL");
    EXPECT_EQ(own.out, "3 transactions sent again, all answered as the journal recorded\n") << own.err;
    EXPECT_EQ(hooks::Transactions().size(), 3u);
}

// A journal with CR LF line ends (copied through another system) is read as it is.
TEST_F(Cli, ReplayReadsCrLfLineEnds) {
    // The remark and the blank line end in CR LF too, followed by one success and one recorded
    // failure, both of which must match.
    putText(path("journal"), "# a remark\r\n\r\n" +
                                 journalAt({{0, "w1@0x50 0x00 r2@0x50 -> 0x00 0x01"},
                                            {0, "r1@0x33 -> failed: no acknowledge from 0x33"}},
                                           "\r\n"));
    const Result result = run({"replay", "--check", path("journal")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "2 transactions sent again, all answered as the journal recorded\n");
}

// A journal's name is escaped where a message shows it, as every argument is.
TEST_F(Cli, ReplaySaysAJournalsNameEscaped) {
    // The file name holds an escape sequence, which the message must show escaped. A journal with
    // nothing but a remark is a usage refusal (status 2).
    putText(path("a\x1b[2Jb"), "# nothing but a remark\n");
    const Result empty = run({"replay", path("a\x1b[2Jb")});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("a\\x1b[2Jb holds no transaction"), std::string::npos) << empty.err;
    // A missing name that ends in a newline: status 1, with the newline shown as \n after the
    // path.
    const Result missing = run({"replay", path("gone\n")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open " + path("gone") + "\\n: "), std::string::npos)
        << missing.err;
    EXPECT_TRUE(hooks::Calls().empty());
}

// Under --check a transaction that failed then and fails now for another cause is a
// difference; without it only a failure the journal did not have counts.
TEST_F(Cli, ReplayUnderCheckComparesHowATransactionFailed) {
    // A recorded failure, whether --check is given, and the expected status and standard output.
    struct Case {
        std::string recorded;
        bool check;
        int status;
        std::string out;
    };
    // The same no-acknowledge failure matches under --check. A recorded timeout that now fails as
    // no acknowledge is reported line by line. Without --check nothing at all is printed.
    const Case cases[] = {
        {"failed: no acknowledge from 0x33", true, 0, "1 transactions sent again, all answered as the journal recorded\n"},
        {"failed: the bus timed out (is a line held low?)", true, 1,
         "line 1: r1@0x33: the journal has failed: the bus timed out (is a line held low?), the board "
         "gave failed: no acknowledge from 0x33\n1 transactions sent again, 1 answered otherwise\n"},
        {"failed: the bus timed out (is a line held low?)", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded);
        putText(path("journal"), journalAt({{0, "r1@0x33 -> " + c.recorded}}));
        const Result result =
            run(c.check ? std::vector<std::string>{"replay", "--check", path("journal")}
                        : std::vector<std::string>{"replay", path("journal")});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// Before each transaction the pause the journal recorded since the last is waited out, up to
// a second; a time earlier than the last waits nothing, a write cycle's polls are one wait.
TEST_F(Cli, ReplayWaitsTheRecordedPauses) {
    std::vector<std::chrono::milliseconds> asked;
    // The hook records each requested pause instead of sleeping; it is cleared at the end so that
    // later tests wait for real.
    cli::SetReplayPause([&](std::chrono::milliseconds pause) { asked.push_back(pause); });
    constexpr int64_t kLate = 86399900; // 23:59:59.900
    std::string journal =
        journalAt({{1000, "w1@0x50 0x00 r2@0x50 -> 0x00 0x01"},
                   {1200, "w1@0x50 0x00 r2@0x50 -> 0x00 0x01"},   // 200 ms later
                   {9000, "clock 400kHz -> ok"},                  // capped
                   {4000, "r1@0x33 -> failed: no acknowledge from 0x33"}, // the clock set back
                   {4000, "w3@0x51 0x00 0x10 0xab -> ok"},
                   {4002, "w0@0x51 -> failed: no acknowledge from 0x51"},
                   {4003, "w0@0x51 -> failed: no acknowledge from 0x51"},
                   {4005, "w0@0x51 -> ok"},
                   {4105, "w2@0x51 0x00 0x10 r1@0x51 -> 0xab"},
                   {kLate, "w1@0x50 0x00 r2@0x50 -> 0x00 0x01"}});
    journal += "2026-12-17 00:00:00.150 sim w1@0x50 0x00 r2@0x50 -> 0x00 0x01\n"; // past midnight
    putText(path("journal"), journal);
    const Result result = run({"replay", "--check", path("journal")});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    using ms = std::chrono::milliseconds;
    // Worked: 1200 - 1000 = 200. 9000 - 1200 = 7800, capped at 1000. 4000 is earlier and the next
    // 4000 is equal, so neither waits. 4002 waits 2, and the polls at 4003 and 4005 wait nothing
    // more. 4105 - 4005 = 100. The jump to 86399900 is capped at 1000, and past midnight 86400150
    // - 86399900 = 250. The first line waits nothing.
    EXPECT_EQ(asked, (std::vector<ms>{ms(200), ms(1000), ms(2), ms(100), ms(1000), ms(250)}));
    asked.clear();
    // With --no-pauses no pause is asked for at all.
    EXPECT_EQ(run({"replay", "--check", "--no-pauses", path("journal")}).status, 0);
    EXPECT_TRUE(asked.empty());
    cli::SetReplayPause({});
}

// The session's own case: bytes written raw (no polling), read back 200 ms later when the
// write cycle is long over. Sent again at once, the chip is still busy.
TEST_F(Cli, ReplayAnswersAsRecordedWhenItKeepsThePauses) {
    // A 100 ms write cycle, during which 0x51 does not acknowledge, as the run without pauses
    // shows.
    hooks::SetWriteCycle(100ms);
    setenv("TARVEK_JOURNAL", path("journal").c_str(), 1);
    ASSERT_EQ(run({"transfer", "w3@0x51", "0x00", "0x10", "0xab"}).status, 0);
    // Waiting past the cycle lets the recorded read succeed and puts a 200 ms gap in the journal.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(run({"transfer", "w2@0x51", "0x00", "0x10", "r1"}).out, "0xab\n");
    unsetenv("TARVEK_JOURNAL");
    // Replay waits the recorded 200 ms, which is under the one-second cap, before the read, so it
    // gets 0xab again.
    const Result kept = run({"replay", "--check", path("journal")});
    EXPECT_EQ(kept.status, 0) << kept.out;
    const Result atOnce = run({"replay", "--check", "--no-pauses", path("journal")});
    EXPECT_EQ(atOnce.status, 1);
    EXPECT_NE(atOnce.out.find("the journal has 0xab, the board gave failed: no acknowledge from 0x51"),
              std::string::npos)
        << atOnce.out;
}

} // namespace

// The program on the kernel's HID bridges, each played by the fake kernel as its 6.1 driver
// behaves: whole EEPROM images in messages the bridge carries, detect with the probes it
// carries, transfers beyond its limits refused unsent.
namespace {

namespace fs = std::filesystem;
using namespace fakekernel;

// The limits one played bridge puts on a transaction: the longest single write and single read,
// the longest write and read in a write-then-read pair, and whether it carries a write of no data.
struct Carried {
    Played chip;
    size_t write, read, pairWrite, pairRead;
    bool quick;
};

// One row per played bridge; expectCarried and the detect and transfer tests check traffic against
// these numbers.
const Carried kCarried[] = {
    {Played::Cp2112, 61, 512, 16, 512, false},
    {Played::Mcp2221, 60, 8192, 8192, 8192, true},
    {Played::Ft260, 60, 180, 2, 180, true},
};

class CliBridge : public ::testing::Test {
protected:
    // The program opens i2c-3, and hooks::UseKernel sends its open, ioctl, close and existence
    // checks to the fake functions, which answer from the sysfs tree's root.
    void SetUp() override {
        unsetenv("TARVEK_JOURNAL");
        setenv("TARVEK_ADAPTER", "i2c-3", 1);
        hooks::Reset();
        kernel = {fakeOpen, fakeIoctl, fakeClose, fakeExists, tree.root()};
        hooks::UseKernel(&kernel);
        // Files go under the tree's root; the directory is created only once a bridge is played.
        directory = fs::path(tree.root()) / "files";
    }
    // Clears the kernel hook so later tests do not reach the fake kernel.
    void TearDown() override {
        hooks::Reset();
        hooks::UseKernel(nullptr);
    }
    // Lays the tree out as the given bridge, then creates the files directory.
    void play(const Carried &bridge) {
        playBridge(tree, bridge.chip);
        fs::create_directories(directory);
    }
    std::string path(const std::string &name) const { return (directory / name).string(); }

    // Every transaction that reached the kernel is one the bridge carries whole.
    static void expectCarried(const Carried &bridge) {
        // Transactions hold at most two messages. A pair must be a write then a read within the
        // pair limits. A single message must fit the write or read limit, and a write of no data
        // passes only where quick is true.
        for (const hooks::BusTransaction &t : fake.seen) {
            ASSERT_LE(t.size(), 2u);
            if (t.size() == 2) {
                EXPECT_FALSE(t[0].read);
                EXPECT_TRUE(t[1].read);
                EXPECT_LE(t[0].data.size(), bridge.pairWrite);
                EXPECT_LE(t[1].data.size(), bridge.pairRead);
            } else {
                EXPECT_LE(t[0].data.size(), t[0].read ? bridge.read : bridge.write);
                EXPECT_TRUE(bridge.quick || t[0].read || !t[0].data.empty());
            }
        }
    }

    SysfsTree tree;
    hooks::Kernel kernel;
    fs::path directory;
};

// A 24C64 (32-byte pages) and a 24C256 (64-byte pages, longer than two bridges' writes with
// the address): written, read back and verified byte-exact.
TEST_F(CliBridge, WholeEepromImagesInMessagesTheBridgeCarries) {
    for (const Carried &bridge : kCarried) {
        for (const char *name : {"24C64", "24C256"}) {
            SCOPED_TRACE(std::string(chipName(bridge.chip)) + " " + name);
            // SetUp and TearDown run again for each bridge and chip, so each pair starts from
            // reset hooks and a freshly played bridge; gtest's own calls around the test still
            // happen as well.
            SetUp();
            play(bridge);
            // Walks the shape table to the named shape; both names must be in it.
            const auto *shape = &tarvek::sim::kEepromShapes[0];
            while (std::string(shape->name) != name)
                ++shape;
            tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, *shape, 100us);
            const std::vector<uint8_t> wanted = image(shape->size);
            putFile(path("image"), wanted);

            const Result write = run({"eeprom", "write", "--chip", name, path("image")});
            ASSERT_EQ(write.status, 0) << write.err;
            EXPECT_EQ(chip.memory, wanted);
            const Result read = run({"eeprom", "read", "--chip", name, path("back")});
            ASSERT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(fileBytes(path("back")), wanted);
            EXPECT_EQ(run({"eeprom", "verify", "--chip", name, path("image")}).status, 0);
            expectCarried(bridge);
            TearDown();
        }
    }
}

// The grid is the one the simulated adapter shows for the same bus; where the bridge carries
// no write of no data, every probe is a one-byte read and -q is refused unsent.
TEST_F(CliBridge, DetectProbesWithWhatTheBridgeCarries) {
    for (const Carried &bridge : kCarried) {
        SCOPED_TRACE(chipName(bridge.chip));
        SetUp();
        play(bridge);
        // The simulated adapter's grid is the reference the bridge's own detect must match.
        const Result simulated = run({"-a", "sim", "detect"});
        ASSERT_EQ(simulated.status, 0) << simulated.err;
        setenv("TARVEK_ADAPTER", "i2c-3", 1); // -a set it for the program's life
        const Result detect = run({"detect"});
        ASSERT_EQ(detect.status, 0) << detect.err;
        EXPECT_EQ(detect.out, simulated.out);
        // 0x78 - 0x08 = 112 probes reached the kernel, one per address in the default range.
        EXPECT_EQ(fake.seen.size(), 0x78u - 0x08u);
        expectCarried(bridge);

        // Zeroes the transfer count so the -q run's own transfers can be checked.
        fake.transfers = 0;
        const Result quick = run({"detect", "-q"});
        if (bridge.quick) {
            EXPECT_EQ(quick.status, 0) << quick.err;
        } else {
            // This refusal comes after the adapter is opened and its limits are known, so the
            // status is 1, yet no transfer is made.
            EXPECT_EQ(quick.status, 1);
            EXPECT_EQ(quick.err, std::string("tarvek: -q probes with writes of no data, and the ") +
                                     chipName(bridge.chip) +
                                     " carries none (-r probes with reads)\n");
            EXPECT_EQ(fake.transfers, 0);
        }
        TearDown();
    }
}

TEST_F(CliBridge, TransfersBeyondTheLimitsAreRefusedNamingThem) {
    // The first row's limits: 61 bytes for a single write, and 16 then 512 for a pair.
    play(kCarried[0]);
    // w62 with 0= asks for 62 zero bytes, one over the single-write limit.
    const Result write = run({"transfer", "w62@0x48", "0="});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("the CP2112 carries at most 61 bytes in one write"), std::string::npos)
        << write.err;
    // A 17-byte write followed by a 1-byte read is one byte over the pair's write limit.
    const Result pair = run({"transfer", "w17@0x48", "0=", "r1"});
    EXPECT_EQ(pair.status, 1);
    EXPECT_NE(pair.err.find("the CP2112 carries a write of at most 16 bytes, then a read of at "
                            "most 512, from one slave"),
              std::string::npos)
        << pair.err;
    // Neither oversized transfer reached the kernel, while a write of exactly 61 bytes is carried.
    EXPECT_EQ(fake.transfers, 0);
    EXPECT_EQ(run({"transfer", "w61@0x48", "0="}).status, 0);
}

} // namespace
