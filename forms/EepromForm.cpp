/*
 * Builds the EEPROM window: the chip and pin choice, the range fields, the file and search rows,
 * and a hex view over an image buffer. Reads, writes, verifies and detects act on that image
 * through the eeprom calls. start() runs each chip job on one worker thread, and only when no job
 * is under way. The job gets copies of the range, the chip and the image, taken on the GUI thread,
 * and reports only through an Outcome. Progress and the finished Outcome are posted back as queued
 * calls, so finished() joins the worker and applies the outcome on the GUI thread. Cancel only
 * raises a flag, which the job's progress callback or page check reads between pieces.
 */
#include "EepromForm.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QResource>
#include <QSaveFile>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdlib>

#include "Exception.h"
#include "Guard.h"
#include "Picture.h"
#include "Reports.h"
#include "tarvek.h"

TEepromForm *EepromForm = nullptr;

namespace ee = tarvek::eeprom;

namespace {

// A read given up at Cancel, after the piece under way.
struct Cancelled {};

// Unpadded hex for messages about sizes and offsets: 8192 gives "0x2000" and 0 gives "0x0", while
// ee::Where pads addresses to four digits.
std::string hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

// Empty when no time has passed, so nothing is divided by zero; 8192 bytes in 2 seconds gives ",
// 4.0 KiB/s".
QString rate(size_t bytes, double seconds) {
    if (seconds <= 0)
        return {};
    return QStringLiteral(", %1 KiB/s").arg(static_cast<double>(bytes) / 1024 / seconds, 0, 'f', 1);
}

} // namespace

