/*
 * Checks the reading of depth maps, from grey picture files and from inside photos, where they
 * travel as GDepth in a JPEG's XMP or as a depth image in HEIF. Most tests write a picture of four
 * flat quadrants, encode it with fixture helpers, read it back and compare one value per quadrant,
 * where lighter ends up as nearer. Maps inside photos go through embedded(), which finds, then
 * decodes, and gathers the warnings of both steps. Damaged maps must yield nothing and one warning
 * with the reason, while photos that carry no map must yield nothing in silence.
 */
#include "depth_fixtures.h"
#include "depth_map.h"
#include "errors.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "photo_file.h"
#include "photo_fixtures.h"
#include "png_fixtures.h"
#include "test_files.h"
#include "tiff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using bytes = std::vector<std::uint8_t>;
using blocks = std::vector<bytes>;

// A depth picture of four quadrants, at 0, 0.2, 0.8 and full scale: top left, top right, bottom
// left, bottom right.
template <class Sample>
std::vector<Sample> quadrants(int width, int height, std::uint32_t full_scale)
{
    std::vector<Sample> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1, which gives the order top left, top
            // right, bottom left, bottom right.
            const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            static constexpr std::uint32_t fifths[] = {0, 1, 4, 5};
            // The division comes first and is exact for 255 and 65535: 255 / 5 = 51 gives 0, 51,
            // 204 and 255. A full scale that is no multiple of 5 ends a little short of its top.
            samples.push_back(static_cast<Sample>(full_scale / 5 * fifths[quadrant]));
        }
    return samples;
}

// What a map should hold at the middle of each quadrant, in the order of quadrants().
struct quadrant_values {
    float top_left, top_right, bottom_left, bottom_right;
};

void expect_quadrants(const depth_map& map, const quadrant_values& want, float tolerance, const std::string& what)
{
    // Values lie row by row without padding, so the index is y * width + x.
    const auto at = [&](int x, int y) { return map.values[std::size_t(y) * std::size_t(map.width) + std::size_t(x)]; };
    // Quarter points are the quadrants' middles, far from their edges: a 16 x 12 map is read at x
    // 4 and 12 and at y 3 and 9. Only these four values are checked, so blurring at an edge does
    // not matter.
    const int left = map.width / 4, right = 3 * map.width / 4, top = map.height / 4, bottom = 3 * map.height / 4;
    EXPECT_NEAR(at(left, top), want.top_left, tolerance) << what;
    EXPECT_NEAR(at(right, top), want.top_right, tolerance) << what;
    EXPECT_NEAR(at(left, bottom), want.bottom_left, tolerance) << what;
    EXPECT_NEAR(at(right, bottom), want.bottom_right, tolerance) << what;
}

// Samples are passed as 16-bit numbers for both depths; only their full scale follows the bit
// depth.
bytes grey_png(int bits) { return libpng_file(quadrants<std::uint16_t>(16, 12, bits == 8 ? 255 : 65535), 16, 12, {.colour = png_colour::grey, .bit_depth = bits}); }

bytes grey_tiff(int bits)
{
    return libtiff_file(quadrants<std::uint32_t>(16, 12, bits == 8 ? 255 : 65535), 16, 12,
                        {.colour = tiff_colour::grey, .bits = bits});
}

// Grey but for one pixel, whose green lies 17 levels from its red and blue: more than noise.
bytes colour_png()
{
    std::vector<std::uint16_t> samples(16 * 12 * 3, 9);
    // Index 100 is 3 * 33 + 1, the green of pixel 33, and 26 - 9 = 17. That is one level beyond
    // the noise noisy_grey_png() uses, so the two together pin down where colour begins.
    samples[100] = 26;
    return libpng_file(samples, 16, 12);
}

// The quadrants with colour noise of up to 16 levels, as JPEG leaves it in a grey map coded in colour.
bytes noisy_grey_png()
{
    const std::vector<std::uint8_t> grey = quadrants<std::uint8_t>(16, 12, 255);
    std::vector<std::uint16_t> samples;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // Runs through -8, 0 and 8. Red keeps the grey level, green gets the noise and blue its
        // opposite, so green and blue lie up to 16 apart. The clamp halves that at black and
        // white, where one of them cannot move.
        const int noise = static_cast<int>(i % 3) * 8 - 8;
        for (const int offset : {0, noise, -noise})
            samples.push_back(static_cast<std::uint16_t>(std::clamp(grey[i] + offset, 0, 255)));
    }
    return libpng_file(samples, 16, 12);
}

