// The main window: EEPROM bytes, bus clock and scan, raw transfers.
#pragma once

#include "Fields.h"
#include "Form.h"
#include "ui_Unit1.h"

// Both the form base and the controls generated from the definition; each handler takes its
// sender, as Bind passes it.
class TForm1 : public framework::Form, public Ui::TForm1 {
    Q_OBJECT
public:
    TForm1();

    // Run by the application right after the window is made.
    void FormCreate(QObject *Sender) override;
    void RadioButton2Click(QObject *Sender);
    void RadioButton1Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);

private:
    // True when the field was refused, after showing its message.
    bool refused(const FieldNumber &field);
    void setClock(int32_t code, QRadioButton *previous, const char *name);
};

// Null until the window is created.
extern TForm1 *Form1;
