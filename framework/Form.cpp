/*
 * The common window base and its helpers. setVisible centres a window on the primary screen the
 * first time it is shown. closeEvent accepts the close, which hides the window, and ends the event
 * loop only for the application's main window. CentredPosition computes the centring,
 * FirstAvailableFont picks a font family, and ControlsFont puts a font on both the form and the
 * application while it lives.
 */
#include "Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include "Application.h"

namespace framework {

Form::Form(QWidget *parent) : QWidget(parent) {}

void Form::FormCreate(QObject *) {}

bool Form::MarkedVisible() const {
    return property("shownAtCreation").toBool();
}

void Form::setVisible(bool visible) {
    // The flag is set before the move, so only the first show centres the window and a window the
    // user moved keeps its place later.
    if (visible && !centred_) {
        centred_ = true;
        move(CentredPosition(QGuiApplication::primaryScreen()->geometry(), frameGeometry().size()));
    }
    QWidget::setVisible(visible);
}

void Form::closeEvent(QCloseEvent *event) {
    event->accept();
    auto *app = static_cast<Application *>(QCoreApplication::instance());
    // Only the main window quits; for any other window the accepted close just hides it.
    if (app && app->MainForm() == this)
        QCoreApplication::quit();
}

// For example, an area of 1920×1080 at (0,0) and an outer size of 683×180 give (618, 450); an
// outer size wider than the area gives the area's own left edge.
QPoint CentredPosition(const QRect &area, const QSize &outer) {
    return {area.x() + std::max(0, (area.width() - outer.width()) / 2),
            area.y() + std::max(0, (area.height() - outer.height()) / 2)};
}

QFont FirstAvailableFont(const QStringList &families, int pixelSize) {
    const QStringList known = QFontDatabase::families();
    QFont font;
    for (const QString &family : families) {
        // Names are compared without regard to case. When no name matches, the default family is
        // used, still at the requested pixel size.
        if (known.contains(family, Qt::CaseInsensitive)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(pixelSize);
    return font;
}

// The application's font is saved before it is replaced, so the destructor can restore it.
ControlsFont::ControlsFont(QWidget *form, const QFont &font) : application_(QApplication::font()) {
    form->setFont(font);
    QApplication::setFont(font);
}

ControlsFont::~ControlsFont() {
    QApplication::setFont(application_);
}

} // namespace framework