TEepromForm::TEepromForm() {
    setObjectName(QStringLiteral("EepromForm"));
    setWindowTitle(QStringLiteral("Quillet EEPROM"));
    setWindowIcon(framework::IconFromPixels(
        QResource(QStringLiteral(":/quillet/quillet-48.rgba")).uncompressedData()));
    // Needed for dragEnterEvent and dropEvent at the end to receive files at all.
    setAcceptDrops(true);
    resize(900, 700);

    const auto button = [this](const QString &text) { return new QPushButton(text, this); };
    const auto field = [this](const QString &hint, int width) {
        auto *edit = new QLineEdit(this);
        edit->setPlaceholderText(hint);
        edit->setFixedWidth(width);
        return edit;
    };
    const auto labelled = [this](QLayout *row, const QString &text, QWidget *control) {
        auto *label = new QLabel(text, this);
        label->setBuddy(control);
        row->addWidget(label);
        row->addWidget(control);
    };

    AdapterLabel = new QLabel(this);
    ChipBox = new QComboBox(this);
    for (const ee::Chip &chip : ee::kChips)
        ChipBox->addItem(QString::fromLatin1(chip.name));
    // The chip is chosen before the signals are bound below, so no ChipChange runs before the
    // model exists; the constructor calls it itself at its end.
    ChipBox->setCurrentText(QStringLiteral("24C64"));
    DetectButton = button(QStringLiteral("&Detect"));
    PinA2 = new QCheckBox(QStringLiteral("A2"), this);
    PinA1 = new QCheckBox(QStringLiteral("A1"), this);
    PinA0 = new QCheckBox(QStringLiteral("A0"), this);
    SlaveLabel = new QLabel(this);
    auto *chipRow = new QHBoxLayout;
    chipRow->addWidget(AdapterLabel);
    chipRow->addSpacing(12);
    labelled(chipRow, QStringLiteral("&Chip"), ChipBox);
    chipRow->addWidget(DetectButton);
    chipRow->addSpacing(12);
    chipRow->addWidget(new QLabel(QStringLiteral("Pins tied high:"), this));
    chipRow->addWidget(PinA2);
    chipRow->addWidget(PinA1);
    chipRow->addWidget(PinA0);
    chipRow->addWidget(SlaveLabel);
    chipRow->addStretch();

    FromEdit = field(QStringLiteral("0"), 70);
    LengthEdit = field(QStringLiteral("whole chip"), 90);
    ReadButton = button(QStringLiteral("&Read"));
    WriteButton = button(QStringLiteral("&Write"));
    VerifyButton = button(QStringLiteral("&Verify"));
    CancelButton = button(QStringLiteral("Cancel"));
    AllPagesBox = new QCheckBox(QStringLiteral("Write all pages"), this);
    VerifyAfterBox = new QCheckBox(QStringLiteral("Verify after writing"), this);
    VerifyAfterBox->setChecked(true);
    auto *busRow = new QHBoxLayout;
    labelled(busRow, QStringLiteral("From (hex)"), FromEdit);
    labelled(busRow, QStringLiteral("Length (hex)"), LengthEdit);
    // Each widget is cast to QWidget * so that the braces form one initializer list of a single
    // type.
    for (QWidget *w : {static_cast<QWidget *>(ReadButton), static_cast<QWidget *>(WriteButton),
                       static_cast<QWidget *>(VerifyButton), static_cast<QWidget *>(CancelButton),
                       static_cast<QWidget *>(AllPagesBox), static_cast<QWidget *>(VerifyAfterBox)})
        busRow->addWidget(w);
    busRow->addStretch();

    Progress = new QProgressBar(this);
    Progress->setFormat(QStringLiteral("%p%"));
    StatusLabel = new QLabel(QStringLiteral("Ready"), this);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message is cut at the window's edge rather than widening it.
    StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(Progress, 1);
    progressRow->addWidget(StatusLabel, 3);

    FileEdit = field(QStringLiteral("file: .bin, .hex, .srec"), 300);
    BrowseButton = button(QStringLiteral("Browse…"));
    OpenButton = button(QStringLiteral("&Open"));
    SaveButton = button(QStringLiteral("&Save"));
    CompareButton = button(QStringLiteral("Co&mpare"));
    OffsetEdit = field(QStringLiteral("0"), 70);
    auto *fileRow = new QHBoxLayout;
    labelled(fileRow, QStringLiteral("&File"), FileEdit);
    for (QWidget *w : {static_cast<QWidget *>(BrowseButton), static_cast<QWidget *>(OpenButton),
                       static_cast<QWidget *>(SaveButton), static_cast<QWidget *>(CompareButton)})
        fileRow->addWidget(w);
    labelled(fileRow, QStringLiteral("at offset (hex)"), OffsetEdit);
    fileRow->addStretch();

    GoToEdit = field(QStringLiteral("address"), 80);
    GoToButton = button(QStringLiteral("&Go to"));
    FindEdit = field(QStringLiteral("de ad be ef"), 160);
    FindTextBox = new QCheckBox(QStringLiteral("as text"), this);
    FindButton = button(QStringLiteral("F&ind"));
    PreviousButton = button(QStringLiteral("◀ Difference"));
    NextButton = button(QStringLiteral("Difference ▶"));
    DifferencesLabel = new QLabel(this);
    UndoButton = button(QStringLiteral("&Undo"));
    RedoButton = button(QStringLiteral("Red&o"));
    auto *editRow = new QHBoxLayout;
    editRow->addWidget(GoToEdit);
    editRow->addWidget(GoToButton);
    editRow->addSpacing(12);
    editRow->addWidget(FindEdit);
    editRow->addWidget(FindTextBox);
    editRow->addWidget(FindButton);
    editRow->addSpacing(12);
    editRow->addWidget(PreviousButton);
    editRow->addWidget(NextButton);
    editRow->addWidget(DifferencesLabel);
    editRow->addStretch();
    editRow->addWidget(UndoButton);
    editRow->addWidget(RedoButton);

    model_ = new HexModel(buffer_, this);
    HexView = new QTableView(this);
    HexView->setModel(model_);
    HexView->setItemDelegate(new HexDelegate(HexView));
    HexView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    HexView->setSelectionMode(QAbstractItemView::SingleSelection);
    HexView->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed);
    HexView->setShowGrid(false);
    HexView->setWordWrap(false);
    // Fixed sizes: nothing is measured per row, so a 256 KiB image scrolls as a small one.
    HexView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    HexView->verticalHeader()->setDefaultSectionSize(HexView->fontMetrics().height() + 4);
    HexView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    HexView->horizontalHeader()->setDefaultSectionSize(
        HexView->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 8);
    // Only the text column is widened, to 18 digit widths of the fixed font; the byte columns keep
    // the default width set above.
    HexView->horizontalHeader()->resizeSection(
        HexModel::kTextColumn,
        HexView->fontMetrics().horizontalAdvance(QString(18, QLatin1Char('0'))));
    HexView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    DigestLabel = new QLabel(this);
    DigestLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DigestLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto *layout = new QVBoxLayout(this);
    for (QLayout *row : {static_cast<QLayout *>(chipRow), static_cast<QLayout *>(busRow),
                         static_cast<QLayout *>(progressRow), static_cast<QLayout *>(fileRow),
                         static_cast<QLayout *>(editRow)})
        layout->addLayout(row);
    layout->addWidget(HexView, 1);
    layout->addWidget(DigestLabel);

    using framework::Bind;
    Bind(ChipBox, &QComboBox::currentIndexChanged, this, &TEepromForm::ChipChange);
    for (QCheckBox *pin : {PinA2, PinA1, PinA0})
        Bind(pin, &QCheckBox::toggled, this, &TEepromForm::PinClick);
    Bind(DetectButton, &QPushButton::clicked, this, &TEepromForm::DetectClick);
    Bind(ReadButton, &QPushButton::clicked, this, &TEepromForm::ReadClick);
    Bind(WriteButton, &QPushButton::clicked, this, &TEepromForm::WriteClick);
    Bind(VerifyButton, &QPushButton::clicked, this, &TEepromForm::VerifyClick);
    Bind(CancelButton, &QPushButton::clicked, this, &TEepromForm::CancelClick);
    Bind(BrowseButton, &QPushButton::clicked, this, &TEepromForm::BrowseClick);
    Bind(OpenButton, &QPushButton::clicked, this, &TEepromForm::OpenClick);
    Bind(SaveButton, &QPushButton::clicked, this, &TEepromForm::SaveClick);
    Bind(CompareButton, &QPushButton::clicked, this, &TEepromForm::CompareClick);
    Bind(GoToButton, &QPushButton::clicked, this, &TEepromForm::GoToClick);
    Bind(GoToEdit, &QLineEdit::returnPressed, this, &TEepromForm::GoToClick);
    Bind(FindButton, &QPushButton::clicked, this, &TEepromForm::FindClick);
    Bind(FindEdit, &QLineEdit::returnPressed, this, &TEepromForm::FindClick);
    Bind(PreviousButton, &QPushButton::clicked, this, &TEepromForm::PreviousClick);
    Bind(NextButton, &QPushButton::clicked, this, &TEepromForm::NextClick);
    Bind(UndoButton, &QPushButton::clicked, this, &TEepromForm::UndoClick);
    Bind(RedoButton, &QPushButton::clicked, this, &TEepromForm::RedoClick);
    auto *undo = new QShortcut(QKeySequence::Undo, this);
    auto *redo = new QShortcut(QKeySequence::Redo, this);
    Bind(undo, &QShortcut::activated, this, &TEepromForm::UndoClick);
    Bind(redo, &QShortcut::activated, this, &TEepromForm::RedoClick);
    // After an edit in the view, the digest and the undo buttons are brought up to date.
    connect(model_, &HexModel::edited, this,
            [this] { framework::Guarded([this] { imageChanged(); }); });

    // The image starts as the chosen chip's size in 0xFF bytes (8192 for the 24C64), so the
    // ChipChange below finds the size matching and keeps it; setBusy(false) then enables the
    // controls.
    buffer_.Reset(std::vector<uint8_t>(chip().size, 0xFF));
    model_->Reload();
    ChipChange(ChipBox);
    setBusy(false);
}

