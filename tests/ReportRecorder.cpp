/*
 * Polls for modal dialogs every 10 ms from its own timer. Each newly seen dialog is marked with a
 * "recorded" property so it is captured once. Its title, text, icon, size and the program's other
 * visible named windows are stored, and then it is handed to the close function. ClickOk, the
 * default, presses the button whose caption reads OK.
 */
#include "ReportRecorder.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace testutil {

void ClickOk(QWidget *dialog) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        // Mnemonic ampersands are removed first, so "&OK" matches; with no such button, nothing is
        // clicked.
        if (button->text().remove('&') == "OK") {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
}

ReportRecorder::ReportRecorder(std::function<void(QWidget *)> close)
    : close_(close ? std::move(close) : ClickOk) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ReportRecorder::~ReportRecorder() {
    timer_.stop();
}

QStringList ReportRecorder::texts() const {
    QStringList list;
    for (const Report &r : reports_)
        list << r.text;
    return list;
}

void ReportRecorder::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    // Skips when there is no modal dialog, when it is hidden, or when it is already recorded, so
    // that a dialog still closing on a later tick is not recorded twice.
    if (!modal || !modal->isVisible() || modal->property("recorded").toBool())
        return;
    modal->setProperty("recorded", true);
    Report report{modal->windowTitle(), {}, false, QMessageBox::NoIcon, {}, modal->size()};
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        report.messageBox = true;
        report.text = box->text();
        report.icon = box->icon();
    } else if (auto *label = modal->findChild<QLabel *>("text")) {
        report.text = label->text();
    }
    // Dialogs and unnamed top-level windows are left out, so only the program's named windows are
    // listed.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != modal && window->isVisible() && !window->objectName().isEmpty() &&
            !qobject_cast<QDialog *>(window))
            report.visibleWindows << window->objectName();
    }
    reports_.push_back(report);
    // The report is stored before closing, so a close function may inspect the state while the
    // dialog is still open.
    close_(modal);
}

} // namespace testutil
