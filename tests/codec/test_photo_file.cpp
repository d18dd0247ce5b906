/*
 * Tests saving, recognising and opening pictures against expected values worked out apart from the
 * codec. The round-trip tests encode a made-up picture in memory, decode the bytes and compare
 * samples, profile and warnings; conversions of depth and alpha are judged by a reference in real
 * numbers. Another group spoils files by cuts, garbage or oversized declared dimensions, and
 * expects a picture_format_error whose message has a known wording. Tests that limit memory or
 * redirect output run their body in a child process and get its exception text back as a string,
 * empty when nothing was thrown.
 */
#include "depth_fixtures.h"
#include "depth_map.h"
#include "heif_fixtures.h"
#include "jpeg.h"
#include "icc_profiles.h"
#include "photo_fixtures.h"
#include "photo_file.h"
#include "picture_limit.h"
#include "png_fixtures.h"
#include "test_files.h"
#include "tiff_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// These names also serve as the prefix of refusal messages in expect_refused_in_format_words, so
// "HEIF" must match the decoder's own wording, "HEIF error: ". With no default label, a compiler
// that warns about switches can point out a format added without a name.
const char* name_of(picture_format format)
{
    switch (format) {
    case picture_format::jpeg: return "JPEG";
    case picture_format::png: return "PNG";
    case picture_format::tiff: return "TIFF";
    case picture_format::heif: return "HEIF";
    case picture_format::avif: return "AVIF";
    case picture_format::ppm: return "PPM";
    }
    return "?";
}

photo decoded(const std::vector<std::uint8_t>& bytes) { return decode_photo(bytes.data(), bytes.size()); }

// What saving `source` as `channels` samples of `bits` must give, worked out in real numbers:
// alpha laid over white, then each sample rounded to the nearest of the new depth.
pixel_buffer reference_conversion(const pixel_buffer& source, int channels, int bits)
{
    // Both depths are scaled to 0..1 by their full-scale value, so 255 and 65535 both mean 1.0 and
    // widening a sample multiplies it by 257.
    const double in_max = source.bits == 8 ? 255 : 65535, out_max = bits == 8 ? 255 : 65535;
    pixel_buffer out{source.width, source.height, channels, bits, {}, {}};
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            // A source without alpha counts as opaque, which makes the blend below change nothing
            // and gives an added fourth channel its full value.
            const double alpha = source.channels == 4 ? sample_at(source, x, y, 3) / in_max : 1.0;
            for (int c = 0; c < channels; ++c) {
                double v = c == 3 ? alpha : sample_at(source, x, y, c) / in_max;
                // Black with an alpha of 128 gives 0 + (1 - 128/255), about 0.498, which is 127 at
                // 8 bits. When the result keeps its alpha channel the colours are left as they
                // are, not multiplied.
                if (c < 3 && channels == 3) v = v * alpha + (1 - alpha);
                const double rounded = std::floor(v * out_max + 0.5);
                if (bits == 8)
                    out.samples8.push_back(static_cast<std::uint8_t>(rounded));
                else
                    out.samples16.push_back(static_cast<std::uint16_t>(rounded));
            }
        }
    return out;
}

// The largest difference between two samples of pictures of one layout; -1 for layouts apart.
long max_difference(const pixel_buffer& a, const pixel_buffer& b)
{
    // A caller that sets just an upper limit would accept -1, so it also has to ask for at least
    // 0.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bits != b.bits) return -1;
    long most = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c)
                most = std::max(most, std::labs(long(sample_at(a, x, y, c)) - long(sample_at(b, x, y, c))));
    return most;
}

TEST(PhotoFile, SavedPicturesOpenWithTheirSamples)
{
    const struct {
        picture_format format;
        int channels, bits, saved_bits;
    } cases[] = {
        {picture_format::png, 3, 8, 8},     {picture_format::png, 4, 8, 8},    {picture_format::png, 3, 16, 16},
        {picture_format::png, 4, 16, 16},   {picture_format::png, 4, 16, 8},   {picture_format::png, 3, 8, 16},
        {picture_format::tiff, 3, 8, 8},    {picture_format::tiff, 4, 8, 8},   {picture_format::tiff, 3, 16, 16},
        {picture_format::tiff, 4, 16, 16},  {picture_format::tiff, 3, 16, 8},  {picture_format::tiff, 4, 8, 16},
        {picture_format::ppm, 3, 8, 8},     {picture_format::ppm, 4, 8, 8},    {picture_format::ppm, 3, 16, 16},
        {picture_format::ppm, 4, 16, 16},   {picture_format::ppm, 3, 16, 8},   {picture_format::ppm, 4, 8, 16},
        {picture_format::jpeg, 3, 8, 8},    {picture_format::jpeg, 4, 8, 8},   {picture_format::jpeg, 3, 16, 8},
        {picture_format::jpeg, 4, 16, 8},
    };
    for (const auto& c : cases) {
        // Odd sizes leave partial blocks, strips and filter runs at the edges.
        const pixel_buffer source = gradient_pixels(61, 37, c.channels, c.bits);
        const photo opened = decoded(encode_photo(c.format, source, {}, {.bits = c.saved_bits}));
        const bool keeps_alpha = c.format == picture_format::png || c.format == picture_format::tiff;
        const pixel_buffer want = reference_conversion(source, keeps_alpha ? c.channels : 3, c.saved_bits);
        const std::string name = std::string(name_of(c.format)) + ", " + std::to_string(c.channels) + " channels of " +
                                 std::to_string(c.bits) + " bits saved at " + std::to_string(c.saved_bits);
        EXPECT_TRUE(opened.warnings.empty()) << name;
        if (c.format == picture_format::jpeg) {
            // JPEG is lossy, so single samples may stray; the mean error is limited instead, to
            // 2.5 steps of 255.
            EXPECT_LT(mean_abs_error(opened.pixels, want), 2.5) << name;
            continue;
        }
        // Laying alpha over white rounds once more in the codec than in real numbers.
        const bool composited = c.channels == 4 && !keeps_alpha;
        EXPECT_LE(max_difference(opened.pixels, want), composited ? 1 : 0) << name;
        EXPECT_GE(max_difference(opened.pixels, want), 0) << name << ": another layout";
    }
}