TEepromForm::~TEepromForm() {
    // Raising cancel_ makes a read or write job stop at its next piece or page, so the join can
    // return; a std::thread still joinable when it is destroyed would end the program.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TEepromForm::FormCreate(QObject *) {
    // Here the variable only names the adapter in the label and in the message.
    const char *named = std::getenv("TARVEK_ADAPTER");
    const QString adapter =
        named && *named ? QString::fromLocal8Bit(named) : QStringLiteral("the first found");
    if (UsbInit(0)) {
        AdapterLabel->setText(QStringLiteral("Adapter: %1").arg(adapter));
        return;
    }
    // The label is set before the throw, so the window still shows that no adapter is open.
    AdapterLabel->setText(QStringLiteral("Adapter: %1 (not open)").arg(adapter));
    throw Exception("No adapter was opened (" + adapter.toStdString() + "): " + UsbLastError(0) +
                    "\nChoose one with TARVEK_ADAPTER (sim, i2c-N, ch341, ftdi) and start again");
}

const ee::Chip &TEepromForm::chip() const {
    // currentIndex() is -1 when the box has no current item; clamping to 0 keeps the index inside
    // kChips.
    return ee::kChips[std::max(0, ChipBox->currentIndex())];
}

// The pins a chip uses as address bits are the ones its block bits leave: a 24C04 has A2 and
// A1, a 24C16 none, a 24C1024 A2 and A1 (A0 not connected), a 24CM02 A2.
int TEepromForm::slave() const {
    int slave = 0x50;
    const int pins[] = {PinA0->isChecked(), PinA1->isChecked(), PinA2->isChecked()};
    // Pins below blockBits are skipped even when checked: for a 24C04 (blockBits 1) with A2 and A1
    // checked, the slave is 0x50 | 2 | 4 = 0x56.
    for (int bit = chip().blockBits; bit < 3; ++bit)
        slave |= pins[bit] << bit;
    return slave;
}

