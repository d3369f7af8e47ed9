// The EEPROM window's figures: a whole 24C256 read through the window on the timed CH341A fake
// beside `tarvek eeprom read` on the same fake, opening a 256 KiB image, and the peak memory
// with that image beside the window empty.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Application.h"
#include "Cli.h"
#include "EepromForm.h"
#include "FakeCh341.h"
#include "Image.h"
#include "Median.h"
#include "Table.h"
#include "TimedEeprom.h"
#include "tarvek_testing.h"

namespace {

// The process's peak resident memory so far, in KiB.
double peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

void idle() {
    while (EepromForm->Busy())
        QTest::qWait(0);
    QApplication::processEvents();
}

// Every row of the view drawn once, top to bottom, as scrolling through it would.
void scrollThrough() {
    QScrollBar *bar = EepromForm->HexView->verticalScrollBar();
    for (int at = bar->minimum(); at <= bar->maximum(); at += std::max(1, bar->pageStep())) {
        bar->setValue(at);
        EepromForm->HexView->viewport()->repaint();
    }
}

} // namespace

int main(int argc, char **argv) {
    tarvek::testing::Reset();
    auto chip = std::make_unique<fakech341::FakeCh341>();
    fakech341::fake = chip.get();
    auto *eeprom = &kit::TimedEeprom(*chip, 0x50, tarvek::sim::kEepromShapes[8]);
    for (size_t i = 0; i < eeprom->memory.size(); ++i)
        eeprom->memory[i] = static_cast<uint8_t>(i * 13);
    tarvek::testing::UseUsb(&fakech341::fakeUsb);
    setenv("TARVEK_ADAPTER", "ch341", 1);

    framework::Application application(argc, argv);
    application.CreateForm(EepromForm);
    EepromForm->show();
    QTest::qWait(50);
    const double emptyKiB = peakKiB();

    // A 256 KiB image in each format, opened into a 24CM02's window.
    QTemporaryDir dir;
    std::vector<uint8_t> bytes(262144);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    EepromForm->ChipBox->setCurrentText("24CM02");
    QApplication::processEvents();
    const struct {
        const char *name;
        image::Format format;
    } files[] = {{"image.bin", image::Format::Raw},
                 {"image.hex", image::Format::IntelHex},
                 {"image.srec", image::Format::SRecord}};
    bool first = true;
    for (const auto &f : files) {
        const QString path = dir.path() + "/" + f.name;
        QFile file(path);
        const std::string content = image::Encode(f.format, bytes);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(content.data(), static_cast<qint64>(content.size())) !=
                static_cast<qint64>(content.size()))
            return 1;
        file.close();
        EepromForm->FileEdit->setText(path);
        const double ms = bench::MedianMs([&] {
            QTest::mouseClick(EepromForm->OpenButton, Qt::LeftButton);
            EepromForm->HexView->viewport()->repaint();
        });
        if (EepromForm->Image().Bytes() != bytes)
            std::fprintf(stderr, "eeprom_window_bench: %s did not open as written\n", f.name);
        Row("eeprom", std::string("open a 256 KiB image, ") + f.name, Figure(ms, "ms"),
            Figure(100, "ms"), ms / 100, "x", 1.0);
        if (first) {
            scrollThrough();
            const double loadedKiB = peakKiB();
            Row("eeprom", "peak memory, 256 KiB image vs empty", Figure(loadedKiB / 1024, "MiB"),
                Figure(emptyKiB / 1024, "MiB"), loadedKiB / emptyKiB, "x", 1.25);
            first = false;
        }
    }

    // The whole 24C256 read, by the window and by the program, on the timed fake at 400 kHz:
    // the modelled time the adapter takes plus the host's own real time, medians of seven.
    EepromForm->ChipBox->setCurrentText("24C256");
    UsbI2CSetSpeed(0, 1);
    const std::string image = (dir.path() + "/read.bin").toStdString();
    double modelledMs = 0;
    const auto timed = [&](const std::function<void()> &read) {
        return bench::MedianMs([&] {
                   chip->timing.emplace(kit::UsbTiming::kFullSpeedFrameNs);
                   chip->now = 0;
                   read();
                   modelledMs = chip->now / 1e6;
               }) +
               modelledMs;
    };
    const double windowMs = timed([] {
        QTest::mouseClick(EepromForm->ReadButton, Qt::LeftButton);
        idle();
    });
    const double windowModelled = modelledMs;
    const double programMs = timed([&] {
        FILE *quiet = std::fopen("/dev/null", "w");
        const tarvek::cli::Io io{stdin, quiet, stderr, false, false, false};
        tarvek::cli::Run(
            {"-a", "ch341", "eeprom", "read", "--chip", "24C256", "--slave", "0x50", image}, io);
        std::fclose(quiet);
    });
    Row("eeprom", "timed read 24C256, window vs tarvek", Figure(windowMs, "ms"),
        Figure(programMs, "ms"), windowMs / programMs, "x", 1.05);
    ScaleRow("eeprom", "  modelled adapter time, both", Figure(windowModelled, "ms"),
             Figure(modelledMs, "ms"), windowModelled / modelledMs, "x");
    if (EepromForm->Image().Bytes() != eeprom->memory)
        std::fprintf(stderr, "eeprom_window_bench: the window did not read the chip's bytes\n");
    application.DestroyForms();
    chip->timing.reset();
    tarvek::testing::Reset();
    return chip->errors.empty() ? 0 : 1;
}
