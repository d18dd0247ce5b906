/*
 * Converts between interleaved pixel buffers of 8- or 16-bit samples and two planar working forms,
 * one of 16-bit integers and one of floats, both with colour on a 0..255 scale. Conversions into a
 * working form allocate the planes and fill them; the window functions go the other way and cut
 * out a centred part. A working_picture holds one of the two forms in a variant, and the functions
 * taking it choose by the form held. The loops over planes are shared among cores, each chunk
 * writing only its own samples, so they take no locks. Tone curves change the colour planes of a
 * float picture in place.
 */
#include "working_pictures.h"

#include "buffer.h"
#include "contract.h"
#include "parallel.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#define IMG_MODULE "working_pictures"

namespace {

// Colour always comes first, so channel 3, where there is one, is alpha; loops up to COLOURS leave
// it out.
constexpr int COLOURS = 3;
// Samples per chunk of a conversion shared out among the cores.
constexpr std::size_t GRAIN = std::size_t{1} << 16;

// body(begin, end) over [0, count) in chunks on every core.
void in_chunks(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body)
{
    parallel_for(count, GRAIN, body);
}

std::size_t pixel_count(const pixel_buffer& pixels)
{
    // Each side is widened before multiplying, since a product of two 32-bit sides could overflow.
    return static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
}

// Sample `channel` of pixel `i` on the 0..65535 scale of 16 bits.
std::uint32_t sample16(const pixel_buffer& pixels, std::size_t i, int channel)
{
    const std::size_t at = i * static_cast<std::size_t>(pixels.channels) + static_cast<std::size_t>(channel);
    // 257 maps the 8-bit range exactly onto 16 bits: 0 stays 0 and 255 becomes 65535.
    return pixels.bits == 16 ? pixels.samples16[at] : pixels.samples8[at] * 257u;
}

// An 8-bit sample of 0..255 from the 0..65535 scale, rounded to the nearest.
std::int16_t to_byte(std::uint32_t value16)
{
    // Adding half the divisor makes the integer division round: 32768 gives (8355840 + 32767) /
    // 65535 = 128. A sample widened by 257 comes back unchanged. The largest sum, 16744192, fits
    // easily in 32 bits.
    return static_cast<std::int16_t>((value16 * 255 + 32767) / 65535);
}

// Rounds `value` to the nearest whole number within 0..top.
std::uint16_t quantise(float value, float top)
{
    // Written as a negated test so that NaN, which fails every comparison, gives 0 here and does
    // not reach the cast below.
    if (!(value > 0.0f)) return 0;
    // Halves round away from zero as std::lround rounds them: in double, value + 0.5 is exact.
    return static_cast<std::uint16_t>(static_cast<double>(std::min(value, top)) + 0.5);
}

// The conversions index the samples without bounds checks, so the store that `bits` selects must
// hold exactly width x height x channels samples before a loop starts.
void check_pixels(const pixel_buffer& pixels)
{
    IMG_REQUIRE(pixels.channels == 3 || pixels.channels == 4);
    IMG_REQUIRE(pixels.bits == 8 || pixels.bits == 16);
    IMG_REQUIRE((pixels.bits == 8 ? pixels.samples8.size() : pixels.samples16.size()) ==
                pixel_count(pixels) * static_cast<std::size_t>(pixels.channels));
}

// An empty width x height buffer of `channels` and `bits`.
pixel_buffer blank_pixels(std::int32_t width, std::int32_t height, int channels, int bits)
{
    IMG_REQUIRE(bits == 8 || bits == 16);
    pixel_buffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.channels = channels;
    pixels.bits = bits;
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
    // Only the store that `bits` selects is sized; sample16, put and check_pixels choose by the
    // same field.
    if (bits == 8)
        resize_on_huge_pages(pixels.samples8, count);
    else
        resize_on_huge_pages(pixels.samples16, count);
    return pixels;
}

// body(y) for every row y of a picture `height` rows of `width` pixels, on every core.
void in_rows(std::int32_t height, std::int32_t width, const std::function<void(std::int32_t)>& body)
{
    // Chunks are whole rows of about GRAIN pixels: a width of 4000 gives 65536 / 4000 = 16 rows.
    // The inner max avoids dividing by a width of zero, the outer one keeps at least one row when
    // a row is wider than GRAIN.
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, GRAIN / std::max<std::size_t>(1, static_cast<std::size_t>(width)));
    // A negative height would turn into a huge unsigned count, so it is taken as no rows.
    parallel_for(static_cast<std::size_t>(std::max(height, 0)), rows_per_chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) body(static_cast<std::int32_t>(y));
    });
}

