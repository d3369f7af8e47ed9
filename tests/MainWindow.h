// The main window as start-up makes it, on a fresh simulated bus.
#pragma once

#include <gtest/gtest.h>

#include "Application.h"
#include "ReportRecorder.h"
#include "Unit1.h"
#include "tarvek_testing.h"

namespace testutil {

inline framework::Application *app() {
    return static_cast<framework::Application *>(qApp);
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVEK_ADAPTER", "sim", 1);
        tarvek::testing::Reset();
        app()->CreateForm(Form1);
        tarvek::testing::ClearCalls();
    }
    void TearDown() override { app()->DestroyForms(); }
};

} // namespace testutil

#include <QTest>

namespace testutil {

// What the operator does: replace a field's text by typing, click a button.
inline void Type(QLineEdit *field, const QString &text) {
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

// Typing into a text box; a line break is the Return key, a soft one (U+2028) Shift+Return.
inline void TypeLines(QWidget *memo, const QString &text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(memo, Qt::Key_Return);
        else if (c == QChar::LineSeparator)
            QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        else
            QTest::keyClicks(memo, QString(c));
    }
}

inline void Click(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace testutil
