/*
 * Drives the Write Bytes and Read Bytes buttons with typed input and checks what reaches the
 * adapter, using the hook layer's recorded calls, and what is refused, using the modal reports.
 * writeBytes and readBytes fill the slave and data or count fields, clear the recorded calls, then
 * click under a fresh ReportRecorder, so the calls and reports they return cover that click alone.
 * Adapter behaviour is shaped through the hooks: preset EEPROM contents, a slave that stops
 * acknowledging, an unplugged adapter, or a faked kernel bridge with per-transfer limits.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "FakeKernel.h"
#include "MainWindow.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::Click;
using testutil::ReportRecorder;
using testutil::Type;

// The tail shared by every conversion refusal; each expected text below is "'$", then the
// offending token, then this.
const QString kConvert = QString::fromUtf8("' ist kein g\u00fcltiger Integerwert.");

class RawTransfer : public testutil::MainWindow {
protected:
    // Write Bytes with these fields; returns the reports it raised.
    std::vector<testutil::Report> writeBytes(const QString &slave, const QString &data) {
        Type(Form1->Edit3, slave);
        // Edit3 is typed as an operator would, but Memo2 is set directly, so each case's exact
        // line breaks and control characters reach the handler unchanged.
        Form1->Memo2->setPlainText(data);
        // Cleared after the typing, so only calls made by the click are recorded.
        hooks::ClearCalls();
        ReportRecorder recorder;
        Click(Form1->Button4);
        // By the time the click returns, the recorder has captured and dismissed any report the
        // handler opened.
        return recorder.reports();
    }
    std::vector<testutil::Report> readBytes(const QString &slave, const QString &count) {
        Type(Form1->Edit3, slave);
        Type(Form1->Edit4, count);
        hooks::ClearCalls();
        ReportRecorder recorder;
        Click(Form1->Button5);
        return recorder.reports();
    }
};

TEST_F(RawTransfer, WriteBytesSendsExactlyTheTokensTyped) {
    // Spaces and line breaks of any count separate tokens, leading ones are ignored, and a
    // one-digit token such as 1 is sent as 0x01.
    const std::pair<QString, std::vector<uint8_t>> cases[] = {
        {"00 10", {0x00, 0x10}},  {"00     10", {0x00, 0x10}}, {"00\n\n\n10\n", {0x00, 0x10}},
        {"00\n10", {0x00, 0x10}}, {"  00 1", {0x00, 0x01}},
    };
    for (const auto &[data, bytes] : cases) {
        // Each case resets the hooks and opens the adapter again with UsbInit(0), so every case
        // starts from the same state.
        hooks::Reset();
        UsbInit(0);
        EXPECT_TRUE(writeBytes("51", data).empty()) << data.toStdString();
        const auto calls = hooks::Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "UsbI2CWriteBytes");
        // One UsbI2CWriteBytes per click, with device 0, slave 0x51 (Edit3 read as hex) and the
        // byte count, e.g. 2 for "00 10".
        EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0, 0x51, int64_t(bytes.size())}));
        EXPECT_EQ(calls[0].bytes, bytes);
        EXPECT_EQ(Form1->Memo2->toPlainText(), data); // the memo keeps its text
    }
    EXPECT_EQ(hooks::EepromPointer(), 0x0001); // the address bytes 00 01 moved it
}

// A refused input: case name, slave field, memo text, and the exact report expected.
struct Refusal {
    const char *name;
    QString slave;
    QString data;
    QString report;
};

TEST_F(RawTransfer, BadInputIsReportedAndNothingIsSent) {
    // A tab, a 0x prefix, an empty slave or token list, or a trailing space in the slave is
    // refused as a conversion, naming the offending token. A slave above 7F or a byte above FF
    // gets its own range message. For "00 1\t2" the first token passes and the second is named.
    const Refusal cases[] = {
        {"tab inside a token", "51", "00 1\t2", "'$1\t2" + kConvert},
        {"prefix", "51", "0x12", "'$0x12" + kConvert},
        {"both empty", "", "", "'$" + kConvert},
        {"lone line break", "51", "\n", "'$" + kConvert},
        {"spaces only", "51", "   ", "'$" + kConvert},
        {"slave with space", "51 ", "00", "'$51 " + kConvert},
        {"slave with prefix", "0x51", "00", "'$0x51" + kConvert},
        {"slave 151", "151", "00", "Slave address 151 is out of range 00 to 7F."},
        {"slave 1D1", "1D1", "00", "Slave address 1D1 is out of range 00 to 7F."},
        {"data 1FF", "51", "00 1FF", "Data byte 1FF is out of range 00 to FF."},
        // a pasted NUL is shown as its picture, and the message goes on after it
        {"NUL in a token", "51", QString("00 10") + QChar(0) + " 20",
         QString("'$10") + QChar(0x2400) + kConvert},
    };
    for (const Refusal &c : cases) {
        const auto reports = writeBytes(c.slave, c.data);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].text, c.report) << c.name;
        EXPECT_EQ(reports[0].icon, QMessageBox::Critical) << c.name;
        // Every refusal comes before any library call.
        EXPECT_TRUE(hooks::Calls().empty()) << c.name;
    }
    // And not one bus transaction was recorded across all the cases.
    EXPECT_TRUE(hooks::Transactions().empty());
}

TEST_F(RawTransfer, AnEmptyMemoGetsTheErrorBox) {
    const auto reports = writeBytes("51", "");
    ASSERT_EQ(reports.size(), 1u);
    // Only a memo with no text at all gets this box, titled Error and without an icon. A lone line
    // break or spaces are refused as a conversion instead, and an empty slave is refused before
    // the memo is looked at.
    EXPECT_EQ(reports[0].text, "No data bytes entered to transmit");
    EXPECT_EQ(reports[0].title, "Error");
    EXPECT_EQ(reports[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(hooks::Calls().empty());
}

TEST_F(RawTransfer, ReadBytesListsWhatWasReadAndReplacesTheEarlierListing) {
    // Slave 0x51's simulated EEPROM holds 0x0A at address 0, so a one-byte read lists 0A followed
    // by a line break.
    hooks::PresetEeprom(0, {0x0A});
    EXPECT_TRUE(readBytes("51", "1").empty());
    EXPECT_EQ(Form1->Memo3->toPlainText(), "0A\n");

    // Writes 00 to slave 0x48 first; the three bytes then read are listed one per line and replace
    // the earlier listing.
    writeBytes("48", "00");
    EXPECT_TRUE(readBytes("48", "3").empty());
    EXPECT_EQ(Form1->Memo3->toPlainText(), "19\n00\n19\n");
    const auto calls = hooks::Calls();
    ASSERT_EQ(calls.size(), 1u);
    // One read call per click, with device 0, slave 0x48 and count 3.
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0, 0x48, 3}));

    // The count is not a number, the slave is empty, the slave is above 7F, or the count is 0,
    // negative, or 32769, one above the limit.
    const std::pair<QString, QString> failing[] = {
        {"51", "x"}, {"", "1"}, {"151", "1"}, {"51", "0"}, {"51", "-1"}, {"51", "32769"},
    };
    for (const auto &[slave, count] : failing) {
        // A good two-byte read first, so that a failing read can be seen to clear the listing.
        readBytes("51", "2");
        ASSERT_FALSE(Form1->Memo3->toPlainText().isEmpty());
        const auto reports = readBytes(slave, count);
        EXPECT_EQ(reports.size(), 1u) << slave.toStdString() << " " << count.toStdString();
        EXPECT_TRUE(hooks::Calls().empty());
        EXPECT_EQ(Form1->Memo3->toPlainText(), "");
    }
    // The bounds are inclusive, so 32768 is read, as the memory test below relies on.
    EXPECT_EQ(readBytes("51", "0")[0].text, "Count of bytes must be 1 to 32768.");
}

TEST_F(RawTransfer, AFailingAdapterIsReportedNotListed) {
    Form1->Memo3->setPlainText("AA\n");
    // With slave 0x51 not acknowledging, the report names the slave as typed, then gives the
    // adapter's cause after a colon.
    hooks::SetAnswering(0x51, false);
    auto reports = readBytes("51", "4");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Reading from slave 51 failed: no acknowledge from 0x51.");
    // The preset AA is gone even though the read failed.
    EXPECT_EQ(Form1->Memo3->toPlainText(), "");

    reports = writeBytes("51", "00 10");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Writing to slave 51 failed: no acknowledge from 0x51.");

    // After Unplug the cause changes, and the slave is still named as typed, here 0A.
    hooks::Unplug();
    reports = writeBytes("0A", "01");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Writing to slave 0A failed: the adapter was unplugged.");
}

// On a bridge behind its kernel driver, Read Bytes and Write Bytes beyond what it carries are
// refused with the limit named, and nothing reaches the driver; at the limit they are carried.
TEST_F(RawTransfer, BeyondTheBridgesLimitIsRefusedNamingIt) {
    using namespace fakekernel;
    // A fake sysfs tree and fake kernel entry points make i2c-3 look like a bridge behind its
    // kernel driver; UseKernel routes the library's device calls to them.
    SysfsTree tree;
    playBridge(tree, Played::Ft260);
    const hooks::Kernel kernel{fakeOpen, fakeIoctl, fakeClose, fakeExists, tree.root()};
    hooks::UseKernel(&kernel);
    setenv("TARVEK_ADAPTER", "i2c-3", 1);
    // On failure, UsbLastError prints why the bus could not be opened.
    ASSERT_TRUE(UsbInit(0)) << UsbLastError(0);

    // A read of 181, one over the 180-byte limit, and below that 61 tokens against the 60-byte
    // write limit; both are refused by message, and fake.transfers stays 0.
    auto reports = readBytes("48", "181");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Reading from slave 48 failed: the FT260 carries at most 180 bytes "
                               "in one read.");
    QString sixtyOne;
    for (int i = 0; i < 61; ++i)
        sixtyOne += "00 ";
    reports = writeBytes("48", sixtyOne);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Writing to slave 48 failed: the FT260 carries at most 60 bytes "
                               "in one write.");
    EXPECT_EQ(fake.transfers, 0);

    // At the limits both go through: 180 bytes read give 180 listed lines, and exactly two
    // transfers reach the driver, one per click.
    EXPECT_TRUE(readBytes("48", "180").empty());
    EXPECT_EQ(Form1->Memo3->toPlainText().count('\n'), 180); // a line a byte
    // left(180) keeps the first 60 "00 " tokens.
    EXPECT_TRUE(writeBytes("48", sixtyOne.left(60 * 3)).empty());
    EXPECT_EQ(fake.transfers, 2);
    // Resets the hooks and detaches the fake kernel, so later tests use the plain simulation.
    hooks::Reset();
    hooks::UseKernel(nullptr);
}

// ASan's allocator keeps memory its own way and takes no allocator settings.
#ifndef __SANITIZE_ADDRESS__
long minorFaults() {
    // ru_minflt counts page faults served without I/O, which is how fresh pages taken from the
    // system show up.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A listing of 32768 lines takes megabytes of document tables; the next listing reuses what
// the last one freed instead of taking over a thousand pages from the system again.
TEST_F(RawTransfer, ReadBytesAgainReusesTheMemoryOfTheLastListing) {
    // 32768 bytes, one per line, plus the empty block after the last line break, make 32769
    // blocks.
    ASSERT_TRUE(readBytes("51", "32768").empty());
    ASSERT_EQ(Form1->Memo3->document()->blockCount(), 32769);
    const long before = minorFaults();
    ASSERT_TRUE(readBytes("51", "32768").empty());
    // The second listing, of the same size, must fault in fewer than 100 new pages.
    EXPECT_LT(minorFaults() - before, 100);
    EXPECT_EQ(Form1->Memo3->document()->blockCount(), 32769);
}
#endif

} // namespace
