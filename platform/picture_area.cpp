/*
 * Shows a picture in a scroll area and turns wheel and mouse events into zooming, panning, moving
 * the split divider or a click on a picture pixel. Zoom changes meet in set_zoom(), which resizes
 * the picture control, scrolls the anchor back into place and then signals the new view. While
 * fitting_ is set, a resize computes the zoom afresh; choosing a step or actual pixels clears it.
 * Mouse events arrive through an event filter on the control, with the press, the drag and a
 * possible click remembered between them.
 */
#include "picture_area.h"

#include "image_control.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// The zoom steps, device pixels per picture pixel: the fractions and multiples photo
// programs stop at.
constexpr std::array<double, 17> ZOOM_STEPS{1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3,
                                            1.0 / 2,  2.0 / 3,  1.0,     1.5,     2.0,     3.0,
                                            4.0,      6.0,      8.0,     12.0,    16.0};
// A wheel notch, in the eighths of a degree Qt reports.
constexpr int WHEEL_STEP = 120;
// How near the divider a press takes it, in logical pixels.
constexpr int DIVIDER_REACH = 5;

} // namespace

// The control is made without a parent because setWidget() takes ownership of it. Mouse tracking
// is on so that moves without a button reach the filter and can change the cursor.
picture_area::picture_area(QWidget* parent) : QScrollArea(parent), picture_(new image_control(nullptr, true))
{
    picture_->setObjectName(QStringLiteral("Image1"));
    picture_->resize(0, 0);
    picture_->setMouseTracking(true);
    picture_->installEventFilter(this);
    setWidget(picture_);
    setAlignment(Qt::AlignCenter);
}

// The picture goes in before the zoom is computed, since fitting_zoom() reads its size. The
// overlay is dropped because it belonged to the picture before. The scroll bars go to zero last,
// as set_zoom() moves them.
void picture_area::show_picture(bitmap32 picture, bitmap32 original, bool new_photo)
{
    picture_->set_picture(std::move(picture));
    picture_->set_overlay({}, {});
    original_ = std::move(original);
    if (new_photo) fitting_ = true;
    set_zoom(fitting_ ? fitting_zoom() : zoom_, std::nullopt);
    show_cover();
    if (new_photo) {
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
}

QRect picture_area::visible_region() const
{
    const bitmap32& picture = picture_->picture();
    if (picture.empty()) return {};
    // The viewport's corner in the control's coordinates: negative where a small picture is
    // centred with a margin, which the intersection below trims.
    const QRect shown(picture_->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
    const double zoom = picture_->zoom();
    // The extra pixel covers a view that starts inside one. At zoom 2, a view 100 wide starting at
    // 101 begins at pixel 50.5, so the region is 50 wide plus 1 from pixel 50, and reaches pixel
    // 100.
    const QRect region(static_cast<int>(std::floor(shown.left() / zoom)), static_cast<int>(std::floor(shown.top() / zoom)),
                       static_cast<int>(std::ceil(shown.width() / zoom)) + 1,
                       static_cast<int>(std::ceil(shown.height() / zoom)) + 1);
    return region.intersected(QRect(0, 0, picture.width(), picture.height()));
}

void picture_area::show_preview(bitmap32 preview, const QRect& region)
{
    picture_->set_overlay(std::move(preview), region);
}

bool picture_area::previewing() const
{
    return !picture_->overlay().empty();
}

void picture_area::zoom_in(std::optional<QPoint> anchor)
{
    // The small tolerance skips a step that the zoom already equals but for rounding, which would
    // look like a command without effect. From a fitted 0.7 the next step in is 1.0, and the next
    // step out is 2/3.
    const auto next = std::find_if(ZOOM_STEPS.begin(), ZOOM_STEPS.end(), [this](double z) { return z > zoom_ * 1.0001; });
    if (next == ZOOM_STEPS.end()) return;
    fitting_ = false;
    set_zoom(*next, anchor);
}

void picture_area::zoom_out(std::optional<QPoint> anchor)
{
    const auto next = std::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(), [this](double z) { return z < zoom_ * 0.9999; });
    if (next == ZOOM_STEPS.rend()) return;
    fitting_ = false;
    set_zoom(*next, anchor);
}

void picture_area::fit()
{
    fitting_ = true;
    set_zoom(fitting_zoom(), std::nullopt);
}

void picture_area::actual_pixels()
{
    fitting_ = false;
    set_zoom(1.0, std::nullopt);
}

void picture_area::set_comparing(compare_mode mode)
{
    compare_ = mode;
    show_cover();
    emit view_changed();
}

void picture_area::set_divider(double divider)
{
    divider_ = std::clamp(divider, 0.0, 1.0);
    show_cover();
    emit view_changed();
}

// Keeps the spot under the anchor by measuring it before the resize and scrolling after it. With
// the control at x = -100, the anchor at 50 and a control zoom of 1, the spot is 150; at 2 the bar
// goes to 150 * 2 - 50 = 250, which puts the spot at 50 again. The bars clamp to their range, so
// near an edge the spot can move.
void picture_area::set_zoom(double zoom, std::optional<QPoint> anchor)
{
    const QPoint at = anchor.value_or(viewport()->rect().center());
    // The picture point under `at`, which is to stay there.
    const QPointF spot = QPointF(at - picture_->pos()) / picture_->zoom();
    zoom_ = zoom;
    // The control works in logical pixels: a zoom of 1.0 on a screen with ratio 2 becomes 0.5.
    picture_->set_zoom(zoom / devicePixelRatioF());
    // The scroll area has taken the new size; the scroll bars bring the point back.
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(spot.x() * picture_->zoom() - at.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(spot.y() * picture_->zoom() - at.y())));
    emit view_changed();
}

