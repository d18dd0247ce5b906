/*
 * Checks PNG reading and writing by comparing decoded pictures with expectations worked out
 * separately. For the colour types, pattern_samples makes raw samples, libpng_file packs them into
 * a file, decode_photo opens it, and meant_picture computes from the same samples what should come
 * out. Other tests feed in files with orientation, a damaged chunk or gamma data, or send a
 * picture and its profile through encode_photo and back. Expected warnings are compared as whole
 * lists, so an extra message fails as surely as a missing one. The tests share no mutable state
 * and can run in any order.
 */
#include "colour.h"
#include "icc_profiles.h"
#include "photo_fixtures.h"
#include "photo_file.h"
#include "png_fixtures.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Samples that visit every value of small depths and spread over 16 bits; palette indices
// stay within the palette.
std::vector<std::uint16_t> pattern_samples(int width, int height, const png_encoding& how)
{
    const int channels = png_channels_of(how.colour);
    // The modulus that keeps samples legal: the entry count for a palette, otherwise two to the
    // bit depth. A 2-bit palette of 3 entries thus gives indices 0 to 2 and never the 3 that the
    // depth would allow.
    const std::uint32_t values = how.colour == png_colour::palette ? std::uint32_t(how.palette.size() / 3)
                                                                    : std::uint32_t{1} << how.bit_depth;
    // Samples go row by row with a pixel's channels side by side, the order meant_picture reads
    // them in. Changing the multipliers moves the values that the transparent colours in the test
    // table were picked from.
    std::vector<std::uint16_t> samples;
    for (std::uint32_t y = 0; y < std::uint32_t(height); ++y)
        for (std::uint32_t x = 0; x < std::uint32_t(width); ++x)
            for (std::uint32_t c = 0; c < std::uint32_t(channels); ++c)
                samples.push_back(static_cast<std::uint16_t>((x * 7919 + y * 104729 + c * 12345) % values));
    return samples;
}

// The picture the PNG standard says `samples` stand for, as RGB or RGBA: grey of 1 to 4 bits
// scaled to 8, palette entries looked up, tRNS giving alpha.
pixel_buffer meant_picture(const std::vector<std::uint16_t>& samples, int width, int height, const png_encoding& how)
{
    // One transparent colour or palette alpha entry gives the whole picture an alpha channel, even
    // if no pixel turns out to use it.
    const bool alpha = how.colour == png_colour::grey_alpha || how.colour == png_colour::rgba ||
                       !how.palette_alpha.empty() || !how.transparent_colour.empty();
    // Depths below 16 all come out as 8 bits per sample, so only one of the two sample vectors is
    // ever filled.
    const int bits = how.bit_depth == 16 ? 16 : 8;
    const std::uint32_t max = bits == 16 ? 65535 : 255;
    const int channels = png_channels_of(how.colour);
    pixel_buffer out{width, height, alpha ? 4 : 3, bits, {}, {}};
    const auto put = [&](std::uint32_t v) {
        if (bits == 8)
            out.samples8.push_back(static_cast<std::uint8_t>(v));
        else
            out.samples16.push_back(static_cast<std::uint16_t>(v));
    };
    // The largest grey level at this depth. It divides 255 exactly for 1, 2, 4 and 8 bits, so
    // scaling has no rounding: at 2 bits it is 3, and level 1 becomes 1 * 255 / 3 = 85.
    const std::uint32_t depth_max = (std::uint32_t{1} << how.bit_depth) - 1;
    for (std::size_t p = 0; p < std::size_t(width) * std::size_t(height); ++p) {
        const std::uint16_t* s = samples.data() + p * std::size_t(channels);
        // Alpha starts opaque, and the cases below change it only where the file says so.
        std::uint32_t rgba[4] = {0, 0, 0, max};
        switch (how.colour) {
        case png_colour::grey:
        case png_colour::grey_alpha:
            rgba[0] = rgba[1] = rgba[2] = bits == 16 ? s[0] : s[0] * 255 / depth_max;
            if (how.colour == png_colour::grey_alpha) rgba[3] = s[1];
            // The transparent level is compared with the raw sample, before scaling, because the
            // file states it at its own bit depth.
            if (!how.transparent_colour.empty() && s[0] == how.transparent_colour[0]) rgba[3] = 0;
            break;
        case png_colour::rgb:
        case png_colour::rgba:
            for (int c = 0; c < 3; ++c) rgba[c] = s[c];
            if (how.colour == png_colour::rgba) rgba[3] = s[3];
            // All three channels must match for a pixel to vanish. The size test comes first so
            // that an empty transparent_colour is never indexed.
            if (how.transparent_colour.size() == 3 && s[0] == how.transparent_colour[0] &&
                s[1] == how.transparent_colour[1] && s[2] == how.transparent_colour[2])
                rgba[3] = 0;
            break;
        case png_colour::palette:
            for (int c = 0; c < 3; ++c) rgba[c] = how.palette[3 * s[0] + std::size_t(c)];
            // The alpha list may be shorter than the palette; entries past its end stay opaque.
            // With five alphas, index 4 gets the last one and index 5 keeps 255.
            if (s[0] < how.palette_alpha.size()) rgba[3] = how.palette_alpha[s[0]];
            break;
        }
        for (int c = 0; c < (alpha ? 4 : 3); ++c) put(rgba[c]);
    }
    return out;
}

