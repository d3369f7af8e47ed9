/*
 * Drives the EEPROM part of the main window through its edit fields and buttons, against the
 * simulated EEPROM in tarvek::testing. It checks bytes written and read back, the refusals of bad
 * fields, and a read that falls inside the chip's write cycle. Edit1 holds the address, Edit2 the
 * value, Button1 reads and Button2 writes. Hooks record each EEPROM call, so a test can prove that
 * a refused click made none.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "MainWindow.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::Click;
using testutil::ReportRecorder;
using testutil::Type;

class Eeprom : public testutil::MainWindow {};

TEST_F(Eeprom, WrittenBytesReadBackThroughTheWindow) {
    Type(Form1->Edit1, "100");
    Type(Form1->Edit2, "42");
    Click(Form1->Button2);
    EXPECT_EQ(hooks::Eeprom()[100], 42);
    EXPECT_EQ(Form1->Edit2->text(), "42"); // a write changes neither field

    // Edit2 is emptied before the read, so the 7 shown afterwards can only come from the preset
    // byte. The second read, of address 100, brings back the 42 written above.
    hooks::PresetEeprom(8191, {0x07});
    Type(Form1->Edit1, "8191");
    Type(Form1->Edit2, "");
    Click(Form1->Button1);
    EXPECT_EQ(Form1->Edit2->text(), "7");
    Type(Form1->Edit1, "100");
    Click(Form1->Button1);
    EXPECT_EQ(Form1->Edit2->text(), "42");
}

struct Check {
    const char *address;
    const char *value;
    bool write; // Write, else Read
    std::vector<QString> messages;
    std::vector<int64_t> call; // the EEPROM call's arguments, empty when none may be made
};

TEST_F(Eeprom, ChecksRefuseWithOneMessageAndCallNothing) {
    const QString address = "Please enter a value < 8192";
    const QString value = "Please enter a value < 256";
    const QString decimal = "Please enter a decimal value!";
    // A call row lists a leading 0, then the address and, for a write, the value, as the call
    // receives them; $1F and x10 arrive as 31 and 16. The address is checked before the value, so
    // a bad address alone decides the message.
    const Check cases[] = {
        {"8191", "7", true, {}, {0, 8191, 7}}, {"8192", "5", true, {address}, {}},
        {"-1", "5", true, {address}, {}},      {"65536", "5", true, {address}, {}},
        {"9000", "abc", true, {address}, {}}, // the value is not looked at
        {"", "5", true, {decimal}, {}},        {"12a", "5", true, {decimal}, {}},
        {"12 ", "5", true, {decimal}, {}},     {"  12", "5", true, {}, {0, 12, 5}},
        {"$1F", "x10", true, {}, {0, 31, 16}}, {"0x1F", "0x10", true, {}, {0, 31, 16}},
        {"10", "", true, {decimal}, {}},       {"10", "255", true, {}, {0, 10, 255}},
        {"10", "256", true, {value}, {}},      {"10", "65536", true, {value}, {}},
        {"10", "-1", true, {value}, {}},       {"8192", "", false, {address}, {}},
        {"65536", "", false, {address}, {}},   {"x", "", false, {decimal}, {}},
        {"8191", "", false, {}, {0, 8191}},
    };
    for (const Check &c : cases) {
        const std::string name = std::string(c.address) + " / " + c.value;
        hooks::ClearCalls();
        // A copy of the simulated memory taken before the click, to show that a refused click
        // changed no byte.
        const auto before = hooks::Eeprom();
        Type(Form1->Edit1, c.address);
        Type(Form1->Edit2, c.value);
        {
            ReportRecorder recorder;
            Click(c.write ? Form1->Button2 : Form1->Button1);
            EXPECT_EQ(recorder.texts(), QStringList(c.messages.begin(), c.messages.end())) << name;
            for (const auto &report : recorder.reports())
                EXPECT_FALSE(report.messageBox) << name; // the information message
        }
        const auto calls = hooks::Calls();
        if (c.call.empty()) {
            EXPECT_TRUE(calls.empty()) << name;
            EXPECT_EQ(hooks::Eeprom(), before) << name;
        } else {
            // ASSERT ends the test when the count is wrong, because reading calls[0] would
            // otherwise go out of range.
            ASSERT_EQ(calls.size(), 1u) << name;
            EXPECT_EQ(calls[0].function, c.write ? "UsbEEpWriteByte" : "UsbEEpReadByte") << name;
            EXPECT_EQ(calls[0].args, c.call) << name;
        }
    }
}

} // namespace

namespace {

// A raw data write starts the chip's write cycle: a read at once is refused by the chip and
// reported, and the same click after the cycle reads what was written.
TEST_F(Eeprom, ReadDuringTheWriteCycleFailsThenSucceedsOnASecondClick) {
    using namespace std::chrono_literals;
    const auto cycle = 200ms; // long enough that the two clicks surely fall inside it
    hooks::SetWriteCycle(cycle);
    // Memo2's bytes give word address 0x0010, which is the 16 in Edit1, and data 0xAB, which is
    // the 171 the last read shows. Edit2 is emptied so a failed read can be seen leaving it empty.
    Type(Form1->Edit1, "16");
    Type(Form1->Edit2, "");
    Type(Form1->Edit3, "51");
    Form1->Memo2->setPlainText("00 10 AB");
    Click(Form1->Button4);
    const auto written = std::chrono::steady_clock::now();
    QStringList first;
    {
        ReportRecorder recorder;
        Click(Form1->Button1);
        first = recorder.texts();
    }
    // The first click's outcome is checked only when it surely fell inside the cycle, so a slow
    // run does not fail on timing.
    if (std::chrono::steady_clock::now() - written < cycle) {
        EXPECT_EQ(first,
                  QStringList{"Reading EEPROM address 16 failed: no acknowledge from 0x51."});
        EXPECT_EQ(Form1->Edit2->text(), "");
    }
    // Waiting 5 ms past the cycle's end gives a margin before the second read.
    std::this_thread::sleep_until(written + cycle + 5ms);
    ReportRecorder recorder;
    Click(Form1->Button1);
    EXPECT_TRUE(recorder.texts().isEmpty()) << recorder.texts().join("|").toStdString();
    EXPECT_EQ(Form1->Edit2->text(), "171");
}

} // namespace
