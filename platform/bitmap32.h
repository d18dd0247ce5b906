#pragma once

#include "rgb8_image.h"

#include <QImage>

#include <cstdint>

// A 32-bit bitmap: one word per pixel with blue in bits 0-7, green in 8-15, red in
// 16-23 and a top byte that carries no colour; scan line 0 is the top row.
// QImage::Format_RGB32 keeps exactly this layout.
class bitmap32 {
public:
    bitmap32() = default;
    // A black width x height bitmap; throws std::bad_alloc when memory runs out.
    bitmap32(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    // Row y, width() words; 0 <= y < height().
    std::uint32_t* scan_line(int y);
    const std::uint32_t* scan_line(int y) const;

    // Sets pixel (x, y) from a colour written red + 256 * green + 65536 * blue.
    void set_pixel(int x, int y, std::uint32_t colour);

    // Pixels per logical pixel when painted: above 1, drawn finer on a high-density screen.
    void set_device_pixel_ratio(double ratio) { image_.setDevicePixelRatio(ratio); }

    // The pixels for painting; null while the bitmap is empty.
    const QImage& image() const { return image_; }

private:
    int width_ = 0;
    int height_ = 0;
    QImage image_;
};

// The bitmap of an interleaved RGB picture, and back; the top byte is ignored on reading.
bitmap32 bitmap_from_rgb8(const rgb8_image& picture);
rgb8_image bitmap_to_rgb8(const bitmap32& bitmap);
