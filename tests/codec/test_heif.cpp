#include "heif_fixtures.h"
#include "icc_profiles.h"
#include "photo_fixtures.h"
#include "photo_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

photo decoded(const std::vector<std::uint8_t>& bytes) { return decode_photo(bytes.data(), bytes.size()); }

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

} // namespace
