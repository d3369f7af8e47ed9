/*
 * Handlers of the main window, each a thin layer between the form's fields and the adapter
 * library's calls on adapter 0. A handler parses its fields, calls the library inside a BusyCursor
 * scope, and shows the result or throws an Exception built by failed(); the Bind wrappers report
 * what is thrown and keep the event loop going. FormCreate opens the adapter and sets the EEPROM's
 * slave address, and the other handlers depend on that. The two radio buttons set the bus clock,
 * and a check the adapter refused goes back to the other button.
 */
#include "Unit1.h"

#include <QLabel>
#include <QResource>

#include "Busy.h"
#include "Exception.h"
#include "Fields.h"
#include "Guard.h"
#include "Picture.h"
#include "Reports.h"
#include "Text.h"
#include "tarvek.h"

// The window's global reference; the splash window's click handler reaches this window through it.
TForm1 *Form1 = nullptr;

using framework::AppendLines;
using framework::FieldText;
using framework::MemoText;
using framework::SetText;

namespace {
// Adapter index passed to every library call in this file.
constexpr int32_t kAdapter = 0;
// The EEPROM's bus address, given to the library once in FormCreate; the EEPROM byte calls then
// take only a memory address.
constexpr int32_t kEepromSlave = 0x51;

// What failed, and why where the library knows: asked right after the failed call.
Exception failed(const std::string &what) {
    // Read before any other library call could replace it; an empty cause leaves the message as
    // `what` alone, with no trailing colon.
    const std::string cause = UsbLastError(kAdapter);
    return Exception(cause.empty() ? what : what + ": " + cause);
}
} // namespace