void put(pixel_buffer& pixels, std::size_t at, std::uint16_t value)
{
    // The 8-bit branch keeps only the low byte, so callers must already have scaled the value for
    // the buffer's depth.
    if (pixels.bits == 8)
        pixels.samples8[at] = static_cast<std::uint8_t>(value);
    else
        pixels.samples16[at] = value;
}

} // namespace

void ppm_from_pixels(ppm_image_t* image, const pixel_buffer& pixels)
{
    check_pixels(pixels);
    ppm_alloc(image, pixels.width, pixels.height);
    const std::size_t count = pixel_count(pixels);
    const auto channels = static_cast<std::size_t>(pixels.channels);
    in_chunks(count, [&](std::size_t begin, std::size_t end) {
        for (int c = 0; c < COLOURS; ++c) {
            std::int16_t* plane = ppm_channel(image, c);
            if (pixels.bits == 8) {
                // Starts at the channel's first sample and steps a whole pixel at a time, which
                // passes over alpha. Going through sample16 and to_byte would give the same values
                // with more work.
                const std::uint8_t* from = pixels.samples8.data() + c;
                for (std::size_t i = begin; i < end; ++i) plane[i] = from[i * channels];
            } else {
                for (std::size_t i = begin; i < end; ++i) plane[i] = to_byte(sample16(pixels, i, c));
            }
        }
    });
}

void float_from_pixels(float_picture* picture, const pixel_buffer& pixels)
{
    check_pixels(pixels);
    float_picture_alloc_unset(picture, pixels.width, pixels.height, pixels.channels);
    const std::size_t count = pixel_count(pixels);
    // 16-bit colour keeps its extra precision as a fraction: 32768 / 257 is about 127.502.
    const float step = pixels.bits == 16 ? 1.0f / 257.0f : 1.0f;
    const float full = pixels.bits == 16 ? 65535.0f : 255.0f;
    const auto channels = static_cast<std::size_t>(pixels.channels);
    in_chunks(count, [&](std::size_t begin, std::size_t end) {
        for (int c = 0; c < pixels.channels; ++c) {
            float* plane = float_picture_channel(picture, c);
            // Alpha is divided by the largest sample value instead, giving coverage: an 8-bit
            // alpha of 51 becomes 0.2, while a colour sample of 51 stays 51.
            const float scale = c < COLOURS ? step : 1.0f / full;
            for (std::size_t i = begin; i < end; ++i) {
                const std::size_t at = i * channels + static_cast<std::size_t>(c);
                plane[i] = static_cast<float>(pixels.bits == 16 ? pixels.samples16[at] : pixels.samples8[at]) * scale;
            }
        }
    });
}

void float_from_ppm(float_picture* picture, const ppm_image_t* image)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    float_picture_alloc_unset(picture, image->width, image->height, COLOURS);
    in_chunks(float_picture_plane_size(picture), [&](std::size_t begin, std::size_t end) {
        // std::copy converts each integer to float, and a float holds any 16-bit integer exactly,
        // so nothing is lost.
        for (int c = 0; c < COLOURS; ++c)
            std::copy(ppm_channel(image, c) + begin, ppm_channel(image, c) + end, float_picture_channel(picture, c) + begin);
    });
}

void ppm_from_float(ppm_image_t* image, const float_picture* picture)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    ppm_alloc(image, picture->width, picture->height);
    in_chunks(float_picture_plane_size(picture), [&](std::size_t begin, std::size_t end) {
        for (int c = 0; c < COLOURS; ++c) {
            const float* from = float_picture_channel(picture, c);
            std::int16_t* to = ppm_channel(image, c);
            // quantise rounds and limits: 127.5 becomes 128, and values below 0 or above 255 end
            // at the nearest limit.
            for (std::size_t i = begin; i < end; ++i) to[i] = static_cast<std::int16_t>(quantise(from[i], 255.0f));
        }
    });
}