double picture_area::fitting_zoom() const
{
    const bitmap32& picture = picture_->picture();
    if (picture.empty()) return 1.0;
    // The size without scroll bars, so the result does not depend on whether they show at the
    // moment. A 4000 x 3000 picture in a room of 1000 x 600 takes the smaller of 0.25 and 0.2.
    const QSize room = maximumViewportSize();
    const double logical = std::min(static_cast<double>(room.width()) / picture.width(),
                                    static_cast<double>(room.height()) / picture.height());
    return logical * devicePixelRatioF();
}

void picture_area::show_cover()
{
    switch (compare_) {
    case compare_mode::none:
        picture_->set_cover({}, 1.0);
        break;
    case compare_mode::original:
        picture_->set_cover(original_, 1.0);
        break;
    case compare_mode::split:
        picture_->set_cover(original_, divider_);
        break;
    }
}

bool picture_area::on_divider(QPoint point) const
{
    // For a control 800 wide and a divider at 0.5, x from 395 to 405 counts.
    return compare_ == compare_mode::split &&
           std::abs(point.x() - static_cast<int>(std::lround(divider_ * picture_->width()))) <= DIVIDER_REACH;
}

bool picture_area::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize && fitting_) set_zoom(fitting_zoom(), std::nullopt);
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // Touchpads turn in small amounts: a step is taken per whole notch.
            wheel_rest_ += wheel->angleDelta().y();
            const QPoint at = wheel->position().toPoint();
            // Three turns of 50 add up to 150: one step in, with 30 kept for the next event. The
            // sign of the rest decides which of the two loops runs.
            for (; wheel_rest_ >= WHEEL_STEP; wheel_rest_ -= WHEEL_STEP) zoom_in(at);
            for (; wheel_rest_ <= -WHEEL_STEP; wheel_rest_ += WHEEL_STEP) zoom_out(at);
            return true;
        }
    }
    return QScrollArea::viewportEvent(event);
}

bool picture_area::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != picture_) return QScrollArea::eventFilter(watched, event);
    const bool pannable = horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        pressed_at_ = mouse->position().toPoint();
        // The divider goes before panning, or it could not be taken in a picture larger than the
        // area.
        if (on_divider(mouse->position().toPoint()))
            dragging_ = drag::divider;
        else if (pannable)
            dragging_ = drag::pan;
        // Panning moves the control under the mouse, so distances are measured in global
        // coordinates, which stay put.
        drag_last_ = mouse->globalPosition().toPoint();
        if (dragging_ == drag::pan) picture_->setCursor(Qt::ClosedHandCursor);
        return dragging_ != drag::none;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Once the mouse has gone this far the press is no longer a click, even if it comes back
        // before the release.
        if (pressed_at_ && (mouse->position().toPoint() - *pressed_at_).manhattanLength() >= QApplication::startDragDistance())
            pressed_at_.reset();
        if (dragging_ == drag::pan) {
            const QPoint moved = mouse->globalPosition().toPoint() - drag_last_;
            drag_last_ = mouse->globalPosition().toPoint();
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
            verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
        } else if (dragging_ == drag::divider) {
            set_divider(mouse->position().x() / std::max(1, picture_->width()));
        } else {
            const bool divider = on_divider(mouse->position().toPoint());
            picture_->setCursor(divider ? Qt::SplitHCursor : pannable ? Qt::OpenHandCursor : Qt::ArrowCursor);
        }
        return dragging_ != drag::none;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // A pan shorter than the drag distance still ends as a click, at the place of the press.
        // At a control zoom of 0.5, a press at x = 101 gives pixel 202.
        if (pressed_at_ && dragging_ != drag::divider && !picture_->picture().empty()) {
            const double zoom = picture_->zoom();
            const QPoint pixel(static_cast<int>(std::floor(pressed_at_->x() / zoom)),
                               static_cast<int>(std::floor(pressed_at_->y() / zoom)));
            if (QRect(0, 0, picture_->picture().width(), picture_->picture().height()).contains(pixel))
                emit picture_clicked(pixel);
        }
        pressed_at_.reset();
        if (dragging_ == drag::none) break;
        dragging_ = drag::none;
        picture_->setCursor(pannable ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}
