#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

class QRubberBand;
class image_control;

// Takes one rectangle dragged with the left button over a picture control, in picture pixels,
// once armed: what Select Subject asks for. Until the drag ends, the control's presses and
// moves are the picker's, so they neither pan nor click; Escape or a tap disarms it.
class rectangle_picker : public QObject {
    Q_OBJECT

public:
    explicit rectangle_picker(image_control* picture);

    // The next drag gives a rectangle.
    void arm();
    bool armed() const { return armed_; }

signals:
    // A rectangle was dragged: `rect` in picture pixels, within the picture.
    void picked(QRect rect);
    // The picker stopped without a rectangle.
    void dropped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void disarm();
    // The rectangle between the press and `at`, in control coordinates.
    QRect dragged(QPoint at) const;

    image_control* picture_;
    QRubberBand* band_;
    bool armed_ = false;
    bool pressed_ = false;
    QPoint start_;
};
