// The EEPROM window through its widgets, as an operator works it, on the simulated bus with a
// chip put on it; the bus work runs on the window's worker and the test waits for its end.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "Application.h"
#include "EepromForm.h"
#include "Image.h"
#include "MainWindow.h"
#include "PublishedExamples.h"
#include "ReportRecorder.h"
#include "tarvek_testing.h"

namespace {

namespace hooks = tarvek::testing;
using namespace std::chrono_literals;
using tarvek::sim::kEepromShapes;
using testutil::app;
using testutil::Click;
using testutil::ReportRecorder;
using testutil::Type;

// Indices into kEepromShapes, passed to chip() and pageWrites.
constexpr size_t k24C256 = 8;
constexpr size_t k24CM02 = 11;

// Produces bytes that differ from one 256-byte block to the next. The i*31 term alone repeats
// every 256 bytes; the i>>8 term shifts each block. So i=0 gives 1, and i=256 gives 7938, which is
// 2 as a byte. A read or write into the wrong block therefore shows up as wrong bytes.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8) + 1);
    return bytes;
}

// Writes of data to the chip's slaves, as (address, length) from the word address they begin with.
std::vector<std::pair<size_t, size_t>> pageWrites(const tarvek::sim::EepromShape &shape,
                                                  uint8_t base) {
    std::vector<std::pair<size_t, size_t>> writes;
    const auto bytes = static_cast<size_t>(shape.addressBytes);
    for (const auto &transaction : hooks::Transactions())
        for (const auto &m : transaction)
            if (!m.read && m.slave >= base && m.slave < base + (1 << shape.blockBits) &&
                m.data.size() > bytes) {
                // The low slave bits give the high address bits, then each address byte is shifted
                // in. With one address byte, slave 0x51 and first byte 0xF8 give 0x1F8. The
                // remaining bytes are the data length.
                size_t address = m.slave - base;
                for (size_t i = 0; i < bytes; ++i)
                    address = address << 8 | m.data[i];
                writes.emplace_back(address, m.data.size() - bytes);
            }
    return writes;
}

class EepromWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The adapter is chosen before the form is created. The hooks are reset so that no chip or
        // recorded transaction carries over from an earlier test.
        setenv("TARVEK_ADAPTER", "sim", 1);
        hooks::Reset();
        app()->CreateForm(EepromForm);
        ASSERT_NE(EepromForm, nullptr);
        EepromForm->show();
    }
    void TearDown() override {
        // Clears any hook a Gate installed before the forms go, so no later driver operation runs
        // it.
        hooks::During({});
        app()->DestroyForms();
    }

    // A chip of the table's `index` at 0x50, holding `bytes`, chosen in the window.
    tarvek::sim::Eeprom24 &chip(size_t index, std::vector<uint8_t> bytes = {},
                                std::chrono::steady_clock::duration cycle = 200us) {
        // The chip is added before the window selects its shape. Without bytes, the chip keeps the
        // memory it starts with, which the tests below expect to read as 0xFF.
        tarvek::sim::Eeprom24 &chip = hooks::AddEeprom(0x50, kEepromShapes[index], cycle);
        if (!bytes.empty())
            chip.memory = std::move(bytes);
        // Selecting the shape by name makes the window's image take that shape's size.
        EepromForm->ChipBox->setCurrentText(kEepromShapes[index].name);
        return chip;
    }
    // Waits for the worker's job to end and the window to take its outcome.
    static void idle() {
        // Polls up to 60000 times, waiting at least a millisecond each time. qWait runs the event
        // loop, which the window needs in order to take the worker's outcome.
        for (int i = 0; i < 60000 && EepromForm->Busy(); ++i)
            QTest::qWait(1);
        ASSERT_FALSE(EepromForm->Busy()) << "the job did not end";
    }
    static QString cell(size_t offset) {
        // Sixteen bytes to a row: offset 0x1234 is row 0x123, column 4.
        const QModelIndex index = EepromForm->HexView->model()->index(
            static_cast<int>(offset / 16), static_cast<int>(offset % 16));
        return index.data().toString();
    }
    static bool marked(size_t offset) {
        const QModelIndex index = EepromForm->HexView->model()->index(
            static_cast<int>(offset / 16), static_cast<int>(offset % 16));
        // A cell counts as marked when the model gives it any background value.
        return index.data(Qt::BackgroundRole).isValid();
    }
    // Clicks the byte's cell and types its new value, as an operator edits it.
    static void typeInto(size_t offset, const QString &hex) {
        QTableView *view = EepromForm->HexView;
        const QModelIndex index =
            view->model()->index(static_cast<int>(offset / 16), static_cast<int>(offset % 16));
        // The cell is scrolled into view first, so visualRect gives a point on screen for the
        // click.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        // The first key opens the cell's editor, which takes the keys after it.
        QTest::keyClicks(view, hex.left(1));
        auto *editor = view->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, hex.mid(1));
        ASSERT_EQ(editor->text(), hex);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the delegate commits through the event queue
    }
    static size_t current() {
        // The offset of the selected cell, which GoTo, Find, Next, Previous and a drop move.
        return static_cast<size_t>(HexModel::OffsetOf(EepromForm->HexView->currentIndex()));
    }
    // Files go into dir_, a temporary folder that QTemporaryDir removes when the fixture ends.
    std::string path(const char *name) { return (dir_.path() + "/" + name).toStdString(); }
    QTemporaryDir dir_;
};

