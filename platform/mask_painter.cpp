/*
 * Draws the mask's tint, the current stroke and the brush circle over the control, and turns the
 * control's mouse events into strokes. The layer lets the mouse through, so it gets those events
 * as an event filter on the control. A left press starts the stroke, moves add points, and the
 * release converts them to photo pixels and emits them. The points are held in control coordinates
 * and stay drawn after the release until set_mask clears them.
 */
#include "mask_painter.h"

#include "image_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// The tint of what stays sharp, and how strongly a fully sharp pixel takes it.
constexpr QRgb TINT = qRgb(235, 40, 60);
constexpr double TINT_OPACITY = 0.5;

// A stroke's colour while it is drawn, by what it paints.
QColor stroke_colour(mask_brush_kind kind)
{
    switch (kind) {
    case mask_brush_kind::keep_sharp:
        return QColor(235, 40, 60, 110);
    case mask_brush_kind::blur:
        return QColor(40, 90, 235, 110);
    case mask_brush_kind::erase:
        break;
    }
    // Placed after the switch so that every path returns a colour, with erasing taking this one.
    return QColor(255, 255, 255, 110);
}

} // namespace

// As a child of the control, the layer is deleted with it and shares its coordinate origin, so
// mouse positions can be drawn without conversion.
mask_painter::mask_painter(image_control* picture) : QWidget(picture), picture_(picture)
{
    setObjectName(QStringLiteral("MaskPainter"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(picture->rect());
    picture->installEventFilter(this);
    show();
}

void mask_painter::choose(std::optional<mask_brush_kind> kind)
{
    chosen_ = kind;
    if (kind) {
        brush_.kind = *kind;
        picture_->setCursor(Qt::CrossCursor);
    } else {
        picture_->unsetCursor();
        // Putting the brush down in mid-stroke abandons the stroke: the release that follows emits
        // nothing.
        drawing_ = false;
    }
    update();
}

void mask_painter::set_size(double size)
{
    brush_.size = std::clamp(size, MIN_BRUSH_SIZE, MAX_BRUSH_SIZE);
    update();
}

void mask_painter::set_hardness(double hardness)
{
    // No repaint is needed, since neither the circle nor the stroke shows the hardness.
    brush_.hardness = std::clamp(hardness, 0.0, 1.0);
}

void mask_painter::set_snap(bool snap)
{
    brush_.snap = snap;
}

mask_brush mask_painter::brush() const
{
    return brush_;
}

void mask_painter::set_photo_scale(double scale)
{
    // radius_on_control divides by the scale, so zero, negative values and NaN become 1.
    photo_scale_ = scale > 0.0 ? scale : 1.0;
    update();
}

void mask_painter::set_mask(const QImage& levels)
{
    if (levels.isNull()) {
        tint_ = QImage();
    } else {
        tint_ = QImage(levels.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < levels.height(); ++y) {
            // Read as one byte per pixel, so `levels` must be an 8-bit image.
            const uchar* from = levels.constScanLine(y);
            auto* to = reinterpret_cast<QRgb*>(tint_.scanLine(y));
            for (int x = 0; x < levels.width(); ++x) {
                // Half the level, rounded: 255 gives 128 and 100 gives 50, so the photo stays
                // visible under the tint. The colour is then multiplied by this alpha, as the
                // premultiplied format requires.
                const int alpha = static_cast<int>(from[x] * TINT_OPACITY + 0.5);
                to[x] = qPremultiply(qRgba(qRed(TINT), qGreen(TINT), qBlue(TINT), alpha));
            }
        }
    }
    // The stroke sent is drawn until the mask that holds it arrives.
    if (!drawing_) drawn_.clear();
    update();
}

void mask_painter::show_tint(bool shown)
{
    tint_shown_ = shown;
    update();
}

mask_point mask_painter::photo_point(QPointF at) const
{
    // Goes from control to picture to photo pixels: with a zoom of 0.5 and a scale of 4, x = 100
    // is picture pixel 200 and photo pixel 800.
    const double zoom = picture_->zoom();
    return {at.x() / zoom * photo_scale_, at.y() / zoom * photo_scale_};
}

double mask_painter::radius_on_control() const
{
    // The reverse of photo_point, for a length: a brush of 80 with a scale of 4 and a zoom of 0.5
    // has a radius of 40 photo pixels, 10 picture pixels and 5 on the control.
    return brush_.size / 2.0 / photo_scale_ * picture_->zoom();
}

bool mask_painter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != picture_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(picture_->rect());
        break;
    case QEvent::Leave:
        pointer_.reset();
        update();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        // With no brush chosen the event goes on to the control, which handles it as usual.
        if (!chosen_) break;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        pointer_ = mouse->position();
        update();
        if (event->type() == QEvent::MouseButtonPress) {
            // False hands other buttons to the control even while a brush is chosen; true, further
            // down, keeps the event from it.
            if (mouse->button() != Qt::LeftButton) return false;
            drawing_ = true;
            drawn_ = QPolygonF{mouse->position()};
        } else if (event->type() == QEvent::MouseMove) {
            if (drawing_) drawn_ << mouse->position();
        } else {
            // Letting go of another button does not end the stroke, nor does a release with no
            // stroke begun.
            if (mouse->button() != Qt::LeftButton || !drawing_) return false;
            drawing_ = false;
            // The stroke carries a copy of the brush as it is at the release, so later changes to
            // the brush do not alter it. A click without a move gives a stroke of one point.
            mask_stroke stroke{brush_, {}};
            stroke.points.reserve(static_cast<std::size_t>(drawn_.size()));
            for (const QPointF& point : drawn_) stroke.points.push_back(photo_point(point));
            emit stroke_painted(stroke);
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void mask_painter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (tint_shown_ && !tint_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), tint_);
    }
    if (!drawn_.isEmpty()) {
        QPen pen(stroke_colour(brush_.kind), 2.0 * radius_on_control(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // A polyline needs two points to draw anything; a single point with the round cap gives a
        // dot as wide as the brush.
        if (drawn_.size() == 1)
            painter.drawPoint(drawn_.first());
        else
            painter.drawPolyline(drawn_);
    }
    if (chosen_ && pointer_) {
        // Dark and light, so that the circle shows on any picture.
        const double radius = radius_on_control();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, 200), 3.0));
        painter.drawEllipse(*pointer_, radius, radius);
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawEllipse(*pointer_, radius, radius);
    }
}
