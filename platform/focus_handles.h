#pragma once

#include "focus_regions.h"

#include <QSize>
#include <QWidget>

#include <array>
#include <optional>

class image_control;
class focus_knob;

// The focus ellipse and band drawn over a picture control, as GIMP's Focus Blur draws its
// regions, with handles to drag or to nudge with the arrow keys: the ellipse's centre moves
// it, a handle on each axis sets that radius, one on the feather ring sets the feather and
// one on an arm turns it; the band's middle handle moves it, a handle on each line moves that
// line, those beyond them set the feather and one on an arm turns the band about its middle.
// Drawn in the photo's own pixels over the picture, which shows the whole photo, so the
// regions follow the zoom, the scroll and the split view. A child of the control covering it,
// transparent to the mouse but for its handles.
class focus_handles : public QWidget {
    Q_OBJECT

public:
    // The handles, in the order Tab reaches them.
    enum class handle {
        ellipse_centre,
        ellipse_radius_x,
        ellipse_radius_y,
        ellipse_feather,
        ellipse_turn,
        band_middle,
        band_first_line,
        band_second_line,
        band_first_feather,
        band_second_feather,
        band_turn,
    };
    // How many handles there are.
    static constexpr std::size_t HANDLE_COUNT = static_cast<std::size_t>(handle::band_turn) + 1;

    // Over `picture`, hidden until a region is shown.
    explicit focus_handles(image_control* picture);

    // Draws `ellipse` and `band`, each none when not set, over the control's picture of a
    // photo of `photo` pixels; an empty size draws nothing.
    void show_regions(const std::optional<ellipse_region>& ellipse, const std::optional<band_region>& band, QSize photo);

    // Where a handle's centre is, in the control's coordinates; none while it is hidden.
    std::optional<QPointF> handle_position(handle which) const;
    // The handle's widget, a child of the control, which takes its drags and keys.
    QWidget* handle_widget(handle which) const;

signals:
    // A handle was dragged or nudged: the region as it now is.
    void ellipse_changed(const ellipse_region& ellipse);
    void band_changed(const band_region& band);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Follows the control's size, which its zoom sets.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Control pixels per photo pixel.
    double scale() const;
    // The handle's place in photo pixels, when its region is shown.
    std::optional<QPointF> place_of(handle which) const;
    // Puts every handle at its place, or hides it.
    void place_handles();
    // `which` dragged to `to` (control coordinates).
    void drag(handle which, QPointF to);
    // The band's middle handle, in photo pixels: on its middle line, `band_along_` from the
    // point nearest the photo's centre.
    QPointF band_anchor() const;

    image_control* picture_;
    QSize photo_;
    std::optional<ellipse_region> ellipse_;
    std::optional<band_region> band_;
    double band_along_ = 0.0;  // where along its middle line the band's handle sits, photo pixels
    std::array<focus_knob*, HANDLE_COUNT> knobs_{};
};