// Builds a palette of RGB triples; entry 3 is 111, 17, 159, the middle one being 273 wrapped at
// 256. The factors are odd, so up to 256 entries differ from each other in every channel and a
// wrong lookup shows.
std::vector<std::uint8_t> palette_of(int entries)
{
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < entries; ++i)
        for (const int factor : {37, 91, 53}) palette.push_back(static_cast<std::uint8_t>(i * factor % 256));
    return palette;
}

TEST(PngReading, EveryColourTypeAndDepthOpensAsThePictureItStandsFor)
{
    // Shorter than the palettes it is used with, so both listed and unlisted entries are
    // exercised.
    const std::vector<std::uint8_t> half_transparent = {0, 64, 128, 255, 10};
    // Transparent colours are tied to pattern_samples: 0, 57, 114 is its very first pixel at 8
    // bits (12345 and 24690 modulo 256), and 104729 % 65536 is the grey at the start of the second
    // row.
    const struct {
        const char* name;
        png_encoding how;
    } cases[] = {
        {"grey, 1 bit", {.colour = png_colour::grey, .bit_depth = 1}},
        {"grey, 2 bits", {.colour = png_colour::grey, .bit_depth = 2}},
        {"grey, 4 bits", {.colour = png_colour::grey, .bit_depth = 4}},
        {"grey, 8 bits", {.colour = png_colour::grey, .bit_depth = 8}},
        {"grey, 16 bits", {.colour = png_colour::grey, .bit_depth = 16}},
        {"grey with a transparent level", {.colour = png_colour::grey, .bit_depth = 8, .transparent_colour = {12}}},
        {"grey, 16 bits, with a transparent level", {.colour = png_colour::grey, .bit_depth = 16, .transparent_colour = {104729 % 65536}}},
        {"grey and alpha, 8 bits", {.colour = png_colour::grey_alpha, .bit_depth = 8}},
        {"grey and alpha, 16 bits", {.colour = png_colour::grey_alpha, .bit_depth = 16}},
        {"RGB, 8 bits", {.colour = png_colour::rgb, .bit_depth = 8}},
        {"RGB, 16 bits", {.colour = png_colour::rgb, .bit_depth = 16}},
        {"RGB with a transparent colour", {.colour = png_colour::rgb, .bit_depth = 8, .transparent_colour = {0, 57, 114}}},
        {"RGBA, 8 bits", {.colour = png_colour::rgba, .bit_depth = 8}},
        {"RGBA, 16 bits", {.colour = png_colour::rgba, .bit_depth = 16}},
        {"palette, 1 bit", {.colour = png_colour::palette, .bit_depth = 1, .palette = palette_of(2)}},
        {"palette, 2 bits", {.colour = png_colour::palette, .bit_depth = 2, .palette = palette_of(3)}},
        {"palette, 4 bits", {.colour = png_colour::palette, .bit_depth = 4, .palette = palette_of(16)}},
        {"palette, 8 bits", {.colour = png_colour::palette, .bit_depth = 8, .palette = palette_of(200)}},
        {"palette with alpha for some entries",
         {.colour = png_colour::palette, .bit_depth = 8, .palette = palette_of(200), .palette_alpha = half_transparent}},
        {"interlaced RGB", {.colour = png_colour::rgb, .bit_depth = 8, .interlaced = true}},
        {"interlaced RGBA, 16 bits", {.colour = png_colour::rgba, .bit_depth = 16, .interlaced = true}},
        {"interlaced grey, 2 bits", {.colour = png_colour::grey, .bit_depth = 2, .interlaced = true}},
        {"interlaced palette, 4 bits, with alpha",
         {.colour = png_colour::palette, .bit_depth = 4, .interlaced = true, .palette = palette_of(16), .palette_alpha = half_transparent}},
    };
    // Odd sizes leave every interlacing pass a different share of the pixels.
    for (const auto& size : {std::pair{13, 9}, {1, 1}, {3, 1}}) {
        // At 13 x 9 all seven interlacing passes hold pixels. At 1 x 1 only the first does, and at
        // 3 x 1 only the first, fourth and sixth, so the reader must cope with empty passes.
        const auto [width, height] = size;
        for (const auto& c : cases) {
            const std::vector<std::uint16_t> samples = pattern_samples(width, height, c.how);
            const std::vector<std::uint8_t> bytes = libpng_file(samples, width, height, c.how);
            const photo opened = decode_photo(bytes.data(), bytes.size());
            const pixel_buffer want = meant_picture(samples, width, height, c.how);
            EXPECT_TRUE(same_pixels(opened.pixels, want)) << c.name << ", " << width << " x " << height;
            EXPECT_TRUE(opened.warnings.empty()) << c.name;
        }
    }
}