TEST(PhotoFile, SixteenBitSamplesRoundToTheNearestEightBitOne)
{
    // Every 16-bit value once: a 256 x 256 grey picture.
    pixel_buffer every_value{256, 256, 3, 16, {}, {}};
    for (std::uint32_t v = 0; v < 65536; ++v) every_value.samples16.insert(every_value.samples16.end(), 3, std::uint16_t(v));
    // PPM stores samples uncompressed, so a difference can come from the depth conversion alone.
    const photo narrowed = decoded(encode_photo(picture_format::ppm, every_value, {}, {.bits = 8}));
    for (std::uint32_t v = 0; v < 65536; ++v) {
        // A tie would need v = 257 k + 128.5, which no whole number meets. For example, 128 / 257
        // is 0.498 and must give 0, while 129 / 257 is 0.502 and must give 1.
        const long got = narrowed.pixels.samples8[3 * v];
        // The nearest 8-bit value stands for v / 257; there is never a tie.
        ASSERT_LT(std::fabs(double(got) - v / 257.0), 0.5) << "16-bit " << v << " became " << got;
    }
    // Each 8-bit value widens to itself times 257 and narrows back to itself.
    pixel_buffer every_byte{256, 1, 3, 8, {}, {}};
    for (std::uint32_t v = 0; v < 256; ++v) every_byte.samples8.insert(every_byte.samples8.end(), 3, std::uint8_t(v));
    // 255 becomes 65535 and 1 becomes 257, so the ends of both scales meet, and the way back must
    // restore each byte.
    const photo widened = decoded(encode_photo(picture_format::ppm, every_byte, {}, {.bits = 16}));
    const photo back = decoded(encode_photo(picture_format::ppm, widened.pixels, {}, {.bits = 8}));
    for (std::uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(widened.pixels.samples16[3 * v], v * 257);
        EXPECT_EQ(back.pixels.samples8[3 * v], v);
    }
}