void TEepromForm::ChipChange(QObject *) {
    const int blockBits = chip().blockBits;
    QCheckBox *pins[] = {PinA0, PinA1, PinA2};
    // Pins that carry block bits are disabled, and the used ones are enabled only while no job
    // runs.
    for (int bit = 0; bit < 3; ++bit) {
        const bool used = bit >= blockBits;
        pins[bit]->setEnabled(used && !Busy());
        pins[bit]->setToolTip(used ? QStringLiteral("Tied to Vcc on the board")
                                   : QStringLiteral("Not connected: this bit of the slave address "
                                                    "selects a block of the memory"));
    }
    // A chip of another size pads the image with 0xFF or cuts it short. Old differences are
    // dropped, since their offsets may lie past the new end.
    if (buffer_.Size() != chip().size) {
        std::vector<uint8_t> bytes = buffer_.Bytes();
        bytes.resize(chip().size, 0xFF);
        buffer_.Reset(std::move(bytes));
        model_->SetDifferences({});
        model_->Reload();
    }
    PinClick(nullptr);
    imageChanged();
}

void TEepromForm::PinClick(QObject *) {
    const int base = slave();
    // The chip answers on 2^blockBits slaves from the base: a 24C16 at 0x50 shows "slaves
    // 0x50-0x57", a 24C64 just "slave 0x50".
    const int last = base + (1 << chip().blockBits) - 1;
    SlaveLabel->setText(base == last
                            ? QStringLiteral("slave 0x%1").arg(base, 2, 16)
                            : QStringLiteral("slaves 0x%1-0x%2").arg(base, 2, 16).arg(last, 2, 16));
}

TEepromForm::Range TEepromForm::range() const {
    const size_t size = chip().size;
    const QString from = FromEdit->text().trimmed(), length = LengthEdit->text().trimmed();
    // From and Length are both hex; an empty From means 0, and an empty Length means the rest of
    // the chip.
    const size_t offset = from.isEmpty() ? 0 : image::ParseAddress(from.toStdString(), size);
    if (length.isEmpty())
        return {offset, size - offset};
    // On a 24C64 (0x2000 bytes), From 1f00 with no length gives 0x100 bytes; a length of 200 is
    // refused as past the end, and a length of 0 as empty.
    const size_t count = image::ParseAddress(length.toStdString(), size + 1);
    if (count == 0 || count > size - offset)
        throw Exception("Length " + length.toStdString() + " does not fit: the " + chip().name +
                        " holds " + hex(size - offset) + " bytes from " + hex(offset));
    return {offset, count};
}

std::function<void(size_t)> TEepromForm::counter() {
    return [this](size_t count) {
        // Runs on the worker thread. The count is added first and progress is posted as a queued
        // call to the GUI thread; only then is cancel_ checked, so a cancelled piece still counts.
        const size_t done = done_ += count;
        QMetaObject::invokeMethod(
            this, [this, done] { progressed(done); }, Qt::QueuedConnection);
        // ee::Eeprom::Read calls this after each piece it has read, so a cancel stops a read
        // between pieces; each job catches Cancelled itself.
        if (cancel_)
            throw Cancelled{};
    };
}

// Commits text typed into an open cell editor to the model, so a write, verify, save or compare
// works on the image as the user sees it.
void TEepromForm::commitEdit() {
    // A closed editor stays hidden until it is deleted.
    for (QLineEdit *editor : HexView->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            emit HexView->itemDelegate()->commitData(editor);
}

void TEepromForm::start(const QString &what, size_t total, std::function<Outcome()> job) {
    // Only one job runs at a time; worker_ is reassigned below and must not still hold a thread.
    if (Busy())
        throw Exception("The chip is busy with another job");
    cancel_ = false;
    done_ = 0;
    total_ = total;
    what_ = what;
    began_ = std::chrono::steady_clock::now();
    // The bar counts bytes, as the job's progress callbacks report them; a detect passes 1 and
    // reports none.
    Progress->setRange(0, static_cast<int>(total));
    Progress->setValue(0);
    StatusLabel->setText(what + QStringLiteral("…"));
    setBusy(true);
    // The job runs on what was captured when it was made, never on the widgets. Exception and
    // std::exception become the failure; Cancelled is neither, so each job that can raise it
    // catches it.
    worker_ = std::thread([this, job = std::move(job)] {
        Outcome outcome;
        try {
            outcome = job();
        } catch (const Exception &e) {
            outcome.failure = e.Message();
        } catch (const std::exception &e) {
            outcome.failure = e.what();
        }
        // The outcome is posted as the thread's last step, so finished() runs on the GUI thread
        // and its join waits only for the thread to return.
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { finished(std::move(outcome)); },
            Qt::QueuedConnection);
    });
}

