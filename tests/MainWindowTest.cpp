/*
 * Checks the main window as start-up builds it. A parameterised test runs the whole create, run
 * and close cycle under three adapter settings, reading the hook layer's recorded calls and any
 * modal report that start-up raises. The fixture tests share testutil::MainWindow, which makes
 * Form1 on the simulated adapter and then clears the recorded calls, so an empty call list in them
 * means the checked behaviour issued no call itself. Those tests compare each control's parent,
 * geometry, caption and default, the tab order, the accessible names and the painted group-box
 * frames with fixed values.
 */
#include <QAccessible>
#include <QColorSpace>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QResource>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

#include "MainWindow.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::app;
using testutil::ReportRecorder;

// One start-up scenario: the TARVEK_ADAPTER value to set, whether UsbInit is expected to succeed,
// and, for a failure, the accepted texts for the report's second line.
struct StartUp {
    const char *adapter;
    bool present;
    std::vector<QString> causes; // the line below the message: one of these
};
// Names each parameter in test output by its adapter setting alone, since the cause strings are
// long; e.g. it prints TARVEK_ADAPTER=nothing-here.
void PrintTo(const StartUp &s, std::ostream *os) {
    *os << "TARVEK_ADAPTER=" << s.adapter;
}

class Start : public ::testing::TestWithParam<StartUp> {};

// The whole start-up and shutdown as the program block runs it.
TEST_P(Start, OpensTheAdapterShowsTheWindowAndEndsWhenItCloses) {
    // The setting and the reset come before the form is made, because creating Form1 is what calls
    // UsbInit.
    setenv("TARVEK_ADAPTER", GetParam().adapter, 1);
    hooks::Reset();
    // Created before CreateForm so that its timer is already running when start-up opens its
    // report; the modal dialog's own event loop drives that timer, and the click on OK lets
    // CreateForm return.
    ReportRecorder recorder;
    app()->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_FALSE(Form1->isVisible());

    const auto calls = hooks::Calls();
    // Start-up makes exactly two calls: UsbInit on device 0, whose recorded result must match the
    // expected presence, then UsbEEpSetAddr with 0 and 81. The second call comes whatever the
    // first returned.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "UsbInit");
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0}));
    EXPECT_EQ(calls[0].result, GetParam().present);
    EXPECT_EQ(calls[1].function, "UsbEEpSetAddr");
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{0, 81}));

    if (GetParam().present) {
        EXPECT_TRUE(recorder.reports().empty());
    } else {
        // An absent adapter gives exactly one report. It carries the application's title, is not a
        // QMessageBox, and opens while none of the program's named windows is visible.
        ASSERT_EQ(recorder.reports().size(), 1u);
        const auto &report = recorder.reports()[0];
        // The message as it stands, the library's cause on its own line below it.
        const QStringList lines = report.text.split('\n');
        ASSERT_EQ(lines.size(), 2) << report.text.toStdString();
        EXPECT_EQ(lines[0], "Unable to initialize USB interface. Device not present?");
        const auto &causes = GetParam().causes;
        // The cause line may be any one of the listed texts; on a mismatch the line actually shown
        // is printed.
        EXPECT_NE(std::find(causes.begin(), causes.end(), lines[1]), causes.end())
            << lines[1].toStdString();
        EXPECT_EQ(report.title, framework::Application::Title());
        EXPECT_FALSE(report.messageBox);
        EXPECT_TRUE(report.visibleWindows.isEmpty());
    }

    // These values are captured inside the running loop and checked only after Run has returned.
    bool shown = false, active = false;
    QPoint position;
    QTimer look;
    int looks = 0;
    // Polls every 10 ms for up to 100 ticks, about a second, until Form1 is active. If it never
    // becomes active, the last tick still closes the window, so the test fails on active rather
    // than hanging.
    QObject::connect(&look, &QTimer::timeout, [&] {
        // activation arrives through the event queue
        active = QApplication::activeWindow() == Form1;
        if (!active && ++looks < 100)
            return;
        look.stop();
        shown = Form1->isVisible();
        position = Form1->frameGeometry().topLeft();
        // Clearing the calls just before close lets the empty-calls check below prove that closing
        // the window issues no library call.
        hooks::ClearCalls();
        Form1->close();
    });
    look.start(10);
    EXPECT_EQ(app()->Run(), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(active);
    // The frame's top-left corner must be where framework::CentredPosition puts a 683 x 180 window
    // on the primary screen.
    EXPECT_EQ(position,
              framework::CentredPosition(QGuiApplication::primaryScreen()->geometry(), {683, 180}));
    EXPECT_TRUE(hooks::Calls().empty());
    // Shutdown adds no report: the count is still the one from start-up.
    EXPECT_EQ(recorder.reports().size(), GetParam().present ? 0u : 1u);
}