TEST(PhotoFile, FormatsWithoutAlphaLayThePictureOverWhite)
{
    const struct {
        const char* name;
        std::uint8_t pixel[4];
        std::uint8_t want[3];
    } cases[] = {
        {"opaque", {200, 100, 50, 255}, {200, 100, 50}},
        {"fully transparent", {200, 100, 50, 0}, {255, 255, 255}},
        {"half-transparent black", {0, 0, 0, 128}, {127, 127, 127}},
        {"half-transparent white", {255, 255, 255, 128}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        const pixel_buffer pixel{1, 1, 4, 8, {c.pixel, c.pixel + 4}, {}};
        for (const picture_format format : {picture_format::ppm, picture_format::jpeg}) {
            // Top quality without chroma subsampling keeps the JPEG loss on a one-pixel picture
            // within the 1 step allowed below, while PPM must be exact.
            const photo opened = decoded(encode_photo(format, pixel, {}, {.quality = 100, .chroma_444 = true}));
            ASSERT_EQ(opened.pixels.channels, 3);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(opened.pixels.samples8[i], c.want[i], format == picture_format::jpeg ? 1 : 0)
                    << c.name << ", " << name_of(format) << ", sample " << i;
        }
    }
}

TEST(PhotoFile, JpegIsBaselineColourWithTheAskedChromaAndQuality)
{
    const pixel_buffer picture = gradient_pixels(64, 48);
    // A luma factor of 2 beside a chroma factor of 1 means chroma at half the width and height
    // (4:2:0); 1 beside 1 means full chroma (4:4:4).
    const struct { bool chroma_444; int luma_sampling; } cases[] = {{false, 2}, {true, 1}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = encode_photo(picture_format::jpeg, picture, {}, {.chroma_444 = c.chroma_444});
        const jpeg_coding coding = jpeg_coding_of(bytes);
        EXPECT_FALSE(coding.progressive);
        EXPECT_FALSE(coding.arithmetic);
        EXPECT_TRUE(coding.ycbcr);
        EXPECT_EQ(coding.luma_h_sampling, c.luma_sampling);
        EXPECT_EQ(coding.luma_v_sampling, c.luma_sampling);
        EXPECT_EQ(coding.chroma_h_sampling, 1);
    }
    // File size stands in for quality: the same picture must take more bytes at each higher
    // setting, which shows that the option reaches the encoder.
    const auto size_at = [&](int quality) { return encode_photo(picture_format::jpeg, picture, {}, {.quality = quality}).size(); };
    EXPECT_LT(size_at(30), size_at(90));
    EXPECT_LT(size_at(90), size_at(100));
}

TEST(PhotoFile, JpegAtTheDefaultsIsWhatJpegEncodeWrites)
{
    const rgb8_image picture = gradient_picture(40, 30);
    // Comparing bytes, not pixels, ties the defaults of the save options to those of jpeg_encode:
    // a change of quality or chroma in one of them alone breaks this test.
    EXPECT_EQ(encode_photo(picture_format::jpeg, pixels_of(picture), {}, {}), jpeg_encode(picture));
}

TEST(PhotoFile, ColourProfilesSurviveSavingAndOpening)
{
    // Three tone curves of 32 000 points make a profile of 192 000 bytes, three APP2 blocks in a JPEG.
    const std::vector<std::uint8_t> profiles[] = {adobe_rgb_like_profile(), tabulated_profile(32000)};
    for (const auto& profile : profiles)
        for (const picture_format format : {picture_format::jpeg, picture_format::png, picture_format::tiff})
            for (const int channels : {3, 4}) {
                // The four-channel source matters for JPEG, which flattens it to three channels
                // and still has to carry the profile through.
                const photo opened =
                    decoded(encode_photo(format, gradient_pixels(20, 10, channels), profile, {}));
                EXPECT_EQ(opened.icc_profile, profile) << name_of(format) << ", profile of " << profile.size() << " bytes";
                EXPECT_TRUE(opened.warnings.empty()) << name_of(format);
            }
    const photo without = decoded(encode_photo(picture_format::png, gradient_pixels(20, 10), {}, {}));
    EXPECT_TRUE(without.icc_profile.empty());
}

// The offsets of the APP2 blocks of a JPEG file and their lengths, marker included, found by
// walking the markers before the first scan (a block's payload may hold the bytes FF E2 too).
std::vector<std::pair<std::size_t, std::size_t>> app2_blocks(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    // The walk starts after the two-byte start marker. Testing at + 4 keeps both length bytes
    // inside the file, and FF DA, the start of scan, ends the walk because coded data without a
    // length follows it.
    for (std::size_t at = 2; at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA;) {
        // The big-endian length counts its own two bytes but not the marker: 00 10 is 16, so the
        // block takes 18 bytes. The sum is at least 2, so the walk moves on even for a length of
        // 0.
        const std::size_t length = 2 + (std::size_t(bytes[at + 2]) << 8) + bytes[at + 3];
        if (bytes[at + 1] == 0xE2) blocks.emplace_back(at, length);
        at += length;
    }
    return blocks;
}

TEST(PhotoFile, JpegProfileBlocksJoinInTheirSequenceOrder)
{
    // 72 000 bytes: two APP2 blocks.
    const std::vector<std::uint8_t> profile = tabulated_profile(12000);
    const std::vector<std::uint8_t> file = encode_photo(picture_format::jpeg, gradient_pixels(20, 10), profile, {});
    const auto blocks = app2_blocks(file);
    ASSERT_EQ(blocks.size(), 2u);
    const auto [first, first_length] = blocks[0];
    const auto [second, second_length] = blocks[1];
    // The blocks must touch, since around replaces the whole stretch from the start of the first
    // to the end of the second in one piece.
    ASSERT_EQ(first + first_length, second);
    const auto block = [&](std::size_t at, std::size_t length) {
        return std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
    };
    const auto around = [&](const std::vector<std::uint8_t>& middle) {
        std::vector<std::uint8_t> bytes(file.begin(), file.begin() + std::ptrdiff_t(first));
        bytes.insert(bytes.end(), middle.begin(), middle.end());
        bytes.insert(bytes.end(), file.begin() + std::ptrdiff_t(second + second_length), file.end());
        return bytes;
    };
    // Whole blocks change places, headers included, so each keeps its sequence number and the
    // decoder can still find the right order.
    std::vector<std::uint8_t> swapped = block(second, second_length);
    const std::vector<std::uint8_t> one = block(first, first_length);
    swapped.insert(swapped.end(), one.begin(), one.end());

    const photo in_reverse = decoded(around(swapped));
    EXPECT_EQ(in_reverse.icc_profile, profile);
    // Exiv2 itself refuses profile blocks out of order, which costs only the (here absent) metadata.
    EXPECT_EQ(in_reverse.warnings, std::vector<std::string>{"The metadata is damaged and was left out."});
    // With the second block gone, the first still announces two, so the profile cannot be
    // completed. It is dropped with a warning, and the picture must decode to the same samples as
    // the intact file.
    const photo missing_block = decoded(around(one));
    EXPECT_TRUE(missing_block.icc_profile.empty());
    EXPECT_EQ(missing_block.warnings, std::vector<std::string>{"The embedded colour profile is damaged and was dropped."});
    EXPECT_EQ(missing_block.pixels.samples8, decoded(file).pixels.samples8);
}

TEST(PhotoFile, ProfilesForOtherThanRgbSamplesAreDropped)
{
    const std::vector<std::uint16_t> grey(12 * 8, 100);
    const std::vector<std::uint8_t> grey_png =
        libpng_file(grey, 12, 8, {.colour = png_colour::grey, .icc_profile = grey_profile(2.2)});
    const photo opened = decoded(grey_png);
    EXPECT_TRUE(opened.icc_profile.empty());
    EXPECT_EQ(opened.warnings, std::vector<std::string>{"The embedded colour profile is for GRAY samples, not RGB, and was dropped."});
    // The grey samples are repeated into three equal channels, 12 x 8 x 3 in number, and dropping
    // the profile leaves their values alone.
    EXPECT_EQ(opened.pixels.samples8, std::vector<std::uint8_t>(12 * 8 * 3, 100));
}

TEST(PhotoFile, SniffsTheFormatFromTheContent)
{
    const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    const auto ftyp = [&](const std::string& major, const std::string& compatible) {
        // The fixed part takes 16 bytes: size, "ftyp", major brand and minor version, four each.
        // With "mif1heic" the size byte is 24. The leading NUL bytes need an explicit length, or
        // the string would end at the first of them.
        const std::string box = std::string("\0\0\0", 3) + char(16 + compatible.size()) + "ftyp" + major + std::string(4, '\0') + compatible;
        return bytes(box);
    };
    // The near misses matter as much as the hits: the box that declares 12 bytes has "heic" at
    // offset 16, outside it, and the short PNG signature lacks its eighth byte.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // No value means unknown content. AVIF is expected as heif, since the two share a
        // container; the avif value is what format_for_name gives for saving.
        std::optional<picture_format> format;
    } cases[] = {
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, picture_format::jpeg},
        {"PNG", bytes("\x89PNG\r\n\x1A\n"), picture_format::png},
        {"Intel TIFF", bytes(std::string("II*\0", 4)), picture_format::tiff},
        {"Motorola TIFF", bytes(std::string("MM\0*", 4)), picture_format::tiff},
        {"BigTIFF", bytes(std::string("II+\0", 4)), picture_format::tiff},
        {"HEIC", ftyp("heic", "mif1heic"), picture_format::heif},
        {"HEIF by a compatible brand", ftyp("abcd", "msf1"), picture_format::heif},
        {"AVIF", ftyp("avif", "mif1"), picture_format::heif},
        {"PPM", bytes("P6\n1 1\n255\n"), picture_format::ppm},
        {"PGM", bytes("P5\n1 1\n255\n"), std::nullopt},
        {"MP4 video", ftyp("isom", "iso2mp41"), std::nullopt},
        {"ftyp box whose brands lie beyond its size", bytes(std::string("\0\0\0\x0C", 4) + "ftypabcd" + std::string(4, '\0') + "heic"), std::nullopt},
        {"PNG signature cut short", bytes("\x89PNG\r\n\x1A"), std::nullopt},
        {"GIF", bytes("GIF89a"), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_format(c.bytes.data(), c.bytes.size()), c.format) << c.name;
}