void TEepromForm::progressed(size_t done) {
    // Clamped to total_ and cast to int for the bar; a read of 8192 bytes, half done after 2 s,
    // shows "Reading: 4096 of 8192 bytes, 2.0 KiB/s".
    Progress->setValue(static_cast<int>(std::min(done, total_)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    StatusLabel->setText(QStringLiteral("%1: %2 of %3 bytes%4")
                             .arg(what_)
                             .arg(done)
                             .arg(total_)
                             .arg(rate(done, seconds)));
}

void TEepromForm::finished(Outcome outcome) {
    // The worker posted this as its last act, so the join ends that thread before the controls
    // come back.
    worker_.join();
    setBusy(false);
    framework::Guarded([&] {
        // A read replaces only its own range of the image; a cancelled read never sets read, so
        // the view stays as it was.
        if (outcome.read) {
            buffer_.Replace(outcome.offset, outcome.bytes);
            model_->Changed(outcome.offset, outcome.length);
            imageChanged();
        }
        if (outcome.written) {
            buffer_.MarkWritten(outcome.offset, outcome.length);
            model_->Changed(outcome.offset, outcome.length);
        }
        // When it differs from the current chip, choosing the detected chip fires
        // currentIndexChanged, which runs ChipChange and resizes the image to fit.
        if (!outcome.detected.empty())
            ChipBox->setCurrentText(QString::fromStdString(outcome.detected));
        if (outcome.compared)
            showDifferences(std::move(outcome.differences));
        if (!outcome.said.empty())
            StatusLabel->setText(QString::fromStdString(outcome.said));
        // A failure is applied last, so its text replaces any said text on the status line before
        // it is raised.
        if (!outcome.failure.empty()) {
            StatusLabel->setText(QString::fromStdString(outcome.failure));
            throw Exception(outcome.failure);
        }
    });
}

void TEepromForm::setBusy(bool busy) {
    for (QWidget *w : std::initializer_list<QWidget *>{
             ChipBox, DetectButton, ReadButton, WriteButton, VerifyButton, FromEdit, LengthEdit,
             OpenButton, CompareButton, AllPagesBox, VerifyAfterBox, UndoButton, RedoButton})
        w->setEnabled(!busy);
    // Edits are refused while busy; the keyboard shortcuts stay active, which is why UndoClick and
    // RedoClick check Busy() themselves.
    HexView->setEditTriggers(busy ? QAbstractItemView::NoEditTriggers
                                  : QAbstractItemView::AnyKeyPressed |
                                        QAbstractItemView::DoubleClicked |
                                        QAbstractItemView::EditKeyPressed);
    CancelButton->setEnabled(busy);
    if (!busy) {
        // ChipChange enables the used pins only when Busy() is false, and the undo buttons follow
        // the image's history.
        ChipChange(ChipBox);
        UndoButton->setEnabled(buffer_.CanUndo());
        RedoButton->setEnabled(buffer_.CanRedo());
    }
}

void TEepromForm::imageChanged() {
    const auto &bytes = buffer_.Bytes();
    // Both digests cover the whole image at every change: CRC-32 as eight zero-padded hex digits,
    // SHA-256 in hex.
    const auto sha = image::Sha256(bytes.data(), bytes.size());
    DigestLabel->setText(QStringLiteral("CRC-32 %1   SHA-256 %2")
                             .arg(image::Crc32(bytes.data(), bytes.size()), 8, 16, QLatin1Char('0'))
                             .arg(QString::fromStdString(image::HexText(sha.data(), sha.size()))));
    UndoButton->setEnabled(buffer_.CanUndo() && !Busy());
    RedoButton->setEnabled(buffer_.CanRedo() && !Busy());
}

void TEepromForm::select(size_t offset) {
    const QModelIndex index = model_->IndexOf(offset);
    HexView->setCurrentIndex(index);
    HexView->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TEepromForm::showDifferences(std::vector<size_t> differences) {
    const size_t count = differences.size();
    // The count and the first offset are taken before the list is moved into the model; one
    // difference reads "1 difference", three read "3 differences".
    const size_t first = count ? differences.front() : 0;
    model_->SetDifferences(std::move(differences));
    DifferencesLabel->setText(
        count == 0 ? QStringLiteral("no differences")
                   : QStringLiteral("%1 difference%2").arg(count).arg(count == 1 ? "" : "s"));
    if (count)
        select(first);
}

void TEepromForm::DetectClick(QObject *) {
    // The base slave is read on the GUI thread and captured by value; 0x77 is passed as the
    // highest slave Detect may probe.
    const int base = slave();
    start(QStringLiteral("Detecting"), 1, [base] {
        Outcome outcome;
        try {
            outcome.detected = ee::Detect(base, 0x77);
            outcome.said =
                "Detected a " + outcome.detected + " at " + ee::Hex2(static_cast<unsigned>(base));
        } catch (const ee::CannotTell &cannot) {
            // A size that reads cannot tell gets the hint to choose the chip by hand; any other
            // Failure is an Exception and reaches start's catch unchanged.
            throw Exception(cannot.Message() + "; choose the chip from the list");
        }
        return outcome;
    });
}

void TEepromForm::ReadClick(QObject *) {
    // The range and the chip are taken on the GUI thread; the Eeprom copy holds a reference to a
    // kChips entry, which outlives any job.
    const Range r = range();
    const ee::Eeprom eeprom(chip(), slave());
    start(QStringLiteral("Reading"), r.length, [this, eeprom, r] {
        Outcome outcome;
        try {
            outcome.bytes = eeprom.Read(r.offset, r.length, counter());
        } catch (const Cancelled &) {
            // done_ holds the bytes counted before the cancel, including the piece under way.
            outcome.said = "Read cancelled after " + std::to_string(done_) + " of " +
                           std::to_string(r.length) + " bytes from " + ee::Where(r.offset) +
                           "; the view is as it was";
            return outcome;
        }
        outcome.read = true;
        outcome.offset = r.offset;
        outcome.length = r.length;
        outcome.said = "Read " + std::to_string(r.length) + " bytes from " + ee::Where(r.offset);
        return outcome;
    });
}

void TEepromForm::compared(Outcome &outcome, const std::vector<uint8_t> &chip,
                           const std::vector<uint8_t> &image, size_t offset,
                           const std::string &before) {
    outcome.compared = true;
    // Every difference is kept for the view, while ee::Compare raises with the first one and the
    // count of differing bytes; `before` prefixes its message, as in "Wrote 2 pages (…), but
    // verify failed: …".
    for (size_t at : image::Differences(chip, image))
        outcome.differences.push_back(offset + at);
    try {
        ee::Compare(chip, image, offset, "the image");
    } catch (const ee::Failure &failure) {
        outcome.failure = before + failure.Message();
    }
}

std::vector<uint8_t> TEepromForm::imageIn(Range r) const {
    // A copy of the range, so the worker never reads buffer_; range() keeps offset plus length
    // within the chip size, and ChipChange keeps that size as the buffer's size.
    const auto from = buffer_.Bytes().begin() + static_cast<long>(r.offset);
    return std::vector<uint8_t>(from, from + static_cast<long>(r.length));
}

void TEepromForm::WriteClick(QObject *) {
    // Committed first, so the image copy below includes an edit still open in the view.
    commitEdit();
    const Range r = range();
    const ee::Eeprom eeprom(chip(), slave());
    std::vector<uint8_t> image = imageIn(r);
    const bool all = AllPagesBox->isChecked(), verify = VerifyAfterBox->isChecked();
    // Progress counts bytes for each pass: a read of what the chip holds unless all pages are
    // written, the write itself, and a read to verify. With both boxes at their defaults, 0x100
    // bytes give 0x300.
    const size_t total = r.length * (1 + !all + verify);
    start(
        QStringLiteral("Writing"), total, [this, eeprom, r, image = std::move(image), all, verify] {
            Outcome outcome;
            std::vector<uint8_t> before;
            try {
                if (!all) // only the pages that differ from what the chip holds now
                    before = eeprom.Read(r.offset, r.length, counter());
            } catch (const Cancelled &) {
                outcome.said = "Write cancelled while the chip was read first: nothing was written";
                return outcome;
            }
            // Made now but used only for the verify read, which counts on from the read and the
            // write already counted.
            const auto progress = counter();
            // Cancel reaches the write through stop, which is asked before each page, not through
            // a throw, so WritePages can return what it wrote; its done callback posts progress
            // and never throws.
            const ee::Written w = ee::WritePages(
                eeprom, r.offset, image, before, [this] { return cancel_.load(); },
                [this](size_t count) {
                    const size_t done = done_ += count;
                    QMetaObject::invokeMethod(
                        this, [this, done] { progressed(done); }, Qt::QueuedConnection);
                });
            outcome.offset = r.offset;
            outcome.written = true;
            const std::string pages = std::to_string(w.pages) + (w.pages == 1 ? " page" : " pages");
            if (w.stopped) {
                // Only the bytes before the stop are marked written: a write from 0x100 stopped at
                // 0x140 marks 0x40 bytes.
                outcome.length = w.stoppedAt - r.offset;
                outcome.said = "Write cancelled before the page at " + ee::Where(w.stoppedAt) +
                               ": " + ee::DoneBefore(r.offset, w.written, w.stoppedAt) + ", " +
                               pages + " written; nothing from " + ee::Where(w.stoppedAt) +
                               " on was written";
                return outcome;
            }
            outcome.length = r.length;
            const std::string wrote =
                "Wrote " + pages + " (" + std::to_string(r.length) + " bytes from " +
                ee::Where(r.offset) + ")" +
                (w.skipped ? ", " + std::to_string(w.skipped) + " already held the image's bytes"
                           : "");
            if (!verify) {
                outcome.said = wrote + ", not verified";
                return outcome;
            }
            std::vector<uint8_t> chip;
            try {
                chip = eeprom.Read(r.offset, r.length, progress);
            } catch (const Cancelled &) {
                outcome.said = wrote + "; verifying was cancelled: not verified";
                return outcome;
            }
            // A difference sets the failure, whose text finished() shows instead of the said text
            // set on the next line.
            compared(outcome, chip, image, r.offset, wrote + ", but ");
            outcome.said = wrote + ", verified";
            return outcome;
        });
}

void TEepromForm::VerifyClick(QObject *) {
    commitEdit();
    const Range r = range();
    const ee::Eeprom eeprom(chip(), slave());
    std::vector<uint8_t> image = imageIn(r);
    start(QStringLiteral("Verifying"), r.length, [this, eeprom, r, image = std::move(image)] {
        Outcome outcome;
        std::vector<uint8_t> chip;
        try {
            chip = eeprom.Read(r.offset, r.length, counter());
        } catch (const Cancelled &) {
            outcome.said = "Verify cancelled after " + std::to_string(done_) + " of " +
                           std::to_string(r.length) + " bytes";
            return outcome;
        }
        // No prefix is given, so a difference is reported in the words Compare uses.
        compared(outcome, chip, image, r.offset, "");
        outcome.said = "The chip holds the image's " + std::to_string(r.length) + " bytes from " +
                       ee::Where(r.offset);
        return outcome;
    });
}

void TEepromForm::CancelClick(QObject *) {
    // Only raises the flag: a read or write stops at its next piece or page, and a detect runs on
    // to its end.
    cancel_ = true;
    StatusLabel->setText(what_ + QStringLiteral(": cancelling after the piece under way…"));
}

void TEepromForm::BrowseClick(QObject *) {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("EEPROM image"), FileEdit->text(),
        QStringLiteral("Images (*.bin *.hex *.ihx *.srec *.s19 *.s28 *.s37 *.mot);;All files (*)"));
    // A cancelled dialog returns an empty path and leaves the field as it was.
    if (!path.isEmpty())
        FileEdit->setText(path);
}

std::vector<uint8_t> TEepromForm::decodeFile(const QString &path, size_t &offset) const {
    const size_t size = chip().size;
    const QString at = OffsetEdit->text().trimmed();
    // The offset comes from its own field and is handed back through `offset` so the caller can
    // place the bytes.
    offset = at.isEmpty() ? 0 : image::ParseAddress(at.toStdString(), size);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Cannot open " + path.toStdString() + ": " +
                        file.errorString().toStdString());
    const std::string name = QFileInfo(path).fileName().toStdString();
    const image::Format format = image::FormatOf(name);
    // A raw file is read one byte past the room it has, to tell that it is too large; a text
    // format is refused by the address of its first record that lies past it, and is never
    // read whole when it is far longer than any text of the chip's bytes (under four
    // characters a byte in either format) could be.
    const auto room = static_cast<qint64>(size - offset);
    // On a 24C64 at offset 0x1000, room is 4096. A raw file is read to at most 4097 bytes, so a
    // 4097th byte shows it is too large. A text file over 98304 bytes is refused unread.
    const qint64 most = format == image::Format::Raw ? room + 1 : 8 * room + 65536;
    if (format != image::Format::Raw && file.size() > most)
        throw Exception(name + " is far longer than the " + std::to_string(size - offset) +
                        " bytes the " + chip().name + " holds from offset " + hex(offset) +
                        " could take as text; nothing was loaded");
    const QByteArray content = file.read(most);
    if (file.error() != QFileDevice::NoError)
        throw Exception("Cannot read " + name + ": " + file.errorString().toStdString());
    std::vector<uint8_t> bytes;
    try {
        bytes = image::Decode(
            format, std::string_view(content.constData(), static_cast<size_t>(content.size())),
            format == image::Format::Raw ? size : size - offset);
    } catch (const image::Refused &refused) {
        throw Exception(name + ": " + refused.Message());
    }
    // The decoded bytes must fit between the offset and the chip's end, and a file that decodes to
    // no bytes is refused as well.
    if (bytes.size() > size - offset)
        throw Exception(name + " is larger than the " + std::to_string(size - offset) +
                        " bytes the " + chip().name + " holds from offset " + hex(offset) +
                        "; nothing was loaded");
    if (bytes.empty())
        throw Exception(name + " holds no bytes; nothing was loaded");
    return bytes;
}

void TEepromForm::LoadFile(const QString &path) {
    size_t offset = 0;
    const std::vector<uint8_t> bytes = decodeFile(path, offset);
    const std::string name = QFileInfo(path).fileName().toStdString();
    // Only the loaded range of the image changes; the view then selects its first byte.
    buffer_.Load(offset, bytes);
    model_->Changed(offset, bytes.size());
    imageChanged();
    FileEdit->setText(path);
    StatusLabel->setText(QStringLiteral("Loaded %1 bytes of %2 at %3")
                             .arg(bytes.size())
                             .arg(QString::fromStdString(name))
                             .arg(QString::fromStdString(hex(offset))));
    select(offset);
}

void TEepromForm::OpenClick(QObject *) {
    if (FileEdit->text().trimmed().isEmpty())
        BrowseClick(nullptr);
    // Checked again, since the dialog may have been cancelled.
    if (!FileEdit->text().trimmed().isEmpty())
        LoadFile(FileEdit->text().trimmed());
}

void TEepromForm::SaveClick(QObject *) {
    commitEdit();
    QString path = FileEdit->text().trimmed();
    // With no path entered, the user is asked for one; a cancelled dialog saves nothing.
    if (path.isEmpty())
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the image"));
    if (path.isEmpty())
        return;
    const std::string name = QFileInfo(path).fileName().toStdString();
    // The whole image is saved, whatever range and offset the fields hold, in the format
    // image::FormatOf picks from the file name.
    const std::string text = image::Encode(image::FormatOf(name), buffer_.Bytes());
    // QSaveFile writes to a temporary file that commit() puts in place, so a failed write leaves
    // any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        throw Exception("Cannot write " + path.toStdString() + ": " +
                        file.errorString().toStdString());
    FileEdit->setText(path);
    StatusLabel->setText(QStringLiteral("Saved %1 bytes to %2")
                             .arg(buffer_.Size())
                             .arg(QString::fromStdString(name)));
}

