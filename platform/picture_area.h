#pragma once

#include "bitmap32.h"

#include <QPoint>
#include <QScrollArea>

#include <optional>

class image_control;

// How the picture area compares the picture with the photo as opened.
enum class compare_mode {
    none,      // the picture alone
    original,  // the photo as opened, in the picture's place
    split,     // the photo as opened left of a divider, the picture right of it
};

// The scroll area the picture is shown in: it fits the picture to the area by default and
// follows its size, zooms in steps about a point, pans by dragging or with its scroll bars,
// and compares the picture with the photo as opened. Zoom levels count device pixels per
// picture pixel, so 100 % is sharp on high-density screens too.
class picture_area : public QScrollArea {
    Q_OBJECT

public:
    explicit picture_area(QWidget* parent);

    // The control that shows the picture.
    image_control* picture_control() const { return picture_; }

    // Shows `picture`, with `original` the photo as opened at the same size. A new photo
    // is fitted; otherwise the zoom and the place stay.
    void show_picture(bitmap32 picture, bitmap32 original, bool new_photo);

    // Device pixels per picture pixel.
    double zoom() const { return zoom_; }
    // Whether the zoom follows the area's size.
    bool fitting() const { return fitting_; }

    // The next zoom step in or out, keeping the point under `anchor` (viewport
    // coordinates; the centre when none) in place.
    void zoom_in(std::optional<QPoint> anchor = std::nullopt);
    void zoom_out(std::optional<QPoint> anchor = std::nullopt);
    // Fits the whole picture into the area, now and as it is resized.
    void fit();
    // One picture pixel per device pixel, about the centre.
    void actual_pixels();

    // The part of the picture the area shows, in picture pixels; empty without a picture.
    QRect visible_region() const;

    // Shows `preview` stretched over `region` of the picture until the picture changes;
    // an empty one shows none.
    void show_preview(bitmap32 preview, const QRect& region);
    bool previewing() const;

    compare_mode comparing() const { return compare_; }
    void set_comparing(compare_mode mode);
    // Where the split view's divider is: 0 to 1 of the picture's width.
    double divider() const { return divider_; }
    void set_divider(double divider);

signals:
    // The zoom, the fitting or the comparison has changed.
    void view_changed();
    // The picture was clicked (pressed and released without dragging) at `pixel`, in picture pixels.
    void picture_clicked(QPoint pixel);

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_zoom(double zoom, std::optional<QPoint> anchor);
    double fitting_zoom() const;
    void show_cover();
    // Whether a press at `point` (picture control coordinates) takes the split view's divider.
    bool on_divider(QPoint point) const;

    image_control* picture_;
    bitmap32 original_;
    double zoom_ = 1.0;
    bool fitting_ = true;
    compare_mode compare_ = compare_mode::none;
    double divider_ = 0.5;
    enum class drag { none, pan, divider } dragging_ = drag::none;
    QPoint drag_last_;
    std::optional<QPoint> pressed_at_;  // where a press that may still be a click began, control coordinates
    int wheel_rest_ = 0;  // wheel turn not yet a whole step
};
