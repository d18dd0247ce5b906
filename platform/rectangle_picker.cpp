/*
 * Turns a left-button drag over a picture control into a rectangle of picture pixels by filtering
 * the control's events. After arm(), the press fixes start_, moves stretch the rubber band, and
 * the release or Escape disarms and emits one signal. While disarmed, the filter lets the control
 * have its events.
 */
#include "rectangle_picker.h"

#include "image_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>

#include <cmath>

rectangle_picker::rectangle_picker(image_control* picture)
    : QObject(picture), picture_(picture), band_(new QRubberBand(QRubberBand::Rectangle, picture))
{
    band_->setObjectName(QStringLiteral("SubjectBand"));
    picture_->installEventFilter(this);
}

void rectangle_picker::arm()
{
    armed_ = true;
    pressed_ = false;
    picture_->setCursor(Qt::CrossCursor);
}

void rectangle_picker::disarm()
{
    armed_ = false;
    pressed_ = false;
    band_->hide();
    picture_->unsetCursor();
}

QRect rectangle_picker::dragged(QPoint at) const
{
    // Normalizing allows drags up or to the left, and the intersection cuts off what lies outside
    // the control when the mouse leaves it.
    return QRect(start_, at).normalized() & picture_->rect();
}

bool rectangle_picker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != picture_ || !armed_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        pressed_ = true;
        start_ = mouse->position().toPoint();
        band_->setGeometry(QRect(start_, QSize()));
        band_->show();
        return true;
    }
    case QEvent::MouseMove:
        if (!pressed_) return false;
        band_->setGeometry(dragged(static_cast<QMouseEvent*>(event)->position().toPoint()));
        return true;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_) return false;
        const QRect on_control = dragged(mouse->position().toPoint());
        // Disarmed before either signal goes out, so a slot that calls arm() again is not undone.
        disarm();
        // Control pixels to picture pixels: the zoom scales the one to the other.
        const double zoom = picture_->zoom();
        // QRect's right and bottom are inclusive, so both corners are floored alike: at zoom 2,
        // control columns 10 to 21 give picture columns 5 to 10.
        const QRect rect(QPoint(static_cast<int>(std::floor(on_control.left() / zoom)),
                                static_cast<int>(std::floor(on_control.top() / zoom))),
                         QPoint(static_cast<int>(std::floor(on_control.right() / zoom)),
                                static_cast<int>(std::floor(on_control.bottom() / zoom))));
        // Measured in picture pixels: at zoom 4 a drag from column 8 to 10 stays within picture
        // column 2 and counts as a tap.
        if (rect.width() < 2 || rect.height() < 2)
            emit dropped();
        else
            emit picked(rect);
        return true;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        disarm();
        emit dropped();
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}
