/*
 * Checks the three-channel picture record through its life: allocation, copying, release, contract
 * assertions, clamping, mirrored padding and box shrinking. Small pictures are built from letters
 * or from a function of position, so that results can be read back as text or worked out by hand.
 * Padding and shrinking replace the picture in place, so each case starts from a new one.
 */
#include "errors.h"
#include "ppmimage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A one-row picture whose samples are the letters' codes, the same in all channels.
ppm_image_t row_picture(const std::string& letters)
{
    ppm_image_t image;
    ppm_alloc(&image, static_cast<std::int32_t>(letters.size()), 1);
    for (std::size_t i = 0; i < letters.size(); ++i)
        for (int c = 0; c < 3; ++c) ppm_channel(&image, c)[i] = letters[i];
    return image;
}

// Reads all samples row after row, so a picture one column wide comes back as its column from top
// to bottom.
std::string row_letters(const ppm_image_t& image, int channel)
{
    std::string letters;
    for (int i = 0; i < image.width * image.height; ++i) letters += static_cast<char>(ppm_channel(&image, channel)[i]);
    return letters;
}

// Samples lie row by row without gaps, at y * w + x. The callback is a plain function pointer, so
// only lambdas without captures fit.
ppm_image_t filled(std::int32_t w, std::int32_t h, std::int16_t (*sample)(int x, int y, int channel))
{
    ppm_image_t image;
    ppm_alloc(&image, w, h);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ppm_channel(&image, c)[y * w + x] = sample(x, y, c);
    return image;
}

} // namespace

TEST(PpmImage, AllocGivesABlackPictureAndCopyIsIndependent)
{
    ppm_image_t image;
    ppm_alloc(&image, 3, 2);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.magic, PPM_IMAGE_T_MAGIC);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ppm_channel(&image, c)[i], 0);

    // Values outside 0 to 255 show that samples are signed and that copying does not clamp them.
    ppm_channel(&image, 1)[4] = -300;
    ppm_channel(&image, 2)[5] = 4000;
    ppm_image_t copy;
    ppm_copy(&copy, &image);
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.height, 2);
    EXPECT_EQ(ppm_channel(&copy, 1)[4], -300);
    EXPECT_EQ(ppm_channel(&copy, 2)[5], 4000);
    // Writing to the copy must leave -300 in the original, which proves that the two do not share
    // planes.
    ppm_channel(&copy, 1)[4] = 7;
    EXPECT_EQ(ppm_channel(&image, 1)[4], -300);

    ppm_free(&image);
    // The cleared magic is what lets later calls recognise a released record, as ContractChecks
    // relies on.
    EXPECT_TRUE(image.magic == 0 && image.width == 0 && !image.red);
}

TEST(PpmImage, ImpossibleAllocationIsAMessageAndLeavesTheRecordEmpty)
{
    ppm_image_t image;
    // About 4.6e18 samples per channel cannot be allocated. This is reported by an exception,
    // whereas a zero width ends in an assertion.
    EXPECT_THROW(ppm_alloc(&image, 2147483647, 2147483647), out_of_memory_error);
    EXPECT_TRUE(image.magic == 0 && !image.red && !image.green && !image.blue);
}

TEST(PpmImageDeathTest, ContractChecks)
{
    // Each statement runs in a child process, so the abort does not end the test run.
    EXPECT_DEATH(
        {
            ppm_image_t image;
            ppm_alloc(&image, 3, 2);
            ppm_channel(&image, 3);
        },
        "Assertion failed: channel < 3, file ppmimage");
    EXPECT_DEATH(
        {
            ppm_image_t image;
            ppm_alloc(&image, 3, 2);
            ppm_channel(&image, -1);
        },
        "Assertion failed: channel >= 0, file ppmimage");
    EXPECT_DEATH(
        {
            ppm_image_t image;
            ppm_alloc(&image, 3, 2);
            ppm_free(&image);
            ppm_channel(&image, 0);
        },
        "Assertion failed: image && image->magic == PPM_IMAGE_T_MAGIC, file ppmimage");
    EXPECT_DEATH(
        {
            ppm_image_t image;
            ppm_alloc(&image, 0, 2);
        },
        "Assertion failed: w, file ppmimage");
    // Padding only grows a picture: a target width of 3 is below the present 4 and is refused.
    EXPECT_DEATH(
        {
            ppm_image_t image = row_picture("abcd");
            ppm_pad(&image, 3, 1);
        },
        "Assertion failed: w2 >= image->width, file ppmimage");
}

