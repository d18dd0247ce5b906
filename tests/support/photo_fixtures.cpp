/*
 * Makes gradient pixel buffers, turns them the way an EXIF orientation asks, and measures how far
 * two buffers differ. A buffer keeps its samples in samples8 when `bits` is 8 and otherwise in
 * samples16, so code that touches samples has to choose by `bits`. The orientations are built from
 * just two moves, a left-right mirror and a clockwise quarter turn.
 */
#include "photo_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Positions count pixels, not samples. Both buffers must have the same channels and bits, and `to`
// must already have its full size.
void copy_pixel(const pixel_buffer& from, std::size_t from_pixel, pixel_buffer* to, std::size_t to_pixel)
{
    const auto n = static_cast<std::size_t>(from.channels);
    if (from.bits == 8)
        std::copy_n(from.samples8.begin() + std::ptrdiff_t(from_pixel * n), n, to->samples8.begin() + std::ptrdiff_t(to_pixel * n));
    else
        std::copy_n(from.samples16.begin() + std::ptrdiff_t(from_pixel * n), n, to->samples16.begin() + std::ptrdiff_t(to_pixel * n));
}

pixel_buffer mirrored_left_right(const pixel_buffer& image)
{
    pixel_buffer out = image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            copy_pixel(image, std::size_t(y * image.width + image.width - 1 - x), &out, std::size_t(y * image.width + x));
    return out;
}

// The top row becomes the right-hand column.
pixel_buffer turned_clockwise(const pixel_buffer& image)
{
    // The copy brings the right format and sample count; only the sides need swapping. In a 3 x 2
    // picture pixel (0, 0) goes to index 0 * 2 + 2 - 1 - 0 = 1, the top right of the 2 x 3 result.
    pixel_buffer out = image;
    std::swap(out.width, out.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            copy_pixel(image, std::size_t(y * image.width + x), &out, std::size_t(x * out.width + out.width - 1 - y));
    return out;
}

pixel_buffer turned_clockwise(pixel_buffer image, int quarter_turns)
{
    for (int i = 0; i < quarter_turns; ++i) image = turned_clockwise(image);
    return image;
}

} // namespace

pixel_buffer gradient_pixels(int width, int height, int channels, int bits)
{
    pixel_buffer pixels{width, height, channels, bits, {}, {}};
    const long max = bits == 8 ? 255 : 65535;
    const long w = std::max(width - 1, 1), h = std::max(height - 1, 1);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            // The third channel runs from 40/255 to 210/255 of the maximum, which at 8 bits
            // matches gradient_picture's blue; the fourth falls along the diagonal. There are four
            // values, so `channels` can be at most 4.
            const long values[4] = {max * x / w, max * y / h, (max * 40 + max * 170 * (x + y) / (w + h)) / 255,
                                    max - max * (x + y) / (w + h)};
            for (int c = 0; c < channels; ++c) {
                if (bits == 8)
                    pixels.samples8.push_back(static_cast<std::uint8_t>(values[c]));
                else
                    pixels.samples16.push_back(static_cast<std::uint16_t>(values[c]));
            }
        }
    return pixels;
}

bool same_pixels(const pixel_buffer& a, const pixel_buffer& b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.bits == b.bits &&
           a.samples8 == b.samples8 && a.samples16 == b.samples16;
}

pixel_buffer pixels_of(const rgb8_image& image) { return {image.width, image.height, 3, 8, image.pixels, {}}; }

std::uint32_t sample_at(const pixel_buffer& pixels, int x, int y, int c)
{
    // Samples are interleaved: at width 10 with 3 channels, x = 2, y = 1, c = 1 is sample 12 * 3 +
    // 1 = 37.
    const auto at = std::size_t((y * pixels.width + x) * pixels.channels + c);
    return pixels.bits == 8 ? pixels.samples8[at] : pixels.samples16[at];
}

// Mirrors first and then turns; the order matters for 5 and 7. Three clockwise turns make one
// anticlockwise. Orientations 5 to 8 swap width and height, while 1 and unknown values leave the
// picture as it is.
pixel_buffer as_viewers_show(const pixel_buffer& stored, int orientation)
{
    switch (orientation) {
    case 2: return mirrored_left_right(stored);
    case 3: return turned_clockwise(stored, 2);
    case 4: return turned_clockwise(mirrored_left_right(stored), 2);
    case 5: return turned_clockwise(mirrored_left_right(stored), 3);
    case 6: return turned_clockwise(stored, 1);
    case 7: return turned_clockwise(mirrored_left_right(stored), 1);
    case 8: return turned_clockwise(stored, 3);
    default: return stored;
    }
}

double mean_abs_error(const pixel_buffer& a, const pixel_buffer& b)
{
    // Far above any real difference, so a mismatch in shape fails every sensible upper limit.
    // Empty pictures get the same value below, which avoids 0 / 0.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bits != b.bits) return 1e9;
    double sum = 0;
    std::size_t count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c, ++count)
                sum += std::abs(double(sample_at(a, x, y, c)) - double(sample_at(b, x, y, c)));
    if (count == 0) return 1e9;
    // 65535 = 255 * 257, so 16-bit errors come out on the 8-bit scale: a mean difference of 514
    // gives 2.
    return sum / double(count) / (a.bits == 8 ? 1.0 : 257.0);
}

