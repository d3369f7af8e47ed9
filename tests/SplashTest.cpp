/*
 * Covers the splash window Form2 and the JPEG decoder behind its picture. The Splash fixture runs
 * each start-up in a temporary working directory where tests lay out the picture file. It installs
 * a link opener that records targets, and TearDown restores both that opener and the directory.
 * startUp creates Form1 then Form2. The window tests cover report order, stay-on-top, clicks,
 * links, label looks and destruction order. The PictureLoader tests feed DecodeJpeg generated
 * bytes or an endless device, and check size and cost refusals, how far input is read, and the
 * colours produced.
 */
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <jerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exception.h"
#include "Links.h"
#include "MainWindow.h"
#include "Picture.h"
#include "PictureCases.h"
#include "Reports.h"
#include "StayOnTop.h"
#include "Unit2.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::app;
using testutil::ReportRecorder;

// Encodes an image of one solid colour as JPEG at quality 95, in memory; the tests compare its
// decoded colours with thresholds.
QByteArray jpeg(const QSize &size, const QColor &colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg", 95);
    return bytes;
}

// Start-up in a working directory of its own, where each test lays out the picture file.
class Splash : public ::testing::Test {
public:
    // The path is relative to the current directory, so it lands in the test's temporary tree. An
    // ASSERT here returns only from this helper.
    void writePicture(const QByteArray &bytes) {
        QFile file(kSplashPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // Changed before any form is made, because the splash picture path is relative.
        QDir::setCurrent(dir.path());
        QDir().mkpath("doc/images");
        setenv("TARVEK_ADAPTER", "sim", 1);
        hooks::Reset();
    }
    void TearDown() override {
        app()->DestroyForms();
        // Puts back the opener that was in place before the fixture installed its recording one.
        framework::SetLinkOpener(std::move(savedOpener));
        QDir::setCurrent(previous);
    }

    void startUp() {
        // Form1 first, then Form2; at exit they are destroyed in reverse.
        app()->CreateForm(Form1);
        app()->CreateForm(Form2);
    }
    // A click as the window system delivers it: to whatever lies on top at that point.
    static void clickAt(QWidget *window, QPoint point) {
        // Sent to the window handle, not to a widget, so the child at that point takes the click,
        // just as a label over the picture would.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
    }
    static bool becomesActive(QWidget *window) {
        // Waits up to 100 times 10 ms, since activation arrives through the event queue.
        for (int i = 0; i < 100 && QApplication::activeWindow() != window; ++i)
            QTest::qWait(10);
        return QApplication::activeWindow() == window;
    }

    QTemporaryDir dir;
    QString previous;
    // Member initialisers run when the fixture is constructed, before SetUp, so the recording
    // opener is active throughout the test and the previous one is kept for TearDown.
    framework::LinkOpener savedOpener =
        framework::SetLinkOpener([this](const QString &target) { targets << target; });
    QStringList targets;
};

TEST_F(Splash, ComesUpAfterTheStartUpMessageAndStaysAboveTheActiveMainWindow) {
    // An empty adapter setting and a file that is not a JPEG make start-up raise two reports: the
    // adapter failure first, then the decoder error.
    setenv("TARVEK_ADAPTER", "", 1);
    writePicture("no picture in here");
    ReportRecorder recorder;
    startUp();
    ASSERT_EQ(recorder.reports().size(), 2u);
    EXPECT_TRUE(recorder.reports()[0].text.startsWith(
        "Unable to initialize USB interface. Device not present?\n"))
        << recorder.reports()[0].text.toStdString();
    EXPECT_TRUE(recorder.reports()[0].visibleWindows.isEmpty());
    EXPECT_TRUE(recorder.reports()[1].text.startsWith("JPEG-Fehler #"));
    EXPECT_EQ(recorder.reports()[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(recorder.reports()[1].visibleWindows.isEmpty());
    // After start-up the splash is showing and the main window is not yet; the splash is centred
    // for 428 x 300.
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(Form2->Image1->Picture().isNull());
    EXPECT_EQ(Form2->pos(),
              framework::CentredPosition(QGuiApplication::primaryScreen()->geometry(), {428, 300}));

    bool mainActive = false, splashOnTop = false, splashShown = false;
    // Queued, so the checks run inside Run's loop once the main window has had a chance to
    // activate.
    QTimer::singleShot(0, [&] {
        mainActive = becomesActive(Form1);
        splashShown = Form2->isVisible();
        splashOnTop = framework::StayOnTop::IsOnTop(Form2);
        // Closing the main window ends Run even with the splash showing, and afterwards both form
        // pointers are null.
        Form1->close(); // with the splash still showing
    });
    EXPECT_EQ(app()->Run(), 0);
    EXPECT_TRUE(mainActive);
    EXPECT_TRUE(splashShown);
    EXPECT_TRUE(splashOnTop);
    EXPECT_EQ(Form2, nullptr); // both destroyed
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(Splash, AClickOnThePictureBringsUpTheMainWindowAndTheTitleDoesNothing) {
    startUp();
    Form1->show();
    // A click on the title label stays with the label, and the splash remains.
    clickAt(Form2, {150, 110}); // the title
    EXPECT_TRUE(Form2->isVisible());
    clickAt(Form2, {200, 180}); // picture, between the labels
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_TRUE(becomesActive(Form1));
    // Neither click opened a link.
    EXPECT_TRUE(targets.isEmpty());
}

TEST_F(Splash, ACloseRequestOnlyHidesIt) {
    startUp();
    bool mainShown = false, splashShown = true;
    QTimer::singleShot(0, [&] {
        // A close request on the splash only hides it; 20 ms later the main window is still shown
        // and the loop still runs.
        Form2->close();
        QTest::qWait(20);
        splashShown = Form2->isVisible();
        mainShown = Form1->isVisible();
        Form1->close();
    });
    EXPECT_EQ(app()->Run(), 0);
    EXPECT_FALSE(splashShown);
    EXPECT_TRUE(mainShown);
}

TEST_F(Splash, LinksOpenTheirExactTargets) {
    startUp();
    EXPECT_EQ(Form2->Label2->text(), "https://www.tarvek.example/");
    EXPECT_EQ(Form2->Label3->text(), "support@tarvek.example");
    clickAt(Form2, Form2->Label2->geometry().center());
    clickAt(Form2, Form2->Label3->geometry().center());
    // Targets arrive in click order. The web link is passed as shown, and the mail link as a
    // mailto URL with a fixed subject.
    EXPECT_EQ(targets, QStringList({"https://www.tarvek.example/",
                                    "mailto:support@tarvek.example?subject=High Speed USB 2.0"}));
    EXPECT_TRUE(Form2->isVisible()); // a link click never reaches the picture beneath
}

TEST_F(Splash, LabelsAreWhiteBoxesSizedToTheirText) {
    startUp();
    for (QLabel *label : {Form2->Label1, Form2->Label2, Form2->Label3}) {
        EXPECT_TRUE(label->autoFillBackground());
        EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
        const int text = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->width(), text); // the glyphs' overhang may add a pixel or two
        // At most 4 px wider than the text.
        EXPECT_LE(label->width(), text + 4);
    }
    EXPECT_EQ(Form2->Label2->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(Form2->Label2->font().underline());
    EXPECT_EQ(Form2->Label2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Form2->Image1->geometry(), QRect(0, 0, 429, 300));
    // Image1 is 429 wide, one pixel past the 428-wide window.
    EXPECT_EQ(Form2->Image1->size(), kSplashPictureArea); // what is decoded ahead
    EXPECT_TRUE(Form2->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form2->size(), QSize(428, 300));
}

// One picture-file case: how to lay out the file, the picture size expected on the splash, and the
// start of the single report expected.
struct PictureCase {
    const char *name;
    std::function<void(Splash &)> lay;
    QSize shown;    // 0 x 0: no picture
    QString report; // start of the one report expected, empty: none
};

TEST_F(Splash, PictureFileCases) {
    const QByteArray good = jpeg({428, 300}, Qt::darkCyan);
    // A missing file or a folder gives no picture and no report. Foreign or empty content gives a
    // decoder error, and a file cut in half still shows at full size alongside its error. A FIFO
    // gets the file-open report.
    const PictureCase cases[] = {
        {"no file", [](Splash &) {}, {0, 0}, ""},
        {"a folder", [](Splash &) { QDir().mkpath(kSplashPicture); }, {0, 0}, ""},
        {"the picture", [&](Splash &s) { s.writePicture(good); }, {428, 300}, ""},
        {"not a jpeg", [](Splash &s) { s.writePicture("GIF89a..."); }, {0, 0}, "JPEG-Fehler #"},
        {"empty file", [](Splash &s) { s.writePicture(""); }, {0, 0}, "JPEG-Fehler #"},
        {"cut short",
         [&](Splash &s) { s.writePicture(good.left(good.size() / 2)); },
         {428, 300},
         "JPEG-Fehler #"},
        {"a pipe",
         [](Splash &) { mkfifo(kSplashPicture, 0600); },
         {0, 0},
         QString::fromUtf8("Datei doc/images/tarvekdlldemo.jpg kann nicht ge\u00f6ffnet werden.")},
    };
    for (const PictureCase &c : cases) {
        // Each case starts from an empty doc/images, removing what the previous case laid out.
        QDir(dir.path() + "/doc").removeRecursively();
        QDir().mkpath("doc/images");
        c.lay(*this);
        ReportRecorder recorder;
        startUp();
        EXPECT_EQ(Form2->Image1->Picture().size(), c.shown) << c.name;
        EXPECT_TRUE(Form2->isVisible()) << c.name;
        if (c.report.isEmpty()) {
            EXPECT_TRUE(recorder.reports().empty()) << c.name;
        } else {
            ASSERT_EQ(recorder.reports().size(), 1u) << c.name;
            EXPECT_TRUE(recorder.reports()[0].text.startsWith(c.report)) << c.name;
            // Every report ends with a full stop.
            EXPECT_TRUE(recorder.reports()[0].text.endsWith('.')) << c.name;
        }
        // The forms are destroyed after each case so that the next startUp creates them afresh.
        app()->DestroyForms();
    }
}

TEST_F(Splash, ThePictureIsDrawnUnscaledFromTheTopLeftCorner) {
    QImage big(600, 400, QImage::Format_RGB32);
    big.fill(Qt::red);
    // A 600 x 400 red picture with a green block from 400,280 to its corner. Drawn unscaled and
    // cut at 428 x 300, pixel 427,299 lies in the green and 10,10 in the red.
    QPainter(&big).fillRect(400, 280, 200, 120, Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "jpg", 95);
    writePicture(bytes);
    startUp();
    QImage shown = Form2->grab().toImage();
    EXPECT_EQ(shown.size(), QSize(428, 300));
    EXPECT_GT(QColor(shown.pixel(427, 299)).green(), 200); // cut off, not shrunk
    EXPECT_GT(QColor(shown.pixel(10, 10)).red(), 200);
    app()->DestroyForms();

    // A 100 x 50 blue picture covers only its own area; beyond it, e.g. at 200,200, the window
    // colour shows.
    writePicture(jpeg({100, 50}, Qt::blue));
    startUp();
    shown = Form2->grab().toImage();
    EXPECT_GT(QColor(shown.pixel(50, 25)).blue(), 200);
    EXPECT_EQ(QColor(shown.pixel(200, 200)), Form2->palette().color(QPalette::Window));
}

TEST_F(Splash, StepsDownForReportsAndOtherApplications) {
    startUp();
    ASSERT_TRUE(framework::StayOnTop::IsOnTop(Form2));
    bool onTopDuringReport = true;
    {
        // The closer samples the stay-on-top state while the report is open, then clicks OK.
        ReportRecorder recorder([&](QWidget *report) {
            onTopDuringReport = framework::StayOnTop::IsOnTop(Form2);
            testutil::ClickOk(report);
        });
        // The splash drops stay-on-top for the report and takes it back once the report is
        // dismissed.
        framework::ShowFailure("Writing to slave 51 failed");
    }
    EXPECT_FALSE(onTopDuringReport);
    EXPECT_TRUE(framework::StayOnTop::IsOnTop(Form2));
    // Another application taking the desktop, as the platform says it: the state signal.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Inactive drops stay-on-top and Active restores it.
    EXPECT_FALSE(framework::StayOnTop::IsOnTop(Form2));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(framework::StayOnTop::IsOnTop(Form2));
}

// At exit the windows go in the reverse of their creation, the splash before the main
// window, each reference cleared as its window goes.
TEST_F(Splash, WindowsAreDestroyedAtExitLastCreatedFirst) {
    startUp();
    std::vector<std::string> order;
    bool splashGoneFirst = false;
    // Each handler logs its window; the main window's handler also notes whether Form2's pointer
    // was already cleared.
    QObject::connect(Form2, &QObject::destroyed, [&] { order.push_back("splash"); });
    QObject::connect(Form1, &QObject::destroyed, [&] {
        order.push_back("main");
        splashGoneFirst = Form2 == nullptr;
    });
    QTimer::singleShot(0, [] { Form1->close(); });
    EXPECT_EQ(app()->Run(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"splash", "main"}));
    EXPECT_TRUE(splashGoneFirst);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
}

TEST(PictureLoader, RefusesHugeDimensionsBeforeTakingMemory) {
    QByteArray bytes = jpeg({16, 16}, Qt::white);
    // Finds the baseline frame marker FF C0. It is followed by a two-byte length and a one-byte
    // precision, so offsets 5-6 hold the height and 7-8 the width, both set here to 65535.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    bytes[sof + 5] = char(0xFF); // height 65535
    bytes[sof + 6] = char(0xFF);
    bytes[sof + 7] = char(0xFF); // width 65535
    bytes[sof + 8] = char(0xFF);
    try {
        // 429 x 300 is the area to decode, as for the splash; the call must throw before it
        // allocates for the full dimensions.
        framework::DecodeJpeg(reinterpret_cast<const unsigned char *>(bytes.constData()),
                              static_cast<size_t>(bytes.size()), QSize(429, 300));
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "decoded";
    } catch (const Exception &e) {
        // rfind from 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(e.Message().rfind("JPEG-Fehler #", 0), 0u);
    }
}

} // namespace

namespace {

using picturecases::Bytes;

// Decodes with the same 429 x 300 area the splash uses.
framework::Picture decode(const Bytes &bytes) {
    return framework::DecodeJpeg(bytes.data(), bytes.size(), QSize(429, 300));
}

// Inputs that cost the decoder far more than their size are refused as a picture the
// decoder cannot read; as much as the bounds allow still decodes.
TEST(PictureLoader, CostlyInputsAreRefusedInTheDecodersWords) {
    // The prefix carries libjpeg's JERR_BAD_PROGRESSION number, so those cases must fail for too
    // many scans in particular.
    const std::string tooManyScans = "JPEG-Fehler #" + std::to_string(JERR_BAD_PROGRESSION);
    // For 1024 x 1024 the scan bound lies between 500, which decodes, and 501, which is refused.
    // The larger picture is refused already at 500 scans, and at 1,000 or 6,500 any decoder
    // message will do.
    const struct {
        const char *name;
        Bytes bytes;
        std::string refusal; // empty: decodes
    } cases[] = {
        {"1,000 empty scans of 16384 x 4096", picturecases::emptyScans(16384, 4096, 1000),
         "JPEG-Fehler #"},
        {"6,500 empty scans of 16384 x 4096", picturecases::emptyScans(16384, 4096, 6500),
         "JPEG-Fehler #"},
        // only the shown rows' coefficients are kept: a tall progressive picture is no cost
        {"the first 1,500 bytes of 16384 x 4096", picturecases::progressiveStart(16384, 4096, 1500),
         ""},
        {"500 scans of 16384 x 4096, each over all its shown blocks",
         picturecases::emptyScans(16384, 4096, 500), tooManyScans},
        {"501 scans of 1024 x 1024", picturecases::emptyScans(1024, 1024, 501), tooManyScans},
        {"500 scans of 1024 x 1024", picturecases::emptyScans(1024, 1024, 500), ""},
        {"the first 1,500 bytes of 1024 x 1024", picturecases::progressiveStart(1024, 1024, 1500),
         ""},
    };
    for (const auto &c : cases) {
        try {
            const framework::Picture picture = decode(c.bytes);
            // A decoded case must have been expected to decode.
            EXPECT_TRUE(c.refusal.empty()) << c.name << ": decoded";
            EXPECT_EQ(picture.image.size(), QSize(429, 300)) << c.name; // the part shown
            EXPECT_FALSE(picture.damage.empty()) << c.name;             // no data in its scans
        } catch (const Exception &e) {
            EXPECT_FALSE(c.refusal.empty()) << c.name << ": " << e.Message();
            // A refusal must start with the expected prefix.
            EXPECT_EQ(e.Message().rfind(c.refusal, 0), 0u) << c.name << ": " << e.Message();
        }
    }
}

// A picture followed by more than the decoder needs: a device that never ends, counting
// what was taken from it.
class EndlessAfter : public QIODevice {
public:
    // Opened at construction, so the decoder can read from it straight away.
    explicit EndlessAfter(QByteArray head) : head_(std::move(head)) { open(ReadOnly); }
    // Sequential, so the reader cannot seek to the end or learn a size, and has to pull the data.
    bool isSequential() const override { return true; }
    qint64 taken = 0;

protected:
    // Fills every requested byte, the head first and zeros after it, and never reports an end;
    // taken counts every byte handed out.
    qint64 readData(char *data, qint64 size) override {
        for (qint64 i = 0; i < size; ++i, ++taken)
            data[i] = taken < head_.size() ? head_[taken] : '\0';
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray head_;
};

// A file that never ends where its picture should (a download preallocated and cut off):
// the decoder stops reading at the shown rows, or at its bounds, never at the file's end.
TEST(PictureLoader, AnEndlessFileIsReadNoFurtherThanTheBounds) {
    QByteArray cut = jpeg(QSize(428, 300), Qt::darkCyan);
    cut.chop(2); // no end marker
    const Bytes progressive = picturecases::progressiveStart(1024, 1024, 0);
    const struct {
        const char *name;
        QByteArray head;
        long long most; // bytes the decoder may take
        bool decodes;
    } cases[] = {
        {"a picture without its end marker", cut, cut.size() + 2 * 64 * 1024, true},
        {"a start marker and nothing else", QByteArray("\xFF\xD8", 2),
         framework::PictureLimits::kMaxHeaderBytes, false},
        {"a progressive picture's first scan",
         QByteArray(reinterpret_cast<const char *>(progressive.data()),
                    qsizetype(progressive.size())),
         framework::PictureLimits::kMaxInputBytes, true},
    };
    for (const auto &c : cases) {
        EndlessAfter device(c.head);
        try {
            const framework::Picture picture = framework::DecodeJpeg(device, QSize(429, 300));
            EXPECT_TRUE(c.decodes) << c.name;
            EXPECT_FALSE(picture.image.isNull()) << c.name;
        } catch (const Exception &e) {
            EXPECT_FALSE(c.decodes) << c.name << ": " << e.Message();
        }
        // Checked whether the decode succeeded or not.
        EXPECT_LE(device.taken, c.most) << c.name;
    }
}

// A 24-megapixel progressive photo, as cameras and web exports write them, shows (its whole
// coefficients would take 72 MiB): its top left as Qt's own reader decodes the whole picture.
TEST(PictureLoader, ALargeProgressivePhotoShows) {
    // Colours come from the coordinates, so any misplaced block shows up as a pixel difference.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(photo));
    // FF C2 is the progressive frame marker; without it the test would not cover progressive
    // decoding.
    ASSERT_TRUE(bytes.contains(QByteArray("\xFF\xC2", 2))) << "not progressive";
    const framework::Picture picture =
        framework::DecodeJpeg(reinterpret_cast<const unsigned char *>(bytes.constData()),
                              static_cast<size_t>(bytes.size()), QSize(429, 300));
    EXPECT_TRUE(picture.damage.empty()) << picture.damage;
    ASSERT_EQ(picture.image.size(), QSize(429, 300));
    const QImage whole = QImage::fromData(bytes, "jpg").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(whole.size(), photo.size());
    // The decoded top-left must equal Qt's full decode cropped to 429 x 300, pixel for pixel.
    EXPECT_EQ(picture.image, whole.copy(0, 0, 429, 300));
}

TEST(PictureLoader, ReadsOnlyAsFarAsTheDecoderNeeds) {
    // One picture smaller than the area and one larger. The result is bounded to 429 x 300: 428 x
    // 300 stays as it is, and 1200 x 2000 becomes 429 x 300.
    for (const QSize size : {QSize(428, 300), QSize(1200, 2000)}) {
        EndlessAfter device(jpeg(size, Qt::darkCyan));
        const framework::Picture picture = framework::DecodeJpeg(device, QSize(429, 300));
        EXPECT_EQ(picture.image.size(), size.boundedTo(QSize(429, 300)));
        EXPECT_TRUE(picture.damage.empty()) << picture.damage;
        // At most the JPEG's own length plus 128 KiB of the zeros after it is read.
        EXPECT_LE(device.taken, jpeg(size, Qt::darkCyan).size() + 2 * 64 * 1024);
        EXPECT_GT(QColor(picture.image.pixel(5, 5)).blue(), 100);
    }
}

// CMYK and YCCK pictures decode, Adobe's inverted channels included, to the colours Qt's own
// reader gives them.
TEST(PictureLoader, FourChannelPicturesDecodeToTheirColours) {
    // A case: the ink value per channel, whether there is an Adobe marker, whether the YCCK
    // transform applies, and the colour expected.
    const struct {
        const char *name;
        uint8_t ink[4];
        bool adobe;
        bool ycck;
        QColor colour;
    } cases[] = {
        {"Adobe CMYK red", {0, 255, 255, 0}, true, false, QColor(255, 0, 0)},
        {"Adobe CMYK half cyan", {128, 0, 0, 0}, true, false, QColor(127, 255, 255)},
        {"Adobe YCCK blue", {255, 255, 0, 0}, true, true, QColor(0, 0, 255)},
        {"Adobe YCCK black", {0, 0, 0, 255}, true, true, QColor(0, 0, 0)},
        {"plain CMYK green", {255, 0, 255, 0}, false, false, QColor(0, 255, 0)},
    };
    for (const auto &c : cases) {
        // A 64 x 32 picture of uniform ink, sampled at 20,10.
        const Bytes bytes = picturecases::fourChannels(64, 32, c.ink, c.adobe, c.ycck);
        const framework::Picture picture = decode(bytes);
        ASSERT_EQ(picture.image.size(), QSize(64, 32)) << c.name;
        const QColor got = picture.image.pixelColor(20, 10);
        EXPECT_NEAR(got.red(), c.colour.red(), 3) << c.name;
        EXPECT_NEAR(got.green(), c.colour.green(), 3) << c.name;
        EXPECT_NEAR(got.blue(), c.colour.blue(), 3) << c.name;
        if (c.adobe) { // Qt's reader takes every CMYK picture for Adobe's
            // Adobe cases must also come within 2 of what Qt's reader gives.
            const QImage qt = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPG");
            ASSERT_FALSE(qt.isNull()) << c.name;
            const QColor reference = qt.pixelColor(20, 10);
            EXPECT_NEAR(got.red(), reference.red(), 2) << c.name;
            EXPECT_NEAR(got.green(), reference.green(), 2) << c.name;
            EXPECT_NEAR(got.blue(), reference.blue(), 2) << c.name;
        }
    }
}

} // namespace
