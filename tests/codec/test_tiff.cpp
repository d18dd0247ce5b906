/*
 * Checks TIFF decoding end to end: each test writes a file in memory with libtiff_file and reads
 * it back with decode_photo. What is expected is worked out here from the samples that went into
 * the file. For grey and RGB layouts pattern_samples supplies repeatable raw samples and
 * meant_picture turns them into the pixels they stand for; orientation, the RGBA reader and
 * refusals have expectations of their own. Table rows carry a name that a failing check prints.
 */
#include "photo_fixtures.h"
#include "photo_file.h"
#include "test_files.h"
#include "tiff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

bool has_alpha(const tiff_encoding& how)
{
    return how.extra == tiff_extra::associated_alpha || how.extra == tiff_extra::unassociated_alpha;
}

// Samples spread over the depth; with associated alpha the colours are premultiplied, so never
// above their alpha.
std::vector<std::uint32_t> pattern_samples(int width, int height, const tiff_encoding& how)
{
    const int per_pixel = tiff_samples_of(how);
    // Held in 64 bits because the refusal test asks for 32-bit samples, where the count is 2^32
    // and would not fit in 32 bits.
    const std::uint64_t values = std::uint64_t{1} << how.bits;
    std::vector<std::uint32_t> samples;
    for (std::uint64_t y = 0; y < std::uint64_t(height); ++y)
        for (std::uint64_t x = 0; x < std::uint64_t(width); ++x) {
            const std::size_t first = samples.size();
            // Different factors for column, row and channel make a swapped axis or channel show.
            // At 8 bits, pixel (1, 0) with four samples gets 239, 40, 97 and 154.
            for (std::uint64_t c = 0; c < std::uint64_t(per_pixel); ++c)
                samples.push_back(static_cast<std::uint32_t>((x * 7919 + y * 104729 + c * 12345) % values));
            if (how.extra != tiff_extra::associated_alpha) continue;
            const std::uint64_t alpha = samples.back();
            // Alpha is the pixel's last sample, and the bound c + 1 leaves it unscaled. The
            // division truncates: at 8 bits a colour of 239 under alpha 154 is stored as 239 * 154
            // / 255 = 144.
            for (std::size_t c = first; c + 1 < samples.size(); ++c)
                samples[c] = static_cast<std::uint32_t>(samples[c] * alpha / (values - 1));
        }
    return samples;
}

// The picture the TIFF standard says `samples` stand for: grey as RGB (inverted when zero is
// white), alpha from the first extra sample, associated alpha divided out and rounded.
pixel_buffer meant_picture(const std::vector<std::uint32_t>& samples, int width, int height, const tiff_encoding& how)
{
    const bool alpha = has_alpha(how);
    const bool grey = how.colour == tiff_colour::grey || how.colour == tiff_colour::grey_white_is_zero;
    // The shift is done in 32 bits, so the depth must stay below 32; the test that calls this uses
    // 8 and 16.
    const std::uint32_t max = (std::uint32_t{1} << how.bits) - 1;
    const auto per_pixel = std::size_t(tiff_samples_of(how));
    pixel_buffer out{width, height, alpha ? 4 : 3, how.bits, {}, {}};
    for (std::size_t p = 0; p < std::size_t(width) * std::size_t(height); ++p) {
        // The stride is the file's samples per pixel, not the channels of the result, so an extra
        // sample that is no alpha is stepped over.
        const std::uint32_t* s = samples.data() + p * per_pixel;
        const std::uint32_t a = alpha ? s[grey ? 1 : 3] : max;
        for (int c = 0; c < (alpha ? 4 : 3); ++c) {
            std::uint32_t v = c == 3 ? a : s[grey ? 0 : c];
            if (c < 3 && how.colour == tiff_colour::grey_white_is_zero) v = max - v;
            // The expectation starts from the stored samples because premultiplying lost
            // precision: 144 under alpha 154 gives floor(144 * 255 / 154 + 0.5) = 238, not the 239
            // it was made from. Alpha 0 leaves no colour to recover and gives 0; the minimum caps
            // a colour that exceeds its alpha.
            if (c < 3 && how.extra == tiff_extra::associated_alpha)
                v = a == 0 ? 0 : static_cast<std::uint32_t>(std::min(std::floor(v * double(max) / a + 0.5), double(max)));
            if (how.bits == 8)
                out.samples8.push_back(static_cast<std::uint8_t>(v));
            else
                out.samples16.push_back(static_cast<std::uint16_t>(v));
        }
    }
    return out;
}

