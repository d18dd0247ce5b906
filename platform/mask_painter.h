#pragma once

#include "mask_painting.h"

#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

#include <optional>

class image_control;

// Paints the focus mask over a picture control: a layer over the control that shows the mask
// as a tint, the brush as a circle at the pointer and the stroke being drawn. While a brush is
// chosen, the control's left-button drags are strokes (they neither pan nor click), given in
// photo pixels once the button is let go.
class mask_painter : public QWidget {
    Q_OBJECT

public:
    explicit mask_painter(image_control* picture);

    // The brush that paints; none: the control pans and clicks as before.
    void choose(std::optional<mask_brush_kind> kind);
    std::optional<mask_brush_kind> chosen() const { return chosen_; }
    // The brush's size (photo pixels, kept within MIN_BRUSH_SIZE..MAX_BRUSH_SIZE), hardness and snapping.
    void set_size(double size);
    void set_hardness(double hardness);
    void set_snap(bool snap);
    // The chosen brush with its size, hardness and snapping (keep sharp while none is chosen).
    mask_brush brush() const;

    // Photo pixels per pixel of the control's picture.
    void set_photo_scale(double scale);
    // The mask to tint, 8-bit grey at any size (stretched over the picture); null: none.
    void set_mask(const QImage& levels);
    // Whether the tint is shown.
    void show_tint(bool shown);
    bool tint_shown() const { return tint_shown_; }

signals:
    // A stroke has been drawn on the picture.
    void stroke_painted(mask_stroke stroke);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The control's point `at` in photo pixels.
    mask_point photo_point(QPointF at) const;
    // The brush's radius on the control, logical pixels.
    double radius_on_control() const;

    image_control* picture_;
    std::optional<mask_brush_kind> chosen_;
    mask_brush brush_;
    double photo_scale_ = 1.0;
    QImage tint_;                   // the mask's tint, premultiplied, at the mask's size
    bool tint_shown_ = true;
    std::optional<QPointF> pointer_;  // over the control, control coordinates
    QPolygonF drawn_;               // the stroke being drawn or just sent, control coordinates
    bool drawing_ = false;
};