// The sides are 16, so that the quadrants meet on the borders of JPEG's 8 x 8 blocks and each
// block is flat, which keeps the coding error small.
bytes grey_jpeg() { return libjpeg_file(quadrants<std::uint8_t>(16, 16, 255), 16, 16, {.kind = colour::grey}); }

// The map a photo carries, found and then decoded; a refusal of the decoding joins the
// warnings of the finding, in its own words.
std::optional<depth_map> embedded(const bytes& file, std::vector<std::string>& warnings)
{
    // Null means that there is no map to decode; whether that is worth a warning has been settled
    // by then.
    const std::shared_ptr<const embedded_depth> found = find_embedded_depth(file.data(), file.size(), warnings);
    if (!found) return std::nullopt;
    try {
        return decode_embedded_depth(*found);
    } catch (const picture_format_error& e) {
        warnings.emplace_back(e.what());
        return std::nullopt;
    }
}

// The fractions of full scale of a grey picture's red samples: what its depth map holds.
std::vector<float> grey_fractions(const pixel_buffer& grey)
{
    std::vector<float> values;
    // i counts pixels row by row, so the remainder by the width is x and the quotient is y.
    // Channel 0 is enough because the channels are equal.
    for (std::size_t i = 0; i < std::size_t(grey.width) * std::size_t(grey.height); ++i)
        values.push_back(float(sample_at(grey, int(i % std::size_t(grey.width)), int(i / std::size_t(grey.width)), 0)) /
                         (grey.bits == 8 ? 255.0f : 65535.0f));
    return values;
}

// A grey picture without symmetry, so that every turn and mirror shows.
pixel_buffer uneven_grey(int width, int height)
{
    pixel_buffer grey{width, height, 3, 8, {}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rises by up to 200 across and 55 down, so the corners all differ. At 96 x 64 they
            // are 0, 197, 54 and 251, and the sum stays below 256.
            const auto v = static_cast<std::uint8_t>(x * 200 / width + y * 55 / height);
            grey.samples8.insert(grey.samples8.end(), {v, v, v});
        }
    return grey;
}

std::vector<std::uint16_t> red_of(const pixel_buffer& grey)
{
    std::vector<std::uint16_t> samples;
    // Steps by 3, so the picture must have three channels and hold 8-bit samples, as uneven_grey()
    // makes it.
    for (std::size_t i = 0; i < grey.samples8.size(); i += 3) samples.push_back(grey.samples8[i]);
    return samples;
}

bool mentions(const std::vector<std::string>& warnings, const std::string& part)
{
    // Asks for exactly one warning as well as for the text, so a second warning about the same
    // damage fails the test too.
    return warnings.size() == 1 && warnings[0].find(part) != std::string::npos;
}

TEST(DepthFiles, GreyPicturesGiveTheirSamplesOverFullScaleLighterNearer)
{
    // The PNG and TIFF cases must be exact but for float rounding. JPEG may stray by 2.5 levels.
    // The noise moves a channel by at most 8 levels, so any average of the channels stays within
    // 8, with half a level left for rounding.
    const struct {
        const char* name;
        bytes file;
        float tolerance;
    } cases[] = {
        {"8-bit PNG", grey_png(8), 1e-6f},
        {"16-bit PNG", grey_png(16), 1e-6f},
        {"8-bit TIFF", grey_tiff(8), 1e-6f},
        {"16-bit TIFF", grey_tiff(16), 1e-6f},
        {"grey JPEG", grey_jpeg(), 2.5f / 255},
        {"grey PNG with colour noise", noisy_grey_png(), 8.5f / 255},
    };
    scratch_folder folder;
    for (const auto& c : cases) {
        const std::string path = folder.path(c.name);
        put_file(path, c.file);
        const depth_map map = read_depth_map(path);
        EXPECT_EQ(map.values.size(), std::size_t(map.width) * std::size_t(map.height)) << c.name;
        expect_quadrants(map, {0.0f, 0.2f, 0.8f, 1.0f}, c.tolerance, c.name);
    }
}

