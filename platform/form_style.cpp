/*
 * Changes a tab's horizontal room and the layout and painting of group boxes, and leaves other
 * requests to QProxyStyle. Painting takes its rectangles from subControlRect, so the caption and
 * frame that are drawn agree with the geometry the style reports to layouts.
 */
#include "form_style.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace {

// Narrow enough for the five pages' captions across the panel.
constexpr int TAB_MARGIN = 7;
constexpr int CAPTION_LEFT = 8;
constexpr int CAPTION_PADDING = 2;

} // namespace

int form_style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_TabBarTabHSpace) return TAB_MARGIN;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect form_style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                 const QWidget* widget) const
{
    // The cast gives null for a missing option or one of another type, so testing `box` covers
    // both.
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) return QProxyStyle::subControlRect(control, option, part, widget);
    const int caption_height = box->fontMetrics.height();
    switch (part) {
    case SC_GroupBoxLabel:
        // The padding is counted on both sides: a text 40 pixels wide gets 44, starting at x = 8.
        return {CAPTION_LEFT, 0, box->fontMetrics.horizontalAdvance(box->text) + 2 * CAPTION_PADDING, caption_height};
    case SC_GroupBoxFrame:
        // The frame starts half a caption down, so its top line runs through the middle of the
        // text: a height of 14 puts it at y = 7.
        return box->rect.adjusted(0, caption_height / 2, 0, 0);
    case SC_GroupBoxContents:
        return box->rect.adjusted(1, caption_height, -1, -1);
    default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void form_style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect caption = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    painter->save();
    // An etched frame whose top line stops short of the caption on either side.
    painter->setClipRegion(QRegion(box->rect).subtracted(caption));
    qDrawShadeRect(painter, subControlRect(CC_GroupBox, box, SC_GroupBoxFrame, widget), box->palette, true);
    painter->restore();
    // Drawn only after the restore, because the clip above leaves out the caption's own rectangle.
    proxy()->drawItemText(painter, caption, Qt::AlignCenter, box->palette, box->state & State_Enabled, box->text,
                          QPalette::WindowText);
}