TEST(PhotoFile, OpensByContentWhateverTheName)
{
    scratch_folder folder;
    const pixel_buffer picture = gradient_pixels(16, 12, 4, 16);
    const struct {
        picture_format format;
        const char* name;
    } cases[] = {
        {picture_format::png, "photo.jpg"},
        {picture_format::tiff, "photo.png"},
        {picture_format::ppm, "photo.tif"},
        {picture_format::png, "photo"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = encode_photo(c.format, picture, {}, {.bits = 16});
        put_file(folder.path(c.name), bytes);
        const photo opened = read_photo(folder.path(c.name));
        // The comparison is with a decoding of the same bytes, not with the source, because PPM
        // has lost the alpha channel by then.
        EXPECT_EQ(opened.pixels.samples16, decoded(bytes).pixels.samples16) << name_of(c.format) << " named " << c.name;
        EXPECT_FALSE(opened.pixels.samples16.empty());
    }
    const std::vector<std::uint8_t> heic = libheif_file(gradient_pixels(16, 12));
    put_file(folder.path("phone.jpg"), heic);
    EXPECT_EQ(read_photo(folder.path("phone.jpg")).pixels.width, 16);
}

TEST(PhotoFile, SavingFormatFollowsTheExtensionInAnyCase)
{
    // The last dot of the file name decides: "a.b.ppm" is PPM, "a.jpg.txt" is nothing known, and a
    // dot in a folder name, as in "photos.png/a", does not count.
    const struct {
        const char* path;
        std::optional<picture_format> format;
    } cases[] = {
        {"a.jpg", picture_format::jpeg},      {"a.JPEG", picture_format::jpeg},  {"dir/a.Jpg", picture_format::jpeg},
        {"a.png", picture_format::png},       {"a.PNG", picture_format::png},    {"a.tif", picture_format::tiff},
        {"a.TiFf", picture_format::tiff},     {"a.ppm", picture_format::ppm},    {"a.b.ppm", picture_format::ppm},
        {"a.heic", picture_format::heif},      {"B.HEIF", picture_format::heif}, {"a.Avif", picture_format::avif},             {"a.jpg.txt", std::nullopt},       {"a", std::nullopt},
        {"photos.png/a", std::nullopt},       {"a.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(format_for_name(c.path), c.format) << c.path;
}

TEST(PhotoFile, RefusesWhatAFormatCannotHold)
{
    const pixel_buffer picture = gradient_pixels(4, 4, 3, 16);
    EXPECT_EQ(message_of([&] { encode_photo(picture_format::jpeg, picture, {}, {.bits = 16}); }),
              "JPEG holds 8 bits per sample only: save with 8 bits");
    EXPECT_EQ(message_of([&] { encode_photo(picture_format::heif, picture, {}, {.bits = 16}); }),
              "HEIC is saved with 8 bits per sample only: save with 8 bits");
    EXPECT_EQ(message_of([&] { encode_photo(picture_format::avif, picture, {}, {.bits = 16}); }),
              "AVIF is saved with 8 bits per sample only: save with 8 bits");
    for (const picture_format format : {picture_format::jpeg, picture_format::png, picture_format::tiff,
                                        picture_format::heif, picture_format::avif, picture_format::ppm}) {
        const pixel_buffer empty{0, 5, 3, 8, {}, {}};
        // message_of gives the text alone, so the exception type needs a check of its own.
        EXPECT_THROW(encode_photo(format, empty, {}, {}), picture_format_error) << name_of(format);
        EXPECT_EQ(message_of([&] { encode_photo(format, empty, {}, {}); }), "An empty picture cannot be saved");
    }
}

TEST(PhotoFileDeathTest, OptionsOutsideTheirRangeBreakTheContract)
{
    const pixel_buffer picture = gradient_pixels(4, 4);
    // These are errors of the calling code, so they abort through an assertion instead of
    // throwing; gtest runs each statement in a child process and matches the text on its standard
    // error.
    EXPECT_DEATH(encode_photo(picture_format::jpeg, picture, {}, {.quality = 0}), "Assertion failed: options.quality >= 1");
    EXPECT_DEATH(encode_photo(picture_format::png, picture, {}, {.bits = 12}), "Assertion failed: options.bits == 8");
    pixel_buffer short_of_samples = picture;
    // The buffer now holds one sample fewer than width x height x channels calls for.
    short_of_samples.samples8.pop_back();
    EXPECT_DEATH(encode_photo(picture_format::png, short_of_samples, {}, {}), "Assertion failed: pixels_consistent");
}

TEST(PhotoFile, PpmSamplesScaleFromTheirMaximum)
{
    const auto ppm = [](const std::string& header, std::vector<std::uint8_t> samples) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), samples.begin(), samples.end());
        return bytes;
    };
    // A maximum above 255 means two bytes per sample, high byte first, so 0x12 0x34 reads as
    // 0x1234; at 65535 the value needs no scaling.
    const photo deep = decoded(ppm("P6\n2 1\n65535\n", {0x12, 0x34, 0xFF, 0xFF, 0, 0, 0, 1, 0x80, 0, 0xAB, 0xCD}));
    EXPECT_EQ(deep.pixels.bits, 16);
    EXPECT_EQ(deep.pixels.samples16, (std::vector<std::uint16_t>{0x1234, 0xFFFF, 0, 1, 0x8000, 0xABCD}));
    // Ten significant bits: 1023 is full scale.
    const photo ten_bits = decoded(ppm("P6 1 1 1023 ", {0x03, 0xFF, 0x02, 0x00, 0, 0}));
    // The bytes 02 00 are 512, and 512 x 65535 / 1023 is about 32799.53, which rounds to 32800.
    EXPECT_EQ(ten_bits.pixels.samples16, (std::vector<std::uint16_t>{65535, 32800, 0}));
    const photo hundred = decoded(ppm("P6\n# a comment\n1 1\n100\n", {100, 50, 0}));
    EXPECT_EQ(hundred.pixels.bits, 8);
    // 50 x 255 / 100 is 127.5, and the half goes up to 128.
    EXPECT_EQ(hundred.pixels.samples8, (std::vector<std::uint8_t>{255, 128, 0}));

    // A sample of 101 out of 100 would scale past the full range, so it is refused, not clipped.
    // The picture cut short has 5 of the 12 bytes that 2 x 1 pixels of two-byte samples need.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } refused[] = {
        {"sample above the maximum", ppm("P6 1 1 100 ", {101, 0, 0}), "PPM error: sample value 101 exceeds the maximum value 100"},
        {"maximum 0", ppm("P6 1 1 0 ", {0, 0, 0}), "PPM error: maximum sample value 0 is out of range (1 to 65535)"},
        {"maximum 65536", ppm("P6 1 1 65536 ", {0, 0, 0, 0, 0, 0}), "PPM error: maximum sample value 65536 is out of range (1 to 65535)"},
        {"zero width", ppm("P6 0 1 255 ", {}), "PPM error: the header is not that of a binary PPM (P6) picture"},
        {"samples cut short", ppm("P6 2 1 65535 ", {0, 0, 0, 0, 0}), "PPM error: the picture data is truncated"},
    };
    for (const auto& c : refused) EXPECT_EQ(message_of([&] { decoded(c.bytes); }), c.message) << c.name;
}

