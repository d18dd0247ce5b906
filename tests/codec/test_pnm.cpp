#include "pnm.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

photo decoded(const std::vector<std::uint8_t>& bytes)
{
    return ppm_decode(bytes.data(), bytes.size(), MAX_PICTURE_BYTES);
}

TEST(Ppm, RoundTripIsExact)
{
    rgb8_image picture = gradient_picture(7, 5);
    // Samples that look like header characters ('#', newline, space) are still samples.
    picture.pixels[0] = '#';
    picture.pixels[1] = '\n';
    picture.pixels[2] = ' ';
    const std::vector<std::uint8_t> written = ppm_encode(picture);
    const std::string header = "P6\n7 5\n255\n";
    ASSERT_EQ(written.size(), header.size() + picture.pixels.size());
    EXPECT_EQ(std::string(written.begin(), written.begin() + std::ptrdiff_t(header.size())), header);

    const photo read = decoded(written);
    EXPECT_EQ(read.pixels.width, 7);
    EXPECT_EQ(read.pixels.height, 5);
    EXPECT_EQ(read.pixels.bits, 8);
    EXPECT_EQ(read.pixels.samples8, picture.pixels);
}

TEST(Ppm, ReadsCommentsAndAnyWhitespaceInTheHeader)
{
    const photo read = decoded(bytes_of("P6\n# written by hand\n2\t1 # two by one\n\r255\nABCDEF"));
    EXPECT_EQ(read.pixels.width, 2);
    EXPECT_EQ(read.pixels.height, 1);
    EXPECT_EQ(read.pixels.samples8, bytes_of("ABCDEF"));
}

TEST(Ppm, RefusesOtherHeaders)
{
    const std::string not_ppm = "PPM error: the header is not that of a binary PPM (P6) picture";
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"empty file", "", not_ppm},
        {"grey PGM", std::string("P5\n2 1\n255\n\0\0", 13), not_ppm},
        {"ASCII PPM", "P3\n1 1\n255\n0 0 0\n", not_ppm},
        {"height missing", "P6\n2\n", not_ppm},
        {"letters for the width", "P6\nwide 1\n255\n", not_ppm},
        {"no separator after the maximum", "P6 1 1 255", not_ppm},
        {"width beyond 32 bits", "P6\n99999999999 1\n255\n", not_ppm},
        {"huge size", "P6\n60000 60000\n255\n", "Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
        {"data cut short", "P6\n2 2\n255\n01234567890", "PPM error: the picture data is truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of([&] { decoded(bytes_of(c.content)); }), c.message) << c.name;
}

} // namespace
