/*
 * Tests the framework layer the main window is built on. Short tables check plain functions: the
 * application title, the full-stop rule, window centring, report text and icons made from pixel
 * data. Other tests drive real widgets. Handlers bound with Bind and form creation must turn
 * exceptions into critical reports, messages and failures must fit the screen, and text boxes must
 * match plain text. ReportRecorder intercepts every report so the tests can read its title, text,
 * icon and size. The last tests check that ControlsFont swaps the application font only within its
 * scope and when an Ahead's work begins.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

#include "Ahead.h"
#include "Application.h"
#include "Exception.h"
#include "Form.h"
#include "Picture.h"
#include "ReportRecorder.h"
#include "Reports.h"
#include "Text.h"

namespace {

using testutil::ReportRecorder;

// The directory and everything after the name's first dot are dropped; an all-upper-case name
// keeps only its first letter upper-case ("BENCH" gives "Bench", "ÜBER" gives "Über"), other names
// stay as they are, and ".hidden" leaves nothing.
TEST(ApplicationTitle, FollowsTheExecutablesName) {
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/quillet", "quillet"},
        {"BENCH.EXE", "Bench"},
        {"/opt/tools/QUILLET", "Quillet"},
        {"/opt/v1.2/quillet.bin.old", "quillet"},
        {"quillet_tests", "quillet_tests"},
        {"\xC3\x9C"
         "BER.exe",
         "\xC3\x9C"
         "ber"},
        {".hidden", ""},
    };
    for (const auto &[path, title] : cases)
        EXPECT_EQ(framework::ApplicationTitle(QString::fromUtf8(path)), QString::fromUtf8(title))
            << path;
}

// '-' is 45 and keeps no stop, '/' is 47 and gets one; a space, a line break, an existing stop and
// empty text are left alone, and a name ending in ß also gets one.
TEST(FailureReport, AppendsAFullStopAfterCharactersAbove46) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Writing failed", "Writing failed."},
        {"done.", "done."},
        {"a-", "a-"},  // 45
        {"a/", "a/."}, // 47
        {"x ", "x "},
        {"line\n", "line\n"},
        {"gro\xC3\x9F", "gro\xC3\x9F."},
        {"'$' ist kein g\xC3\xBCltiger Integerwert", "'$' ist kein g\xC3\xBCltiger Integerwert."},
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(framework::WithFullStop(text), shown) << text;
}

TEST(Centring, TruncatesAndNeverLeavesTheScreen) {
    // Halves are truncated: (800-683)/2 = 58.5 gives 58 and (800-180)/2 gives 310. A window larger
    // than the screen is clamped to 0, and the screen's origin is added: 100+(800-200)/2 = 400,
    // 50+(600-100)/2 = 300.
    EXPECT_EQ(framework::CentredPosition({0, 0, 800, 800}, {683, 180}), QPoint(58, 310));
    EXPECT_EQ(framework::CentredPosition({0, 0, 1920, 1080}, {429, 301}), QPoint(745, 389));
    EXPECT_EQ(framework::CentredPosition({0, 0, 400, 300}, {683, 400}), QPoint(0, 0));
    EXPECT_EQ(framework::CentredPosition({100, 50, 800, 600}, {200, 100}), QPoint(400, 300));
}

// After the first show, a later show keeps wherever the window was moved.
TEST(Centring, HappensOnTheFirstShowOnly) {
    framework::Form form;
    form.resize(200, 100);
    form.show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(form.pos(), framework::CentredPosition(screen, {200, 100}));
    form.hide();
    form.move(5, 7);
    form.show();
    EXPECT_EQ(form.pos(), QPoint(5, 7));
}

// The first click throws an Exception, the second a std::runtime_error, and the third returns
// normally.
class Thrower : public QObject {
public:
    void Click(QObject *sender) {
        ++clicks;
        lastSender = sender;
        if (clicks == 1)
            throw Exception("Writing to slave 51 failed");
        if (clicks == 2)
            throw std::runtime_error("std failure");
    }
    int clicks = 0;
    QObject *lastSender = nullptr;
};

// Both kinds of exception become critical message boxes titled with the application title and
// ending in a full stop, and the third click still reaches the handler.
TEST(CatchAll, AFailureInAHandlerIsReportedAndTheProgramGoesOn) {
    QPushButton button;
    Thrower receiver;
    framework::Bind(&button, &QPushButton::clicked, &receiver, &Thrower::Click);
    ReportRecorder recorder;
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(receiver.clicks, 3);
    EXPECT_EQ(receiver.lastSender, &button);
    ASSERT_EQ(recorder.reports().size(), 2u);
    const auto &report = recorder.reports()[0];
    EXPECT_EQ(report.text, "Writing to slave 51 failed.");
    EXPECT_EQ(report.title, framework::Application::Title());
    EXPECT_TRUE(report.messageBox);
    EXPECT_EQ(report.icon, QMessageBox::Critical);
    EXPECT_EQ(recorder.reports()[1].text, "std failure.");
}

class FailingForm : public framework::Form {
public:
    FailingForm() {
        setObjectName("FailingForm");
        setProperty("shownAtCreation", true);
    }
    void FormCreate(QObject *) override { throw Exception("creation went wrong"); }
};

// CreateForm must still hand back and show the form even though FormCreate threw.
TEST(CatchAll, AFailingCreationHandlerStillCreatesAndShowsTheWindow) {
    auto *app = static_cast<framework::Application *>(qApp);
    FailingForm *form = nullptr;
    ReportRecorder recorder;
    app->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(recorder.reports().size(), 1u);
    EXPECT_EQ(recorder.reports()[0].text, "creation went wrong.");
    // The report comes while no window is yet visible.
    EXPECT_TRUE(recorder.reports()[0].visibleWindows.isEmpty());
    app->DestroyForms();
}

struct Closing {
    const char *how;
    std::function<void(QWidget *)> close;
};

// The information message is not a message box; each of the four closings is done by the
// recorder's callback, and ShowMessage must return after it.
TEST(InformationMessage, EveryWayOfClosingItEndsIt) {
    const Closing ways[] = {
        {"OK", testutil::ClickOk},
        {"Enter", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Return); }},
        {"Esc", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close box", [](QWidget *w) { w->close(); }},
    };
    for (const Closing &way : ways) {
        ReportRecorder recorder(way.close);
        framework::ShowMessage("Please enter a decimal value!");
        ASSERT_EQ(recorder.reports().size(), 1u) << way.how;
        const auto &report = recorder.reports()[0];
        EXPECT_FALSE(report.messageBox);
        EXPECT_EQ(report.title, framework::Application::Title());
        EXPECT_EQ(report.text, "Please enter a decimal value!");
    }
}

// 200 words must wrap within half the screen width plus 40 pixels of slack, giving a height above
// 100.
TEST(InformationMessage, WrapsLongTextToHalfTheScreen) {
    ReportRecorder recorder;
    const QString text = QString("word ").repeated(200).trimmed();
    framework::ShowMessage(text);
    ASSERT_EQ(recorder.reports().size(), 1u);
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    EXPECT_LE(recorder.reports()[0].size.width(), half + 40);
    EXPECT_GT(recorder.reports()[0].size.height(), 100);
    EXPECT_EQ(recorder.reports()[0].text, text);
}

// Whatever a report's text holds, the report fits the screen and shows the text's start and
// end; what it leaves out is said, and a control character is seen, not obeyed.
TEST(Reports, FitTheScreenWhateverTheirText) {
    // Tab-joined cells, a 1 MB token, many words and many line breaks each make a text far larger
    // than the screen.
    const QString cells = QStringList(2000, QStringLiteral("123")).join(QLatin1Char('\t'));
    const QString many = QStringList(50000, QStringLiteral("123")).join(QLatin1Char('\t'));
    const QString words = QStringList(20000, QStringLiteral("word")).join(QLatin1Char(' '));
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"2,000 tab-separated cells", "'$" + cells + "' ist kein g\u00fcltiger Integerwert"},
        {"50,000 cells", "'$" + many + "' ist kein g\u00fcltiger Integerwert"},
        {"a 1 MB token", "'$" + QString(1 << 20, QLatin1Char('7')) + "' end"},
        {"20,000 words", "TARVEK_ADAPTER='" + words + "' names no adapter"},
        {"10,000 lines", QString(10000, QLatin1Char('\n')) + "end"},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto &c : cases) {
        for (const bool failure : {false, true}) {
            ReportRecorder recorder;
            if (failure)
                framework::ShowFailure(c.text.toStdString());
            else
                framework::ShowMessage(c.text);
            ASSERT_EQ(recorder.reports().size(), 1u) << c.name;
            const auto &report = recorder.reports()[0];
            EXPECT_LE(report.size.height(), screen.height()) << c.name;
            EXPECT_LE(report.size.width(), screen.width()) << c.name;
            QString shown = report.text;
            // Zero-width spaces added as wrap points are removed before comparing; a failure's
            // text gains a full stop, and the part left out is marked " left out] ".
            shown.remove(QChar(0x200B));
            EXPECT_TRUE(shown.startsWith(c.text.left(10))) << c.name;
            EXPECT_TRUE(shown.endsWith(c.text.right(6) + (failure ? "." : ""))) << c.name;
            EXPECT_TRUE(shown.contains(QRegularExpression(" left out\\] "))) << c.name;
        }
    }
}

TEST(Reports, ShowControlCharactersAsTheirPicturesAndKeepWhatFollows) {
    // The first text is built with length 13 so that its NUL byte is kept and not taken as the
    // end.
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("'$10\0 20' bad", 13), QString::fromUtf8("'$10\u2400 20' bad")},
        {"bell\a escape\x1b[31m del\x7f", "bell\u2407 escape\u241b[31m del\u2421"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"Please enter a decimal value!", "Please enter a decimal value!"},
    };
    // NUL, BEL, ESC and DEL become U+2400, U+2407, U+241B and U+2421; tab and line break stay as
    // they are.
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(framework::ReportText(text), shown) << text.toStdString();
    // A long token gets places to wrap, and nothing else changes.
    const QString token(200, QLatin1Char('a'));
    const QString wrapped = framework::ReportText(token);
    // A 200-character token gets exactly three zero-width spaces, and removing them gives the
    // token back.
    EXPECT_EQ(wrapped.count(QChar(0x200B)), 3);
    EXPECT_EQ(QString(wrapped).remove(QChar(0x200B)), token);
}

// ErrorBox uses the caller's caption and no icon, unlike failure reports, which carry the
// application title and the critical icon.
TEST(ErrorBox, ShowsTheCallersTextAndCaptionWithoutIcon) {
    ReportRecorder recorder;
    framework::ErrorBox("No data bytes entered to transmit", "Error");
    ASSERT_EQ(recorder.reports().size(), 1u);
    EXPECT_EQ(recorder.reports()[0].title, "Error");
    EXPECT_EQ(recorder.reports()[0].text, "No data bytes entered to transmit");
    EXPECT_EQ(recorder.reports()[0].icon, QMessageBox::NoIcon);
}

// One box is filled by setPlainText and the other by ShowLines, and every check below compares the
// two.
TEST(TextBoxes, ShownLinesReadAndScrollLikePlainText) {
    QPlainTextEdit plain, shown;
    for (QPlainTextEdit *memo : {&plain, &shown}) {
        memo->resize(185, 65);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        // as in the result boxes: scroll bars that come and go would change the text width,
        // and a new width lays every paragraph out afresh
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->show();
    }
    QCoreApplication::processEvents(); // the first layout after showing starts afresh
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "A" + std::to_string(i % 10) + "\n";
    // The texts are empty, a single line, 1000 lines, and 1000 lines followed by a line with no
    // final break.
    for (const std::string &text : {std::string(), std::string("0A\n"), many, many + "FF"}) {
        plain.setPlainText(QString::fromStdString(text));
        // The shown box is scrolled to the bottom first, so the checks prove ShowLines returns the
        // view to the top and the cursor to 0.
        shown.verticalScrollBar()->setValue(shown.verticalScrollBar()->maximum());
        framework::ShowLines(&shown, text);
        QCoreApplication::processEvents();
        // an ordinary document: one paragraph a line, as typed, nothing to undo
        EXPECT_EQ(shown.document()->toRawText(), plain.document()->toRawText());
        EXPECT_EQ(shown.document()->blockCount(), plain.document()->blockCount());
        EXPECT_FALSE(shown.document()->isUndoAvailable());
        EXPECT_EQ(framework::MemoText(&shown), text);
        EXPECT_EQ(shown.document()->lineCount(), plain.document()->lineCount());
        EXPECT_EQ(shown.verticalScrollBar()->maximum(), plain.verticalScrollBar()->maximum());
        EXPECT_EQ(shown.verticalScrollBar()->value(), 0);
        EXPECT_EQ(shown.textCursor().position(), 0);
    }
}

TEST(TextBoxes, FieldTextsPassAsTypedIncludingNoBreakSpaces) {
    QPlainTextEdit memo;
    // A no-break space passes as its UTF-8 bytes C2 A0, while the paragraph separator U+2029 comes
    // back as a line break.
    memo.setPlainText(QString::fromUtf8("01\u00a002\n03\u2029"));
    EXPECT_EQ(framework::MemoText(&memo), "01\xC2\xA0"
                                          "02\n03\n");
    QLineEdit field;
    field.setText(QString::fromUtf8("\u00fc 1"));
    EXPECT_EQ(framework::FieldText(&field), "\xC3\xBC 1");
}

// An 8-byte header of width and height as big-endian 32-bit values, followed by the RGBA bytes.
QByteArray pixelBytes(quint32 width, quint32 height, const QByteArray &rgba) {
    QByteArray bytes(8, '\0');
    qToBigEndian<quint32>(width, bytes.data());
    qToBigEndian<quint32>(height, bytes.data() + 4);
    return bytes + rgba;
}

TEST(Pictures, IconFromPixelsKeepsEveryPixelAndRefusesAnyOtherLength) {
    // opaque red, half-transparent green: the alpha must survive as it was written
    const QByteArray two("\xff\x00\x00\xff\x00\xff\x00\x80", 8);
    const QImage icon = framework::IconFromPixels(pixelBytes(2, 1, two))
                            .pixmap(2, 1)
                            .toImage()
                            .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(icon.size(), QSize(2, 1));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(icon.constScanLine(0)), 8),
              QByteArray("\xff\x00\x00\xff\x00\xff\x00\x80", 8));
    // Anything other than 8 header bytes plus width × height × 4 pixel bytes gives a null icon; a
    // width of 0 is refused too.
    const QByteArray refused[] = {
        QByteArray(),                                // nothing
        pixelBytes(2, 1, two).left(7),               // the size cut short
        pixelBytes(2, 1, two.left(7)),               // a byte missing
        pixelBytes(2, 1, two + QByteArray(1, '\0')), // a byte too many
        pixelBytes(0, 1, QByteArray()),              // no width
        pixelBytes(0x40000000, 4, QByteArray()),     // a side no icon has, its bytes past 32 bits
    };
    for (const QByteArray &bytes : refused)
        EXPECT_TRUE(framework::IconFromPixels(bytes).isNull()) << bytes.toHex().toStdString();
}

// ControlsFont sets the application font for its lifetime, so the controls made inside it take the
// form's font, and the destructor restores the old one.
TEST(Fonts, ControlsAreMadeInTheFormsFontAndTheApplicationKeepsItsOwn) {
    const QFont application = QApplication::font();
    QFont font = application;
    // When the application font has no pixel size, 17 is used, and italic is flipped so the font
    // always differs from the application's.
    font.setPixelSize(application.pixelSize() > 0 ? application.pixelSize() + 5 : 17);
    font.setItalic(!application.italic());
    QWidget form;
    QLineEdit *field = nullptr;
    {
        const framework::ControlsFont made(&form, font);
        field = new QLineEdit(QStringLiteral("0A"), &form);
        EXPECT_EQ(QApplication::font(), font);
    }
    EXPECT_EQ(QApplication::font(), application); // what the reports are shown in
    EXPECT_EQ(QWidget().font(), application);
    EXPECT_EQ(form.font(), font);
    EXPECT_EQ(field->font(), font);
    EXPECT_EQ(field->fontMetrics().height(), QFontMetrics(font).height());
}

// Counts each run of the Ahead's work; it is atomic since the work may run off the main thread.
std::atomic<int> aheadRuns{0};
framework::Ahead<int> counted([] { return ++aheadRuns; });

TEST(Ahead, BeginsWithTheFirstWindowAndIsTakenOnce) {
    auto *app = static_cast<framework::Application *>(qApp);
    app->DestroyForms();
    // Drains any work that earlier windows in this process began, so the counts below start from a
    // known value.
    counted.Take().get(); // whatever windows made earlier in this process began
    const int before = aheadRuns;
    EXPECT_EQ(counted.Take().get(), before + 1); // nothing begun: begins when taken
    framework::Form *first = nullptr;
    app->CreateForm(first); // the work begins before the first window is made
    EXPECT_EQ(counted.Take().get(), before + 2);
    framework::Form *second = nullptr;
    app->CreateForm(second); // not the first: nothing begins
    // Still before + 2: the second window began nothing.
    EXPECT_EQ(aheadRuns, before + 2);
    EXPECT_EQ(counted.Take().get(), before + 3); // taken again: begins anew
    app->DestroyForms();
}

} // namespace