TEST(TiffReading, EveryLayoutOfGreyAndRgbOpensAsThePictureItStandsFor)
{
    // Fields left out of a row keep the defaults of tiff_encoding, so a row states only what sets
    // it apart from plain 8-bit RGB.
    const struct {
        const char* name;
        tiff_encoding how;
    } cases[] = {
        {"grey, 8 bits", {.colour = tiff_colour::grey}},
        {"grey, 16 bits", {.colour = tiff_colour::grey, .bits = 16}},
        {"grey, zero is white", {.colour = tiff_colour::grey_white_is_zero}},
        {"grey, zero is white, 16 bits", {.colour = tiff_colour::grey_white_is_zero, .bits = 16}},
        {"grey and alpha", {.colour = tiff_colour::grey, .extra = tiff_extra::unassociated_alpha}},
        {"RGB, 8 bits", {}},
        {"RGB, 16 bits", {.bits = 16}},
        {"RGB, 16 bits, big-endian", {.bits = 16, .big_endian = true}},
        {"RGBA", {.extra = tiff_extra::unassociated_alpha}},
        {"RGBA, 16 bits", {.bits = 16, .extra = tiff_extra::unassociated_alpha}},
        {"RGB with associated alpha", {.extra = tiff_extra::associated_alpha}},
        {"RGB with associated alpha, 16 bits", {.bits = 16, .extra = tiff_extra::associated_alpha}},
        {"RGB with an extra sample that is no alpha", {.extra = tiff_extra::unspecified}},
        {"LZW", {.compression = tiff_compression::lzw}},
        {"LZW with prediction, 16 bits", {.bits = 16, .compression = tiff_compression::lzw, .predictor = true}},
        {"Deflate", {.compression = tiff_compression::deflate}},
        {"Deflate with prediction, RGBA", {.extra = tiff_extra::unassociated_alpha, .compression = tiff_compression::deflate, .predictor = true}},
        {"PackBits", {.compression = tiff_compression::packbits}},
        {"a strip per row", {.rows_per_strip = 1}},
        {"strips of 4 rows, LZW", {.compression = tiff_compression::lzw, .rows_per_strip = 4}},
        {"separate planes", {.separate_planes = true}},
        {"separate planes, RGBA, 16 bits, Deflate",
         {.bits = 16, .extra = tiff_extra::unassociated_alpha, .separate_planes = true, .compression = tiff_compression::deflate}},
        {"separate planes, grey and alpha", {.colour = tiff_colour::grey, .extra = tiff_extra::unassociated_alpha, .separate_planes = true}},
        {"separate planes, an extra sample that is no alpha", {.extra = tiff_extra::unspecified, .separate_planes = true}},
    };
    // Nine rows in strips of 4 leave a last strip of a single row; at 1 x 1 such a strip is taller
    // than the whole picture.
    for (const auto& size : {std::pair{13, 9}, {1, 1}}) {
        const auto [width, height] = size;
        for (const auto& c : cases) {
            const std::vector<std::uint32_t> samples = pattern_samples(width, height, c.how);
            const std::vector<std::uint8_t> bytes = libtiff_file(samples, width, height, c.how);
            const photo opened = decode_photo(bytes.data(), bytes.size());
            const pixel_buffer want = meant_picture(samples, width, height, c.how);
            EXPECT_TRUE(same_pixels(opened.pixels, want)) << c.name << ", " << width << " x " << height;
        }
    }
}

// Stores one picture under each orientation value and expects it back already turned. The sides
// differ, so orientations 5 to 8, which exchange rows and columns, must come out 4 x 7, and a
// missing turn shows in the width as well as in the samples.
TEST(TiffReading, OrientationTagTurnsThePictureUpright)
{
    const pixel_buffer stored = gradient_pixels(7, 4, 4, 16);
    const std::vector<std::uint32_t> samples(stored.samples16.begin(), stored.samples16.end());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const tiff_encoding how{.bits = 16, .extra = tiff_extra::unassociated_alpha, .orientation = orientation};
        const std::vector<std::uint8_t> bytes = libtiff_file(samples, 7, 4, how);
        const photo opened = decode_photo(bytes.data(), bytes.size());
        const pixel_buffer want = as_viewers_show(stored, orientation);
        EXPECT_EQ(opened.pixels.width, want.width) << orientation;
        EXPECT_EQ(opened.pixels.samples16, want.samples16) << "orientation " << orientation;
    }
}