TEST(PpmClamp, MapsSamplesIntoByteRange)
{
    const struct { int in, want; } cases[] = {{-1, 0}, {0, 0}, {255, 255}, {256, 255}, {32767, 255}, {100, 100}};
    for (const auto& c : cases) EXPECT_EQ(ppm_clamp(c.in), c.want) << "input " << c.in;
}

TEST(PpmPad, MirrorsAroundTheCentredPicture)
{
    // The mirrored pattern repeats every eight samples as abcdddcb, so the last letter shows three
    // times running and the first once. From 4 to 10 there are three extra samples on each side,
    // dcb and ddc; from 4 to 5 the single extra one goes to the right.
    const struct { const char* row; int width; const char* want; } cases[] = {
        {"abcd", 4, "abcd"},
        {"abcd", 5, "abcdd"},
        {"abcd", 10, "dcbabcdddc"},
        {"abcd", 20, "abcdddcbabcdddcbabcd"},
        {"a", 4, "aaaa"},
    };
    for (const auto& c : cases) {
        ppm_image_t image = row_picture(c.row);
        ppm_pad(&image, c.width, 1);
        EXPECT_EQ(image.width, c.width);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(row_letters(image, channel), c.want) << c.row << " to " << c.width;
    }
}

TEST(PpmPad, MirrorsRowsLikeColumns)
{
    ppm_image_t image = filled(1, 4, [](int, int y, int) { return static_cast<std::int16_t>('a' + y); });
    ppm_pad(&image, 1, 10);
    EXPECT_EQ(row_letters(image, 0), "dcbabcdddc");
}

TEST(PpmShrink, AveragesBoxesRoundedDown)
{
    // The first box averages 1, 2, 3 to 2; the second averages 10 and 11 to 10.5, which is cut to
    // 10. An unchanged width must return the samples as they were.
    const struct { std::string row; int width; std::vector<int> want; } cases[] = {
        {"\x01\x02\x03\x0a\x0b", 2, {2, 10}},
        {"abcd", 4, {'a', 'b', 'c', 'd'}},
    };
    for (const auto& c : cases) {
        ppm_image_t image = row_picture(c.row);
        ppm_shrink(&image, c.width, 1);
        ASSERT_EQ(image.width, c.width);
        for (int x = 0; x < c.width; ++x) EXPECT_EQ(ppm_channel(&image, 0)[x], c.want[static_cast<std::size_t>(x)]);
    }

    // 4 x 4 to 2 x 2: the top-left block holds 1, 2, 2, 2 and gives 1.
    ppm_image_t square = filled(4, 4, [](int x, int y, int) { return static_cast<std::int16_t>(x + y == 0 ? 1 : 2); });
    ppm_shrink(&square, 2, 2);
    EXPECT_EQ(ppm_channel(&square, 0)[0], 1);
    EXPECT_EQ(ppm_channel(&square, 2)[3], 2);
}

TEST(PpmShrink, WhiteStaysWhiteAtLargeFactors)
{
    // A box covers about 23 by 24 samples, and 552 * 255 = 140760 does not fit in sixteen bits.
    // Because averages round down, the slightest shortfall in the sum would also show, as 254.
    ppm_image_t image = filled(6000, 600, [](int, int, int) { return std::int16_t{255}; });
    ppm_shrink(&image, 256, 25);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256 * 25; ++i) ASSERT_EQ(ppm_channel(&image, c)[i], 255);
}
