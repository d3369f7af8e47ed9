// The application's style: the platform's own, with group boxes drawn as the windows were
// designed, the caption on the frame line.
#pragma once

#include <QProxyStyle>

namespace framework {

class CaptionOnFrameStyle : public QProxyStyle {
public:
    // The caption starts this far from the box's left edge.
    static constexpr int kCaptionLeft = 8;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override;
};

} // namespace framework