// A small valid file of each format, made by the format's own library or by Marvane.
struct sample_file {
    picture_format format;
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool checksummed;  // damage inside is always found: refused, or a chunk dropped with a warning
};

// The list covers several ways through the decoders, among them interlaced PNG, big-endian TIFF,
// separate planes and LZW. The PNG entries alone are marked checksummed, since each PNG chunk ends
// in a CRC. The pictures are small because FilesCutAnywhereAreRefused decodes a file once for each
// byte of its length.
std::vector<sample_file> sample_files()
{
    const pixel_buffer picture = gradient_pixels(16, 12, 4, 8);
    std::vector<std::uint32_t> tiff_samples(16 * 12 * 3);
    for (std::size_t i = 0; i < tiff_samples.size(); ++i) tiff_samples[i] = std::uint32_t(i * 37 % 65536);
    return {
        {picture_format::jpeg, "JPEG", encode_photo(picture_format::jpeg, picture, adobe_rgb_like_profile(), {}), false},
        {picture_format::png, "PNG", encode_photo(picture_format::png, picture, adobe_rgb_like_profile(), {}), true},
        {picture_format::png, "interlaced PNG",
         libpng_file(std::vector<std::uint16_t>(16 * 12 * 3, 7), 16, 12, {.interlaced = true}), true},
        {picture_format::tiff, "Deflate TIFF", encode_photo(picture_format::tiff, picture, adobe_rgb_like_profile(), {.bits = 16}), false},
        {picture_format::tiff, "uncompressed big-endian TIFF", libtiff_file(tiff_samples, 16, 12, {.bits = 16, .big_endian = true}), false},
        {picture_format::tiff, "LZW TIFF in separate planes",
         libtiff_file(tiff_samples, 16, 12, {.bits = 16, .separate_planes = true, .compression = tiff_compression::lzw}), false},
        {picture_format::heif, "HEIC", libheif_file(picture), false},
        {picture_format::ppm, "PPM", encode_photo(picture_format::ppm, picture, {}, {.bits = 16}), false},
    };
}

bool is_jpeg_refusal(const std::string& message)
{
    return std::regex_match(message, std::regex("JPEG error #[0-9]+: .+"));
}

// A refusal in the format's own words, or one of a size or a kind of picture it declares; bytes
// too short to show the format's magic number go to the JPEG decoder like any unknown content.
void expect_refused_in_format_words(const sample_file& file, const std::vector<std::uint8_t>& bytes, const std::string& message,
                                    const std::string& what)
{
    const std::string format = name_of(file.format);
    // " error: " is 8 characters long, so the size test asks for words after the prefix: "PNG
    // error: " alone, 11 characters, fails.
    const bool in_format_words = (message.starts_with(format + " error: ") && message.size() > format.size() + 8) ||
                                 message.starts_with("Picture too large: ") ||
                                 (message.starts_with(format + " pictures ") && message.ends_with(" are not supported"));
    // A PNG cut to 7 bytes no longer has its whole signature, so a JPEG refusal is the right one;
    // cut to 8 or more, it must be refused as a PNG.
    const bool sniffed = sniff_format(bytes.data(), bytes.size()) == file.format;
    if (file.format == picture_format::jpeg || !sniffed)
        EXPECT_TRUE(is_jpeg_refusal(message)) << file.name << ", " << what << ": " << message;
    else
        EXPECT_TRUE(in_format_words) << file.name << ", " << what << ": " << message;
}