// The simulated adapter is present and reports nothing. An empty setting and an unknown name both
// fail, the first with one of two causes and the second with a fixed cause.
INSTANTIATE_TEST_SUITE_P(
    Adapter, Start,
    ::testing::Values(StartUp{"sim", true, {}},
                      // what this machine's kernel offers decides which
                      StartUp{"",
                              false,
                              {"no I2C buses are visible; load the i2c-dev module (sudo "
                               "modprobe i2c-dev) and plug in the adapter; and no CH341A (USB "
                               "1a86:5512) is plugged in; and no FTDI MPSSE chip (USB 0403:6014, "
                               "6010, 6011) is plugged in",
                               "no USB I2C adapter found; plug one in, or name a bus with "
                               "TARVEK_ADAPTER=/dev/i2c-N (TARVEK_ADAPTER=sim for the "
                               "simulated adapter); and no CH341A (USB 1a86:5512) is plugged "
                               "in; and no FTDI MPSSE chip (USB 0403:6014, 6010, 6011) is "
                               "plugged in"}},
                      StartUp{"nothing-here",
                              false,
                              {"TARVEK_ADAPTER='nothing-here' names no adapter; use "
                               "/dev/i2c-N, i2c-N, ch341, ch341:<bus>-<port path>, ftdi, "
                               "ftdi:<bus>-<port path>[:A|:B], or sim for the simulated adapter"}}),
    [](const auto &info) {
        // Test names are Present for the simulated case, and Absent followed by the parameter
        // index for the others, i.e. Absent1 and Absent2.
        return info.param.present ? std::string("Present") : "Absent" + std::to_string(info.index);
    });

using MainWindow = testutil::MainWindow;

// Expected state of one control: its object name, its parent widget's object name, its geometry in
// that parent, and its caption or default text.
struct Control {
    const char *name;
    const char *parent;
    QRect geometry;
    const char *text;
};

