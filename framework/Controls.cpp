#include "Controls.h"

#include <QMouseEvent>
#include <QPainter>

namespace framework {
namespace {

bool releasedInside(const QWidget *widget, const QMouseEvent *event) {
    return event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

} // namespace

Image::Image(QWidget *parent) : QWidget(parent) {}

void Image::SetPicture(const QImage &picture) {
    picture_ = picture;
    update();
}

// Unscaled from the top-left corner; what lies beyond the control is cut off, and where the
// picture ends the window's face shows.
void Image::paintEvent(QPaintEvent *) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture_);
}

void Image::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

void Image::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (releasedInside(this, event))
        emit clicked();
}

Label::Label(QWidget *parent) : QLabel(parent) {}

// QLabel lets presses through to what lies beneath; this label keeps them.
void Label::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

void Label::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (releasedInside(this, event))
        emit clicked();
}

} // namespace framework