TEST_F(EepromWindow, ShowsTheAdapterAndTheSlaveAsThePinsMakeIt) {
    EXPECT_EQ(EepromForm->AdapterLabel->text(), "Adapter: sim");
    // A pin the shape does not use is disabled and its tick is ignored; the slave range then spans
    // the block bits instead. A 24C04 with A2 ticked covers 0x54-0x55 whatever A0 says. A 24C1024
    // with A1 and A0 ticked covers 0x52-0x53.
    const struct {
        const char *chip;
        bool a2, a1, a0; // pins ticked
        bool usable[3];  // A2, A1, A0
        const char *slave;
    } cases[] = {
        {"24C64", false, false, true, {true, true, true}, "slave 0x51"},
        {"24C64", true, true, true, {true, true, true}, "slave 0x57"},
        {"24C04", true, false, true, {true, true, false}, "slaves 0x54-0x55"},
        {"24C16", true, true, true, {false, false, false}, "slaves 0x50-0x57"},
        {"24C1024", false, true, true, {true, true, false}, "slaves 0x52-0x53"},
        {"24CM02", true, true, false, {true, false, false}, "slaves 0x54-0x57"},
    };
    for (const auto &c : cases) {
        EepromForm->ChipBox->setCurrentText(c.chip);
        for (auto [pin, on] :
             {std::pair{EepromForm->PinA2, c.a2}, std::pair{EepromForm->PinA1, c.a1},
              std::pair{EepromForm->PinA0, c.a0}})
            if (pin->isChecked() != on && pin->isEnabled())
                Click(pin);
        EXPECT_EQ(EepromForm->PinA2->isEnabled(), c.usable[0]) << c.chip;
        EXPECT_EQ(EepromForm->PinA1->isEnabled(), c.usable[1]) << c.chip;
        EXPECT_EQ(EepromForm->PinA0->isEnabled(), c.usable[2]) << c.chip;
        EXPECT_EQ(EepromForm->SlaveLabel->text(), c.slave) << c.chip;
        // The image size must follow the chip, looked up in kChips at the combo box's index.
        EXPECT_EQ(EepromForm->Image().Size(),
                  tarvek::eeprom::kChips[EepromForm->ChipBox->currentIndex()].size);
    }
}

