#include "Reports.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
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

constexpr qsizetype kLongestRun = 60; // characters without a break before one is offered
constexpr qsizetype kMostCharacters = 1200;
constexpr qsizetype kMostLines = 24;

// A run of characters kept from the start and the end, what lies between said in one line.
QString shortened(const QString &text, qsizetype head, qsizetype tail, const QString &unit) {
    const qsizetype left = text.size() - head - tail;
    return text.left(head) +
           QStringLiteral("\n\u2026 [%1 %2 left out] \u2026\n").arg(left).arg(unit) +
           text.right(tail);
}

// The report's text shortened further until it is no taller than `height` when wrapped to
// `width` in `metrics`: what is left out is always said, and the start and end stay.
QString fitted(const QString &text, const QFontMetrics &metrics, int width, int height) {
    QString shown = ReportText(text);
    qsizetype budget = std::min<qsizetype>(text.size(), kMostCharacters);
    for (int round = 0; round < 8; ++round) {
        const int tall = metrics
                             .boundingRect(QRect(0, 0, width, 1 << 24),
                                           Qt::TextWordWrap | Qt::TextExpandTabs, shown)
                             .height();
        if (tall <= height || budget < 80)
            break;
        budget = std::max<qsizetype>(80, budget * height / tall * 9 / 10);
        shown =
            ReportText(shortened(text, budget * 3 / 4, budget / 4, QStringLiteral("characters")));
    }
    return shown;
}

// The height a report's text may take: the screen's, less the report's frame and button.
int textHeight(const QScreen *screen) {
    return screen->availableGeometry().height() * 3 / 4 - 120;
}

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
    explicit MessageDialog(const QString &whole) {
        setWindowTitle(Application::Title());
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        auto *label = new QLabel(this);
        label->setObjectName("text");
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setMaximumWidth(reportScreen()->geometry().width() / 2);
        // A wrapped label asks for far less than it may have: let short texts stay on one line.
        // Measured in the font the style gives it, which polishing may still change.
        label->ensurePolished();
        const QString text =
            fitted(whole, label->fontMetrics(), label->maximumWidth(), textHeight(reportScreen()));
        label->setText(text);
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
        : QMessageBox(icon, caption, QString(), QMessageBox::Ok) {
        // As wide as the box lets its text be: half the screen, at most 500, less the icon.
        const int width = std::min(reportScreen()->availableGeometry().width() / 2, 500) - 100;
        setText(fitted(text, QFontMetrics(QApplication::font("QLabel")), width,
                       textHeight(reportScreen())));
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

QString ReportText(const QString &text) {
    QString shown = text;
    // Lines first, then characters: both bounds hold for what is left.
    if (shown.count(QLatin1Char('\n')) >= kMostLines) {
        const QStringList lines = shown.split(QLatin1Char('\n'));
        const qsizetype head = kMostLines * 3 / 4, tail = kMostLines / 4 - 2;
        shown = lines.mid(0, head).join(QLatin1Char('\n')) +
                QStringLiteral("\n\u2026 [%1 lines left out] \u2026\n")
                    .arg(lines.size() - head - tail) +
                lines.mid(lines.size() - tail).join(QLatin1Char('\n'));
    }
    if (shown.size() > kMostCharacters)
        shown = shortened(shown, kMostCharacters * 3 / 4, kMostCharacters / 4 - 40,
                          QStringLiteral("characters"));
    QString out;
    out.reserve(shown.size() + shown.size() / kLongestRun);
    qsizetype run = 0;
    for (const QChar c : shown) {
        const char16_t code = c.unicode();
        const bool control = (code < 0x20 && code != u'\n' && code != u'\t') || code == 0x7F;
        if (!control && c.isSpace()) {
            run = 0;
            out += c;
            continue;
        }
        if (++run > kLongestRun) {
            out += QChar(0x200B); // a place to wrap a long token, seen as nothing
            run = 1;
        }
        // A control character as its visible picture: a NUL no longer ends what is shown.
        if (control)
            out += QChar(code == 0x7F ? 0x2421 : 0x2400 + code);
        else
            out += c;
    }
    return out;
}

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