pixel_buffer window_pixels(const ppm_image_t* image, std::int32_t dw, std::int32_t dh, int bits)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    // A window larger than the picture would make the offsets below negative and the plane indexes
    // wrong.
    IMG_REQUIRE(dw >= 0 && dw <= image->width && dh >= 0 && dh <= image->height);
    pixel_buffer pixels = blank_pixels(dw, dh, COLOURS, bits);
    // The division drops a half, so an odd spare column or row falls to the right or bottom: 512
    // wide with a window of 301 starts at 105 and leaves 106 after it.
    const std::int32_t x0 = (image->width - dw) / 2;
    const std::int32_t y0 = (image->height - dh) / 2;
    const std::uint16_t scale = bits == 16 ? 257 : 1;
    const std::int16_t* planes[COLOURS] = {};
    for (int c = 0; c < COLOURS; ++c) planes[c] = ppm_channel(image, c);
    in_rows(dh, dw, [&](std::int32_t y) {
        // The output position is worked out from y and not carried over from the row before,
        // because rows run on several cores in no fixed order.
        std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) * COLOURS;
        for (std::int32_t x = 0; x < dw; ++x) {
            const std::size_t k = static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(image->width) +
                                  static_cast<std::size_t>(x0 + x);
            // The low eight bits, not a clamp: the producers of the square picture keep it in 0..255.
            for (int c = 0; c < COLOURS; ++c) put(pixels, at++, static_cast<std::uint16_t>((planes[c][k] & 255) * scale));
        }
    });
    return pixels;
}

pixel_buffer window_pixels(const float_picture* picture, std::int32_t dw, std::int32_t dh, int bits)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    IMG_REQUIRE(dw >= 0 && dw <= picture->width && dh >= 0 && dh <= picture->height);
    pixel_buffer pixels = blank_pixels(dw, dh, picture->channels, bits);
    const std::int32_t x0 = (picture->width - dw) / 2;
    const std::int32_t y0 = (picture->height - dh) / 2;
    const float colour_scale = bits == 16 ? 257.0f : 1.0f;
    const float top = bits == 16 ? 65535.0f : 255.0f;
    const int channels = picture->channels;
    // Room for three colours and alpha, so the picture must have no more than four channels.
    const float* planes[4] = {};
    for (int c = 0; c < channels; ++c) planes[c] = float_picture_channel(picture, c);
    in_rows(dh, dw, [&](std::int32_t y) {
        std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) * static_cast<std::size_t>(channels);
        const std::size_t row = static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(picture->width) +
                                static_cast<std::size_t>(x0);
        for (std::int32_t x = 0; x < dw; ++x)
            for (int c = 0; c < channels; ++c) {
                // Colour is already on the 0..255 scale, but alpha is coverage 0..1 and needs the
                // full range: at 8 bits, coverage 0.5 becomes 127.5 and is rounded to 128.
                const float scale = c < COLOURS ? colour_scale : top;
                // quantise gets the scaled value, so its limit is the output's own top, and colour
                // above 255 is cut off there.
                put(pixels, at++, quantise(planes[c][row + static_cast<std::size_t>(x)] * scale, top));
            }
    });
    return pixels;
}

// Null when the floating-point form is held, which callers use as the test for the form. The
// pointer refers into `working` and is valid only while that form stays in place.
const ppm_image_t* square_picture(const working_picture& working)
{
    return std::get_if<ppm_image_t>(&working.work_image);
}

const float_picture* floating_picture(const working_picture& working)
{
    return std::get_if<float_picture>(&working.work_image);
}

// The width of the whole picture held, which may be larger than display_width, the width of the
// window shown from it.
std::int32_t working_width(const working_picture& working)
{
    return std::visit([](const auto& picture) { return picture.width; }, working.work_image);
}

std::int32_t working_height(const working_picture& working)
{
    return std::visit([](const auto& picture) { return picture.height; }, working.work_image);
}

working_picture copy_of(const working_picture& working)
{
    working_picture copy;
    copy.display_width = working.display_width;
    copy.display_height = working.display_height;
    copy.fft_size = working.fft_size;
    if (const ppm_image_t* square = square_picture(working)) {
        // A square picture without its magic number is not copied, so the copy keeps the one it
        // was constructed with. std::get needs a new working_picture to start out holding a
        // ppm_image_t; it throws otherwise.
        if (square->magic == PPM_IMAGE_T_MAGIC) ppm_copy(&std::get<ppm_image_t>(copy.work_image), square);
    } else {
        // emplace switches the copy to the floating-point form first, so that there is a picture
        // to copy into.
        float_picture_copy(&copy.work_image.emplace<float_picture>(), floating_picture(working));
    }
    return copy;
}

