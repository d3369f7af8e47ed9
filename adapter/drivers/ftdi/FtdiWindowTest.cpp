// The window program on an FT232H, through its fake: built where the FTDI driver is.
#include <gtest/gtest.h>

#include "FakeFtdi.h"
#include "MainWindow.h"
#include "ReportRecorder.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::Click;
using testutil::ReportRecorder;

// The clock buttons on an FT232H: its engine's clock, as the commands set it, within 5 %.
TEST(ScanOnFtdi, TheClockButtonsSetTheChipsClock) {
    hooks::Reset();
    fakeftdi::FakeFtdi chip;
    fakeftdi::fake = &chip;
    hooks::UseUsb(&fakeftdi::fakeUsb);
    setenv("TARVEK_ADAPTER", "ftdi", 1);
    testutil::app()->CreateForm(Form1);
    ReportRecorder recorder;
    Click(Form1->RadioButton2);
    EXPECT_NEAR(chip.engine.SclHz(), 400e3, 400e3 * 0.05);
    Click(Form1->RadioButton1);
    EXPECT_NEAR(chip.engine.SclHz(), 100e3, 100e3 * 0.05);
    EXPECT_TRUE(recorder.reports().empty());
    EXPECT_TRUE(chip.errors.empty()) << chip.errors.front();
    testutil::app()->DestroyForms();
    hooks::Reset();
    fakeftdi::fake = nullptr;
    setenv("TARVEK_ADAPTER", "sim", 1);
}

} // namespace