TEST_F(EepromWindow, ReadEditWriteSendsTheChangedPageOnlyAndVerifies) {
    auto &eeprom = chip(k24C256, pattern(32768));
    Click(EepromForm->ReadButton);
    idle();
    EXPECT_EQ(EepromForm->Image().Bytes(), eeprom.memory);
    EXPECT_EQ(cell(0x1234), QString("%1").arg(eeprom.memory[0x1234], 2, 16, QChar('0')).toUpper());
    EXPECT_EQ(EepromForm->Progress->value(), 32768);
    EXPECT_TRUE(EepromForm->StatusLabel->text().startsWith("Read 32768 bytes from 0x0000"));

    typeInto(0x1234, "a5");
    EXPECT_EQ(EepromForm->Image().Bytes()[0x1234], 0xA5);
    EXPECT_EQ(cell(0x1234), "A5");
    EXPECT_TRUE(marked(0x1234));
    EXPECT_FALSE(marked(0x1233));
    EXPECT_EQ(eeprom.memory[0x1234], pattern(32768)[0x1234]); // nothing sent yet
    EXPECT_TRUE(EepromForm->UndoButton->isEnabled());

    // Transactions are kept so that pageWrites can see every message of the write.
    hooks::KeepTransactions(100000);
    ReportRecorder recorder;
    Click(EepromForm->WriteButton);
    idle();
    EXPECT_TRUE(recorder.texts().isEmpty()) << recorder.texts().join("|").toStdString();
    // 0x1234 lies in the 64-byte page 0x1200-0x123f, the only page whose bytes differ, so one
    // 64-byte write is expected. 32768 / 64 = 512 pages, and the other 511 already match.
    EXPECT_EQ(pageWrites(kEepromShapes[k24C256], 0x50),
              (std::vector<std::pair<size_t, size_t>>{{0x1200, 64}}));
    EXPECT_EQ(eeprom.memory, EepromForm->Image().Bytes());
    EXPECT_EQ(
        EepromForm->StatusLabel->text(),
        "Wrote 1 page (32768 bytes from 0x0000), 511 already held the image's bytes, verified");
    EXPECT_FALSE(marked(0x1234)); // written: no longer changed
    EXPECT_EQ(EepromForm->DifferencesLabel->text(), "no differences");
}

