/*
 * Tests JPEG encoding and decoding against files that libjpeg itself writes and against damaged,
 * oversized and empty input. Pictures start as a gradient, are coded in some colour model and
 * layout, and come back as RGB to be compared by mean error, or exactly where both sides decode
 * the same coded data. Failures are compared by message text, which carries libjpeg's error number
 * or the sizes involved. The last test takes the photo route, where an embedded CMYK profile
 * decides the colours.
 */
#include "icc_profiles.h"
#include "test_files.h"
#include "jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>

#include <jerror.h>
#include <sys/resource.h>

namespace {

// A picture in the given colour model together with the RGB picture it stands for.
struct source_picture {
    // One, three or four samples a pixel, depending on the colour model, in the form libjpeg_file
    // takes them.
    std::vector<std::uint8_t> samples;
    rgb8_image expected;
};

// Builds both halves from one gradient, so the expected RGB is known from arithmetic and not from
// another decoder. For ink models it uses the plain formula of white dimmed by the ink and then by
// black.
source_picture picture_in(colour kind, int width, int height)
{
    const rgb8_image rgb = gradient_picture(width, height);
    // The expected picture starts as a copy and is overwritten pixel by pixel below, while the
    // samples are read from the untouched gradient.
    source_picture out{{}, rgb};
    if (kind == colour::rgb) {
        out.samples = rgb.pixels;
        return out;
    }
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
        if (kind == colour::grey) {
            // The red channel serves as the grey level, and a grey file must decode to that level
            // in all three channels.
            const std::uint8_t level = rgb.pixels[i];
            out.samples.push_back(level);
            for (int c = 0; c < 3; ++c) out.expected.pixels[i + std::size_t(c)] = level;
            // Grey is finished here; going on would append four ink samples to a one-sample pixel.
            continue;
        }
        // Inks: cyan, magenta and yellow from the gradient, black growing along the blue ramp.
        const int ink[4] = {255 - rgb.pixels[i], 255 - rgb.pixels[i + 1], 60, rgb.pixels[i + 2] / 2};
        // Adobe files store inks inverted, with 255 for no ink. For red 200 and blue 100, cyan is
        // 55 and black 50: inverted they are stored as 200 and 205, plain as 55 and 50. Either way
        // the expected red is 255 x (200/255) x (205/255), rounded to 161.
        const bool inverted = kind != colour::plain_cmyk;
        for (int c = 0; c < 4; ++c) out.samples.push_back(static_cast<std::uint8_t>(inverted ? 255 - ink[c] : ink[c]));
        for (int c = 0; c < 3; ++c)
            out.expected.pixels[i + std::size_t(c)] =
                static_cast<std::uint8_t>(255.0 * (1 - ink[c] / 255.0) * (1 - ink[3] / 255.0) + 0.5);
    }
    return out;
}

// The tests that use this file and its progressive counterpart rely on the size of 64 x 48, in
// their byte budgets and in the size a corrupted file must keep.
std::vector<std::uint8_t> baseline_file() { return jpeg_encode(gradient_picture(64, 48)); }

std::vector<std::uint8_t> progressive_file()
{
    return libjpeg_file(gradient_picture(64, 48).pixels, 64, 48, {.progressive = true});
}

TEST(JpegCodec, RoundTripKeepsSizeAndPictureWithinJpegLoss)
{
    scratch_folder folder;
    // Odd sizes leave partial 16 x 16 blocks at the right and bottom edges.
    const struct { int width, height; } sizes[] = {{61, 37}, {1, 1}, {17, 200}};
    for (const auto& size : sizes) {
        const rgb8_image original = gradient_picture(size.width, size.height);
        // The encoded bytes live only inside the lambda, so the decoded picture must own its
        // pixels.
        const rgb8_image decoded = [&] {
            const std::vector<std::uint8_t> bytes = jpeg_encode(original);
            return jpeg_decode(bytes.data(), bytes.size());
        }();
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.height, size.height);
        EXPECT_LT(mean_abs_error(decoded, original), 2.0) << size.width << " x " << size.height;

        // Through a file the same bytes are written and read.
        const std::string path = folder.path("round trip.jpg");
        jpeg_write(path, original);
        // Encoding again must give identical bytes, so this also requires the encoder's output to
        // depend on nothing but the picture.
        EXPECT_EQ(file_bytes(path), jpeg_encode(original));
        EXPECT_EQ(jpeg_read(path).pixels, decoded.pixels);
    }
}