TEST(TiffReading, KindsBeyondTheDirectRowsOpenThroughTheRgbaReader)
{
    // Neither side is a multiple of the tile size 16: the tiles form 3 columns and 2 rows, and the
    // last column and row hold only 5 pixels of picture.
    const int width = 37, height = 21;
    // Grey scales to 8 bits, the fixtures' palettes map index i to grey i; tiles, partial ones at
    // the edges included, hold what strips hold.
    const struct {
        const char* name;
        tiff_encoding how;
    } cases[] = {
        {"grey, 1 bit", {.colour = tiff_colour::grey, .bits = 1}},
        {"grey, 4 bits", {.colour = tiff_colour::grey, .bits = 4}},
        {"palette, 4 bits", {.colour = tiff_colour::palette, .bits = 4}},
        {"palette, 8 bits", {.colour = tiff_colour::palette}},
        {"RGB in tiles", {.tile_size = 16}},
        {"grey in tiles", {.colour = tiff_colour::grey, .tile_size = 16}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint32_t> samples = pattern_samples(width, height, c.how);
        const std::vector<std::uint8_t> bytes = libtiff_file(samples, width, height, c.how);
        const photo opened = decode_photo(bytes.data(), bytes.size());
        pixel_buffer want{width, height, 3, 8, {}, {}};
        const bool rgb = c.how.colour == tiff_colour::rgb, palette = c.how.colour == tiff_colour::palette;
        const std::uint32_t max = (1u << c.how.bits) - 1;
        // One stored sample fills three equal channels unless the file is RGB. Grey is stretched
        // to 0..255: at 4 bits 7 becomes 7 * 255 / 15 = 119, and at 1 bit 1 becomes 255.
        for (std::size_t p = 0; p < std::size_t(width * height); ++p)
            for (std::size_t ch = 0; ch < 3; ++ch)
                want.samples8.push_back(static_cast<std::uint8_t>(rgb ? samples[3 * p + ch] : palette ? samples[p] : samples[p] * 255 / max));
        EXPECT_TRUE(same_pixels(opened.pixels, want)) << c.name;
    }

    // YCbCr with the standard's default coefficients and reference black and white.
    const tiff_encoding ycbcr{.colour = tiff_colour::ycbcr};
    const std::vector<std::uint32_t> samples = pattern_samples(width, height, ycbcr);
    const std::vector<std::uint8_t> bytes = libtiff_file(samples, width, height, ycbcr);
    const photo opened = decode_photo(bytes.data(), bytes.size());
    // A fatal check, because the loop below indexes the opened samples by positions in the stored
    // ones.
    ASSERT_EQ(opened.pixels.samples8.size(), samples.size());
    double worst = 0;
    for (std::size_t p = 0; p < samples.size(); p += 3) {
        const double y = samples[p], cb = samples[p + 1] - 128.0, cr = samples[p + 2] - 128.0;
        // The pattern can hold triples outside the RGB range, hence the clamp below. The first
        // pixel, 0, 57, 114, gives about -19.6, 34.4 and -125.8, which is compared as 0, 34.4 and
        // 0.
        const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
        for (std::size_t ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(std::clamp(rgb[ch], 0.0, 255.0) - opened.pixels.samples8[p + ch]));
    }
    // The opened samples are whole levels while the reference is left unrounded, so equality
    // cannot be asked; a difference of two levels is accepted.
    EXPECT_LE(worst, 2.0);
}

TEST(TiffReading, RefusesWhatItCannotReadWithAClearMessage)
{
    // The floating-point row is 32 bits deep too, yet expects its own message, so the sample
    // format has to be reported ahead of the depth.
    const struct {
        const char* name;
        tiff_encoding how;
        const char* message;
    } cases[] = {
        {"floating point", {.bits = 32, .floating_point = true}, "TIFF pictures with floating-point samples are not supported"},
        {"32 bits", {.bits = 32}, "TIFF pictures with 32 bits per sample are not supported"},
        {"CMYK", {.colour = tiff_colour::cmyk}, "TIFF pictures in CMYK are not supported"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = libtiff_file(pattern_samples(20, 20, c.how), 20, 20, c.how);
        EXPECT_EQ(message_of([&] { decode_photo(bytes.data(), bytes.size()); }), c.message) << c.name;
    }
}

} // namespace
