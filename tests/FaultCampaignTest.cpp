// Every operation of the main window against every adapter fault: the operator sees the
// operation's report, no field shows a value that was not read, and the program goes on.
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <set>

#include "MainWindow.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::app;
using testutil::Click;
using testutil::ReportRecorder;
using testutil::Type;

// UnpluggedBefore takes effect inside startUp, before the form exists; the other three are set
// after start-up by inject.
enum class Fault { NoAcknowledge, FailingCall, UnpluggedBefore, UnpluggedDuring };

// One action of the main window with what its failure must show. reachesTheEeprom decides whether
// a no-acknowledge fault must fail it, and honest is only checked when the operation was expected
// to fail.
struct Operation {
    const char *name;
    std::function<void()> run;
    QString report;               // what a failure shows, before its cause
    bool reachesTheEeprom;        // a silent 0x51 fails it
    std::function<bool()> honest; // no field shows what was not read
};

// What the report gives as the cause, after the operation's own words.
QString causeOf(Fault fault) {
    // The full expected report is the operation's report, ": ", this cause and a full stop, e.g.
    // "Reading EEPROM address 5 failed: no acknowledge from 0x51.".
    switch (fault) {
    case Fault::NoAcknowledge:
        return "no acknowledge from 0x51";
    case Fault::FailingCall:
        return "the adapter failed the operation";
    case Fault::UnpluggedBefore:
        return "the adapter is not open; UsbInit did not succeed";
    case Fault::UnpluggedDuring:
        return "the adapter was unplugged";
    }
    return "";
}

// Used only to label which case a failed expectation came from.
const char *faultName(Fault fault) {
    switch (fault) {
    case Fault::NoAcknowledge:
        return "no acknowledge";
    case Fault::FailingCall:
        return "failing call";
    case Fault::UnpluggedBefore:
        return "unplugged before";
    case Fault::UnpluggedDuring:
        return "unplugged during";
    }
    return "";
}

// Built afresh for each use; each run lambda fills the fields as an operator would and clicks,
// reading Form1 at call time, so it works on whichever form the latest startUp created.
std::vector<Operation> operations() {
    return {
        {"EEPROM read",
         [] {
             // Edit2 is filled with 99 first, so a failed read that left it alone would show a
             // value never read; honest requires it empty.
             Type(Form1->Edit1, "5");
             Type(Form1->Edit2, "99");
             Click(Form1->Button1);
         },
         "Reading EEPROM address 5 failed", true, [] { return Form1->Edit2->text().isEmpty(); }},
        {"EEPROM write",
         [] {
             Type(Form1->Edit1, "5");
             Type(Form1->Edit2, "17");
             Click(Form1->Button2);
         },
         "Writing EEPROM address 5 failed", true, [] { return hooks::Eeprom()[5] == 0x33; }},
        {"clock to 400 kHz",
         [] {
             // RadioButton1 is checked first so a failed switch must leave it checked,
             // RadioButton2 unchecked and the speed code at 0.
             Form1->RadioButton1->setChecked(true);
             Click(Form1->RadioButton2);
         },
         "Setting the bus clock to 400 kHz failed", false,
         [] {
             return Form1->RadioButton1->isChecked() && !Form1->RadioButton2->isChecked() &&
                    hooks::SpeedCode() == 0;
         }},
        {"clock to 100 kHz",
         [] {
             {
                 // Without the blocker, a handler on RadioButton2's signals could run inside
                 // op.run and add adapter calls to the single one counted.
                 const QSignalBlocker quiet(Form1->RadioButton2); // as if set before
                 Form1->RadioButton2->setChecked(true);
             }
             Click(Form1->RadioButton1);
         },
         "Setting the bus clock to 100 kHz failed", false,
         [] { return Form1->RadioButton2->isChecked() && !Form1->RadioButton1->isChecked(); }},
        {"Write Bytes",
         [] {
             // The honest check requires the preset 0x33 at EEPROM address 5 to survive a failed
             // write.
             Type(Form1->Edit3, "51");
             Form1->Memo2->setPlainText("00 05 17");
             Click(Form1->Button4);
         },
         "Writing to slave 51 failed", true, [] { return hooks::Eeprom()[5] == 0x33; }},
        {"Read Bytes",
         [] {
             Type(Form1->Edit3, "51");
             Type(Form1->Edit4, "4");
             // Memo3 starts with "AA" so a failed read must empty it rather than leave old bytes
             // that look read.
             Form1->Memo3->setPlainText("AA\n");
             Click(Form1->Button5);
         },
         "Reading from slave 51 failed", true,
         [] { return Form1->Memo3->toPlainText().isEmpty(); }},
    };
}

