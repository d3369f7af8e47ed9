// The splash and contact window: a picture, the title and two links, above the main window
// until the picture is clicked.
#pragma once

#include <QSize>
#include <future>
#include <optional>

#include "Form.h"
#include "Picture.h"
#include "ui_Unit2.h"

class TForm2 : public framework::Form, public Ui::TForm2 {
    Q_OBJECT
public:
    TForm2();
    ~TForm2() override;

    void Image1Click(QObject *Sender);
    void Label2Click(QObject *Sender);
    void Label3Click(QObject *Sender);
    void FormCreate(QObject *Sender) override;

private:
    std::future<std::optional<framework::Picture>> picture_;
};

extern TForm2 *Form2;

// Relative to the working directory at start-up, not to the program's folder.
inline constexpr char kSplashPicture[] = "doc/images/tarvekdlldemo.jpg";
// Image1's size in the definition: the part of the picture that is decoded before the window
// exists.
inline constexpr QSize kSplashPictureArea(429, 300);
