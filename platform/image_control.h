#pragma once

#include "bitmap32.h"

#include <QImage>
#include <QWidget>

// An image control: shows its bitmap at its top-left corner, enlarged or reduced by its
// zoom. With auto-size it takes the size of every picture it is given times the zoom;
// without, it keeps its own size. A second bitmap of the same size can cover a left part
// of the first, for comparing the two.
class image_control : public QWidget {
public:
    image_control(QWidget* parent, bool auto_size);

    const bitmap32& picture() const { return picture_; }
    void set_picture(bitmap32 picture);

    // The bitmap to draw on, repainted at the next paint; an empty control first
    // gets a black bitmap of its own size.
    bitmap32& canvas();

    // Logical pixels per picture pixel; 1 at first. Reduced pictures are averaged down,
    // enlarged ones show their pixels as squares.
    double zoom() const { return zoom_; }
    void set_zoom(double zoom);

    // Shows `cover` over the picture's columns left of `split` (0 to 1 of the width) with a
    // line at the border, none for 0 or 1; an empty `cover` shows the picture alone.
    void set_cover(bitmap32 cover, double split);
    const bitmap32& cover() const { return cover_; }
    double split() const { return split_; }

    // Shows `overlay` stretched over `region` (picture pixels) of the picture, under the cover;
    // an empty `overlay` shows none.
    void set_overlay(bitmap32 overlay, const QRect& region);
    const bitmap32& overlay() const { return overlay_; }
    const QRect& overlay_region() const { return overlay_region_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A bitmap averaged down to the device pixels it takes, made again when they change.
    struct reduced {
        qint64 key = 0;
        QImage image;
    };

    void take_zoomed_size();
    void paint(QPainter& painter, const bitmap32& bitmap, reduced& cache) const;

    bool auto_size_;
    double zoom_ = 1.0;
    bitmap32 picture_;
    bitmap32 cover_;
    bitmap32 overlay_;
    QRect overlay_region_;
    double split_ = 1.0;
    mutable reduced picture_reduced_;
    mutable reduced cover_reduced_;
};
