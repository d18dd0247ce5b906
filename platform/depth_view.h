#pragma once

#include "radius_map.h"

#include <QImage>
#include <QObject>

class QLabel;
class QTimer;
class QWidget;
class image_control;

// "See the Depth": the blur radius of every pixel over the picture in false colour (viridis,
// dark for sharp to yellow for the most blurred), the pixels a run keeps sharp left clear and
// outlined, and a legend of the radius in pixels at the bottom left of the area that shows the
// picture. A map a run would refuse shows its message in the legend instead.
class depth_view : public QObject {
    Q_OBJECT

public:
    // Draws over `picture`; the legend sits in `viewport`, which shows the picture.
    depth_view(image_control* picture, QWidget* viewport);

    // Shown or hidden; hidden at first.
    void set_shown(bool shown);
    bool shown() const { return shown_; }
    // Asks, a moment later, for the map of what has changed (settings, the picture): ends
    // with map_wanted once the changes have rested, while shown.
    void follow_change();
    // Shows `map`: its colours, or its refusal.
    void show_map(const radius_map& map);

    // The map's colours as drawn over the picture, one pixel per grid pixel; null when none.
    const QImage& colours() const { return colours_; }

signals:
    // A new map of the current settings and picture is wanted.
    void map_wanted();

protected:
    // Keeps the legend at the viewport's bottom left.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sizes the legend to its text and puts it at the viewport's bottom left, on top.
    void place_legend();

    image_control* picture_;
    QWidget* viewport_;
    QWidget* overlay_;       // over the picture, transparent to the mouse
    QWidget* legend_;
    QWidget* bar_;           // the colours from no blur to the most
    QLabel* legend_text_;    // the scale's ends, or the refusal
    QTimer* rest_;
    QImage colours_;
    bool shown_ = false;
};