TEST(DepthFiles, RefusalsSayWhatIsWrong)
{
    scratch_folder folder;
    // cut.png ends after 40 bytes, beyond the 33 of PNG's signature and header, so it fails while
    // its pixels are read. huge.png only declares its size: 60000 * 60000 pixels at 3 bytes each
    // are 10800000000 bytes, though the picture is grey.
    const struct {
        const char* name;
        bytes file;  // none written when empty and named "missing"
        std::string message;
    } cases[] = {
        {"missing", {}, "Cannot open file \"" + folder.path("missing") + "\""},
        {"empty", {}, "Cannot use file \"" + folder.path("empty") + "\" as a depth map. The file is empty"},
        {"colour.png", colour_png(),
         "as a depth map. It must be a grey picture, and this one has colour"},
        {"cut.png", first_bytes(grey_png(8), 40), "as a depth map. PNG error: "},
        {"huge.png", with_png_size(grey_png(8), 60000, 60000),
         "as a depth map. Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.path(c.name);
        // The case named "empty" is still written, with no bytes in it, because an empty file and
        // an absent one get different messages.
        if (std::string(c.name) != "missing") put_file(path, c.file);
        const std::string message = message_of([&] { read_depth_map(path); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    // The type matters besides the text: embedded() and other callers can catch a bad picture
    // apart from a file that does not open.
    EXPECT_THROW(read_depth_map(folder.path("colour.png")), picture_format_error);
    EXPECT_THROW(read_depth_map(folder.path("missing")), file_error);
}

TEST(GDepth, Md5OfTheFixturesMatchesRfc1321)
{
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // These 80 characters are longer than MD5's 64-byte block, so this case also checks the
    // carrying of state from one block to the next.
    EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

// dn is the stored fraction, 0 at Near and 1 at Far; d = (1/z - 1/Far) / (1/Near - 1/Far), here
// with Near 1 and Far 3. RangeInverse: z = Far Near / (Far - dn (Far - Near)), so d = 1 - dn.
// RangeLinear: z = Near + dn (Far - Near): z 1.4 gives (1/1.4 - 1/3) * 1.5 = 0.5714286 and z 2.6
// gives (1/2.6 - 1/3) * 1.5 = 0.0769231.
TEST(GDepth, BothFormatsGiveDisparityFromNearToFar)
{
    // The quadrants are stored as dn 0, 0.2, 0.8 and 1. For RangeInverse, dn 0.2 gives z = 3 / (3
    // - 0.4) = 1.1538 and d = (0.8667 - 0.3333) * 1.5 = 0.8, so the darkest quadrant is the
    // nearest.
    const quadrant_values inverse{1.0f, 0.8f, 0.2f, 0.0f}, linear{1.0f, 0.5714286f, 0.0769231f, 0.0f};
    const struct {
        const char* name;
        bytes picture;
        gdepth_encoding how;
        quadrant_values want;
        float tolerance;
    } cases[] = {
        {"RangeInverse, 8-bit PNG", grey_png(8), {.near = "1", .far = "3"}, inverse, 1e-5f},
        {"RangeInverse, 16-bit PNG in one block", grey_png(16), {.near = "1", .far = "3", .extension_blocks = 1}, inverse, 1e-5f},
        {"RangeInverse, JPEG over three blocks", grey_jpeg(), {.near = "1.0", .far = "3.0", .mime = "image/jpeg", .extension_blocks = 3},
         inverse, 2.5f / 255},
        {"RangeLinear, 8-bit PNG", grey_png(8), {.format = "RangeLinear", .near = "1", .far = "3"}, linear, 1e-5f},
        {"RangeLinear, 16-bit PNG", grey_png(16), {.format = "RangeLinear", .near = "1e0", .far = "3"}, linear, 1e-5f},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const std::optional<depth_map> map = embedded(photo_with_blocks(gdepth_blocks(c.picture, c.how)), warnings);
        ASSERT_TRUE(map) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        expect_quadrants(*map, c.want, c.tolerance, c.name);
        EXPECT_EQ(map->near, 1.0) << c.name;
        EXPECT_EQ(map->far, 3.0) << c.name;
    }
}

TEST(GDepth, DamagedMapsGiveNothingAndAWarningThatSaysWhy)
{
    const bytes picture = grey_png(8);
    const auto with = [&](const gdepth_encoding& how) { return gdepth_blocks(picture, how); };
    // Starts from intact blocks and spoils them in place, for damage that lies in the packing and
    // not in the GDepth properties.
    const auto changed = [&](const std::function<void(blocks&)>& change) {
        blocks made = gdepth_blocks(picture);
        change(made);
        return made;
    };
    // The blocks are the EXIF block, the standard XMP, then the extended XMP's second and first halves.
    const std::size_t numbers = extension_signature.size() + 32;
    // After the signature and the 32-character GUID come two 4-byte big-endian numbers, the full
    // length and this portion's offset, and then the XML. So numbers + 3 and numbers + 7 are their
    // lowest bytes, numbers + 8 is the first byte of the XML and numbers - 1 the last character of
    // the GUID.
    const struct {
        const char* name;
        blocks written;
        std::string reason;
    } cases[] = {
        {"Near left out", with({.near = ""}), "GDepth:Near or GDepth:Far is missing"},
        {"Far left out", with({.far = ""}), "GDepth:Near or GDepth:Far is missing"},
        {"Near no number", with({.near = "close"}), "GDepth:Near or GDepth:Far is missing or no number"},
        {"Far before Near", with({.near = "3", .far = "1"}), "0 < Near < Far"},
        {"Near zero", with({.near = "0"}), "0 < Near < Far"},
        {"format unknown", with({.format = "RangeSquare"}), "GDepth:Format is \"RangeSquare\""},
        {"format left out", with({.format = ""}), "GDepth:Format is missing"},
        {"GIF", with({.mime = "image/gif"}), "GDepth:Mime is \"image/gif\""},
        {"PNG said to be JPEG", with({.mime = "image/jpeg"}), "GDepth:Data holds no image/jpeg picture"},
        {"not base64", with({.data = "iVBOR#w0KGgo"}), "GDepth:Data is not base64"},
        {"base64 of one character too many", with({.data = "iVBORw0KG"}), "GDepth:Data is not base64"},
        {"base64 cut", with({.data = base64_text(first_bytes(picture, 50))}), "cannot be used: PNG error"},
        {"colour picture", with({.data = base64_text(colour_png())}), "cannot be used: It must be a grey picture"},
        {"no PNG header", with({.data = base64_text(first_bytes(picture, 20))}), "picture without a size"},
        {"first half of the extended XMP lost", changed([](blocks& b) { b.pop_back(); }),
         "its extended XMP is missing or incomplete"},
        {"second half of the extended XMP lost", changed([](blocks& b) { b.erase(b.begin() + 2); }),
         "its extended XMP is missing or incomplete"},
        {"full length overstated", changed([&](blocks& b) {
             // Both portions are changed alike, so they agree on a length that their bytes do not
             // fill. The case after this one changes a single portion and tests the disagreement
             // itself.
             ++b[2][numbers + 3];
             ++b[3][numbers + 3];
         }),
         "its extended XMP is missing or incomplete"},
        {"portions disagree on the full length", changed([&](blocks& b) { ++b[2][numbers + 3]; }),
         "its extended XMP is missing or incomplete"},
        {"offset off by one", changed([&](blocks& b) { ++b[2][numbers + 7]; }), "its extended XMP is missing or incomplete"},
        {"another GUID", changed([&](blocks& b) {
             // The portions still match each other, but no longer the GUID that the standard XMP
             // names, so they count as belonging to something else.
             b[2][numbers - 1] ^= 1;
             b[3][numbers - 1] ^= 1;
         }),
         "its extended XMP is missing or incomplete"},
        {"extended XMP no XML", changed([&](blocks& b) { b[3][numbers + 8] = '#'; }), "its extended XMP cannot be read"},
    };
    // The base64 cases stop at different stages. Nine characters leave one over, which holds 6
    // bits and no whole byte. Twenty bytes of PNG end before the height, so no size is found,
    // while 50 hold the whole header and fail only in decoding.
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_FALSE(embedded(photo_with_blocks(c.written), warnings)) << c.name;
        EXPECT_TRUE(mentions(warnings, "The photo's depth map ")) << c.name;
        EXPECT_TRUE(mentions(warnings, c.reason)) << c.name << ": " << (warnings.empty() ? "no warning" : warnings[0]);
    }
}

TEST(EmbeddedDepth, PhotosWithoutAMapGiveNothingQuietly)
{
    // An XMP block that is well formed but has no GDepth properties, so XMP alone must not be
    // taken as a sign of a depth map.
    std::vector<std::uint8_t> xmp_block(standard_xmp_signature.begin(), standard_xmp_signature.end());
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                               "22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/"
                               "elements/1.1/\" dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta>";
    xmp_block.insert(xmp_block.end(), packet.begin(), packet.end());
    // No case here may warn, not even the JPEG that breaks off after 300 bytes. The first file has
    // no bytes at all, so its data pointer may be null.
    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"nothing", {}},
        {"text", bytes_of("no picture")},
        {"JPEG", photo_with_blocks({exif_block(6, false)})},
        {"JPEG with other XMP", photo_with_blocks({xmp_block})},
        {"PNG", grey_png(8)},
        {"HEIC", libheif_file(gradient_pixels(64, 64))},
        {"JPEG cut in its blocks", first_bytes(photo_with_blocks(gdepth_blocks(grey_png(8))), 300)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_FALSE(embedded(c.file, warnings)) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    }
}

TEST(EmbeddedDepth, MapsTurnUprightAsThePhotoDoes)
{
    // The sides differ, so the orientations that swap width and height, 5 to 8, show in the width:
    // 64 in place of 96.
    const pixel_buffer stored = uneven_grey(96, 64);
    const bytes png = libpng_file(std::vector<std::uint16_t>(stored.samples8.begin(), stored.samples8.end()), 96, 64);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const pixel_buffer upright = as_viewers_show(stored, orientation);
        const std::string what = "orientation " + std::to_string(orientation);
        // Shared by the JPEG and the HEIC of this orientation and checked once, at the end of the
        // loop.
        std::vector<std::string> warnings;
        // The map is stored as the camera holds it, unturned; the orientation is given only to the
        // photo, and the reader has to apply it to the map.
        const bytes jpeg = photo_with_blocks(gdepth_blocks(png, {.near = "1", .far = "2", .orientation = orientation}));
        const std::optional<depth_map> from_jpeg = embedded(jpeg, warnings);
        ASSERT_TRUE(from_jpeg) << what;
        EXPECT_EQ(from_jpeg->width, upright.width) << what;
        // RangeInverse stores 1 - d.
        std::vector<float> want = grey_fractions(upright);
        for (float& v : want) v = 1 - v;
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(from_jpeg->values[i], want[i], 1e-5f) << what << " at " << i;

        // The photo's own pixels as libheif turns them and the depth map as the reader turns it.
        const bytes heic = heif_with_depth(stored, red_of(stored), 96, 64, 8, {.orientation = orientation}, depth_info{});
        const std::optional<depth_map> from_heic = embedded(heic, warnings);
        ASSERT_TRUE(from_heic) << what;
        EXPECT_EQ(from_heic->width, upright.width) << what;
        // The HEIC map must match exactly, so turning may move samples but not resample them.
        EXPECT_EQ(from_heic->values, grey_fractions(upright)) << what;
        const photo shown = decode_photo(heic.data(), heic.size());
        // Must hold before the loop below, which uses one index for both pictures.
        ASSERT_EQ(shown.pixels.width, from_heic->width) << what;
        double difference = 0;
        const std::vector<float> photo_values = grey_fractions(shown.pixels);
        for (std::size_t i = 0; i < photo_values.size(); ++i) difference += std::fabs(photo_values[i] - from_heic->values[i]);
        // The photo's pixels need to match only on average, within 3 levels. A wrong turn goes far
        // beyond that: even upside down, where the grey changes least, they would differ by about
        // 27 levels.
        EXPECT_LT(difference / double(photo_values.size()), 3.0 / 255) << what;
        EXPECT_TRUE(warnings.empty()) << what;
    }
}

// HEIF's representations quantize inverse Z, disparity or Z evenly from the smallest at 0 to the
// largest at full scale. Uniform Z from 1 to 3 is RangeLinear's case above.
TEST(HeifDepth, RepresentationsGiveDisparityFromNearToFar)
{
    // Uniform Z without its far distance cannot be turned into disparity, so it is only reversed:
    // 0.2 becomes 0.8, where the full formula for 1 to 3 gives 0.5714286.
    const quadrant_values stored{0.0f, 0.2f, 0.8f, 1.0f}, linear{1.0f, 0.5714286f, 0.0769231f, 0.0f};
    const quadrant_values reversed{1.0f, 0.8f, 0.2f, 0.0f};
    const struct {
        const char* name;
        std::optional<depth_info> info;
        int bits;
        quadrant_values want;
        std::string warning;  // empty: none
        // Zero stands for no distance kept. The case without a far distance expects 0 for both, so
        // a near distance alone is dropped as well.
        double near = 0.0, far = 0.0;  // the distances kept, metres
    } cases[] = {
        {"uniform inverse Z", depth_info{.type = 0, .z_near = 0.5, .z_far = 8.0}, 8, stored, "", 0.5, 8.0},
        {"uniform inverse Z, no distances", depth_info{.type = 0}, 8, stored, ""},
        {"uniform disparity", depth_info{.type = 1, .d_min = -2.0, .d_max = 30.0}, 8, stored, ""},
        {"uniform disparity of 10 bits", depth_info{.type = 1}, 10, stored, ""},
        {"uniform Z", depth_info{.type = 2, .z_near = 1.0, .z_far = 3.0}, 8, linear, "", 1.0, 3.0},
        {"uniform Z of 10 bits", depth_info{.type = 2, .z_near = 1.0, .z_far = 3.0}, 10, linear, "", 1.0, 3.0},
        {"uniform Z, no far", depth_info{.type = 2, .z_near = 1.0}, 8, reversed,
         "holds distances without their nearest and farthest; darker was taken as nearer"},
        {"nonuniform disparity", depth_info{.type = 3, .model = {2, 0, 1}}, 8, stored, "on a scale of its own"},
        {"no information", std::nullopt, 8, stored, "does not say what its values mean; lighter was taken as nearer"},
    };
    for (const auto& c : cases) {
        // 1023 is no multiple of 5: the ten-bit quadrants stand at 0, 204, 816 and 1020.
        const std::uint32_t full_scale = (1u << c.bits) - 1;
        const bytes heic = heif_with_depth(gradient_pixels(64, 64), quadrants<std::uint16_t>(64, 64, full_scale), 64, 64,
                                           c.bits, {}, c.info);
        std::vector<std::string> warnings;
        const std::optional<depth_map> map = embedded(heic, warnings);
        ASSERT_TRUE(map) << c.name;
        // At ten bits the brightest quadrant is 1020 and not 1023, 3 steps short of full scale, so
        // the tolerance is 3.5 steps. The 8-bit quadrants are exact fifths.
        expect_quadrants(*map, c.want, c.bits == 8 ? 1e-5f : 3.5f / 1023, c.name);
        EXPECT_EQ(map->near, c.near) << c.name;
        EXPECT_EQ(map->far, c.far) << c.name;
        // A warning does not mean refusal here: the map was read above in each case, and the text
        // only tells which guess was made.
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        else
            EXPECT_TRUE(mentions(warnings, c.warning)) << c.name << ": " << (warnings.empty() ? "no warning" : warnings[0]);
    }
}

TEST(HeifDepth, DamagedMapsGiveNothingAndAWarningThatSaysWhy)
{
    const auto heic = [](const std::optional<depth_info>& info) {
        return heif_with_depth(gradient_pixels(64, 64), quadrants<std::uint16_t>(64, 64, 255), 64, 64, 8, {}, info);
    };
    // An intact file from which three of the cases below are made, so each differs from a readable
    // one by a single change.
    const bytes plain = heic(depth_info{});
    // The first two cases are well-formed files whose depth information makes no sense. The others
    // spoil the declared size, the data or the coded size of the depth image, and the size limit
    // must hold for what is declared.
    const struct {
        const char* name;
        bytes file;
        std::string reason;
    } cases[] = {
        {"far before near", heic(depth_info{.type = 2, .z_near = 3.0, .z_far = 1.0}),
         "was left out: its nearest and farthest distances are no distances with 0 < near < far"},
        {"representation of no type HEIF defines", heic(depth_info{.type = 120}),
         "was left out: HEIF error: the depth image's representation type 120 is none that HEIF defines"},
        {"depth image over the limit", with_heif_size(plain, 60000, 60000), "was left out: Picture too large"},
        {"depth image's data cut", first_bytes(plain, plain.size() - 200), "was left out: HEIF error: "},
        {"depth image coded larger than it declares", with_coded_size(plain, 200, 64, 1),
         "was left out: HEIF error: the coded picture is 200 x 64 pixels, larger than the 64 x 64 its image declares"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_FALSE(embedded(c.file, warnings)) << c.name;
        // The reason is joined to the common opening, so the test also holds the words between
        // them, "was left out", which tell the user that the photo goes on without its map.
        EXPECT_TRUE(mentions(warnings, "The photo's depth map " + c.reason))
            << c.name << ": " << (warnings.empty() ? "no warning" : warnings[0]);
    }
    // The same file as in the last case. Its width of 200 belongs to the depth image alone, so the
    // photo must still decode at its own 64.
    const bytes understated = with_coded_size(plain, 200, 64, 1);
    EXPECT_EQ(decode_photo(understated.data(), understated.size()).pixels.width, 64) << "the photo itself opens";
}

} // namespace