TEST_F(MainWindow, ControlsHaveTheirPlacesCaptionsAndDefaults) {
    // Geometry is x, y, width and height in the parent's coordinates; e.g. Edit1 sits at 56,16
    // inside GroupBox1, not in the form.
    const Control controls[] = {
        {"RadioGroup1", "TForm1", {8, 8, 121, 57}, "I2C-Speed"},
        {"RadioButton1", "TForm1", {16, 24, 65, 17}, "100 khz"},
        {"RadioButton2", "TForm1", {16, 40, 65, 17}, "400 khz"},
        {"GroupBox1", "TForm1", {8, 72, 121, 105}, "internal EEProm:"},
        {"Edit1", "GroupBox1", {56, 16, 41, 21}, "0"},
        {"Edit2", "GroupBox1", {56, 40, 41, 21}, ""},
        {"Button1", "GroupBox1", {8, 72, 49, 25}, "Read"},
        {"Button2", "GroupBox1", {64, 72, 49, 25}, "Write"},
        {"Memo1", "TForm1", {136, 48, 121, 129}, ""},
        {"Button3", "TForm1", {136, 16, 121, 25}, "Scan for i2c devices"},
        {"GroupBox2", "TForm1", {264, 8, 417, 169}, "i2c communication"},
        {"Edit3", "GroupBox2", {240, 16, 49, 21}, "51"},
        {"Memo2", "GroupBox2", {8, 56, 185, 73}, ""},
        {"Button4", "GroupBox2", {8, 136, 75, 25}, "Write Bytes"},
        {"Memo3", "GroupBox2", {216, 96, 185, 65}, ""},
        {"Button5", "GroupBox2", {320, 64, 75, 25}, "Read Bytes"},
        {"Edit4", "GroupBox2", {216, 64, 89, 21}, "1"},
        {"Bevel1", "GroupBox2", {200, 48, 4, 113}, ""},
    };
    // findChild searches recursively, so controls nested in group boxes are found from Form1; the
    // parent check then pins down where each one lives.
    for (const Control &c : controls) {
        auto *w = Form1->findChild<QWidget *>(c.name);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent) << c.name;
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
        QString text;
        // The text is read by widget kind: a line edit's text, a plain text edit's content, a
        // button's caption or a group box's title. Any other widget, such as Bevel1, keeps the
        // empty string.
        if (auto *e = qobject_cast<QLineEdit *>(w))
            text = e->text();
        else if (auto *m = qobject_cast<QPlainTextEdit *>(w))
            text = m->toPlainText();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_TRUE(Form1->RadioButton1->isChecked());
    EXPECT_FALSE(Form1->RadioButton2->isChecked());
    EXPECT_EQ(Form1->windowTitle(), "TARVEK.DLL Quillet");
    EXPECT_EQ(Form1->size(), QSize(683, 180));
    // Equal minimum and maximum sizes fix the window at 683 x 180, while the minimise and maximise
    // hints stay set.
    EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize());
    EXPECT_TRUE(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The compiled-in drawing itself: a QIcon of a missing file is not null, so compare pixels.
    EXPECT_TRUE(QFile::exists(":/quillet/quillet-48.rgba"));
    // Stored as it is: making the window starts no decompressor.
    EXPECT_EQ(QResource(":/quillet/quillet-48.rgba").compressionAlgorithm(),
              QResource::NoCompression);
    // The reference drawing is read from the source tree, and the icon as the window holds it is
    // compared with it pixel by pixel.
    const QImage drawing(QUILLET_SOURCE_DIR "/resources/quillet-48.png");
    ASSERT_FALSE(drawing.isNull());
    const auto format = QImage::Format_ARGB32_Premultiplied;
    // Pixels only: the file's colour notes (gAMA, cHRM) are nothing a window icon shows.
    QImage pixels = drawing.convertToFormat(format);
    pixels.setColorSpace(QColorSpace());
    // Both sides are converted to premultiplied ARGB32, so a format difference alone cannot fail
    // the comparison.
    EXPECT_EQ(Form1->windowIcon().pixmap(48, 48).toImage().convertToFormat(format), pixels);
    // The device listing scrolls only vertically, while Memo2 and Memo3 show both scroll bars at
    // all times.
    EXPECT_EQ(Form1->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    for (QPlainTextEdit *memo : {Form1->Memo2, Form1->Memo3}) {
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    EXPECT_TRUE(hooks::Calls().empty()); // no clock was set at start-up
}

TEST_F(MainWindow, LabelsKeepTheirPlaceAndShowTheirWholeText) {
    // Each label's top-left in its parent. Its width must be at least the advance of its text, so
    // nothing is clipped, and it must have a buddy, the field it names.
    const std::pair<QLabel *, QPoint> labels[] = {
        {Form1->Label1, {8, 20}}, {Form1->Label2, {8, 44}},   {Form1->Label3, {63, 19}},
        {Form1->Label4, {8, 40}}, {Form1->Label5, {216, 48}},
    };
    for (const auto &[label, place] : labels) {
        EXPECT_EQ(label->pos(), place) << label->objectName().toStdString();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_NE(label->buddy(), nullptr);
    }
}

TEST_F(MainWindow, TabOrderFollowsTheDefinition) {
    const std::vector<QWidget *> order = {
        Form1->RadioButton1, Form1->RadioButton2, Form1->Edit1,   Form1->Edit2, Form1->Button1,
        Form1->Button2,      Form1->Memo1,        Form1->Button3, Form1->Edit3, Form1->Memo2,
        Form1->Button4,      Form1->Memo3,        Form1->Button5, Form1->Edit4};
    std::vector<QWidget *> chain;
    // Walks the focus chain from RadioButton1, keeping only widgets that accept Tab focus, until
    // as many as expected are collected. Widgets without Tab focus are skipped.
    for (QWidget *w = order[0]; chain.size() < order.size(); w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
    }
    // Compared element for element, so a swapped pair or an extra focusable widget in between
    // fails the test.
    EXPECT_EQ(chain, order);
}

} // namespace

namespace {

// What a screen reader announces for each field: its label, or for the two listings a name
// that says what they list (a box without one is announced by its group's title).
TEST_F(MainWindow, EveryFieldHasTheNameAScreenReaderAnnounces) {
    const std::pair<QWidget *, QString> fields[] = {
        {Form1->Edit1, "Address:"},          {Form1->Edit2, "Value:"},
        {Form1->Memo1, "i2c devices found"}, {Form1->Edit3, "Slaveadresse (hex, without R/W Bit):"},
        {Form1->Memo2, "Data bytes (hex):"}, {Form1->Edit4, "Count of Bytes:"},
        {Form1->Memo3, "Bytes read"},
    };
    for (const auto &[field, name] : fields) {
        // The interface Qt's accessibility layer builds for the widget; its Name text is what
        // assistive tools read out.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        // Compared as std::string so that a mismatch prints both texts.
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name.toStdString())
            << field->objectName().toStdString();
    }
}

} // namespace

