/*
 * Checks, allocates and converts pixel buffers between 3 and 4 channels and between 8 and 16 bits.
 * An encoder builds a converted_rows and asks it for one row at a time; each passes through
 * convert_row, which widens or narrows samples and composites alpha in a single step. Decoders use
 * new_pixel_buffer for their output and unpremultiply for associated alpha, which works in place
 * on the whole picture.
 */
#include "pixel_rows.h"

#include "buffer.h"
#include "contract.h"
#include "errors.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#define IMG_MODULE "pixel_rows"

namespace {

template <class Sample>
constexpr Sample full_scale = std::numeric_limits<Sample>::max();

// A sample of In at the precision of Out.
template <class Out, class In>
Out scaled(In v)
{
    // Widening turns 128 into 128 * 257 = 32896. Narrowing takes that back: (32896 * 255 + 32767)
    // / 65535 = 128. The largest input, 65535, gives a sum of 16744192, well within 32 bits.
    if constexpr (sizeof(Out) == sizeof(In))
        return v;
    else if constexpr (sizeof(Out) > sizeof(In))
        return static_cast<Out>(v * 257u);
    else
        return static_cast<Out>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

// Colour sample `c` under alpha `a`, laid over a white background.
template <class Sample>
Sample over_white(Sample c, Sample a)
{
    const std::uint64_t max = full_scale<Sample>;
    // The weighted mean of colour and white, with max / 2 added to round to the nearest. Black at
    // alpha 128 in 8 bits gives (0 + 255 * 127 + 127) / 255 = 127.
    return static_cast<Sample>((std::uint64_t{c} * a + max * (max - a) + max / 2) / max);
}

// Compositing happens at the finer of the two precisions, so narrowing rounds only once.
template <class Out, class In>
void convert_row(const In* in, int in_channels, Out* out, int out_channels, std::size_t width)
{
    using Fine = std::conditional_t<(sizeof(In) > sizeof(Out)), In, Out>;
    const bool composite = in_channels == 4 && out_channels == 3;
    for (std::size_t x = 0; x < width; ++x, in += in_channels, out += out_channels) {
        // A source without alpha counts as opaque, so going from 3 channels to 4 writes full scale
        // into the fourth.
        const Fine alpha = in_channels == 4 ? scaled<Fine>(in[3]) : full_scale<Fine>;
        for (int c = 0; c < 3; ++c) {
            const Fine v = scaled<Fine>(in[c]);
            out[c] = scaled<Out>(composite ? over_white(v, alpha) : v);
        }
        if (out_channels == 4) out[3] = scaled<Out>(alpha);
    }
}

template <class Sample>
void unpremultiply_samples(std::vector<Sample>* samples)
{
    const std::uint32_t max = full_scale<Sample>;
    for (std::size_t i = 0; i < samples->size(); i += 4) {
        Sample* pixel = samples->data() + i;
        const std::uint32_t alpha = pixel[3];
        for (int c = 0; c < 3; ++c) {
            // A sample of 64 under alpha 128 becomes (64 * 255 + 64) / 128 = 128. Even at 16 bits
            // the sum is at most 65535 * 65535 + 32767, which still fits in 32 bits. Alpha 0 is
            // handled apart to avoid dividing by zero.
            const std::uint32_t v = alpha == 0 ? 0 : (pixel[c] * max + alpha / 2) / alpha;
            // A colour above its alpha, which proper premultiplied data does not have, would
            // exceed full scale: 200 under alpha 100 gives 510 and is held at 255 instead of
            // wrapping.
            pixel[c] = static_cast<Sample>(std::min(v, max));
        }
    }
}

} // namespace

bool pixels_consistent(const pixel_buffer& pixels)
{
    // Negative sides must go first: cast to std::size_t below, they would turn into huge counts.
    if (pixels.width < 0 || pixels.height < 0) return false;
    if (pixels.channels != 3 && pixels.channels != 4) return false;
    const std::size_t count =
        std::size_t(pixels.width) * std::size_t(pixels.height) * std::size_t(pixels.channels);
    if (pixels.bits == 8) return pixels.samples8.size() == count && pixels.samples16.empty();
    if (pixels.bits == 16) return pixels.samples16.size() == count && pixels.samples8.empty();
    return false;
}

pixel_buffer new_pixel_buffer(std::uint32_t width, std::uint32_t height, int channels, int bits)
{
    IMG_REQUIRE(channels == 3 || channels == 4);
    IMG_REQUIRE(bits == 8 || bits == 16);
    pixel_buffer pixels;
    pixels.width = static_cast<int>(width);
    pixels.height = static_cast<int>(height);
    pixels.channels = channels;
    pixels.bits = bits;
    // The first factor is widened before multiplying, so the product is not cut to 32 bits.
    const std::size_t count = std::size_t{width} * height * static_cast<std::size_t>(channels);
    try {
        if (bits == 8)
            resize_on_huge_pages(pixels.samples8, count);
        else
            resize_on_huge_pages(pixels.samples16, count);
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    return pixels;
}

template <class Sample>
converted_rows<Sample>::converted_rows(const pixel_buffer& pixels, int channels)
    : pixels_(pixels), channels_(channels),
      row_(std::size_t(pixels.width) * static_cast<std::size_t>(channels))
{
    IMG_REQUIRE(pixels_consistent(pixels));
    IMG_REQUIRE(channels == 3 || channels == 4);
}

// `y` must be below the picture's height, which is not checked here. Rows lie without padding, so
// the offset is a plain product. The constructor has already taken the row's memory, so nothing is
// allocated here and the method can be noexcept.
template <class Sample>
Sample* converted_rows<Sample>::row(std::size_t y) noexcept
{
    const std::size_t width = std::size_t(pixels_.width);
    const std::size_t at = y * width * static_cast<std::size_t>(pixels_.channels);
    if (pixels_.bits == 8)
        convert_row(pixels_.samples8.data() + at, pixels_.channels, row_.data(), channels_, width);
    else
        convert_row(pixels_.samples16.data() + at, pixels_.channels, row_.data(), channels_, width);
    return row_.data();
}

// The member definitions live in this source file, so other files can link only against the sample
// types instantiated here.
template class converted_rows<std::uint8_t>;
template class converted_rows<std::uint16_t>;

// Must run just once per picture, since a second call would divide by alpha again.
void unpremultiply(pixel_buffer* pixels)
{
    IMG_REQUIRE(pixels->channels == 4);
    if (pixels->bits == 8)
        unpremultiply_samples(&pixels->samples8);
    else
        unpremultiply_samples(&pixels->samples16);
}
