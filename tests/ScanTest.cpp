/*
 * Checks the Scan button and the speed buttons. Scan probes each 7-bit address with one
 * UsbI2CReadByte call and appends every answering address to Memo1 in hex, after whatever the
 * operator had typed there. The simulation answers at 0x48 and 0x51, and the tests add 0x0A or
 * typed text and compare the resulting listing. The last test checks that the speed radio buttons
 * set the clock only when they become checked.
 */
#include <gtest/gtest.h>

#include "MainWindow.h"
#include "Text.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::Click;
using testutil::ReportRecorder;

class Scan : public testutil::MainWindow {};

TEST_F(Scan, ProbesEveryAddressAndAppendsWhatAnswers) {
    hooks::SetAnswering(0x0A, true);
    Click(Form1->Button3);
    const auto calls = hooks::Calls();
    // 128 probes in order, slaves 0 to 127, each on device 0.
    ASSERT_EQ(calls.size(), 128u);
    for (int slave = 0; slave < 128; ++slave) {
        EXPECT_EQ(calls[slave].function, "UsbI2CReadByte");
        EXPECT_EQ(calls[slave].args, (std::vector<int64_t>{0, slave}));
    }
    Click(Form1->Button3);
    // A second scan appends again, so the three answering addresses appear twice, each time in
    // ascending order.
    EXPECT_EQ(Form1->Memo1->toPlainText(), "0x0A\n0x48\n0x51\n0x0A\n0x48\n0x51\n");
}

TEST_F(Scan, LinesFollowWhatTheOperatorTyped) {
    // An unterminated last line gets a break before the first address, a terminated one gets none,
    // and the result ends with a break only when the typed text did.
    const std::pair<QString, QString> cases[] = {
        {"abc", "abc\n0x48\n0x51"},
        {"abc\n", "abc\n0x48\n0x51\n"},
        {"\n\n", "\n\n0x48\n0x51\n"},
        {u"abc\u2028"_qs, "abc\n0x48\n0x51\n"}, // a soft line break ends the line too
        {u"ab\u2028c"_qs, "ab\nc\n0x48\n0x51"},
    };
    for (const auto &[typed, after] : cases) {
        Form1->Memo1->clear();
        testutil::TypeLines(Form1->Memo1, typed);
        Click(Form1->Button3);
        EXPECT_EQ(Form1->Memo1->toPlainText(), after) << typed.toStdString();
        // MemoText gives the same text, so soft breaks also read back as plain line breaks there.
        EXPECT_EQ(framework::MemoText(Form1->Memo1), after.toStdString()); // as Memo2 reads
    }
}

TEST_F(Scan, ClockFollowsTheRadioButtonsOnlyWhenTheyBecomeChecked) {
    ReportRecorder recorder;
    // RadioButton1 starts checked, so this click on RadioButton2 makes the first call, with code
    // 1. The second click on RadioButton1 makes no call, leaving two.
    Click(Form1->RadioButton2);
    EXPECT_EQ(hooks::SpeedCode(), 1);
    Click(Form1->RadioButton1);
    Click(Form1->RadioButton1);
    EXPECT_EQ(hooks::SpeedCode(), 0);
    const auto calls = hooks::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(recorder.reports().empty());
}

} // namespace