void TEepromForm::CompareClick(QObject *) {
    commitEdit();
    const QString path = FileEdit->text().trimmed();
    if (path.isEmpty())
        throw Exception("Enter the file to compare the image with");
    size_t offset = 0;
    const std::vector<uint8_t> bytes = decodeFile(path, offset);
    // decodeFile keeps offset plus the file's length within the chip, so this slice of the image
    // is in range; no adapter is used.
    const auto from = buffer_.Bytes().begin() + static_cast<long>(offset);
    std::vector<size_t> differences;
    for (size_t at : image::Differences(
             std::vector<uint8_t>(from, from + static_cast<long>(bytes.size())), bytes))
        differences.push_back(offset + at);
    StatusLabel->setText(QStringLiteral("Compared with %1 bytes of %2 at %3")
                             .arg(bytes.size())
                             .arg(QFileInfo(path).fileName())
                             .arg(QString::fromStdString(hex(offset))));
    showDifferences(std::move(differences));
}

void TEepromForm::GoToClick(QObject *) {
    select(image::ParseAddress(GoToEdit->text().toStdString(), buffer_.Size()));
}

void TEepromForm::FindClick(QObject *) {
    const std::vector<uint8_t> needle =
        image::ParseNeedle(FindEdit->text().toStdString(), FindTextBox->isChecked());
    const long current =
        HexView->currentIndex().isValid() ? HexModel::OffsetOf(HexView->currentIndex()) : -1;
    // The search starts one past the current byte, so repeated Finds step through the matches;
    // with no cell selected, -1 makes it start at 0. Find gives the image size when nothing
    // matches.
    const size_t found = image::Find(buffer_.Bytes(), needle, static_cast<size_t>(current + 1));
    if (found == buffer_.Size())
        throw Exception("'" + FindEdit->text().toStdString() + "' is nowhere in the image");
    select(found);
}

