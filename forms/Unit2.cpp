/*
 * The splash window: a picture, a title and two link labels, set above other windows while it
 * exists. Decoding the picture begins ahead on its own thread; the constructor takes the future,
 * and FormCreate waits for it and shows the picture. A click on the picture hides this window and
 * brings up the main window through the global references. The link labels open the web address
 * and a mail message.
 */
#include "Unit2.h"

#include "Ahead.h"
#include "Exception.h"
#include "Guard.h"
#include "Links.h"
#include "Picture.h"
#include "StayOnTop.h"
#include "Unit1.h"

TForm2 *Form2 = nullptr;

namespace {

// Decoded while the main window is made.
framework::Ahead<std::optional<framework::Picture>> splashPicture([] {
    return framework::LoadPicture(QString::fromLatin1(kSplashPicture), kSplashPictureArea);
});

// An opaque white box behind the text.
void paintOnWhite(QLabel *label, const QColor &text) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

} // namespace

TForm2::TForm2() {
    {
        const framework::ControlsFont made(
            this, framework::FirstAvailableFont({"MS Sans Serif", "Liberation Sans"}, 11));
        setupUi(this);
    }
    // If the work has not begun yet, Take begins it now.
    picture_ = splashPicture.Take();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFixedSize(428, 300);

    QFont link = framework::FirstAvailableFont({"Arial", "Liberation Sans"}, 16);
    link.setUnderline(true);
    Label2->setFont(link);
    Label3->setFont(link);
    Label2->setText(QStringLiteral(QUILLET_WEB_ADDRESS));
    Label3->setText(QStringLiteral(QUILLET_MAIL_ADDRESS));
    QFont title = framework::FirstAvailableFont({"Impact", "Liberation Sans Narrow"}, 29);
    if (title.family() != QLatin1String("Impact"))
        title.setBold(true); // the free narrow face needs its bold cut to look as heavy
    Label1->setFont(title);
    paintOnWhite(Label2, Qt::blue);
    paintOnWhite(Label3, Qt::blue);
    // The title keeps the window's text colour but gains the same white box as the links.
    paintOnWhite(Label1, palette().color(QPalette::WindowText));
    // Sized after the fonts are set, so each label fits its text in its new font.
    for (QLabel *label : {Label2, Label3, Label1})
        label->adjustSize();

    // Paired with Unregister in the destructor.
    framework::StayOnTop::Register(this);
    framework::Bind(Image1, &framework::Image::clicked, this, &TForm2::Image1Click);
    framework::Bind(Label2, &framework::Label::clicked, this, &TForm2::Label2Click);
    framework::Bind(Label3, &framework::Label::clicked, this, &TForm2::Label3Click);
}

TForm2::~TForm2() {
    framework::StayOnTop::Unregister(this);
}

void TForm2::FormCreate(QObject *) {
    // Waits for the decoding to finish and raises whatever the job raised; an empty result leaves
    // the picture area blank.
    const auto picture = picture_.get();
    if (!picture)
        return;
    Image1->SetPicture(picture->image);
    // A damaged picture is still shown; the damage is then thrown, so it is reported on top of the
    // picture.
    if (!picture->damage.empty())
        throw Exception(picture->damage);
}

// Only hides this window; the main window alone ends the program.
void TForm2::Image1Click(QObject *) {
    Form2->hide();
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void TForm2::Label2Click(QObject *Sender) {
    framework::OpenLink(static_cast<QLabel *>(Sender)->text());
}

void TForm2::Label3Click(QObject *Sender) {
    // A mail address with a fixed subject.
    framework::OpenLink(QStringLiteral("mailto:") + static_cast<QLabel *>(Sender)->text() +
                        QStringLiteral("?subject=High Speed USB 2.0"));
}