TEST(PhotoFile, FilesCutAnywhereAreRefused)
{
    for (const sample_file& file : sample_files()) {
        ASSERT_NO_THROW(decoded(file.bytes)) << file.name;
        // The length runs from nothing to one byte short of the file, so the loss of the very last
        // byte must be noticed as well.
        for (std::size_t size = 0; size < file.bytes.size(); ++size) {
            const std::vector<std::uint8_t> cut = first_bytes(file.bytes, size);
            try {
                decoded(cut);
                ADD_FAILURE() << file.name << " cut to " << size << " of " << file.bytes.size() << " bytes opened";
            } catch (const picture_format_error& e) {
                expect_refused_in_format_words(file, cut, e.what(), "cut to " + std::to_string(size) + " bytes");
            }
        }
    }
}

// Garbage over the middle of a file is found where checksums guard the data; elsewhere the
// file may open, at its declared size, as a wrong picture. Either way nothing else happens.
TEST(PhotoFile, GarbageInTheMiddleIsRefusedOrOpensAtTheDeclaredSize)
{
    // mt19937 gives the same sequence for a seed on every platform, so a failing trial can be
    // repeated.
    std::mt19937 random(5);
    for (const sample_file& file : sample_files()) {
        const photo clean = decoded(file.bytes);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::uint8_t> bytes = file.bytes;
            // The first quarter stays intact. For a file of 1000 bytes the start lies in 250 to
            // 749 and the length in 1 to 64; the limit of size - from keeps the garbage inside the
            // file.
            const std::size_t from = bytes.size() / 4 + random() % (bytes.size() / 2);
            const std::size_t length = 1 + random() % std::min<std::size_t>(64, bytes.size() - from);
            for (std::size_t i = from; i < from + length; ++i) bytes[i] = static_cast<std::uint8_t>(random());
            // Garbage can happen to equal the bytes it replaces, and an undamaged file would
            // rightly open without a warning.
            if (bytes == file.bytes) continue;
            try {
                const photo opened = decoded(bytes);
                EXPECT_TRUE(!file.checksummed || !opened.warnings.empty()) << file.name << " opened with garbage at " << from;
                EXPECT_EQ(opened.pixels.width, clean.pixels.width) << file.name;
                EXPECT_EQ(opened.pixels.height, clean.pixels.height) << file.name;
            } catch (const picture_format_error& e) {
                expect_refused_in_format_words(file, bytes, e.what(), "garbage at " + std::to_string(from));
            }
        }
    }
}

// libpng, libtiff and libheif print their messages unless told otherwise.
TEST(PhotoFile, DamagedFilesPrintNothing)
{
    scratch_folder folder;
    const std::string printed = folder.path("printed");
    // The redirection happens in a child process so that this one keeps its own output.
    // Descriptors 1 and 2 themselves are replaced, which also catches what C libraries write
    // through stdout and stderr.
    const std::string outcome = run_in_child([] { return true; }, [&] {
        const int file = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0 || ::dup2(file, 1) < 0 || ::dup2(file, 2) < 0) throw std::runtime_error("cannot redirect the output");
        for (const sample_file& f : sample_files())
            for (std::size_t size = 0; size < f.bytes.size(); size += 5) {
                std::vector<std::uint8_t> bytes = first_bytes(f.bytes, size);
                // XOR with a non-zero value always changes the byte, so each file is damaged as
                // well as cut; a file of no bytes has nothing to flip.
                if (size > 0) bytes[size / 2] ^= 0xA5;
                try {
                    decoded(bytes);
                } catch (const picture_format_error&) {
                }
            }
    });
    // An empty outcome shows that the redirection worked and nothing but picture_format_error was
    // thrown; without it an empty output would prove nothing.
    EXPECT_EQ(outcome, "");
    const std::vector<std::uint8_t> output = file_bytes(printed);
    EXPECT_EQ(std::string(output.begin(), output.end()), "");
}

// Sides near 2^32 take more bytes than 64 bits count: the refusal still says so, in numbers.
TEST(PhotoFile, RefusalOfAHugePictureNamesItsBytesBeyond64Bits)
{
    // (2^32 - 1) squared is 2^64 - 2^33 + 1 and still fits 64 bits; at 8 bytes per pixel the
    // product does not, so the message gives the largest 64-bit number as a lower bound.
    EXPECT_EQ(picture_too_large_message(4294967295u, 4294967295u, 1),
              "Picture too large: 4294967295 x 4294967295 pixels take 18446744065119617025 bytes (at most 805306368 bytes)");
    EXPECT_EQ(picture_too_large_message(4294967295u, 4294967295u, 8),
              "Picture too large: 4294967295 x 4294967295 pixels take more than 18446744073709551615 bytes (at most "
              "805306368 bytes)");
}