void TEepromForm::PreviousClick(QObject *) {
    // An offset below 0 is clamped to 0 before the search back.
    const long current = std::max(0L, HexModel::OffsetOf(HexView->currentIndex()));
    select(image::NextDifference(model_->Differences(), static_cast<size_t>(current), false));
}

void TEepromForm::NextClick(QObject *) {
    const long current =
        HexView->currentIndex().isValid() ? HexModel::OffsetOf(HexView->currentIndex()) : -1;
    const auto &d = model_->Differences();
    // With no current cell, the first difference is selected, or offset 0 when there are none.
    select(current < 0 ? (d.empty() ? 0 : d.front())
                       : image::NextDifference(d, static_cast<size_t>(current), true));
}

void TEepromForm::UndoClick(QObject *) {
    // The Undo shortcut stays active while a job runs, so Busy() is checked here as well as
    // through the disabled button; the whole view is refreshed, since an undo may touch any range.
    if (Busy() || !buffer_.Undo())
        return;
    model_->Changed(0, buffer_.Size());
    imageChanged();
}

void TEepromForm::RedoClick(QObject *) {
    if (Busy() || !buffer_.Redo())
        return;
    model_->Changed(0, buffer_.Size());
    imageChanged();
}

void TEepromForm::dragEnterEvent(QDragEnterEvent *event) {
    // Drops are offered only while no job runs.
    if (event->mimeData()->hasUrls() && !Busy())
        event->acceptProposedAction();
}

void TEepromForm::dropEvent(QDropEvent *event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL is loaded, and only when it is a local file.
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    framework::Guarded([&] { LoadFile(urls.front().toLocalFile()); });
}