TEST(JpegCodec, EncodesBaselineColourAtQuality90WithLibjpegDefaults)
{
    const rgb8_image picture = gradient_picture(40, 30);
    // Byte equality pins every encoder setting at once, including tables and markers, to those
    // libjpeg_file uses for a default encoding.
    EXPECT_EQ(jpeg_encode(picture), libjpeg_file(picture.pixels, 40, 30, {}));

    const jpeg_coding coding = jpeg_coding_of(jpeg_encode(picture));
    EXPECT_FALSE(coding.progressive);
    EXPECT_FALSE(coding.arithmetic);
    EXPECT_TRUE(coding.ycbcr);
}

// An ICC profile of `size` bytes: libjpeg carries it without looking inside.
std::vector<std::uint8_t> icc_profile_of(std::size_t size)
{
    std::vector<std::uint8_t> profile(size);
    // Values wrap at 256, so byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < size; ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    return profile;
}

TEST(JpegCodec, DecodesEveryKindOfFileLibjpegWrites)
{
    encoding large_markers;
    // 200 000 bytes of ICC profile take four APP2 blocks; the EXIF block nearly fills its APP1.
    large_markers.icc_profile = icc_profile_of(200000);
    // Orientation 1 leaves the picture as stored, so it can be compared with the source like the
    // other cases.
    large_markers.app1_blocks = {exif_block(1, true, 60000)};
    const struct {
        const char* name;
        encoding how;
        // Cases that name no size get 45 x 29, which is a multiple of 8 in neither direction, so
        // blocks at the right and bottom edges are partly filled even without subsampling.
        int width = 45, height = 29;
        // Chroma subsampling loses more on the steep gradient of a tiny picture.
        double tolerance = 2.5;
    } cases[] = {
        {"baseline colour", {.kind = colour::rgb}},
        {"progressive colour", {.progressive = true}},
        {"arithmetic-coded colour", {.arithmetic = true}},
        {"progressive arithmetic-coded colour", {.progressive = true, .arithmetic = true}},
        {"grayscale", {.kind = colour::grey}},
        {"progressive grayscale", {.kind = colour::grey, .progressive = true}},
        {"Adobe inverted CMYK", {.kind = colour::adobe_cmyk}},
        {"Adobe inverted CMYK, progressive", {.kind = colour::adobe_cmyk, .progressive = true}},
        {"Adobe YCCK", {.kind = colour::adobe_ycck}},
        {"plain CMYK without Adobe marker", {.kind = colour::plain_cmyk}},
        {"4:4:4", {.luma_h_sampling = 1, .luma_v_sampling = 1}},
        {"4:2:2", {.luma_h_sampling = 2, .luma_v_sampling = 1}},
        {"4:4:0", {.luma_h_sampling = 1, .luma_v_sampling = 2}},
        {"4:2:0", {.luma_h_sampling = 2, .luma_v_sampling = 2}},
        {"4:1:1", {.luma_h_sampling = 4, .luma_v_sampling = 1}},
        {"4:1:1, progressive", {.progressive = true, .luma_h_sampling = 4, .luma_v_sampling = 1}},
        {"restart marker after every MCU", {.restart_interval = 1}},
        {"restart markers, arithmetic-coded", {.arithmetic = true, .restart_interval = 3}},
        {"large ICC profile and EXIF block", large_markers},
        {"1 x 1", {}, 1, 1},
        {"1 x 2000", {}, 1, 2000},
        {"2000 x 1", {}, 2000, 1},
        {"partial MCUs, 4:2:0", {}, 17, 9, 4.0},
        {"partial MCUs, 4:1:1", {.luma_h_sampling = 4, .luma_v_sampling = 1}, 17, 9, 7.0},
        {"partial MCUs, progressive grayscale", {.kind = colour::grey, .progressive = true}, 17, 9},
    };
    for (const auto& c : cases) {
        // The samples must follow the case's colour model, because the encoder reads a different
        // number of them per pixel for each.
        const source_picture source = picture_in(c.how.kind, c.width, c.height);
        const std::vector<std::uint8_t> bytes = libjpeg_file(source.samples, c.width, c.height, c.how);
        const rgb8_image decoded = jpeg_decode(bytes.data(), bytes.size());
        EXPECT_EQ(decoded.width, c.width) << c.name;
        EXPECT_EQ(decoded.height, c.height) << c.name;
        EXPECT_LT(mean_abs_error(decoded, source.expected), c.tolerance) << c.name;
    }
}

