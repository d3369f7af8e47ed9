// The EEPROM window: a whole 24Cxx chip read, edited in a hex view, compared, written back
// page by page and verified, the bus work on a thread of its own.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Eeprom.h"
#include "Form.h"
#include "HexModel.h"
#include "Image.h"

class TEepromForm : public framework::Form {
    Q_OBJECT
public:
    TEepromForm();
    ~TEepromForm() override;

    void FormCreate(QObject *Sender) override;

    // The controls, as an operator sees them.
    QLabel *AdapterLabel;
    QComboBox *ChipBox;
    QPushButton *DetectButton;
    QCheckBox *PinA2, *PinA1, *PinA0;
    QLabel *SlaveLabel;
    QLineEdit *FromEdit, *LengthEdit;
    QPushButton *ReadButton, *WriteButton, *VerifyButton, *CancelButton;
    QCheckBox *AllPagesBox, *VerifyAfterBox;
    QProgressBar *Progress;
    QLabel *StatusLabel;
    QLineEdit *FileEdit, *OffsetEdit;
    QPushButton *BrowseButton, *OpenButton, *SaveButton, *CompareButton;
    QLineEdit *GoToEdit, *FindEdit;
    QCheckBox *FindTextBox;
    QPushButton *GoToButton, *FindButton, *PreviousButton, *NextButton, *UndoButton, *RedoButton;
    QLabel *DifferencesLabel;
    QTableView *HexView;
    QLabel *DigestLabel;

    const image::Buffer &Image() const { return buffer_; }
    bool Busy() const { return worker_.joinable(); }
    // Opens a file into the image at the offset typed (what Open and a drop do).
    void LoadFile(const QString &path);

    void ChipChange(QObject *Sender);
    void PinClick(QObject *Sender);
    void DetectClick(QObject *Sender);
    void ReadClick(QObject *Sender);
    void WriteClick(QObject *Sender);
    void VerifyClick(QObject *Sender);
    void CancelClick(QObject *Sender);
    void BrowseClick(QObject *Sender);
    void OpenClick(QObject *Sender);
    void SaveClick(QObject *Sender);
    void CompareClick(QObject *Sender);
    void GoToClick(QObject *Sender);
    void FindClick(QObject *Sender);
    void PreviousClick(QObject *Sender);
    void NextClick(QObject *Sender);
    void UndoClick(QObject *Sender);
    void RedoClick(QObject *Sender);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // What a job on the worker hands back to the window.
    struct Outcome {
        std::string failure;  // empty when it went as far as it was asked
        std::string said;     // what the status line says
        bool read = false;    // `bytes` are the chip's, from `offset`
        bool written = false; // the chip holds the image's bytes there now
        bool compared = false;
        std::string detected;          // the chip's name, when it was detected
        size_t offset = 0, length = 0; // what was read or written
        std::vector<uint8_t> bytes;
        std::vector<size_t> differences;
    };
    struct Range {
        size_t offset, length;
    };

    const tarvek::eeprom::Chip &chip() const;
    int slave() const;
    Range range() const;
    std::vector<uint8_t> imageIn(Range r) const;
    // The chip's bytes against the image's: every difference marked, the first one said.
    static void compared(Outcome &outcome, const std::vector<uint8_t> &chip,
                         const std::vector<uint8_t> &image, size_t offset,
                         const std::string &before);
    // Runs `job` on the worker; the window takes its outcome when it ends.
    void start(const QString &what, size_t total, std::function<Outcome()> job);
    void finished(Outcome outcome);
    void progressed(size_t done);
    void setBusy(bool busy);
    // A cell still being typed into gives its value to the image before the image is used.
    void commitEdit();
    void imageChanged();
    void select(size_t offset);
    void showDifferences(std::vector<size_t> differences);
    // A file's bytes as its format gives them, and the offset typed for them.
    std::vector<uint8_t> decodeFile(const QString &path, size_t &offset) const;
    // The piece callback of a read: counts, and stops when Cancel was clicked.
    std::function<void(size_t)> counter();

    image::Buffer buffer_;
    HexModel *model_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<size_t> done_{0};
    size_t total_ = 0;
    QString what_;
    std::chrono::steady_clock::time_point began_;
};

extern TEepromForm *EepromForm;