TEST(PngReading, ExifOrientationTurnsThePictureUpright)
{
    // Width and height differ, so an orientation that swaps the axes also changes the picture's
    // shape.
    const pixel_buffer stored = gradient_pixels(7, 4, 4, 16);
    const std::vector<std::uint16_t> samples(stored.samples16.begin(), stored.samples16.end());
    for (const bool after_data : {false, true})
        for (const bool big_endian : {false, true})
            for (int orientation = 1; orientation <= 8; ++orientation) {
                // The eXIf chunk holds the TIFF block without the "Exif\0\0" of JPEG's APP1.
                const std::vector<std::uint8_t> app1 = exif_block(orientation, big_endian);
                const png_encoding how{.colour = png_colour::rgba,
                                       .bit_depth = 16,
                                       .exif = std::vector<std::uint8_t>(app1.begin() + 6, app1.end()),
                                       .exif_after_data = after_data};
                const std::vector<std::uint8_t> bytes = libpng_file(samples, 7, 4, how);
                const photo opened = decode_photo(bytes.data(), bytes.size());
                const pixel_buffer want = as_viewers_show(stored, orientation);
                // The sample list is flat and has the same length for 7 x 4 and 4 x 7. Checking
                // the width settles the shape, since the height then follows from the count.
                EXPECT_EQ(opened.pixels.width, want.width);
                EXPECT_EQ(opened.pixels.samples16, want.samples16)
                    << "orientation " << orientation << (after_data ? ", after" : ", before") << " the picture data"
                    << (big_endian ? ", Motorola" : ", Intel") << " order";
            }
}

TEST(PngReading, AncillaryChunkWithABadChecksumIsDroppedWithAWarning)
{
    const pixel_buffer stored = gradient_pixels(9, 5, 3, 16);
    // Orientation 6 would turn the picture if it were applied. Big-endian order matters too, as it
    // decides which byte of the value is patched below.
    const std::vector<std::uint8_t> app1 = exif_block(6, true);
    const png_encoding how{.colour = png_colour::rgb, .bit_depth = 16, .exif = std::vector<std::uint8_t>(app1.begin() + 6, app1.end())};
    std::vector<std::uint8_t> bytes = libpng_file({stored.samples16.begin(), stored.samples16.end()}, 9, 5, how);
    const std::string exif = "eXIf";
    // Finds the chunk's type name, which is followed by its data and then the checksum. The
    // assertion guards the write below against a failed search.
    const auto chunk = std::search(bytes.begin(), bytes.end(), exif.begin(), exif.end());
    ASSERT_NE(chunk, bytes.end());
    // The low byte of the last entry's value, before the next directory's offset: 6 becomes 3.
    chunk[4 + std::ptrdiff_t(app1.size() - 6) - 7] = 3;
    // The checksum still belongs to the old bytes. Both 6 and 3 are valid orientations that would
    // move pixels, so samples equal to the stored ones show that neither was applied.
    const photo opened = decode_photo(bytes.data(), bytes.size());
    EXPECT_EQ(opened.pixels.samples16, stored.samples16);
    EXPECT_EQ(opened.warnings, std::vector<std::string>{"PNG: eXIf: CRC error"});
}

} // namespace