// The font scope closes right after setupUi, so the application's own font returns before anything
// else is laid out.
TForm1::TForm1() {
    {
        // The font first: the controls are made in it, instead of each laid out again for it.
        const framework::ControlsFont made(
            this, framework::FirstAvailableFont({"MS Sans Serif", "Liberation Sans"}, 11));
        setupUi(this);
    }
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Fixed size: with the maximize button still in the flags, the window stays at this size.
    setFixedSize(683, 180);
    setWindowIcon(framework::IconFromPixels(
        QResource(QStringLiteral(":/quillet/quillet-48.rgba")).uncompressedData()));
    // Captions keep their place but never their clipping: each label takes its text's size.
    for (QLabel *label : findChildren<QLabel *>())
        label->adjustSize();

    using framework::Bind;
    using framework::BindChecked;
    // Only the button that becomes checked calls its handler, so the one that is unchecked by the
    // same click does not set the clock a second time.
    BindChecked(RadioButton2, this, &TForm1::RadioButton2Click);
    BindChecked(RadioButton1, this, &TForm1::RadioButton1Click);
    Bind(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Bind(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Bind(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    Bind(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    Bind(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

// The busy scope ends before the message box appears, so the box is not shown under the wait
// cursor. A failed opening is reported here but not thrown, and the slave address is set either
// way.
void TForm1::FormCreate(QObject *) {
    bool opened = false;
    {
        const framework::BusyCursor busy;
        opened = UsbInit(kAdapter);
    }
    if (!opened) {
        QString message = QStringLiteral("Unable to initialize USB interface. Device not present?");
        if (const std::string cause = UsbLastError(kAdapter); !cause.empty())
            message += QLatin1Char('\n') + QString::fromStdString(cause);
        framework::ShowMessage(message);
    }
    UsbEEpSetAddr(kAdapter, kEepromSlave);
}

// Code 1 is the clock named "400 kHz"; RadioButton1 is the button to check again if the adapter
// refuses it.
void TForm1::RadioButton2Click(QObject *) {
    setClock(1, RadioButton1, "400 kHz");
}

// Code 0 is the clock named "100 kHz"; RadioButton2 is the button to check again on refusal.
void TForm1::RadioButton1Click(QObject *) {
    setClock(0, RadioButton2, "100 kHz");
}

// A clock the adapter refused is not shown as set: the check goes back, quietly.
void TForm1::setClock(int32_t code, QRadioButton *previous, const char *name) {
    bool set = false;
    {
        const framework::BusyCursor busy;
        set = UsbI2CSetSpeed(kAdapter, code);
    }
    if (set)
        return;
    // Built before the radio buttons change, so the library's error is read straight after the
    // failed call.
    const Exception failure = failed(std::string("Setting the bus clock to ") + name + " failed");
    {
        // Both buttons are blocked so that checking the previous one again does not run its
        // handler and send a second clock request.
        const QSignalBlocker blockOne(RadioButton1);
        const QSignalBlocker blockTwo(RadioButton2);
        previous->setChecked(true);
    }
    // Thrown after the check is restored, so the report appears with the old clock already
    // showing.
    throw failure;
}

// Reads one byte at the address in Edit1 and shows it in Edit2 in decimal; a refused address
// returns before the bus is touched.
void TForm1::Button1Click(QObject *) {
    const FieldNumber address = ParseEepromAddress(FieldText(Edit1));
    if (refused(address))
        return;
    uint8_t value = 0;
    bool read = false;
    {
        const framework::BusyCursor busy;
        read = UsbEEpReadByte(kAdapter, address.value, &value);
    }
    if (!read) {
        // Built before Edit2 is cleared, so the error cause belongs to the failed read. Clearing
        // Edit2 keeps an earlier value from looking like this read's result.
        const Exception failure =
            failed("Reading EEPROM address " + FormatDecimal(address.value) + " failed");
        Edit2->clear();
        throw failure;
    }
    SetText(Edit2, FormatDecimal(value));
}

// Both fields are checked before any write: a refused address shows only its own message, and the
// value is not parsed at all. The busy cursor is restored as the throw leaves the function, so it
// is gone before the failure report is shown.
void TForm1::Button2Click(QObject *) {
    const FieldNumber address = ParseEepromAddress(FieldText(Edit1));
    if (refused(address))
        return;
    const FieldNumber value = ParseEepromValue(FieldText(Edit2));
    if (refused(value))
        return;
    const framework::BusyCursor busy;
    if (!UsbEEpWriteByte(kAdapter, address.value, value.value))
        throw failed("Writing EEPROM address " + FormatDecimal(address.value) + " failed");
}

// Probes each slave from 0 to limits::kMaxSlave by reading one byte. Slaves that answer are listed
// and the others are skipped, so a failed read is not an error here.
void TForm1::Button3Click(QObject *) {
    // Nothing is drawn until the handler returns, so the lines go in together.
    std::vector<std::string> found;
    {
        const framework::BusyCursor busy;
        for (int32_t slave = 0; slave <= limits::kMaxSlave; ++slave) {
            uint8_t byte = 0;
            if (UsbI2CReadByte(kAdapter, slave, &byte))
                found.push_back(FormatScanLine(slave));
        }
    }
    // Appended after the busy scope has closed, so the cursor is already back when the lines
    // appear.
    AppendLines(Memo1, found);
}

// Sends the bytes parsed from Memo2 to the slave in Edit3. An empty memo shows an error box and
// returns without throwing and without a bus call.
void TForm1::Button4Click(QObject *) {
    const uint8_t slave = ParseSlaveAddress(FieldText(Edit3));
    const std::string text = MemoText(Memo2);
    if (text.empty()) {
        framework::ErrorBox(QStringLiteral("No data bytes entered to transmit"),
                            QStringLiteral("Error"));
        return;
    }
    const std::vector<uint8_t> bytes = ParseDataBytes(text);
    const framework::BusyCursor busy;
    // The byte count passes to the library as int32_t.
    if (!UsbI2CWriteBytes(kAdapter, slave, static_cast<int32_t>(bytes.size()), bytes.data()))
        throw failed("Writing to slave " + FormatHex(slave, 2) + " failed");
}

// Memo3 is cleared first, so a failed read leaves it empty and not showing the previous result.
void TForm1::Button5Click(QObject *) {
    Memo3->clear();
    const uint8_t slave = ParseSlaveAddress(FieldText(Edit3));
    const int32_t count = ParseByteCount(FieldText(Edit4));
    // Zero-filled to exactly `count` bytes, the length the library is told to fill.
    std::vector<uint8_t> buffer(static_cast<size_t>(count), 0);
    {
        const framework::BusyCursor busy;
        if (!UsbI2CReadBytes(kAdapter, slave, count, buffer.data()))
            throw failed("Reading from slave " + FormatHex(slave, 2) + " failed");
    }
    // Shown once the busy scope has closed, so the cursor is back first.
    framework::ShowLines(Memo3, FormatByteLines(buffer));
}

// A field the check refused: its message, and the handler goes no further.
bool TForm1::refused(const FieldNumber &field) {
    if (field.accepted())
        return false;
    framework::ShowMessage(QString::fromStdString(field.message));
    return true;
}
