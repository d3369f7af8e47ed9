#include "Style.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace framework {
namespace {

// A plain caption (no check box), which is all the windows have.
const QStyleOptionGroupBox *plainGroupBox(QStyle::ComplexControl control,
                                          const QStyleOptionComplex *option) {
    if (control != QStyle::CC_GroupBox)
        return nullptr;
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    return box && !(box->subControls & QStyle::SC_GroupBoxCheckBox) && !box->text.isEmpty()
               ? box
               : nullptr;
}

} // namespace

// The caption at the top, kCaptionLeft in; the frame's top line through the caption's middle.
QRect CaptionOnFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                          SubControl part, const QWidget *widget) const {
    const QStyleOptionGroupBox *box = plainGroupBox(control, option);
    if (!box || (part != SC_GroupBoxLabel && part != SC_GroupBoxFrame))
        return QProxyStyle::subControlRect(control, option, part, widget);
    const QFontMetrics &metrics = box->fontMetrics;
    if (part == SC_GroupBoxLabel)
        return QRect(kCaptionLeft, 0, metrics.horizontalAdvance(box->text, Qt::TextShowMnemonic),
                     metrics.height());
    const int top = metrics.height() / 2 - 1;
    return QRect(0, top, box->rect.width(), box->rect.height() - top);
}

// An etched frame whose top line runs through the caption, the caption on the window's face.
void CaptionOnFrameStyle::drawComplexControl(ComplexControl control,
                                             const QStyleOptionComplex *option, QPainter *painter,
                                             const QWidget *widget) const {
    const QStyleOptionGroupBox *box = plainGroupBox(control, option);
    if (!box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
    const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->fillRect(caption, box->palette.window());
    drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                 box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
}

} // namespace framework
