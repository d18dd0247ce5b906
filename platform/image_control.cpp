#include "image_control.h"

#include <QPainter>

#include <utility>

image_control::image_control(QWidget* parent, bool auto_size) : QWidget(parent), auto_size_(auto_size)
{
}

void image_control::set_picture(bitmap32 picture)
{
    picture_ = std::move(picture);
    if (auto_size_) resize(picture_.width(), picture_.height());
    update();
}

bitmap32& image_control::canvas()
{
    if (picture_.empty()) picture_ = bitmap32(width(), height());
    update();
    return picture_;
}

void image_control::paintEvent(QPaintEvent*)
{
    if (picture_.empty()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_.image());
}