TEST(PhotoFile, HugeDeclaredSizesAreRefusedBeforeAllocating)
{
    const pixel_buffer picture = gradient_pixels(16, 12);
    // 70000 x 70000 is 4900000000, beyond 32 bits, hence the 64-bit literal; at 3 bytes per pixel
    // the message names 14700000000 bytes.
    const auto too_large = [](int bytes_per_pixel) {
        return "Picture too large: 70000 x 70000 pixels take " + std::to_string(4900000000ull * unsigned(bytes_per_pixel)) +
               " bytes (at most 805306368 bytes)";
    };
    // JPEG gets 60000 because its sides are 16-bit fields and cannot say 70000. The PPM's maximum
    // of 65535 means two bytes per sample, so 6 per pixel.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"JPEG", with_declared_size(encode_photo(picture_format::jpeg, picture, {}, {}), 60000, 60000),
         "Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
        {"PNG", with_png_size(encode_photo(picture_format::png, picture, {}, {}), 70000, 70000), too_large(3)},
        {"TIFF", with_tiff_size(encode_photo(picture_format::tiff, picture, {}, {}), 70000, 70000), too_large(3)},
        {"big-endian TIFF", with_tiff_size(libtiff_file(std::vector<std::uint32_t>(16 * 12 * 3), 16, 12, {.big_endian = true}), 70000, 70000), too_large(3)},
        {"HEIC", with_heif_size(libheif_file(picture), 70000, 70000), too_large(3)},
        {"PPM", bytes_of("P6\n70000 70000\n65535\n\x01\x02\x03"), too_large(6)},
    };
    for (const auto& c : cases) {
        // With 512 MiB of address space, allocating the picture would fail with another message.
        const auto limit_memory = [] {
            // AddressSanitizer reserves far more address space than this, so there the limit is
            // left unset and the message alone is checked.
            if (under_address_sanitizer) return true;
            const rlimit limit{512u << 20, 512u << 20};
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        };
        // The hard limit is lowered too, which an unprivileged process cannot raise again, so this
        // is done in a child that ends after one case.
        const std::string message = run_in_child(limit_memory, [&] {
            try {
                decoded(c.bytes);
            } catch (const picture_format_error& e) {
                // Rethrowing with the type as a prefix carries it through the string the child
                // returns: a std::bad_alloc would arrive without the prefix and fail the
                // comparison.
                throw std::runtime_error(std::string("picture_format_error: ") + e.what());
            }
        });
        EXPECT_EQ(message, "picture_format_error: " + c.message) << c.name;
    }
}

TEST(PhotoFile, ReadsWholeFilesAndRefusesOnesLargerThanAnyPicture)
{
    scratch_folder folder;
    const std::vector<std::uint8_t> bytes = encode_photo(picture_format::png, gradient_pixels(300, 200), {}, {});
    put_file(folder.path("picture.png"), bytes);
    EXPECT_EQ(read_file_bytes(folder.path("picture.png")), bytes);
    put_file(folder.path("empty.png"), {});
    EXPECT_TRUE(read_file_bytes(folder.path("empty.png")).empty());

    // A sparse file takes no room on the disk.
    const std::string huge = folder.path("huge.tif");
    put_file(huge, {'I', 'I', 42, 0});
    // One byte over 4 GiB is the smallest size that the message calls too large. The uintmax_t is
    // needed because 4 << 30 does not fit an int.
    std::filesystem::resize_file(huge, (std::uintmax_t{4} << 30) + 1);
    EXPECT_EQ(message_of([&] { read_file_bytes(huge); }),
              "Cannot read file \"" + huge + "\". The file is over 4 GiB, more than any picture Marvane opens");
}

} // namespace

namespace {

// A PNG of one pixel whose first chunk after the header declares `length` bytes and holds none.
std::vector<std::uint8_t> png_with_huge_chunk(std::uint32_t length)
{
    std::vector<std::uint8_t> bytes = encode_photo(picture_format::png, gradient_pixels(1, 1), {}, {});
    // The signature takes 8 bytes and the IHDR chunk 25: 4 of length, 4 of type, 13 of data and 4
    // of CRC. Everything after them is cut off.
    bytes.resize(8 + 25);
    // Chunk lengths are big-endian. The file ends right after the type, at 41 bytes, so a reader
    // that reserved the declared length first could be made to ask for gigabytes.
    const std::uint8_t header[] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                   std::uint8_t(length), 't', 'E', 'X', 't'};
    bytes.insert(bytes.end(), std::begin(header), std::end(header));
    return bytes;
}

// A progressive JPEG whose first scan is repeated until the file holds `scans` scans.
std::vector<std::uint8_t> jpeg_repeating_a_scan(int scans)
{
    encoding progressive;
    progressive.progressive = true;
    const std::vector<std::uint8_t> bytes = libjpeg_file(gradient_picture(64, 48).pixels, 64, 48, progressive);
    // The second search starts past the first marker, or it would find the same one again. The
    // stretch between them holds the first scan and any tables written before the second.
    const std::size_t first = marker_offset(bytes, 0xDA), second = marker_offset(bytes, 0xDA, first + 2);
    std::vector<std::uint8_t> repeated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first));
    for (int i = 0; i < scans; ++i)
        repeated.insert(repeated.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first),
                        bytes.begin() + static_cast<std::ptrdiff_t>(second));
    // The copies stand in place of the first scan, and the rest of the file follows them once.
    repeated.insert(repeated.end(), bytes.begin() + static_cast<std::ptrdiff_t>(second), bytes.end());
    return repeated;
}

