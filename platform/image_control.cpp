/*
 * Stores up to three bitmaps and paints them in layers: the picture, the overlay stretched over
 * its region, then the cover clipped to the left part with the split line at its edge. Setters
 * only store and schedule a repaint. Reduced copies are kept between paints, one for the picture
 * and one for the cover, since smooth scaling is costly.
 */
#include "image_control.h"

#include <QPainter>

#include <cmath>
#include <utility>

image_control::image_control(QWidget* parent, bool auto_size) : QWidget(parent), auto_size_(auto_size)
{
}

void image_control::set_picture(bitmap32 picture)
{
    // The new picture must be in place first, because the size is worked out from it.
    picture_ = std::move(picture);
    take_zoomed_size();
    update();
}

bitmap32& image_control::canvas()
{
    if (picture_.empty()) picture_ = bitmap32(width(), height());
    // This only schedules a paint, so what the caller draws through the reference before control
    // returns to the event loop is shown; drawing later needs another call.
    update();
    return picture_;
}

void image_control::set_zoom(double zoom)
{
    zoom_ = zoom;
    take_zoomed_size();
    update();
}

void image_control::set_cover(bitmap32 cover, double split)
{
    cover_ = std::move(cover);
    split_ = split;
    update();
}

void image_control::set_overlay(bitmap32 overlay, const QRect& region)
{
    overlay_ = std::move(overlay);
    overlay_region_ = region;
    update();
}

void image_control::take_zoomed_size()
{
    if (!auto_size_) return;
    resize(static_cast<int>(std::lround(picture_.width() * zoom_)), static_cast<int>(std::lround(picture_.height() * zoom_)));
}

void image_control::paint(QPainter& painter, const bitmap32& bitmap, reduced& cache) const
{
    const QImage& image = bitmap.image();
    if (zoom_ == 1.0) {
        painter.drawImage(0, 0, image);
        return;
    }
    const double ratio = devicePixelRatioF();
    const QRectF target(0.0, 0.0, bitmap.width() * zoom_, bitmap.height() * zoom_);
    // The test is in device pixels: a zoom of 0.5 on a screen with ratio 2 gives 1.0, one picture
    // pixel per device pixel, so nothing needs averaging.
    if (zoom_ * ratio >= 1.0) {
        // Enlarged: each picture pixel a sharp square, so single pixels can be judged.
        painter.drawImage(target, image);
        return;
    }
    const QSize device(static_cast<int>(std::lround(target.width() * ratio)),
                       static_cast<int>(std::lround(target.height() * ratio)));
    // The image's cache key changes when its pixels are modified, and the device size changes with
    // the zoom or the screen. Width goes into the upper half and height into the lower, so 200 ×
    // 100 and 100 × 200 give different keys.
    const qint64 key = image.cacheKey() ^ (qint64{device.width()} << 32) ^ device.height();
    if (cache.key != key || cache.image.isNull()) {
        cache.image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Makes the copy cover its logical size when drawn: 300 device pixels at ratio 1.5 take
        // 200 logical ones.
        cache.image.setDevicePixelRatio(ratio);
        cache.key = key;
    }
    painter.drawImage(0, 0, cache.image);
}

void image_control::paintEvent(QPaintEvent*)
{
    if (picture_.empty()) return;
    QPainter painter(this);
    paint(painter, picture_, picture_reduced_);
    if (!overlay_.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The region is in picture pixels, so it is multiplied by the zoom to stay on the same
        // part of the picture.
        const QRectF target(overlay_region_.x() * zoom_, overlay_region_.y() * zoom_, overlay_region_.width() * zoom_,
                            overlay_region_.height() * zoom_);
        painter.drawImage(target, overlay_.image());
        painter.restore();
    }
    if (cover_.empty() || split_ <= 0.0) return;
    const int border = static_cast<int>(std::lround(width() * split_));
    painter.save();
    painter.setClipRect(0, 0, border, height());
    paint(painter, cover_, cover_reduced_);
    painter.restore();
    if (split_ >= 1.0) return;
    // Light on dark, so that the line shows on any picture.
    painter.setPen(QPen(Qt::black, 3.0));
    painter.drawLine(border, 0, border, height());
    painter.setPen(QPen(Qt::white, 1.0));
    painter.drawLine(border, 0, border, height());
}