// Counts the samples alone, not the structures around them. A 512 x 512 square picture takes 3 * 2
// * 262144 = 1572864 bytes, and 0 is returned for one without its magic number.
std::size_t working_bytes(const working_picture& working)
{
    if (const ppm_image_t* square = square_picture(working))
        return square->magic == PPM_IMAGE_T_MAGIC ? 3 * sizeof(std::int16_t) * static_cast<std::size_t>(square->width) *
                                                        static_cast<std::size_t>(square->height)
                                                  : 0;
    const float_picture* floating = floating_picture(working);
    return sizeof(float) * static_cast<std::size_t>(floating->channels) * float_picture_plane_size(floating);
}

pixel_buffer window_pixels(const working_picture& working, int bits)
{
    // The type of the picture held selects the matching window_pixels overload, whose size checks
    // then apply to the display size.
    return std::visit([&](const auto& picture) { return window_pixels(&picture, working.display_width, working.display_height, bits); },
                      working.work_image);
}

rgb8_image rgb8_of(const pixel_buffer& pixels)
{
    check_pixels(pixels);
    rgb8_image rgb;
    rgb.width = pixels.width;
    rgb.height = pixels.height;
    const std::size_t count = pixel_count(pixels);
    rgb.pixels.resize(count * COLOURS);
    for (std::size_t i = 0; i < count; ++i) {
        // Without an alpha channel a pixel counts as opaque, and the blend below then returns its
        // colour unchanged.
        const std::uint32_t alpha = pixels.channels == 4 ? sample16(pixels, i, 3) : 65535;
        for (int c = 0; c < COLOURS; ++c) {
            // Blends on the 16-bit scale, with half the divisor added for rounding, and only then
            // goes down to a byte. Black at alpha 32768 gives (65535 * 32767 + 32767) / 65535 =
            // 32767, which to_byte turns into 127.
            const std::uint64_t over_white =
                (std::uint64_t{sample16(pixels, i, c)} * alpha + std::uint64_t{65535} * (65535 - alpha) + 32767) / 65535;
            rgb.pixels[i * COLOURS + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(to_byte(static_cast<std::uint32_t>(over_white)));
        }
    }
    return rgb;
}

rgb8_image display_pixels(const working_picture& working)
{
    if (const ppm_image_t* square = square_picture(working))
        return ppm_window_rgb8(square, working.display_width, working.display_height);
    // The floating-point form goes through 8-bit pixels first, so colour and alpha are rounded to
    // 8 bits before the blend over white.
    return rgb8_of(window_pixels(working, 8));
}

namespace {

using tone_curve = void (tone_curves::*)(int, const float*, float*, std::size_t) const;

// Runs a curve over `count` samples of channel `c`, the picture's 0..255 scale taken to 0..1 and back.
void map_run(const tone_curves& curves, tone_curve curve, int c, float* samples, std::size_t count)
{
    // Nothing is limited here, so 510 reaches the curve as 2.0. The samples are both input and
    // output of the call that follows, so a curve must work in place.
    for (std::size_t i = 0; i < count; ++i) samples[i] /= 255.0f;
    (curves.*curve)(c, samples, samples, count);
    for (std::size_t i = 0; i < count; ++i) samples[i] *= 255.0f;
}

// Runs a curve over every colour sample on every core.
void map_samples(float_picture* picture, const tone_curves& curves, tone_curve curve)
{
    in_chunks(float_picture_plane_size(picture), [&](std::size_t begin, std::size_t end) {
        // Each plane is entered at `begin`, so a chunk changes only its own run; the channel
        // number goes along because the curve is called per channel.
        for (int c = 0; c < COLOURS; ++c) map_run(curves, curve, c, float_picture_channel(picture, c) + begin, end - begin);
    });
}

} // namespace

void to_linear_light(float_picture* picture, const tone_curves& curves)
{
    map_samples(picture, curves, &tone_curves::to_linear);
}

// Undoes to_linear_light only when given the same curves.
void from_linear_light(float_picture* picture, const tone_curves& curves)
{
    map_samples(picture, curves, &tone_curves::to_encoded);
}

std::array<sample_map, 3> linear_light_maps(const tone_curves& curves)
{
    std::array<sample_map, 3> maps;
    // Each map captures `c` by value, since the loop variable is gone by the time the map runs,
    // but `curves` by reference. A map handles just the run it is given and does not split it with
    // in_chunks, so sharing out the work is left to its caller.
    for (int c = 0; c < COLOURS; ++c)
        maps[static_cast<std::size_t>(c)] = [&curves, c](float* samples, std::size_t count) {
            map_run(curves, &tone_curves::to_linear, c, samples, count);
        };
    return maps;
}
