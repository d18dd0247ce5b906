/*
 * Converts pictures between interleaved RGB bytes and the 32-bit words of a QImage. Both
 * conversions walk row by row, finding the bytes with pixel_offset and the words through
 * scan_line. The size is kept beside the image, so an empty bitmap still knows its width and
 * height.
 */
#include "bitmap32.h"

#include <cstddef>
#include <new>

namespace {

// Qt wants the top byte of an RGB32 word at 255; readers ignore it.
constexpr std::uint32_t OPAQUE = 0xFF000000u;

// Each channel is masked here, so set_pixel may pass shifted colours with higher bits still in
// them: 0x030201 gives red 1, green 2, blue 3 and the word 0xFF010203.
std::uint32_t word_of(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return OPAQUE | (red & 255u) << 16 | (green & 255u) << 8 | (blue & 255u);
}

// Widened before multiplying, so a large picture does not overflow int. At width 4, pixel (1, 2)
// starts at 3 * (2 * 4 + 1) = 27; asking for (0, height) gives the size of the whole buffer.
std::size_t pixel_offset(const rgb8_image& picture, int x, int y)
{
    return 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x));
}

} // namespace

bitmap32::bitmap32(int width, int height) : width_(width), height_(height)
{
    if (empty()) return;
    image_ = QImage(width, height, QImage::Format_RGB32);
    // QImage reports an allocation it cannot make by staying null.
    if (image_.isNull()) throw std::bad_alloc();
    image_.fill(OPAQUE);
}

std::uint32_t* bitmap32::scan_line(int y)
{
    return reinterpret_cast<std::uint32_t*>(image_.scanLine(y));
}

const std::uint32_t* bitmap32::scan_line(int y) const
{
    return reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y));
}

void bitmap32::set_pixel(int x, int y, std::uint32_t colour)
{
    scan_line(y)[x] = word_of(colour, colour >> 8, colour >> 16);
}

bitmap32 bitmap_from_rgb8(const rgb8_image& picture)
{
    bitmap32 bitmap(picture.width, picture.height);
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint32_t* line = bitmap.scan_line(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint8_t* p = &picture.pixels[pixel_offset(picture, x, y)];
            line[x] = word_of(p[0], p[1], p[2]);
        }
    }
    return bitmap;
}

rgb8_image bitmap_to_rgb8(const bitmap32& bitmap)
{
    rgb8_image picture;
    picture.width = bitmap.width();
    picture.height = bitmap.height();
    picture.pixels.resize(pixel_offset(picture, 0, picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* line = bitmap.scan_line(y);
        for (int x = 0; x < picture.width; ++x) {
            std::uint8_t* p = &picture.pixels[pixel_offset(picture, x, y)];
            p[0] = static_cast<std::uint8_t>(line[x] >> 16);
            p[1] = static_cast<std::uint8_t>(line[x] >> 8);
            p[2] = static_cast<std::uint8_t>(line[x]);
        }
    }
    return picture;
}
