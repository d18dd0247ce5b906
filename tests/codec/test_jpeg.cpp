#include "codec_test_support.h"
#include "jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>

#include <jpeglib.h>
#include <jerror.h>
#include <sys/resource.h>

namespace {

enum class colour { rgb, grey, plain_cmyk, adobe_cmyk, adobe_ycck };

struct encoding {
    colour kind = colour::rgb;
    bool progressive = false;
    bool arithmetic = false;
};

int components_of(colour kind) { return kind == colour::rgb ? 3 : kind == colour::grey ? 1 : 4; }

// Encodes interleaved samples with libjpeg's own compress API, the way other programs write
// the files the codec must read. The default error handler suits: a failure is a test bug.
std::vector<std::uint8_t> libjpeg_file(const std::vector<std::uint8_t>& samples, int width, int height,
                                       const encoding& how)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components_of(how.kind);
    cinfo.in_color_space = how.kind == colour::rgb ? JCS_RGB : how.kind == colour::grey ? JCS_GRAYSCALE : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (how.kind == colour::adobe_ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    cinfo.write_Adobe_marker = how.kind == colour::adobe_cmyk || how.kind == colour::adobe_ycck;
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (how.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = how.arithmetic;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return bytes;
}

// A picture in the given colour model together with the RGB picture it stands for.
struct source_picture {
    std::vector<std::uint8_t> samples;
    rgb8_image expected;
};

source_picture picture_in(colour kind, int width, int height)
{
    const rgb8_image rgb = gradient_picture(width, height);
    source_picture out{{}, rgb};
    if (kind == colour::rgb) {
        out.samples = rgb.pixels;
        return out;
    }
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
        if (kind == colour::grey) {
            const std::uint8_t level = rgb.pixels[i];
            out.samples.push_back(level);
            for (int c = 0; c < 3; ++c) out.expected.pixels[i + std::size_t(c)] = level;
            continue;
        }
        // Inks: cyan, magenta and yellow from the gradient, black growing along the blue ramp.
        const int ink[4] = {255 - rgb.pixels[i], 255 - rgb.pixels[i + 1], 60, rgb.pixels[i + 2] / 2};
        const bool inverted = kind != colour::plain_cmyk;
        for (int c = 0; c < 4; ++c) out.samples.push_back(static_cast<std::uint8_t>(inverted ? 255 - ink[c] : ink[c]));
        for (int c = 0; c < 3; ++c)
            out.expected.pixels[i + std::size_t(c)] =
                static_cast<std::uint8_t>(255.0 * (1 - ink[c] / 255.0) * (1 - ink[3] / 255.0) + 0.5);
    }
    return out;
}

std::vector<std::uint8_t> baseline_file() { return jpeg_encode(gradient_picture(64, 48)); }

std::vector<std::uint8_t> progressive_file()
{
    return libjpeg_file(gradient_picture(64, 48).pixels, 64, 48, {colour::rgb, true, false});
}

// Overwrites the height and width of the first frame header (SOF0 or SOF2).
std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> bytes, unsigned width, unsigned height)
{
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return bytes;
        }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

std::vector<std::uint8_t> first_bytes(std::vector<std::uint8_t> bytes, std::size_t count)
{
    bytes.resize(count);
    return bytes;
}

// Where the entropy-coded data of the first scan begins.
std::size_t scan_data_offset(const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 2; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) return i + 2 + (std::size_t(bytes[i + 2]) << 8) + bytes[i + 3];
    ADD_FAILURE() << "no scan";
    return bytes.size();
}

std::string jpeg_error_text(int code) { return "JPEG error #" + std::to_string(code); }

TEST(JpegCodec, RoundTripKeepsSizeAndPictureWithinJpegLoss)
{
    scratch_folder folder;
    // Odd sizes leave partial 16 x 16 blocks at the right and bottom edges.
    const struct { int width, height; } sizes[] = {{61, 37}, {1, 1}, {17, 200}};
    for (const auto& size : sizes) {
        const rgb8_image original = gradient_picture(size.width, size.height);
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
        EXPECT_EQ(file_bytes(path), jpeg_encode(original));
        EXPECT_EQ(jpeg_read(path).pixels, decoded.pixels);
    }
}