// Called after start-up; the unplugged-before case has nothing to do here since startUp already
// pulled the adapter.
void inject(Fault fault) {
    switch (fault) {
    case Fault::NoAcknowledge:
        hooks::SetAnswering(0x51, false);
        break;
    case Fault::FailingCall:
        hooks::FailNextOperation();
        break;
    case Fault::UnpluggedDuring:
        hooks::Unplug();
        break;
    case Fault::UnpluggedBefore:
        break; // done before start-up
    }
}

// Each case runs its own startUp, so every operation meets its fault on a freshly created Form1.
class FaultCampaign : public ::testing::Test {
protected:
    // Start-up as the program does it; the report it raised, if any.
    QStringList startUp(Fault fault) {
        // The simulated adapter is chosen through the environment, and it must be set before
        // CreateForm opens it.
        setenv("TARVEK_ADAPTER", "sim", 1);
        // Reset clears earlier faults and calls; address 5 is then preset to 0x33, the value the
        // write operations' honest checks compare against.
        hooks::Reset();
        hooks::PresetEeprom(5, {0x33});
        if (fault == Fault::UnpluggedBefore)
            hooks::Unplug();
        // The recorder exists before CreateForm so that a report raised during start-up is
        // captured.
        ReportRecorder recorder;
        app()->CreateForm(Form1);
        return recorder.texts();
    }
    void TearDown() override { app()->DestroyForms(); }
};

// Four faults times six operations give 24 runs, each with its own start-up and teardown.
TEST_F(FaultCampaign, EveryOperationUnderEveryFault) {
    for (Fault fault : {Fault::NoAcknowledge, Fault::FailingCall, Fault::UnpluggedBefore,
                        Fault::UnpluggedDuring}) {
        for (const Operation &op : operations()) {
            const std::string name = std::string(op.name) + ", " + faultName(fault);
            const QStringList atStart = startUp(fault);
            // Only an adapter pulled before start-up makes start-up report, and it does so once
            // with the USB message and the unplug cause.
            EXPECT_EQ(atStart, fault == Fault::UnpluggedBefore
                                   ? QStringList{"Unable to initialize USB interface. "
                                                 "Device not present?\n"
                                                 "the adapter was unplugged"}
                                   : QStringList{})
                << name;
            inject(fault);
            // Every fault but no acknowledge fails every operation; no acknowledge fails only
            // those that reach 0x51, so the clock changes then pass with no report and no honest
            // check.
            const bool fails = fault != Fault::NoAcknowledge || op.reachesTheEeprom;
            {
                ReportRecorder recorder;
                // Calls made during start-up and injection are cleared so that only the
                // operation's own calls are counted.
                hooks::ClearCalls();
                op.run();
                EXPECT_EQ(hooks::Calls().size(), 1u) << name; // one call, tried once
                const QString said = op.report + ": " + causeOf(fault) + ".";
                EXPECT_EQ(recorder.texts(), fails ? QStringList{said} : QStringList{})
                    << name << ": " << recorder.texts().join("|").toStdString();
                // Every report an operation raises must carry the critical icon.
                for (const auto &report : recorder.reports())
                    EXPECT_EQ(report.icon, QMessageBox::Critical) << name;
            }
            if (fails) {
                EXPECT_TRUE(op.honest()) << name;
            }

            // The program goes on: a passing fault is gone, a pulled adapter stays gone.
            const bool unplugged =
                fault == Fault::UnpluggedBefore || fault == Fault::UnpluggedDuring;
            // Makes 0x51 answer again, so a no-acknowledge run repeats cleanly; an unplug is not
            // undone, so both unplugged faults must repeat the same report, e.g. "...: the adapter
            // was unplugged.".
            hooks::SetAnswering(0x51, true);
            ReportRecorder again;
            op.run();
            const QString saidAgain = op.report + ": " + causeOf(fault) + ".";
            EXPECT_EQ(again.texts(), unplugged ? QStringList{saidAgain} : QStringList{}) << name;
            // The next iteration's startUp must create a new Form1, so this one is destroyed
            // first.
            app()->DestroyForms();
        }
    }
}

