/*
 * Checks the binary PPM writer and reader through real files in a scratch folder. One test checks
 * the bytes on disk before reading them back, so writer and reader are not only compared with each
 * other. The others store handmade bytes and expect either exact pixels or an exact error message.
 */
#include "test_files.h"
#include "pnm.h"

#include <gtest/gtest.h>

namespace {

TEST(Ppm, RoundTripIsExact)
{
    scratch_folder folder;
    const std::string path = folder.path("picture.ppm");
    rgb8_image picture = gradient_picture(7, 5);
    // Samples that look like header characters ('#', newline, space) are still samples.
    picture.pixels[0] = '#';
    picture.pixels[1] = '\n';
    picture.pixels[2] = ' ';
    ppm_file_write(path, picture);

    const std::vector<std::uint8_t> written = file_bytes(path);
    EXPECT_EQ(written, ppm_encode(picture));
    const std::string header = "P6\n7 5\n255\n";
    // 11 header bytes plus 7 * 5 * 3 = 105 samples make 116. This must stop the test on failure,
    // because the next check takes iterators header.size() bytes into the data.
    ASSERT_EQ(written.size(), header.size() + picture.pixels.size());
    EXPECT_EQ(std::string(written.begin(), written.begin() + std::ptrdiff_t(header.size())), header);

    const rgb8_image read = ppm_file_read(path);
    EXPECT_EQ(read.width, 7);
    EXPECT_EQ(read.height, 5);
    EXPECT_EQ(read.pixels, picture.pixels);
}

TEST(Ppm, ReadsCommentsAndAnyWhitespaceInTheHeader)
{
    scratch_folder folder;
    const std::string path = folder.path("by hand.ppm");
    // Only the one newline after 255 ends the header; the six letters are the 2 * 1 * 3 samples.
    put_file(path, bytes_of("P6\n# written by hand\n2\t1 # two by one\n\r255\nABCDEF"));
    const rgb8_image read = ppm_file_read(path);
    EXPECT_EQ(read.width, 2);
    EXPECT_EQ(read.height, 1);
    EXPECT_EQ(read.pixels, bytes_of("ABCDEF"));
}

TEST(Ppm, RefusesOtherFilesNamingThem)
{
    const std::string not_ppm = "Not a binary PPM (P6) picture";
    const struct {
        const char* name;
        // A std::string, since the PGM case holds zero bytes and needs its explicit length of 13.
        // The huge size has no samples, so its limit must be tested before truncation; the cut
        // data has 11 of 12 bytes.
        std::string content;
        std::string reason;
    } cases[] = {
        {"empty file", "", not_ppm},
        {"grey PGM", std::string("P5\n2 1\n255\n\0\0", 13), not_ppm},
        {"ASCII PPM", "P3\n1 1\n255\n0 0 0\n", not_ppm},
        {"zero width", "P6\n0 1\n255\n", not_ppm},
        {"height missing", "P6\n2\n", not_ppm},
        {"letters for the width", "P6\nwide 1\n255\n", not_ppm},
        {"no separator after the maximum", "P6 1 1 255", not_ppm},
        {"width beyond 32 bits", "P6\n99999999999 1\n255\n", not_ppm},
        {"16-bit samples", "P6\n1 1\n65535\n012345", "Maximum sample value 65535 is not supported (only 255)"},
        {"huge size", "P6\n60000 60000\n255\n", "Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
        {"data cut short", "P6\n2 2\n255\n01234567890", "The picture data is truncated"},
    };
    scratch_folder folder;
    const std::string path = folder.path("case.ppm");
    for (const auto& c : cases) {
        put_file(path, bytes_of(c.content));
        EXPECT_EQ(message_of([&] { ppm_file_read(path); }), "Cannot read file \"" + path + "\". " + c.reason) << c.name;
    }
}

} // namespace