TEST(JpegCodec, EncodesBaselineColourAtQuality90WithLibjpegDefaults)
{
    const rgb8_image picture = gradient_picture(40, 30);
    EXPECT_EQ(jpeg_encode(picture), libjpeg_file(picture.pixels, 40, 30, {}));

    const std::vector<std::uint8_t> bytes = jpeg_encode(picture);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    EXPECT_FALSE(cinfo.progressive_mode);
    EXPECT_FALSE(cinfo.arith_code);
    EXPECT_EQ(cinfo.jpeg_color_space, JCS_YCbCr);
    jpeg_destroy_decompress(&cinfo);
}

TEST(JpegCodec, DecodesEveryKindOfFileLibjpegWrites)
{
    const struct {
        const char* name;
        encoding how;
    } cases[] = {
        {"baseline colour", {colour::rgb, false, false}},
        {"progressive colour", {colour::rgb, true, false}},
        {"arithmetic-coded colour", {colour::rgb, false, true}},
        {"progressive arithmetic-coded colour", {colour::rgb, true, true}},
        {"grayscale", {colour::grey, false, false}},
        {"progressive grayscale", {colour::grey, true, false}},
        {"Adobe inverted CMYK", {colour::adobe_cmyk, false, false}},
        {"Adobe inverted CMYK, progressive", {colour::adobe_cmyk, true, false}},
        {"Adobe YCCK", {colour::adobe_ycck, false, false}},
        {"plain CMYK without Adobe marker", {colour::plain_cmyk, false, false}},
    };
    const int width = 45, height = 29;
    for (const auto& c : cases) {
        const source_picture source = picture_in(c.how.kind, width, height);
        const std::vector<std::uint8_t> bytes = libjpeg_file(source.samples, width, height, c.how);
        const rgb8_image decoded = jpeg_decode(bytes.data(), bytes.size());
        EXPECT_EQ(decoded.width, width) << c.name;
        EXPECT_EQ(decoded.height, height) << c.name;
        EXPECT_LT(mean_abs_error(decoded, source.expected), 2.5) << c.name;
    }
}

TEST(JpegCodec, IgnoresWarningsThatLeaveThePictureWhole)
{
    std::vector<std::uint8_t> bytes = baseline_file();
    const rgb8_image clean = jpeg_decode(bytes.data(), bytes.size());
    // Stray bytes between two markers draw libjpeg's "extraneous data" warning.
    bytes.insert(bytes.begin() + 2, {0x12, 0x34, 0x56});
    EXPECT_EQ(jpeg_decode(bytes.data(), bytes.size()).pixels, clean.pixels);
}