TEST(JpegCodec, OpensFilesWithHarmlessExtrasAsTheCleanFile)
{
    // The reference is the decoded clean file, not the gradient, so the extras are required to
    // change no sample at all.
    const std::vector<std::uint8_t> clean = baseline_file();
    const rgb8_image picture = jpeg_decode(clean.data(), clean.size());
    std::vector<std::uint8_t> stray_bytes = clean;
    // Stray bytes between two markers draw libjpeg's "extraneous data" warning.
    stray_bytes.insert(stray_bytes.begin() + 2, {0x12, 0x34, 0x56});
    // libjpeg stops reading at the end marker, as every viewer does.
    std::vector<std::uint8_t> garbage_after_end = clean;
    // The tail includes FF D8, the marker that starts a picture, so a reader that went on past the
    // end would meet what looks like a second file.
    garbage_after_end.insert(garbage_after_end.end(), {0x00, 0xFF, 0xD8, 0xFF, 'j', 'u', 'n', 'k'});
    for (const auto* bytes : {&stray_bytes, &garbage_after_end})
        EXPECT_EQ(jpeg_decode(bytes->data(), bytes->size()).pixels, picture.pixels);
}

TEST(JpegCodec, RefusesDamagedAndForeignFilesWithLibjpegsCode)
{
    scratch_folder folder;
    // Besides the prefix and number, the text after the colon must be present and on one line,
    // since the dot does not match a line break.
    const std::regex any_jpeg_error("^JPEG error #[0-9]+: .+$");
    for (const damaged_file& c : damaged_files()) {
        const std::string in_memory = message_of([&] { jpeg_decode(c.bytes.data(), c.bytes.size()); });
        // An empty expected message means that any libjpeg error will do; otherwise the text must
        // match exactly.
        if (c.message.empty())
            EXPECT_TRUE(std::regex_match(in_memory, any_jpeg_error)) << c.name << ": " << in_memory;
        else
            EXPECT_EQ(in_memory, c.message) << c.name;
        // The message alone does not show the exception's type, so the type is checked separately.
        EXPECT_THROW(jpeg_decode(c.bytes.data(), c.bytes.size()), jpeg_error) << c.name;

        const std::string path = folder.path("case.jpg");
        // The same file name is reused, so each case replaces the previous one's bytes before
        // reading.
        put_file(path, c.bytes);
        EXPECT_EQ(message_of([&] { jpeg_read(path); }), in_memory) << c.name << ", read from a file";
    }
}

// Damage inside the entropy-coded data is found only when it breaks the code; otherwise the
// file decodes, to a wrong picture of the declared size. Either way nothing else may happen.
TEST(JpegCodec, CorruptScanDataIsRefusedOrDecodesAtItsSize)
{
    const std::regex any_jpeg_error("^JPEG error #[0-9]+: .+$");
    for (const bool progressive : {false, true}) {
        const std::vector<std::uint8_t> clean = progressive ? progressive_file() : baseline_file();
        const std::size_t scan = scan_data_offset(clean);
        // Fixed seeds make the damage the same on every run, so a failing trial can be repeated.
        std::mt19937 random(progressive ? 11 : 12);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<std::uint8_t> bytes = clean;
            // Between one and eight bytes are written, cycling with the trial: trial 10 writes 1 +
            // 10 % 8 = 3. Positions may repeat, and a random value may equal the old one.
            for (int flips = 0; flips < 1 + trial % 8; ++flips) {
                // Positions run from the scan data up to, but not including, the last two bytes,
                // so the end marker stays in place.
                const std::size_t at = scan + random() % (clean.size() - 2 - scan);
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            try {
                const rgb8_image decoded = jpeg_decode(bytes.data(), bytes.size());
                EXPECT_EQ(decoded.width, 64);
                EXPECT_EQ(decoded.height, 48);
            } catch (const jpeg_error& e) {
                // Only jpeg_error is caught; another exception type would escape and fail the
                // test.
                EXPECT_TRUE(std::regex_match(e.what(), any_jpeg_error)) << e.what();
            }
        }
    }
}

TEST(JpegCodec, RefusesAHeaderOverTheGivenBudget)
{
    const std::vector<std::uint8_t> bytes = baseline_file();
    // The budget counts decoded bytes, three a pixel, and is inclusive: 3 x 64 x 48 = 9216 is
    // accepted, and one byte less is refused.
    EXPECT_EQ(jpeg_decode(bytes.data(), bytes.size(), 3 * 64 * 48).width, 64);
    EXPECT_EQ(message_of([&] { jpeg_decode(bytes.data(), bytes.size(), 3 * 64 * 48 - 1); }),
              "Picture too large: 64 x 48 pixels take 9216 bytes (at most 9215 bytes)");
}