TEST_F(EepromWindow, WriteOfAllPagesOfARangeAcrossBlocksWithoutVerifying) {
    auto &eeprom = chip(4); // a 24C16: eight blocks of 256 bytes on 0x50-0x57, pages of 16
    // From and offset 0x1f8 with length 0x10 place the 16-byte file at 0x1f8-0x207. Those bytes
    // straddle the 16-byte page boundary at 0x200 and the 256-byte block boundary between slaves
    // 0x51 and 0x52.
    Type(EepromForm->FromEdit, "1f8");
    Type(EepromForm->LengthEdit, "10");
    Type(EepromForm->OffsetEdit, "1f8");
    QFile file(QString::fromStdString(path("part.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(16, 'Z'));
    file.close();
    Type(EepromForm->FileEdit, file.fileName());
    Click(EepromForm->OpenButton);
    EXPECT_TRUE(marked(0x1f8));
    EXPECT_TRUE(marked(0x207));
    EXPECT_FALSE(marked(0x208));
    // Both boxes are toggled. The write is then expected to cover every page of the range and to
    // read nothing back.
    Click(EepromForm->AllPagesBox);
    Click(EepromForm->VerifyAfterBox);
    hooks::KeepTransactions(100000);
    Click(EepromForm->WriteButton);
    idle();
    // The range splits at the page boundary into two writes of 8 bytes, each going to its own
    // slave.
    EXPECT_EQ(pageWrites(kEepromShapes[4], 0x50),
              (std::vector<std::pair<size_t, size_t>>{{0x1f8, 8}, {0x200, 8}}));
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ(eeprom.memory[i], i >= 0x1f8 && i < 0x208 ? 'Z' : 0xFF) << i;
    EXPECT_EQ(EepromForm->StatusLabel->text(),
              "Wrote 2 pages (16 bytes from 0x01f8), not verified");
    // Nothing was read back: no read message after the writes.
    for (const auto &transaction : hooks::Transactions())
        for (const auto &m : transaction)
            EXPECT_FALSE(m.read && m.data.size() > 1);
}

// Holds the worker at the start of its driver operation number `open + 1` until Release: the
// test clicks while the job is known to be in the middle.
class Gate {
public:
    explicit Gate(int open) : open_(open) {
        hooks::During([this] {
            const int n = ++operations_;
            // Polls so that Release, which raises open_ from the test thread, frees the held
            // operation. Both counters are atomic because the worker and the test thread share
            // them.
            while (n > open_.load())
                std::this_thread::sleep_for(100us);
        });
    }
    // Releasing on destruction keeps the worker from being held forever when an assertion ends the
    // test early.
    ~Gate() { Release(); }
    // Waits until the worker is held.
    void Reached() {
        // Waits up to 20000 turns of the event loop for the count to pass open_.
        for (int i = 0; i < 20000 && operations_.load() <= open_.load(); ++i)
            QTest::qWait(1);
        ASSERT_GT(operations_.load(), open_.load()) << "the worker never reached the gate";
    }
    // 1 << 30 is above any operation count reached, so every later operation passes.
    void Release() { open_ = 1 << 30; }

private:
    std::atomic<int> open_;
    std::atomic<int> operations_{0};
};

TEST_F(EepromWindow, CancelMidReadStopsAfterThePieceAndKeepsTheView) {
    chip(k24CM02, pattern(262144));
    {
        Gate gate(3); // three pieces read, the fourth under way
        Click(EepromForm->ReadButton);
        gate.Reached();
        EXPECT_TRUE(EepromForm->CancelButton->isEnabled());
        EXPECT_FALSE(EepromForm->ReadButton->isEnabled());
        // Handles events the worker has queued before the cancel click.
        QApplication::processEvents();
        Click(EepromForm->CancelButton);
        gate.Release();
        idle();
    }
    // The held fourth piece finishes after the cancel, so four pieces of 4096 bytes, 16384 in all,
    // are counted. The image stays at its 0xFF start because a cancelled read does not replace it.
    EXPECT_EQ(EepromForm->StatusLabel->text(),
              "Read cancelled after 16384 of 262144 bytes from 0x0000; the view is as it was");
    EXPECT_EQ(EepromForm->Image().Bytes(), std::vector<uint8_t>(262144, 0xFF));
    EXPECT_TRUE(EepromForm->ReadButton->isEnabled());
    EXPECT_FALSE(EepromForm->CancelButton->isEnabled());
}

TEST_F(EepromWindow, CancelMidWriteSaysWhereAndWritesNothingAfter) {
    // A zero write cycle lets each page's poll succeed at once, so every page costs exactly its
    // write and one poll.
    auto &eeprom = chip(k24C256, {}, 0us);
    Type(EepromForm->FileEdit, QString::fromStdString(path("image.bin")));
    QFile file(EepromForm->FileEdit->text());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const auto bytes = pattern(32768);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
    file.close();
    Click(EepromForm->OpenButton);
    Click(EepromForm->AllPagesBox);
    {
        Gate gate(2 * 5); // a page is its write and one poll: five pages written
        Click(EepromForm->WriteButton);
        gate.Reached();
        Click(EepromForm->CancelButton);
        gate.Release();
        idle();
    }
    // Ten operations pass. The eleventh, the sixth page's write, is held and then finishes, so six
    // pages of 64 bytes end at 0x180 = 384.
    EXPECT_EQ(EepromForm->StatusLabel->text(),
              "Write cancelled before the page at 0x0180: 384 bytes before it were written or held "
              "already (0x0000-0x017f, not verified), 6 pages written; nothing from 0x0180 on was "
              "written");
    for (size_t i = 0; i < 32768; ++i)
        ASSERT_EQ(eeprom.memory[i], i < 0x180 ? bytes[i] : 0xFF) << i;
    EXPECT_FALSE(marked(0x17f)); // the chip holds those
    EXPECT_TRUE(marked(0x180));
}

TEST_F(EepromWindow, AFailureMidWriteNamesThePageAndWhatWasWrittenBefore) {
    auto &eeprom = chip(k24C256, {}, 0us);
    Type(EepromForm->FileEdit, QString::fromStdString(path("image.bin")));
    QFile file(EepromForm->FileEdit->text());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(32768, 0x11));
    file.close();
    Click(EepromForm->OpenButton);
    Click(EepromForm->AllPagesBox);
    // Six operations pass, covering three pages and their polls, so the fourth page, 0xc0-0xff,
    // fails; 0xc0 = 192 bytes were written before it.
    hooks::UnplugAfter(2 * 3); // three pages and their polls
    ReportRecorder recorder;
    Click(EepromForm->WriteButton);
    idle();
    ASSERT_EQ(recorder.reports().size(), 1u);
    const QString text = recorder.reports()[0].text;
    EXPECT_TRUE(text.startsWith("writing the page at 0x00c0-0x00ff failed: "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("; 192 bytes before it were written or held already (0x0000-0x00bf, "
                              "not verified), that page and everything after it may not be"))
        << text.toStdString();
    for (size_t i = 0; i < 32768; ++i)
        ASSERT_EQ(eeprom.memory[i], i < 0xc0 ? 0x11 : 0xFF) << i;
    // The window is expected to return to idle after the failure.
    EXPECT_TRUE(EepromForm->WriteButton->isEnabled());
}

TEST_F(EepromWindow, AFailureMidReadNamesItsAddressesAndKeepsTheView) {
    chip(k24C256, pattern(32768));
    // With pieces of 0x1000 bytes, two pieces read means the third, 0x2000-0x2fff, fails. The view
    // keeps its 0xFF start rather than showing a partial read.
    hooks::UnplugAfter(2); // two pieces read
    ReportRecorder recorder;
    Click(EepromForm->ReadButton);
    idle();
    ASSERT_EQ(recorder.texts().size(), 1);
    EXPECT_TRUE(
        recorder.texts()[0].startsWith("reading 0x2000-0x2fff of the 24C256 at 0x50 failed: "))
        << recorder.texts()[0].toStdString();
    EXPECT_EQ(EepromForm->Image().Bytes(), std::vector<uint8_t>(32768, 0xFF));
    EXPECT_TRUE(EepromForm->ReadButton->isEnabled());
}

TEST_F(EepromWindow, VerifyMarksEveryDifferenceAndStepsThroughThem) {
    auto &eeprom = chip(k24C256, pattern(32768));
    Click(EepromForm->ReadButton);
    idle();
    for (size_t at : {size_t{0x10}, size_t{0x4000}, size_t{0x7fff}})
        eeprom.memory[at] ^= 0xFF;
    ReportRecorder recorder;
    Click(EepromForm->VerifyButton);
    idle();
    ASSERT_EQ(recorder.texts().size(), 1);
    EXPECT_EQ(recorder.texts()[0].toStdString(),
              "verify failed: first difference at 0x0010: the chip holds " +
                  tarvek::eeprom::Hex2(eeprom.memory[0x10]) + ", the image has " +
                  tarvek::eeprom::Hex2(pattern(32768)[0x10]) + " (3 bytes differ)");
    EXPECT_EQ(EepromForm->DifferencesLabel->text(), "3 differences");
    EXPECT_TRUE(marked(0x4000));
    EXPECT_FALSE(marked(0x4001));
    // Verify selects the first difference. Next wraps from the last difference to the first, and
    // Previous from the first to the last.
    EXPECT_EQ(current(), 0x10u);
    Click(EepromForm->NextButton);
    EXPECT_EQ(current(), 0x4000u);
    Click(EepromForm->NextButton);
    EXPECT_EQ(current(), 0x7fffu);
    Click(EepromForm->NextButton);
    EXPECT_EQ(current(), 0x10u);
    Click(EepromForm->PreviousButton);
    EXPECT_EQ(current(), 0x7fffu);
}

// A file of the test's folder with `content`; its full name.
QString writeFile(const std::string &name, const QByteArray &content) {
    // EXPECT is used rather than ASSERT because ASSERT needs a function returning void. The QFile
    // closes and flushes when it goes out of scope.
    QFile file(QString::fromStdString(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

TEST_F(EepromWindow, EachFormatSavedAndOpenedAgainHoldsTheSameImage) {
    chip(k24C256);
    const auto bytes = pattern(32768);
    EepromForm->FileEdit->clear();
    const QString raw = writeFile(path("start.bin"),
                                  QByteArray(reinterpret_cast<const char *>(bytes.data()), 32768));
    Type(EepromForm->FileEdit, raw);
    Click(EepromForm->OpenButton);
    ASSERT_EQ(EepromForm->Image().Bytes(), bytes);
    // The digest text is kept so each round trip can be checked against it.
    const QString crc = EepromForm->DigestLabel->text();
    EXPECT_TRUE(
        crc.startsWith(QStringLiteral("CRC-32 %1")
                           .arg(image::Crc32(bytes.data(), bytes.size()), 8, 16, QChar('0'))))
        << crc.toStdString();
    // Byte 0x100 of pattern is 2, so typing 00 surely changes it before the saved file is opened
    // again.
    for (const char *name : {"copy.hex", "copy.srec", "copy.s19", "copy.bin"}) {
        Type(EepromForm->FileEdit, QString::fromStdString(path(name)));
        Click(EepromForm->SaveButton);
        typeInto(0x100, "00"); // changed, and then the file puts it back
        Click(EepromForm->OpenButton);
        EXPECT_EQ(EepromForm->Image().Bytes(), bytes) << name;
        EXPECT_EQ(EepromForm->DigestLabel->text(), crc) << name;
    }
    QFile hex(QString::fromStdString(path("copy.hex")));
    ASSERT_TRUE(hex.open(QIODevice::ReadOnly));
    // An Intel HEX file must end with the end-of-file record.
    EXPECT_TRUE(hex.readAll().endsWith(":00000001FF\n"));
}

TEST_F(EepromWindow, ThePublishedExamplesOpenAtTheirAddresses) {
    chip(k24C256);
    Type(EepromForm->FileEdit, writeFile(path("example.hex"), examples::kIntelHex));
    Click(EepromForm->OpenButton);
    EXPECT_EQ(cell(0x100), "21");
    EXPECT_EQ(cell(0x13f), "21");
    Type(EepromForm->FileEdit, writeFile(path("example.s19"), examples::kSRecords));
    Click(EepromForm->OpenButton);
    EXPECT_EQ(cell(0), "7C");
    // Row 3 of the text column shows bytes 0x30-0x3f as characters.
    const QModelIndex text = EepromForm->HexView->model()->index(3, HexModel::kTextColumn);
    EXPECT_EQ(text.data().toString(), "|...N.. Hello wo");
}

TEST_F(EepromWindow, BadFilesAreRefusedAndLeaveTheImageAsItWas) {
    chip(6); // 24C64
    // The offset is typed per case and left empty for offset 0. Offset 0x1ff0 leaves 8192 - 0x1ff0
    // = 16 bytes, one fewer than edge.bin holds. A fault anywhere refuses the whole file, so the
    // image stays all 0xFF and there is nothing to undo.
    const struct {
        const char *name;
        QByteArray content;
        const char *offset;
        QString message;
    } cases[] = {
        {"bad.hex", ":0400000001020304F2\n:0400040001020304EF\n:00000001FF\n", "",
         "bad.hex: line 2: checksum EF is wrong (the record's bytes give EE); nothing was loaded."},
        {"bad.srec", "S1050000AABB95\nS1050002AABB00\n", "",
         "bad.srec: line 2: checksum 00 is wrong (the record's bytes give 93); nothing was "
         "loaded."},
        {"big.bin", QByteArray(8193, 'x'), "",
         "big.bin is larger than the 8192 bytes the 24C64 holds from offset 0x0; nothing was "
         "loaded."},
        {"edge.bin", QByteArray(17, 'x'), "1ff0",
         "edge.bin is larger than the 16 bytes the 24C64 holds from offset 0x1ff0; nothing was "
         "loaded."},
        {"far.hex", ":020000041000EA\n:0100000001FE\n:00000001FF\n", "",
         "far.hex: line 2: data at 0x10000000-0x10000000 lies past the 8192 bytes there is room "
         "for; "
         "nothing was loaded."},
        {"empty.bin", "", "", "empty.bin holds no bytes; nothing was loaded."},
        {"long.hex", QByteArray(8 * 16 + 65537, '\n'), "1ff0",
         "long.hex is far longer than the 16 bytes the 24C64 holds from offset 0x1ff0 could take "
         "as text; nothing was loaded."},
    };
    for (const auto &c : cases) {
        // Typing the offset every time keeps a case from inheriting the previous one's.
        Type(EepromForm->OffsetEdit, c.offset);
        Type(EepromForm->FileEdit, writeFile(path(c.name), c.content));
        ReportRecorder recorder;
        Click(EepromForm->OpenButton);
        EXPECT_EQ(recorder.texts().join("|").toStdString(), c.message.toStdString()) << c.name;
        EXPECT_EQ(EepromForm->Image().Bytes(), std::vector<uint8_t>(8192, 0xFF)) << c.name;
        EXPECT_FALSE(EepromForm->UndoButton->isEnabled()) << c.name;
    }
}

TEST_F(EepromWindow, ASmallerFileDroppedLandsAtTheOffsetAndUndoes) {
    chip(6);
    Type(EepromForm->OffsetEdit, "100");
    const QString name = writeFile(path("small.bin"), "ABCDEFGHIJKLMNOP!");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(name)});
    // The drag must be accepted on entry for the drop to be taken.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(EepromForm, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(EepromForm, &drop);
    // 17 bytes at 0x100 fill 0x100-0x110, so the last one lands in the next row, while 0xff and
    // 0x111 stay 0xFF.
    EXPECT_EQ(cell(0xff), "FF");
    EXPECT_EQ(cell(0x100), "41");
    EXPECT_EQ(cell(0x110), "21");
    EXPECT_EQ(cell(0x111), "FF");
    EXPECT_TRUE(marked(0x110));
    EXPECT_EQ(current(), 0x100u);

    Click(EepromForm->UndoButton);
    EXPECT_EQ(cell(0x100), "FF");
    EXPECT_FALSE(marked(0x100));
    // One drop is one undo step, so the undo is then exhausted and redo brings the bytes back.
    EXPECT_FALSE(EepromForm->UndoButton->isEnabled());
    Click(EepromForm->RedoButton);
    EXPECT_EQ(cell(0x100), "41");
}

TEST_F(EepromWindow, CompareWithAFileCountsAndMarksItsDifferences) {
    chip(6);
    QByteArray content(8192, char(0xFF));
    content[5] = 0;
    content[0x1000] = 1;
    Type(EepromForm->FileEdit, writeFile(path("other.bin"), content));
    Click(EepromForm->CompareButton);
    // The file differs only at offsets 5 and 0x1000. Comparing marks them but loads nothing.
    EXPECT_EQ(EepromForm->DifferencesLabel->text(), "2 differences");
    EXPECT_TRUE(marked(5));
    EXPECT_TRUE(marked(0x1000));
    EXPECT_FALSE(marked(6));
    EXPECT_EQ(EepromForm->Image().Bytes(),
              std::vector<uint8_t>(8192, 0xFF)); // compared, not loaded
    // Next is expected to reach 0x1000, the second difference, from where the compare leaves the
    // selection.
    Click(EepromForm->NextButton);
    EXPECT_EQ(current(), 0x1000u);
}

TEST_F(EepromWindow, GoToAndFindMoveToTheByteAndRefuseWhatIsNotThere) {
    chip(6);
    Type(EepromForm->OffsetEdit, "1f0");
    // The text lands at 0x1f0. The two hellos start at 0x1f4 and 0x1fb, and the comma and space at
    // 0x1f9, where the hex search 2c 20 finds them.
    Type(EepromForm->FileEdit, writeFile(path("text.bin"), "say hello, hello"));
    Click(EepromForm->OpenButton);
    Type(EepromForm->GoToEdit, "0x1234");
    Click(EepromForm->GoToButton);
    EXPECT_EQ(current(), 0x1234u);
    Type(EepromForm->GoToEdit, "0");
    QTest::keyClick(EepromForm->GoToEdit, Qt::Key_Return);
    EXPECT_EQ(current(), 0u);
    // This click sets text search; the later click returns to hex bytes.
    Click(EepromForm->FindTextBox);
    Type(EepromForm->FindEdit, "hello");
    Click(EepromForm->FindButton);
    EXPECT_EQ(current(), 0x1f4u);
    Click(EepromForm->FindButton);
    EXPECT_EQ(current(), 0x1fbu);
    Click(EepromForm->FindButton);
    EXPECT_EQ(current(), 0x1f4u); // from the start again
    Click(EepromForm->FindTextBox);
    Type(EepromForm->FindEdit, "2c 20");
    Click(EepromForm->FindButton);
    EXPECT_EQ(current(), 0x1f9u);

    // 0x2000 is one past the 8192-byte image. Each refusal leaves the selection at 0x1f9, where
    // the last find put it.
    const struct {
        QLineEdit *field;
        QPushButton *button;
        const char *typed;
        QString message;
    } refusals[] = {
        {EepromForm->GoToEdit, EepromForm->GoToButton, "2000",
         "'2000' lies past the image's last address, 0x1fff."},
        {EepromForm->GoToEdit, EepromForm->GoToButton, "zz", "'zz' is not a hexadecimal address."},
        {EepromForm->FindEdit, EepromForm->FindButton, "abc",
         "'abc' has an odd number of hexadecimal digits."},
        {EepromForm->FindEdit, EepromForm->FindButton, "12 34", "'12 34' is nowhere in the image."},
    };
    for (const auto &r : refusals) {
        Type(r.field, r.typed);
        ReportRecorder recorder;
        Click(r.button);
        EXPECT_EQ(recorder.texts().join("|").toStdString(), r.message.toStdString()) << r.typed;
        EXPECT_EQ(current(), 0x1f9u);
    }
}

TEST_F(EepromWindow, DetectChoosesTheChipOrSaysWhyItCannot) {
    // The chip is added without chip(), so the window's choice comes from detection alone.
    hooks::AddEeprom(0x50, kEepromShapes[k24C256]).memory = pattern(32768);
    Click(EepromForm->DetectButton);
    idle();
    EXPECT_EQ(EepromForm->ChipBox->currentText(), "24C256");
    EXPECT_EQ(EepromForm->StatusLabel->text(), "Detected a 24C256 at 0x50");
    EXPECT_EQ(EepromForm->Image().Size(), 32768u);

    // Ticking A2 moves the slave to 0x54, where no chip sits, so detection fails and the chip
    // choice stays as it was.
    Click(EepromForm->PinA2); // 0x54: nothing there
    ReportRecorder recorder;
    Click(EepromForm->DetectButton);
    idle();
    ASSERT_EQ(recorder.texts().size(), 1);
    EXPECT_TRUE(recorder.texts()[0].startsWith("nothing answers at 0x54: "))
        << recorder.texts()[0].toStdString();
    EXPECT_EQ(EepromForm->ChipBox->currentText(), "24C256");
}

} // namespace
