// Records every modal report as it opens and closes it, the way an operator would.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

namespace testutil {

struct Report {
    QString title;
    QString text;
    bool messageBox; // a QMessageBox, as opposed to the information message
    QMessageBox::Icon icon;
    QStringList visibleWindows; // object names of the program's other visible top-levels
    QSize size;
};

class ReportRecorder {
public:
    // close is how each report is dismissed; by default its OK button is clicked.
    explicit ReportRecorder(std::function<void(QWidget *)> close = {});
    ~ReportRecorder();

    const std::vector<Report> &reports() const { return reports_; }
    QStringList texts() const;

private:
    void poll();

    QTimer timer_;
    std::function<void(QWidget *)> close_;
    std::vector<Report> reports_;
};

void ClickOk(QWidget *dialog);

} // namespace testutil
