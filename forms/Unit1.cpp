#include "Unit1.h"

#include <QIcon>
#include <QLabel>

#include "Guard.h"
#include "Reports.h"
#include "tarvek.h"

TForm1 *Form1 = nullptr;

namespace {
constexpr int32_t kAdapter = 0;
constexpr int32_t kEepromSlave = 0x51;
} // namespace

TForm1::TForm1() {
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(683, 180);
    setWindowIcon(QIcon(QStringLiteral(":/quillet/quillet-48.png")));
    setFont(framework::FirstAvailableFont({"MS Sans Serif", "Liberation Sans"}, 11));
    // Captions keep their place but never their clipping: each label takes its text's size.
    for (QLabel *label : findChildren<QLabel *>())
        label->adjustSize();

    using framework::Bind;
    using framework::BindChecked;
    BindChecked(RadioButton2, this, &TForm1::RadioButton2Click);
    BindChecked(RadioButton1, this, &TForm1::RadioButton1Click);
    Bind(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Bind(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Bind(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    Bind(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    Bind(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

void TForm1::FormCreate(QObject *) {
    if (!UsbInit(kAdapter))
        framework::ShowMessage(
            QStringLiteral("Unable to initialize USB interface. Device not present?"));
    UsbEEpSetAddr(kAdapter, kEepromSlave);
}

void TForm1::RadioButton2Click(QObject *) {}
void TForm1::RadioButton1Click(QObject *) {}
void TForm1::Button1Click(QObject *) {}
void TForm1::Button2Click(QObject *) {}
void TForm1::Button3Click(QObject *) {}
void TForm1::Button4Click(QObject *) {}
void TForm1::Button5Click(QObject *) {}

bool TForm1::CheckAddress() {
    return false;
}
bool TForm1::CheckValue() {
    return false;
}