TEST(JpegCodec, RefusesWhatCannotBeDecodedWithLibjpegsCode)
{
    std::mt19937 random(7);
    std::vector<std::uint8_t> garbage(4000);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random() & 0x7F);
    std::vector<std::uint8_t> soi_then_garbage = garbage;
    soi_then_garbage.insert(soi_then_garbage.begin(), {0xFF, 0xD8});

    const std::vector<std::uint8_t> baseline = baseline_file();
    const std::vector<std::uint8_t> progressive = progressive_file();
    std::vector<std::uint8_t> marker_in_scan = baseline;
    const std::size_t scan = scan_data_offset(baseline);
    const std::size_t middle = scan + (baseline.size() - scan) / 2;
    marker_in_scan[middle] = 0xFF;
    marker_in_scan[middle + 1] = 0xD9;

    const int any_code = -1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int code;
    } cases[] = {
        {"empty file", {}, JERR_INPUT_EMPTY},
        {"PNG file", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0},
         JERR_NO_SOI},
        {"garbage", garbage, JERR_NO_SOI},
        {"JPEG start followed by garbage", soi_then_garbage, any_code},
        {"cut inside the header", first_bytes(baseline, 40), JWRN_JPEG_EOF},
        {"cut in the middle of the scan", first_bytes(baseline, middle), JWRN_JPEG_EOF},
        {"cut just before the end marker", first_bytes(baseline, baseline.size() - 2), JWRN_JPEG_EOF},
        {"progressive file cut between scans", first_bytes(progressive, progressive.size() / 2), JWRN_JPEG_EOF},
        {"end marker inside the scan", marker_in_scan, JWRN_HIT_MARKER},
        {"zero width", with_declared_size(baseline, 0, 48), JERR_EMPTY_IMAGE},
        {"width beyond JPEG's limit", with_declared_size(baseline, 65535, 48), JERR_IMAGE_TOO_BIG},
    };
    scratch_folder folder;
    const std::regex pattern("^JPEG error #[0-9]+$");
    for (const auto& c : cases) {
        const std::string in_memory = message_of([&] { jpeg_decode(c.bytes.data(), c.bytes.size()); });
        EXPECT_TRUE(std::regex_match(in_memory, pattern)) << c.name << ": " << in_memory;
        if (c.code != any_code) {
            EXPECT_EQ(in_memory, jpeg_error_text(c.code)) << c.name;
        }
        EXPECT_THROW(jpeg_decode(c.bytes.data(), c.bytes.size()), jpeg_error) << c.name;

        const std::string path = folder.path("case.jpg");
        put_file(path, c.bytes);
        EXPECT_EQ(message_of([&] { jpeg_read(path); }), in_memory) << c.name << ", read from a file";
    }
}

TEST(JpegCodec, RefusesAHugeDeclaredSizeBeforeAllocating)
{
    const struct {
        unsigned width, height;
        const char* message;
    } cases[] = {
        {60000, 60000, "Picture too large: 60000 x 60000 pixels (at most 268435456 pixels)"},
        {65500, 4100, "Picture too large: 65500 x 4100 pixels (at most 268435456 pixels)"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = with_declared_size(baseline_file(), c.width, c.height);
        // With 256 MiB of address space, allocating the picture would fail with another message.
        const auto limit_memory = [] {
            const rlimit limit{256u << 20, 256u << 20};
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        };
        const std::string message = run_in_child(limit_memory, [&] {
            try {
                jpeg_decode(bytes.data(), bytes.size());
            } catch (const jpeg_error& e) {
                throw std::runtime_error(std::string("jpeg_error: ") + e.what());
            }
        });
        EXPECT_EQ(message, std::string("jpeg_error: ") + c.message);
    }
}

TEST(JpegCodec, MissingFileGivesTheSystemsReason)
{
    scratch_folder folder;
    const std::string path = folder.path("no such picture.jpg");
    EXPECT_EQ(message_of([&] { jpeg_read(path); }), "Cannot open file \"" + path + "\". No such file or directory");
}

TEST(JpegCodec, EmptyImageIsRefusedAndLeavesAnExistingFileAlone)
{
    scratch_folder folder;
    const std::string path = folder.path("kept.jpg");
    put_file(path, bytes_of("old picture"));
    const rgb8_image empty_images[] = {rgb8_image{}, rgb8_image{0, 5, {}}, rgb8_image{5, 0, {}}};
    for (const rgb8_image& empty : empty_images) {
        EXPECT_EQ(message_of([&] { jpeg_encode(empty); }), jpeg_error_text(JERR_EMPTY_IMAGE));
        EXPECT_THROW(jpeg_write(path, empty), jpeg_error);
    }
    EXPECT_EQ(file_bytes(path), bytes_of("old picture"));
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"kept.jpg"});
}

TEST(JpegCodecDeathTest, PixelsMustMatchTheSize)
{
    const rgb8_image short_of_pixels{4, 4, std::vector<std::uint8_t>(47)};
    EXPECT_DEATH(jpeg_encode(short_of_pixels), "Assertion failed: image.pixels.size\\(\\) == .*, file jpeg");
}

} // namespace
