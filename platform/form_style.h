#pragma once

#include <QProxyStyle>

// The look the forms were laid out for, over the application's style: a group box's
// caption sits on the top line of its frame, so that its rows may start just below
// the caption, and tabs are only a small margin wider than their captions, so that a
// narrow tab control shows all its tabs. Set it on the group boxes and tab bars.
class form_style : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};