// Files of a few hundred bytes that declare gigabytes or minutes of work are refused before
// either is spent: within 300 MB of address space, each gets its own message, never that memory
// ran out.
TEST(HostileFiles, SmallFilesThatDemandTheMachineAreRefusedWithin300MB)
{
    if (under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
    const auto limit_memory = [] {
        const rlimit limit{300u << 20, 300u << 20};
        return ::setrlimit(RLIMIT_AS, &limit) == 0;
    };
    std::vector<std::uint16_t> rgba16(4 * 16 * 12, 40000);
    // Each case is stopped by a different rule: a chunk longer than the file, a declared size of
    // 16384 x 16384 x 8 = 2^31 bytes, too many scans, and a coded picture larger than its
    // container says.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"PNG chunk of 2^31 - 1 bytes", png_with_huge_chunk(0x7FFFFFFF), "PNG error: the file is truncated"},
        {"16384 x 16384 RGBA PNG of 16 bits", with_png_size(libpng_file(rgba16, 16, 12, {.colour = png_colour::rgba, .bit_depth = 16}), 16384, 16384),
         "Picture too large: 16384 x 16384 pixels take 2147483648 bytes (at most 805306368 bytes)"},
        {"progressive JPEG of 1010 scans", jpeg_repeating_a_scan(1010),
         "JPEG error: the file has more than 100 scans, more than any photo is made of"},
        {"HEIC saying 64 x 64, coding 35746 x 22463", with_coded_size(libheif_file(gradient_pixels(64, 64)), 35746, 22463),
         "HEIF error: the coded picture is 35746 x 22463 pixels, larger than the 64 x 64 its image declares"},
    };
    for (const auto& c : cases) {
        // run_in_child returns the text of what the body threw, so a picture that opened would
        // give an empty string and fail too.
        const std::string message = run_in_child(limit_memory, [&] { decode_photo(c.bytes.data(), c.bytes.size()); });
        EXPECT_EQ(message, c.message) << c.name;
    }

    // A depth map far larger than its photo, or coded far larger than it says, is left out from
    // its headers, whatever it holds; the photo opens.
    const struct {
        const char* name;
        std::vector<std::uint8_t> photo;
        std::string warning;  // its start
    } depth_cases[] = {
        {"GDepth map of 16384 x 16384", photo_with_blocks(gdepth_blocks(with_png_size(depth_ramp_png(64, 48), 16384, 16384))),
         "The photo's depth map was left out: Picture too large: 16384 x 16384 pixels"},
        {"HEIF depth image saying 64 x 64, coding 35746 x 22463",
         with_coded_size(heif_with_depth(gradient_pixels(64, 64), std::vector<std::uint16_t>(64 * 64, 9), 64, 64, 8), 35746, 22463, 1),
         "The photo's depth map was left out: HEIF error: the coded picture is 35746 x 22463 pixels, larger than the 64 x 64"},
    };
    for (const auto& c : depth_cases) {
        // The body throws on every path, because an exception's text is how a string gets back to
        // the parent; the warning travels that way although the photo opened as it should.
        const std::string outcome = run_in_child(limit_memory, [&] {
            const photo opened = decode_photo(c.photo.data(), c.photo.size());
            std::vector<std::string> warnings;
            // The budget depends on the opened photo's width and height, so the photo has to be
            // decoded first. The wanted outcome is no map and exactly one warning.
            if (find_embedded_depth(c.photo.data(), c.photo.size(), warnings,
                                    embedded_depth_budget(opened.pixels.width, opened.pixels.height)) ||
                warnings.size() != 1)
                throw std::runtime_error("a map, or not one warning");
            throw std::runtime_error(warnings[0]);
        });
        EXPECT_TRUE(outcome.starts_with(c.warning)) << c.name << ": " << outcome;
    }
}

} // namespace

namespace {

// Every format that holds them keeps the profile, the EXIF, the XMP and the resolution of the
// photo, HEIC and AVIF (whose encoder takes them itself; AVIF where libheif codes AV1) as the
// others, as exiftool reads them where it is installed and the program's own reader otherwise
// (which, on Exiv2 0.27, reads no XMP nor EXIF resolution from HEIF).
TEST(PhotoFile, EveryFormatKeepsProfileExifXmpAndResolution)
{
    const pixel_buffer picture = gradient_pixels(32, 24);
    photo_metadata metadata;
    metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                   "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
                   "</rdf:RDF></x:xmpmeta>";
    metadata.resolution = print_resolution{300, 300, 2};
    const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
    for (const picture_format format :
         {picture_format::jpeg, picture_format::png, picture_format::tiff, picture_format::heif, picture_format::avif}) {
        if (format == picture_format::avif && !libheif_codes_av1()) {
            // GTEST_SKIP would end the whole test, so a missing AV1 codec is noted by hand and
            // AVIF alone is left out.
            std::printf("[  SKIPPED ] AVIF: this libheif cannot both encode and decode AV1\n");
            continue;
        }
        std::vector<std::string> warnings;
        save_options options;
        options.resolution = metadata.resolution;
        const std::vector<std::uint8_t> saved = encode_photo_file(format, picture, profile, options, &metadata, warnings);
        // The streamed text is evaluated just when the check fails, so front() is never called on
        // an empty vector.
        EXPECT_TRUE(warnings.empty()) << name_of(format) << ": " << warnings.front();
        const photo opened = decode_photo(saved.data(), saved.size());
        EXPECT_EQ(opened.pixels.width, 32) << name_of(format);
        EXPECT_EQ(opened.icc_profile, profile) << name_of(format);
        const std::string seen = exiftool_output(saved, "-s3 -p '$Rating,$XResolution,$Software'");
        if (seen != "<no exiftool>") {
            EXPECT_EQ(seen, "3,300,Marvane " + std::string(PROJECT_VERSION_TEXT) + "\n") << name_of(format);
        }
        // The remaining checks rely on the program's own reader, which may not return XMP or
        // resolution from these two containers, so they end here with size and profile verified.
        if (format == picture_format::heif || format == picture_format::avif) continue;
        EXPECT_NE(opened.metadata.xmp.find("Rating"), std::string::npos) << name_of(format);
        ASSERT_TRUE(opened.metadata.resolution) << name_of(format);
        // PNG counts whole pixels per metre: 300 per inch is 11811.02 and is stored as 11811. Such
        // rounding shifts a value by at most 0.5 x 0.0254 = 0.0127 per inch, just inside the
        // tolerance.
        EXPECT_NEAR(opened.metadata.resolution->x, 300, 0.013) << name_of(format);
        // The EXIF the save wrote says who wrote it.
        const std::string exif(opened.metadata.exif.begin(), opened.metadata.exif.end());
        EXPECT_NE(exif.find("Marvane"), std::string::npos) << name_of(format);
    }
}

} // namespace
