#include "heif_codec.h"
#include "heif_fixtures.h"
#include "icc_profiles.h"
#include "photo_fixtures.h"
#include "photo_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

photo decoded(const std::vector<std::uint8_t>& bytes) { return decode_photo(bytes.data(), bytes.size()); }

// libheif's file of a grid (its descriptor in the idat box: version, flags, rows and columns
// less one, 16-bit width and height) with another version, number of columns or canvas.
struct grid_change {
    std::uint8_t version = 0;
    int columns = 1;
    std::uint16_t width = 0;  // 0: as it was
    std::uint16_t height = 0;
};

std::vector<std::uint8_t> with_grid(std::vector<std::uint8_t> file, const grid_change& change)
{
    const auto idat = std::search(file.begin(), file.end(), std::begin("idat"), std::end("idat") - 1);
    if (idat == file.end()) std::abort();
    const auto descriptor = idat + 4;
    descriptor[0] = change.version;
    descriptor[3] = static_cast<std::uint8_t>(change.columns - 1);
    if (change.width != 0) {
        descriptor[4] = static_cast<std::uint8_t>(change.width >> 8), descriptor[5] = static_cast<std::uint8_t>(change.width);
        descriptor[6] = static_cast<std::uint8_t>(change.height >> 8), descriptor[7] = static_cast<std::uint8_t>(change.height);
    }
    return file;
}

// libheif's file of a grid of one tile (its iref's dimg box: the grid, one reference, the tile)
// with the grid as its own tile.
std::vector<std::uint8_t> with_grid_of_itself(std::vector<std::uint8_t> file)
{
    const auto dimg = std::search(file.begin(), file.end(), std::begin("dimg"), std::end("dimg") - 1);
    if (dimg == file.end()) std::abort();
    std::copy(dimg + 4, dimg + 6, dimg + 8);
    return file;
}

TEST(HeifReading, PhonePicturesOpenAtTheirSizeInAboutTheirColours)
{
    const struct {
        const char* name;
        int channels, bits;
    } cases[] = {
        {"8-bit colour", 3, 8},
        {"8-bit colour with alpha", 4, 8},
        {"10-bit colour", 3, 16},
        {"10-bit colour with alpha", 4, 16},
    };
    for (const auto& c : cases) {
        const pixel_buffer source = gradient_pixels(64, 48, c.channels, c.bits);
        const photo opened = decoded(libheif_file(source));
        EXPECT_EQ(opened.pixels.width, 64) << c.name;
        EXPECT_EQ(opened.pixels.height, 48) << c.name;
        EXPECT_EQ(opened.pixels.channels, c.channels) << c.name;
        EXPECT_EQ(opened.pixels.bits, c.bits) << c.name;
        // HEVC codes colour as luma and subsampled chroma, as JPEG does.
        EXPECT_LT(mean_abs_error(opened.pixels, source), 3.0) << c.name;
        EXPECT_TRUE(opened.icc_profile.empty()) << c.name;
    }
}

TEST(HeifReading, RotationAndMirroringAreApplied)
{
    const pixel_buffer stored = gradient_pixels(64, 48, 3, 8);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const photo opened = decoded(libheif_file(stored, {.orientation = orientation}));
        const pixel_buffer want = as_viewers_show(stored, orientation);
        EXPECT_EQ(opened.pixels.width, want.width) << orientation;
        EXPECT_EQ(opened.pixels.height, want.height) << orientation;
        EXPECT_LT(mean_abs_error(opened.pixels, want), 3.0) << "orientation " << orientation;
    }
}

TEST(HeifReading, KeepsTheColourProfile)
{
    const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
    const photo opened = decoded(libheif_file(gradient_pixels(16, 16), {.icc_profile = profile}));
    EXPECT_EQ(opened.icc_profile, profile);
    EXPECT_TRUE(opened.warnings.empty());
}

// A coded picture may exceed the size its ispe box declares by the padding of its coding blocks
// only: a larger one (the decoder would be told to make more than was budgeted) is refused before
// it is decoded, in the primary image, its alpha image and AVIF's sequence header alike.
TEST(HeifReading, PicturesCodedLargerThanTheyDeclareAreRefused)
{
    const auto avif = [](int width, int height) {
        return heif_encode(gradient_pixels(width, height), {}, 90, false, {}, {}, true);
    };
    const auto larger = [](const char* size, const char* declared) {
        return std::string("HEIF error: the coded picture is ") + size + " pixels, larger than the " + declared +
               " its image declares";
    };
    const struct {
        const char* name;
        bool av1;
        std::function<std::vector<std::uint8_t>()> file;
        std::string message;  // "<no exception>": it opens
    } cases[] = {
        {"61 x 37, a grid of one tile of 64 x 64", false, [] { return libheif_file(gradient_pixels(61, 37)); }, "<no exception>"},
        {"that grid of two columns", false, [] { return with_grid(libheif_file(gradient_pixels(61, 37)), {.columns = 2}); },
         "HEIF error: the grid's tiles of 64 x 64 pixels reach a tile or more beyond its 61 x 37 pixels"},
        // libheif 1.15 reads a grid of any version.
        {"that grid of version 1 on a canvas of 16000 x 16000", false,
         [] { return with_grid(libheif_file(gradient_pixels(61, 37)), {.version = 1, .width = 16000, .height = 16000}); },
         "HEIF error: the grid is 16000 x 16000 pixels, larger than the 61 x 37 its image declares"},
        {"that grid made of itself", false, [] { return with_grid_of_itself(libheif_file(gradient_pixels(61, 37))); },
         "HEIF error: an image is derived from itself"},
        {"200 x 64, coded in blocks of 8", false, [] { return libheif_file(gradient_pixels(200, 64)); }, "<no exception>"},
        {"declaring 64 x 64 of 160 x 64", false, [] { return with_heif_size(libheif_file(gradient_pixels(160, 64)), 64, 64); },
         larger("160 x 64", "64 x 64")},
        {"a grid declaring 64 x 48 of 160 x 48", false, [] { return with_heif_size(libheif_file(gradient_pixels(160, 48)), 64, 48); },
         "HEIF error: the grid is 160 x 48 pixels, larger than the 64 x 48 its image declares"},
        {"a block beyond the padding", false, [] { return with_heif_size(libheif_file(gradient_pixels(200, 64)), 120, 64); },
         larger("200 x 64", "120 x 64")},
        {"alpha tile coding 500 x 48", false, [] { return with_coded_size(libheif_file(gradient_pixels(64, 48, 4)), 500, 48, 1); },
         larger("500 x 48", "64 x 64")},
        {"AVIF of 61 x 37", true, [&] { return avif(61, 37); }, "<no exception>"},
        {"AVIF declaring 64 x 48 of 160 x 48", true, [&] { return with_heif_size(avif(160, 48), 64, 48); },
         larger("160 x 48", "64 x 48")},
    };
    for (const auto& c : cases) {
        if (c.av1 && !libheif_codes_av1()) continue;
        const std::vector<std::uint8_t> file = c.file();
        const std::string message = message_of([&] { decoded(file); });
        EXPECT_EQ(message, c.message) << c.name;
    }
}

} // namespace