TEST(JpegCodec, RefusesAHugeDeclaredSizeBeforeAllocating)
{
    if (under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    // The first size needs more bytes than 32 bits can count, so the message also shows that the
    // product did not wrap. The second exceeds the limit narrowly: 65500 x 4100 x 3 = 805650000,
    // which is 343632 bytes too many.
    const struct {
        unsigned width, height;
        const char* message;
    } cases[] = {
        {60000, 60000, "Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
        {65500, 4100, "Picture too large: 65500 x 4100 pixels take 805650000 bytes (at most 805306368 bytes)"},
    };
    for (const auto& c : cases) {
        // Only the declared size changes; the file itself stays as small as the 64 x 48 picture it
        // came from.
        const std::vector<std::uint8_t> bytes = with_declared_size(baseline_file(), c.width, c.height);
        // With 256 MiB of address space, allocating the picture would fail with another message.
        const auto limit_memory = [] {
            const rlimit limit{256u << 20, 256u << 20};
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        };
        // The limit applies to a whole process, so it is set in a child and the other tests keep
        // their memory.
        const std::string message = run_in_child(limit_memory, [&] {
            try {
                jpeg_decode(bytes.data(), bytes.size());
            } catch (const jpeg_error& e) {
                // Only text comes back from the child, so the prefix carries the exception's type;
                // a failed allocation would arrive without it.
                throw std::runtime_error(std::string("jpeg_error: ") + e.what());
            }
        });
        EXPECT_EQ(message, std::string("jpeg_error: ") + c.message);
    }
}

TEST(JpegCodec, EmptyImageIsRefusedAndLeavesAnExistingFileAlone)
{
    scratch_folder folder;
    const std::string path = folder.path("kept.jpg");
    // An existing file is needed first, to show that a refused write neither truncates nor
    // replaces it.
    put_file(path, bytes_of("old picture"));
    // Either side being zero makes a picture empty, even if the other is not.
    const rgb8_image empty_images[] = {rgb8_image{}, rgb8_image{0, 5, {}}, rgb8_image{5, 0, {}}};
    for (const rgb8_image& empty : empty_images) {
        EXPECT_EQ(message_of([&] { jpeg_encode(empty); }), jpeg_error_text(JERR_EMPTY_IMAGE));
        EXPECT_THROW(jpeg_write(path, empty), jpeg_error);
    }
    EXPECT_EQ(file_bytes(path), bytes_of("old picture"));
    // The folder must hold just the old file, so a refused write may not leave a partial or
    // temporary one behind.
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"kept.jpg"});
}

// Pixels that do not match the size break a precondition and end the process through an assertion,
// unlike an empty image, which throws. The suite name ends in DeathTest so that googletest runs it
// before the ordinary suites.
TEST(JpegCodecDeathTest, PixelsMustMatchTheSize)
{
    // A 4 x 4 picture needs 4 x 4 x 3 = 48 bytes, so this one is a single byte short.
    const rgb8_image short_of_pixels{4, 4, std::vector<std::uint8_t>(47)};
    EXPECT_DEATH(jpeg_encode(short_of_pixels), "Assertion failed: image.pixels.size\\(\\) == .*, file jpeg");
}

} // namespace

namespace {

// A CMYK JPEG carrying a CMYK profile opens converted through it, as colour-managed programs
// show it, with no profile left to misread the RGB it became. The profile gives one colour for
// every ink (bare paper aside, which lcms2 keeps white, so there is ink everywhere), where a naive
// conversion gives many.
TEST(JpegPhoto, CmykWithItsProfileIsConvertedThroughIt)
{
    const int width = 16, height = 8;
    std::vector<std::uint8_t> inks;
    // Each ink runs over 64 to 191; pixel 20 gets 76, 68, 132 and 124. Inverting maps that range
    // onto itself, since 255 - 64 = 191, so the same samples avoid bare paper whether the file
    // kind reads them as inverted or plain.
    for (int i = 0; i < width * height; ++i)
        for (const int ink : {64 + i * 7 % 128, 64 + i * 13 % 128, 64 + i * 29 % 128, 64 + i * 3 % 128})
            inks.push_back(static_cast<std::uint8_t>(ink));
    for (const colour kind : {colour::adobe_cmyk, colour::plain_cmyk}) {
        encoding how;
        how.kind = kind;
        how.icc_profile = mid_grey_cmyk_profile();
        const std::vector<std::uint8_t> file = libjpeg_file(inks, width, height, how);
        const photo opened = jpeg_decode_photo(file.data(), file.size(), MAX_PICTURE_BYTES);
        EXPECT_TRUE(opened.icc_profile.empty());
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(opened.warnings.empty()) << opened.warnings.front();
        const std::vector<std::uint8_t>& rgb = opened.pixels.samples8;
        // Channels are measured separately because the profile's one colour need not have equal
        // red, green and blue. A spread of up to 6 levels is allowed within each.
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint8_t low = 255, high = 0;
            for (std::size_t i = c; i < rgb.size(); i += 3) {
                low = std::min(low, rgb[i]);
                high = std::max(high, rgb[i]);
            }
            EXPECT_LE(high - low, 6) << static_cast<int>(kind) << ", channel " << c;
        }
    }
}

} // namespace
