// The EEPROM window on the timed CH341A fake, beside the `tarvek eeprom` verbs on the same
// fake: the same bytes on the same USB packets in the same modelled time, for a read and for a
// write of the changed page with its verification.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "Application.h"
#include "Cli.h"
#include "EepromForm.h"
#include "FakeCh341.h"
#include "MainWindow.h"
#include "TimedEeprom.h"
#include "tarvek_testing.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::app;
using testutil::Click;

class EepromWindowCh341 : public ::testing::Test {
protected:
    void SetUp() override {
        hooks::Reset();
        fake_ = std::make_unique<fakech341::FakeCh341>();
        fakech341::fake = fake_.get();
        auto *eeprom = &kit::TimedEeprom(*fake_, 0x50, tarvek::sim::kEepromShapes[8]);
        for (size_t i = 0; i < eeprom->memory.size(); ++i)
            eeprom->memory[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        chip_ = eeprom;
        hooks::UseUsb(&fakech341::fakeUsb);
        setenv("TARVEK_ADAPTER", "ch341", 1);
        app()->CreateForm(EepromForm);
        EepromForm->ChipBox->setCurrentText("24C256");
    }
    void TearDown() override {
        app()->DestroyForms();
        hooks::Reset();
        fakech341::fake = nullptr;
        setenv("TARVEK_ADAPTER", "sim", 1);
    }
    // Virtual time from zero, the chip idle.
    void restart() {
        fake_->timing.emplace(kit::UsbTiming::kFullSpeedFrameNs);
        fake_->now = 0;
        fake_->outPackets = fake_->inPackets = 0;
        chip_->busyUntil = {};
    }
    struct Cost {
        uint64_t ns;
        int packets;
        bool operator==(const Cost &) const = default;
        Cost operator+(const Cost &other) const { return {ns + other.ns, packets + other.packets}; }
    };
    // What the program's own opening of the adapter costs (the bus cleared at open), which the
    // window paid before it was measured.
    Cost opening() {
        restart();
        EXPECT_TRUE(UsbInit(0)) << UsbLastError(0);
        return cost();
    }
    Cost cost() const { return {fake_->now, fake_->outPackets + fake_->inPackets}; }
    static void idle() {
        for (int i = 0; i < 60000 && EepromForm->Busy(); ++i)
            QTest::qWait(1);
        ASSERT_FALSE(EepromForm->Busy());
    }
    static int program(const std::vector<std::string> &words) {
        FILE *quiet = std::fopen("/dev/null", "w");
        const tarvek::cli::Io io{stdin, quiet, stderr, false, false, false};
        const int status = tarvek::cli::Run(words, io);
        std::fclose(quiet);
        return status;
    }

    std::unique_ptr<fakech341::FakeCh341> fake_;
    tarvek::sim::Eeprom24 *chip_ = nullptr;
    QTemporaryDir dir_;
};

TEST_F(EepromWindowCh341, ReadAndChangedPageWriteCostWhatTheProgramsDo) {
    EXPECT_EQ(EepromForm->AdapterLabel->text(), "Adapter: ch341");
    const std::vector<uint8_t> original = chip_->memory;
    restart();
    Click(EepromForm->ReadButton);
    idle();
    EXPECT_EQ(EepromForm->Image().Bytes(), original);
    const Cost windowRead = cost();
    EXPECT_GT(windowRead.ns, 0u);
    const std::string file = (dir_.path() + "/chip.bin").toStdString();
    const Cost open = opening();
    restart();
    ASSERT_EQ(
        program({"-a", "ch341", "eeprom", "read", "--chip", "24C256", "--slave", "0x50", file}), 0);
    EXPECT_EQ(cost(), windowRead + open);

    // One byte changed in the window, saved as the program's image, then written by each.
    EepromForm->HexView->setCurrentIndex(EepromForm->HexView->model()->index(0x300 / 16, 5));
    QTest::keyClicks(EepromForm->HexView, "0");
    auto *editor = EepromForm->HexView->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(EepromForm->Image().Bytes()[0x305], 0);
    testutil::Type(EepromForm->FileEdit, QString::fromStdString(file));
    Click(EepromForm->SaveButton);
    restart();
    Click(EepromForm->WriteButton);
    idle();
    EXPECT_EQ(chip_->memory, EepromForm->Image().Bytes());
    const Cost windowWrite = cost();
    chip_->memory = original;
    restart();
    ASSERT_EQ(program({"-a", "ch341", "eeprom", "write", "--changed-only", "--chip", "24C256",
                       "--slave", "0x50", file}),
              0);
    EXPECT_EQ(chip_->memory, EepromForm->Image().Bytes());
    EXPECT_EQ(cost(), windowWrite + open);
}

} // namespace
