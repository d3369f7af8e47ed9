// Times the transfer and scan handlers through the real window on the simulated adapter and
// prints the program's own time beside the time the bytes take on the wire.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Application.h"
#include "Table.h"
#include "Unit1.h"
#include "tarvek_testing.h"

namespace sim = tarvek::testing;

namespace {

constexpr int kTransferRuns = 5;
constexpr int kScanBatches = 41;
constexpr int kScansPerBatch = 25;

struct Timing {
    double ownMs; // median
    double wireMs;
};

// Median over kTransferRuns of one click; prepare runs untimed before each.
Timing timeClick(QAbstractButton *button, const std::function<void()> &prepare) {
    std::vector<double> own;
    double wire = 0;
    for (int run = 0; run < kTransferRuns; ++run) {
        prepare();
        // work the preparation left queued (layout, repaints) is not the click's
        QCoreApplication::processEvents();
        const uint64_t wireBefore = sim::WireTimeNs();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        own.push_back(timer.nsecsElapsed() / 1e6);
        wire = (sim::WireTimeNs() - wireBefore) / 1e6;
    }
    std::sort(own.begin(), own.end());
    return {own[own.size() / 2], wire};
}

// Median over batches of the time one scan takes; a batch of scans back to back evens out
// the timer and the machine's noise at this small scale.
double timeScan(const std::function<void()> &prepare) {
    std::vector<double> perScan;
    for (int batch = 0; batch < kScanBatches; ++batch) {
        prepare();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int scan = 0; scan < kScansPerBatch; ++scan)
            QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        perScan.push_back(timer.nsecsElapsed() / 1e6 / kScansPerBatch);
    }
    std::sort(perScan.begin(), perScan.end());
    return perScan[perScan.size() / 2];
}

QString dataBytes(int count) {
    QString text;
    text.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        text += QString::asprintf("%02X", i & 0xFF);
        text += (i % 16 == 15) ? '\n' : ' ';
    }
    return text;
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARVEK_ADAPTER", "sim", 1);
    const std::string platform = argc > 1 ? argv[1] : "offscreen";
    int qtArgc = 1;
    framework::Application app(qtArgc, argv);
    sim::Reset();
    app.CreateForm(Form1);
    Form1->show();
    QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton); // 400 kHz
    Form1->Edit3->setText("48");

    // Read Bytes lists every byte on a line of its own, a paragraph each: the document's
    // price for an ordinary listing.
    const auto transfer = [&](const char *what, int bytes, const Timing &t, double goal) {
        Row(platform, std::string(what) + " " + std::to_string(bytes) + " B, own vs wire",
            Figure(t.ownMs, "ms"), Figure(t.wireMs, "ms"), 100.0 * t.ownMs / t.wireMs, "%", goal);
    };
    for (int bytes : {8192, 16384, 32768}) {
        const QString text = dataBytes(bytes);
        transfer("Write Bytes", bytes,
                 timeClick(Form1->Button4, [&] { Form1->Memo2->setPlainText(text); }), 5.0);
    }
    for (int bytes : {8192, 16384, 32768}) {
        Form1->Edit4->setText(QString::number(bytes));
        transfer("Read Bytes", bytes, timeClick(Form1->Button5, [] {}), 10.0);
    }

    const double empty = timeScan([] { Form1->Memo1->clear(); });
    QString lines;
    for (int i = 0; i < 100000; ++i)
        lines += QString::asprintf("0x%02X\n", i & 0x7F);
    const double full = timeScan([&] { Form1->Memo1->setPlainText(lines); });
    Row(platform, "scan into 100,000 lines vs empty", Figure(full, "ms"), Figure(empty, "ms"),
        full / empty, "x", 1.2);
    app.DestroyForms();
    return 0;
}
