// Times the transfer and scan handlers through the real window on the simulated adapter and
// prints the program's own time beside the time the bytes take on the wire.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Application.h"
#include "Reports.h"
#include "Table.h"
#include "Unit1.h"
#include "tarvek_testing.h"

namespace hooks = tarvek::testing;

namespace {

constexpr int kTransferRuns = 5;
constexpr int kFloorRuns = 11; // click and floor in turns: more of them, as the two are close
constexpr int kScanBatches = 41;
constexpr int kScansPerBatch = 25;

struct Timing {
    double ownMs; // median
    double wireMs;
    double betweenMs; // median of what `between` gave
};

// Medians over `runs` of one click and of what `between` gives (a floor timed in turns with
// the click, so that both see the same machine, or 0); `between` runs untimed before each.
Timing timeClick(QAbstractButton *button, const std::function<double()> &between,
                 int runs = kTransferRuns) {
    std::vector<double> own;
    std::vector<double> betweens;
    double wire = 0;
    for (int run = 0; run < runs; ++run) {
        QCoreApplication::processEvents();
        betweens.push_back(between());
        hooks::ClearCalls(); // the test library's log of calls, not the program's work
        // work the preparation left queued (layout, repaints) is not the click's
        QCoreApplication::processEvents();
        const uint64_t wireBefore = hooks::WireTimeNs();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        own.push_back(timer.nsecsElapsed() / 1e6);
        wire = (hooks::WireTimeNs() - wireBefore) / 1e6;
    }
    std::sort(own.begin(), own.end());
    std::sort(betweens.begin(), betweens.end());
    return {own[own.size() / 2], wire, betweens[betweens.size() / 2]};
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

// The listing Read Bytes makes of `count` bytes from the simulated sensor, line for line.
QString listingOf(int count) {
    Form1->Edit4->setText(QString::number(count));
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    return Form1->Memo3->toPlainText();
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
    hooks::Reset();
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
                 timeClick(Form1->Button4,
                           [&] {
                               Form1->Memo2->setPlainText(text);
                               return 0.0;
                           }),
                 5.0);
    }
    // Read Bytes against its floor: the same listing set into a bare document with the box's
    // plain-text layout, in the same run, alternating with the clicks. The wire ratio beside
    // it is for scale: no document of 32768 paragraphs is made within 10 % of its wire time
    // on every machine.
    for (int bytes : {8192, 16384, 32768}) {
        const QString listing = listingOf(bytes); // what each click lists
        const Timing click = timeClick(
            Form1->Button5,
            [&] {
                QTextDocument document;
                document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
                document.setUndoRedoEnabled(false);
                QElapsedTimer timer;
                timer.start();
                document.setPlainText(listing);
                return timer.nsecsElapsed() / 1e6;
            },
            kFloorRuns);
        const double floor = click.betweenMs;
        Row(platform, "Read Bytes " + std::to_string(bytes) + " B vs bare document",
            Figure(click.ownMs, "ms"), Figure(floor, "ms"), click.ownMs / floor, "x", 1.15);
        ScaleRow(platform, "  the same, own vs wire", Figure(click.ownMs, "ms"),
                 Figure(click.wireMs, "ms"), 100.0 * click.ownMs / click.wireMs, "%");
    }

    const double empty = timeScan([] { Form1->Memo1->clear(); });
    QString lines;
    for (int i = 0; i < 100000; ++i)
        lines += QString::asprintf("0x%02X\n", i & 0x7F);
    const double full = timeScan([&] { Form1->Memo1->setPlainText(lines); });
    Row(platform, "scan into 100,000 lines vs empty", Figure(full, "ms"), Figure(empty, "ms"),
        full / empty, "x", 1.2);
    // A report of a huge text: from the call until it is on the screen, closed at once.
    const auto reportShown = [](const std::string &text) {
        QElapsedTimer timer;
        double shownMs = -1;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget *report = QApplication::activeModalWidget();
                report && report->isVisible()) {
                shownMs = timer.nsecsElapsed() / 1e6;
                report->close();
            }
        });
        poll.start();
        timer.start();
        framework::ShowFailure(text);
        return shownMs;
    };
    const std::pair<const char *, std::string> reports[] = {
        {"report of a 1 MB token", "'$" + std::string(1 << 20, '7') + "' ist kein Integerwert"},
        {"report of 50,000 tab-separated cells",
         [] {
             std::string cells = "'$1";
             for (int i = 0; i < 50000; ++i)
                 cells += "\t123";
             return cells + "' ist kein Integerwert";
         }()},
    };
    for (const auto &[name, text] : reports) {
        std::vector<double> times;
        for (int run = 0; run < kTransferRuns; ++run)
            times.push_back(reportShown(text));
        std::sort(times.begin(), times.end());
        Row(platform, name, Figure(times[times.size() / 2], "ms"), Figure(100, "ms"),
            times[times.size() / 2], "ms", 100);
    }
    app.DestroyForms();
    return 0;
}