// A scan reports nothing: it lists what answered below what the box held.
TEST_F(FaultCampaign, AScanListsOnlyWhatAnswered) {
    // The expected list is what must follow the "0x0A\n" the box held: no acknowledge drops 0x51,
    // and an unplugged adapter lists nothing.
    const std::pair<Fault, QString> cases[] = {
        {Fault::NoAcknowledge, "0x48\n"},
        {Fault::FailingCall, "0x48\n0x51\n"}, // the probe of address 0 failed
        {Fault::UnpluggedBefore, ""},
        {Fault::UnpluggedDuring, ""},
    };
    for (const auto &[fault, listed] : cases) {
        startUp(fault);
        // Text already in the box shows that a scan appends below it and does not replace it.
        Form1->Memo1->setPlainText("0x0A\n");
        inject(fault);
        ReportRecorder recorder;
        Click(Form1->Button3);
        EXPECT_EQ(Form1->Memo1->toPlainText(), "0x0A\n" + listed) << faultName(fault);
        // A scan stays silent under every fault, even with the adapter pulled.
        EXPECT_TRUE(recorder.reports().empty()) << faultName(fault);
        app()->DestroyForms();
    }
}

// An adapter that takes its time: the busy cursor is up while the library works, and gone
// once the call is over, whether it succeeded or failed, before any report shows.
TEST_F(FaultCampaign, TheBusyCursorShowsWhileTheAdapterWorksAndGoesAfter) {
    std::vector<Operation> all = operations();
    all.push_back({"scan", [] { Click(Form1->Button3); }, "", false, [] { return true; }});
    // Returns -1 when no override cursor is set, so the absence of a cursor can be compared like
    // any shape.
    const auto shape = [] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        return cursor ? int(cursor->shape()) : -1;
    };
    // Each operation, plus a scan that has no report, runs once with the adapter working and once
    // unplugged mid-call.
    for (const bool failing : {false, true}) {
        for (const Operation &op : all) {
            const std::string name = std::string(op.name) + (failing ? ", failing" : "");
            // Start-up with no acknowledge is an ordinary start-up here, since inject is never
            // called and 0x51 keeps answering.
            startUp(Fault::NoAcknowledge);
            EXPECT_EQ(shape(), -1) << name << ": after start-up";
            std::set<int> during;
            // Runs while the library works; it samples the cursor and, in failing runs, unplugs
            // the adapter so that this very call fails.
            hooks::During([&] {
                during.insert(shape());
                if (failing)
                    hooks::Unplug();
            });
            std::vector<int> atReport;
            {
                // Samples the cursor at the moment a report appears and clicks OK so that the
                // operation can return.
                ReportRecorder recorder([&](QWidget *report) {
                    atReport.push_back(shape());
                    testutil::ClickOk(report);
                });
                op.run();
            }
            // Cleared so the hook does not fire during the next start-up.
            hooks::During({});
            EXPECT_EQ(during, std::set<int>{int(Qt::WaitCursor)}) << name;
            EXPECT_EQ(shape(), -1) << name;
            for (const int cursor : atReport)
                EXPECT_EQ(cursor, -1) << name << ": the report showed under the busy cursor";
            // Only failing runs of operations with report text report once; the scan's empty
            // report means it never does.
            EXPECT_EQ(atReport.size(), failing && !op.report.isEmpty() ? 1u : 0u) << name;
            app()->DestroyForms();
        }
    }
}

} // namespace
