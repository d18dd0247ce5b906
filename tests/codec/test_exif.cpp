/*
 * Checks that pictures open turned the way their EXIF orientation asks, and that unreadable
 * orientation data leaves them as stored. A small gradient JPEG is written with chosen APP1 blocks
 * and decoded, then compared sample for sample with the same picture decoded without blocks and
 * turned by as_viewers_show. The turning step is also run alone on raw pixel buffers, which
 * reaches channel counts, depths and shapes the JPEG route here does not. The damaged blocks go
 * both straight to the parser and through a whole file.
 */
#include "photo_fixtures.h"
#include "test_files.h"
#include "exif.h"
#include "jpeg.h"

#include <gtest/gtest.h>

namespace {

// Converts the decoded picture to a pixel_buffer, the type as_viewers_show works on, so both sides
// of a comparison have the same form.
pixel_buffer decoded(const std::vector<std::uint8_t>& bytes) { return pixels_of(jpeg_decode(bytes.data(), bytes.size())); }

// The blocks are the only thing that differs between files made here, so two decoded results can
// differ only through them. The picture is 24 x 16, not square, so a missing quarter turn also
// shows in the size: orientations 5 to 8 must give 16 x 24.
std::vector<std::uint8_t> file_with_app1(const std::vector<std::vector<std::uint8_t>>& blocks)
{
    const rgb8_image picture = gradient_picture(24, 16);
    encoding how;
    how.app1_blocks = blocks;
    return libjpeg_file(picture.pixels, 24, 16, how);
}

TEST(ExifOrientation, EveryOrientationOpensAsViewersShowIt)
{
    // Exact comparison works despite JPEG's loss because the reference has been through the same
    // encoding and decoding; turning only moves samples.
    const pixel_buffer stored = decoded(file_with_app1({}));
    // The far offset of 60000 still fits in an APP1 segment, whose 16-bit length allows at most
    // 65533 bytes of content, but puts the directory well away from the header.
    for (const bool big_endian : {false, true})
        for (const std::uint32_t ifd_offset : {8u, 60000u})
            for (int orientation = 1; orientation <= 8; ++orientation) {
                const pixel_buffer upright = decoded(file_with_app1({exif_block(orientation, big_endian, ifd_offset)}));
                const pixel_buffer want = as_viewers_show(stored, orientation);
                EXPECT_EQ(upright.width, want.width) << orientation;
                EXPECT_EQ(upright.height, want.height) << orientation;
                EXPECT_EQ(upright.samples8, want.samples8)
                    << "orientation " << orientation << (big_endian ? ", Motorola" : ", Intel") << " order, IFD at "
                    << ifd_offset;
            }
}

TEST(ExifOrientation, TheFirstExifBlockCountsAndOtherApp1BlocksAreSkipped)
{
    const pixel_buffer stored = decoded(file_with_app1({}));
    const std::string xmp_text = "http://ns.adobe.com/xap/1.0/";
    std::vector<std::uint8_t> xmp(xmp_text.begin(), xmp_text.end());
    xmp.push_back(0);
    // The order decides the result: taking the first APP1 block whatever its signature would give
    // no turn, and letting the last EXIF block win would give orientation 3 instead of 6.
    const pixel_buffer upright = decoded(file_with_app1({xmp, exif_block(6, false), exif_block(3, false)}));
    EXPECT_EQ(upright.samples8, as_viewers_show(stored, 6).samples8);
}

TEST(ExifOrientation, TurnsOddShapesOfEveryLayout)
{
    const struct { int channels, bits; } layouts[] = {{3, 8}, {4, 8}, {3, 16}, {4, 16}};
    for (const auto& layout : layouts)
        for (const auto& [width, height] : {std::pair{1, 1}, {1, 5}, {5, 1}, {3, 2}, {4, 4}})
            for (int orientation = 1; orientation <= 8; ++orientation) {
                // The expected picture has to be computed before turn_upright, which changes the
                // image in place.
                pixel_buffer image = gradient_pixels(width, height, layout.channels, layout.bits);
                const pixel_buffer want = as_viewers_show(image, orientation);
                turn_upright(&image, orientation);
                EXPECT_EQ(image.width, want.width);
                EXPECT_EQ(image.height, want.height);
                // Both sample vectors are compared at either depth, so the one a layout does not
                // use must match as well.
                EXPECT_TRUE(image.samples8 == want.samples8 && image.samples16 == want.samples16)
                    << width << " x " << height << ", " << layout.channels << " channels of " << layout.bits
                    << " bits, orientation " << orientation;
            }
}

// Reading stays within the block however its numbers point; a damaged block, or one whose
// orientation cannot be read, counts as no orientation and the picture opens as stored.
TEST(ExifOrientation, DamagedBlocksAreReadSafely)
{
    const std::vector<std::uint8_t> good = exif_block(6, true);
    ASSERT_EQ(exif_orientation(good.data(), good.size()), 6);
    // Offsets from the start of the block: 6 bytes of signature, 8 of TIFF header, a 2-byte entry
    // count, then entries of 12 bytes. Orientation is the third entry, so it starts at 6 + 8 + 2 +
    // 24 = 40, with its type at 42, its count at 44 and its value at 48.
    const std::size_t tiff = 6, ifd = tiff + 8, orientation_entry = ifd + 2 + 2 * 12;
    // Takes the block by value, so each case damages its own copy. The new bytes overwrite old
    // ones without changing the length, and must fit within the block.
    const auto changed = [](std::vector<std::uint8_t> block, std::size_t at, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), block.begin() + std::ptrdiff_t(at));
        return block;
    };
    // Tag 0x0113 replaces orientation's 0x0112, leaving a well-formed entry that must not be taken
    // for it.
    const std::vector<std::uint8_t> no_orientation_tag = changed(good, orientation_entry, {0x01, 0x13});
    const struct {
        const char* name;
        std::vector<std::uint8_t> block;
        int orientation;
    } cases[] = {
        {"empty", {}, 1},
        {"signature only", first_bytes(good, 6), 1},
        {"wrong signature", changed(good, 0, {'E', 'x', 'i', 'F'}), 1},
        {"mixed byte-order mark", changed(good, tiff, {'M', 'I'}), 1},
        {"unknown byte-order mark", changed(good, tiff, {'X', 'X'}), 1},
        {"wrong TIFF magic", changed(good, tiff + 2, {0, 43}), 1},
        {"IFD offset beyond the block", changed(good, tiff + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 1},
        {"IFD offset at the last byte", changed(good, tiff + 4, {0, 0, 0, std::uint8_t(good.size() - tiff - 1)}), 1},
        {"entry count of 2 ends before the tag", changed(good, ifd, {0, 2}), 1},
        {"huge entry count, the tag within the block", changed(good, ifd, {0xFF, 0xFF}), 6},
        {"huge entry count, no tag", changed(no_orientation_tag, ifd, {0xFF, 0xFF}), 1},
        {"orientation of type LONG", changed(good, orientation_entry + 2, {0, 4}), 1},
        {"orientation with count 2", changed(good, orientation_entry + 4, {0, 0, 0, 2}), 1},
        {"orientation with a huge count", changed(good, orientation_entry + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 1},
        {"orientation 0", changed(good, orientation_entry + 8, {0, 0}), 1},
        {"orientation 9", changed(good, orientation_entry + 8, {0, 9}), 1},
        {"orientation 65535", changed(good, orientation_entry + 8, {0xFF, 0xFF}), 1},
    };
    const pixel_buffer stored = decoded(file_with_app1({}));
    for (const auto& c : cases) {
        EXPECT_EQ(exif_orientation(c.block.data(), c.block.size()), c.orientation) << c.name;
        EXPECT_EQ(decoded(file_with_app1({c.block})).samples8, as_viewers_show(stored, c.orientation).samples8) << c.name;
    }
    // Cut anywhere before the end of the orientation's value, the block gives nothing.
    for (std::size_t size = 0; size < orientation_entry + 10; ++size) {
        // The value is a 2-byte number at offset 48, so the longest cut tried, 49 bytes, still
        // lacks its second byte.
        const std::vector<std::uint8_t> cut = first_bytes(good, size);
        EXPECT_EQ(exif_orientation(cut.data(), cut.size()), 1) << "cut to " << size << " bytes";
    }
}

} // namespace