namespace {

// A profile lcms2 reads but libpng refuses to store: a save still succeeds, without it and with
// a warning, and the same profile read from the saved file is no longer there to fail again.
TEST(PngWriting, AProfileLibpngCannotStoreIsLeftOutWithAWarning)
{
    std::vector<std::uint8_t> longer = adobe_rgb_like_profile();
    // Adds four zero bytes while the size field in the profile's header keeps its old value.
    longer.resize(longer.size() + 4);
    std::vector<std::uint8_t> bad_intent = adobe_rgb_like_profile();
    // Bytes 64 to 67 of an ICC header hold the rendering intent; this sets all of them to 0xFF.
    std::fill(bad_intent.begin() + 64, bad_intent.begin() + 68, std::uint8_t{0xFF});
    const struct {
        const char* name;
        std::vector<std::uint8_t> profile;
    } cases[] = {
        {"data beyond the size its header says", longer},
        {"an invalid rendering intent", bad_intent},
    };
    const pixel_buffer picture = gradient_pixels(16, 12);
    for (const auto& c : cases) {
        // Declared afresh for each case, so a message from the previous one cannot satisfy the
        // check.
        std::vector<std::string> warnings;
        std::vector<std::uint8_t> saved;
        ASSERT_NO_THROW(saved = encode_photo(picture_format::png, picture, c.profile, {}, &warnings)) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{"The colour profile cannot be stored in a PNG file and was left out of it."})
            << c.name;
        const photo opened = decode_photo(saved.data(), saved.size());
        EXPECT_TRUE(opened.icc_profile.empty()) << c.name;
        EXPECT_TRUE(same_pixels(opened.pixels, picture)) << c.name;
    }
    // The counterpart: the unaltered profile is stored without a warning and comes back byte for
    // byte, so the refusals above are due to the alterations.
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> kept = encode_photo(picture_format::png, picture, adobe_rgb_like_profile(), {}, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(decode_photo(kept.data(), kept.size()).icc_profile, adobe_rgb_like_profile());
}

} // namespace

namespace {

// A file's gAMA and cHRM chunks become the profile they stand for, so a linear PNG keeps its
// tones through a save; sRGB's own gamma alone needs none.
TEST(PngReading, GammaAndChromaticitiesBecomeTheProfileTheyStandFor)
{
    const std::vector<std::uint16_t> samples(3 * 4 * 4, 128);
    // White point, red, green and blue as x, y pairs, in the order cHRM stores them. Only green
    // differs from the sRGB primaries.
    const std::vector<double> wide_green{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    const struct {
        const char* name;
        png_encoding how;
        // The light that a half-scale sample stands for. A file gamma of 1 / 1.8 is undone by the
        // power 1.8, so 0.5 becomes about 0.287.
        float linear_of_half;  // NaN: no profile
    } cases[] = {
        {"linear", {.file_gamma = 1.0}, 0.5f},
        {"gamma 1.8 with other primaries", {.file_gamma = 1 / 1.8, .chromaticities = wide_green}, std::pow(0.5f, 1.8f)},
        {"sRGB's gamma", {.file_gamma = 0.45455}, std::nanf("")},
        {"no gamma", {}, std::nanf("")},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> file = libpng_file(samples, 4, 4, c.how);
        const photo opened = decode_photo(file.data(), file.size());
        // NaN compares unequal even to itself, so the marker has to be tested with isnan.
        if (std::isnan(c.linear_of_half)) {
            EXPECT_TRUE(opened.icc_profile.empty()) << c.name;
            continue;
        }
        // Ends the test here rather than hand an empty profile to tone_curves.
        ASSERT_FALSE(opened.icc_profile.empty()) << c.name;
        // Each channel is checked on its own. The sRGB curve would give about 0.214 at one half,
        // well outside the tolerance of both expected values.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(tone_curves(opened.icc_profile).to_linear(channel, 0.5f), c.linear_of_half, 1e-3) << c.name;
        // Saved, the profile goes with the picture.
        const std::vector<std::uint8_t> saved = encode_photo(picture_format::png, opened.pixels, opened.icc_profile, {});
        EXPECT_EQ(decode_photo(saved.data(), saved.size()).icc_profile, opened.icc_profile) << c.name;
    }
}

} // namespace
