#include "Reports.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Application.h"
#include "StayOnTop.h"

namespace framework {
namespace {

QScreen *reportScreen() {
    if (QWidget *active = QApplication::activeWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

void centreOn(QWidget *window, const QScreen *screen) {
    window->move(CentredPosition(screen->geometry(), window->frameGeometry().size()));
}

class MessageDialog : public QDialog {
public:
    explicit MessageDialog(const QString &text) {
        setWindowTitle(Application::Title());
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        auto *label = new QLabel(text, this);
        label->setObjectName("text");
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setMaximumWidth(reportScreen()->geometry().width() / 2);
        // A wrapped label asks for far less than it may have: let short texts stay on one line.
        // Measured in the font the style gives it, which polishing may still change.
        label->ensurePolished();
        label->setMinimumWidth(
            std::min(label->fontMetrics().boundingRect(text).width() + 2, label->maximumWidth()));
        auto *ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addStretch();
        auto *layout = new QVBoxLayout(this);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(label);
        layout->addLayout(buttons);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QDialog::showEvent(event);
        centreOn(this, reportScreen());
    }
};

class MessageBox : public QMessageBox {
public:
    MessageBox(Icon icon, const QString &caption, const QString &text)
        : QMessageBox(icon, caption, text, QMessageBox::Ok) {
        setTextFormat(Qt::PlainText);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        centreOn(this, reportScreen());
    }
};

void runModal(QDialog &dialog) {
    StayOnTop::Lowered lowered;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

} // namespace

void ShowMessage(const QString &text) {
    MessageDialog dialog(text);
    runModal(dialog);
}

void ErrorBox(const QString &text, const QString &caption) {
    MessageBox box(QMessageBox::NoIcon, caption, text);
    runModal(box);
}

void ShowFailure(const std::string &message) {
    MessageBox box(QMessageBox::Critical, Application::Title(),
                   QString::fromStdString(WithFullStop(message)));
    runModal(box);
}

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > 46)
        message += '.';
    return message;
}

} // namespace framework
