#pragma once

#include "bitmap32.h"

#include <QWidget>

// An image control: shows its bitmap at its top-left corner. With auto-size it takes
// the size of every picture it is given; without, it keeps its own size.
class image_control : public QWidget {
public:
    image_control(QWidget* parent, bool auto_size);

    const bitmap32& picture() const { return picture_; }
    void set_picture(bitmap32 picture);

    // The bitmap to draw on, repainted at the next paint; an empty control first
    // gets a black bitmap of its own size.
    bitmap32& canvas();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool auto_size_;
    bitmap32 picture_;
};