namespace {

// The group boxes' captions sit on the frame line, 8 px in, the line broken behind them.
TEST_F(MainWindow, GroupCaptionsSitOnTheFrameLine) {
    // Shown so that the boxes are laid out and styled before grab paints them.
    Form1->show();
    for (QGroupBox *box : {Form1->RadioGroup1, Form1->GroupBox1, Form1->GroupBox2}) {
        const std::string name = box->objectName().toStdString();
        const QImage face = box->grab().toImage();
        const QFontMetrics metrics(box->font());
        // The frame's top line is expected at half the font height minus one; e.g. a 16 px font
        // puts it on row 7.
        const int line = metrics.height() / 2 - 1;
        // The caption is expected to start 8 px in, so it ends at 8 plus the title's advance; e.g.
        // a 60 px title ends at x 68.
        const int captionEnd = 8 + metrics.horizontalAdvance(box->title());
        const QColor window = box->palette().color(QPalette::Window);
        // A pixel counts as drawn when it differs from the palette's window colour.
        const auto drawn = [&](int x, int y) { return face.pixelColor(x, y) != window; };
        // The line must be present left of the caption, just past it and near the right edge.
        EXPECT_TRUE(drawn(2, line)) << name;
        EXPECT_TRUE(drawn(6, line)) << name;
        EXPECT_TRUE(drawn(captionEnd + 3, line)) << name;
        EXPECT_TRUE(drawn(face.width() - 6, line)) << name;
        EXPECT_FALSE(drawn(2, line - 2)) << name; // nothing above the line beside the caption
        int lineInCaption = 0, textPixels = 0;
        // Across the caption's span, counts the drawn pixels on the line's row and every drawn
        // pixel in the text rows.
        for (int x = 8; x < captionEnd; ++x) {
            lineInCaption += drawn(x, line) ? 1 : 0;
            for (int y = 0; y < metrics.height(); ++y)
                textPixels += drawn(x, y) ? 1 : 0;
        }
        // Fewer line pixels than the caption is wide means the line is interrupted there;
        // textPixels above zero means the caption itself was painted.
        EXPECT_LT(lineInCaption, captionEnd - 8) << name; // broken behind the caption
        EXPECT_GT(textPixels, 0) << name;
        EXPECT_FALSE(drawn(7, metrics.ascent() - 2)) << name; // the caption starts 8 px in
    }
}

} // namespace
