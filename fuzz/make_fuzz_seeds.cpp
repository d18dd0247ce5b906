/*
 * Builds small pictures in memory with the test fixtures' encoders and writes each to a file of
 * its own, as starting inputs for the fuzzer that opens pictures. The JPEG variants are described
 * in a table in main; the other formats and the photos with depth maps come from functions that
 * return pairs of file name and bytes. Everything is gathered in one list before the first file is
 * written. All files land in one folder, so a name used twice would overwrite the earlier file.
 */
#include "depth_fixtures.h"
#include "heif_fixtures.h"
#include "icc_profiles.h"
#include "jpeg_fixtures.h"
#include "photo_fixtures.h"
#include "png_fixtures.h"
#include "tiff_fixtures.h"

#include <cstdio>
#include <string>

namespace {

// A small picture in the samples of `kind`: the colour gradient, its red as grey, or inks.
std::vector<std::uint8_t> samples_in(colour kind, int width, int height)
{
    // Three samples per pixel, which is why the loop below steps by 3.
    const rgb8_image rgb = gradient_picture(width, height);
    if (kind == colour::rgb) return rgb.pixels;
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
        if (kind == colour::grey) {
            samples.push_back(rgb.pixels[i]);
            continue;
        }
        // The inks are the pixel's red, green and blue taken unchanged, with a constant fourth
        // sample of 40; every kind other than rgb and grey gets these four samples per pixel.
        samples.insert(samples.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 40});
    }
    return samples;
}

// `count` samples that step through `values` values.
template <class Sample>
std::vector<Sample> pattern(std::size_t count, std::uint32_t values)
{
    std::vector<Sample> samples(count);
    // 7919 is odd and the callers pass powers of two, so every value turns up once before any
    // repeats. With 16 values the samples run 0, 15, 14, 13 and so on; with 2 they alternate 0 and
    // 1.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<Sample>(i * 7919 % values);
    return samples;
}

// PNG files of every colour type, depth and chunk the reader handles.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> png_seeds()
{
    std::vector<std::uint8_t> palette(3 * 16);
    // Sixteen RGB entries, as many as 4-bit indexes can address. The cast wraps at 256: byte 7 is
    // 259 - 256 = 3.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 37);
    const std::vector<std::uint8_t> app1 = exif_block(6, true);
    // An APP1 block opens with the six bytes "Exif" and two zeros, while PNG's eXIf chunk starts
    // directly at the TIFF header, so they are cut off.
    const std::vector<std::uint8_t> exif(app1.begin() + 6, app1.end());
    // Fields an entry leaves out keep png_encoding's defaults. The transparent palette gives alpha
    // for its first two entries only; PNG treats the others as opaque.
    const struct {
        const char* name;
        png_encoding how;
    } kinds[] = {
        {"rgb", {}},
        {"rgba-16", {.colour = png_colour::rgba, .bit_depth = 16}},
        {"grey-1", {.colour = png_colour::grey, .bit_depth = 1}},
        {"grey-alpha", {.colour = png_colour::grey_alpha}},
        {"grey-transparent-level", {.colour = png_colour::grey, .transparent_colour = {3}}},
        {"palette-4-transparent", {.colour = png_colour::palette, .bit_depth = 4, .palette = palette, .palette_alpha = {0, 128}}},
        {"interlaced", {.interlaced = true}},
        {"icc-profile", {.icc_profile = adobe_rgb_like_profile()}},
        {"exif-before-data", {.exif = exif}},
        {"exif-after-data", {.exif = exif, .exif_after_data = true}},
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
    for (const auto& kind : kinds) {
        const std::size_t count = 16 * 12 * std::size_t(png_channels_of(kind.how.colour));
        // Palette samples are indexes and have to stay below the 16 entries. Other kinds use the
        // whole range of their depth, up to 65536 values at 16 bits, a count that needs more than
        // 16 bits itself.
        const std::uint32_t values = kind.how.colour == png_colour::palette ? 16 : std::uint32_t{1} << kind.how.bit_depth;
        seeds.emplace_back(std::string(kind.name) + ".png", libpng_file(pattern<std::uint16_t>(count, values), 16, 12, kind.how));
    }
    return seeds;
}

// TIFF files of every layout the reader handles, and some it refuses.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> tiff_seeds()
{
    // The entries aim at different paths of the decoder: the tiled file goes through libtiff's
    // RGBA reader, and the CMYK one ends in a refusal. Four rows per strip cut the 12 rows into
    // three strips for each separate plane.
    const struct {
        const char* name;
        tiff_encoding how;
    } kinds[] = {
        {"rgb", {}},
        {"rgba-16-deflate", {.bits = 16, .extra = tiff_extra::unassociated_alpha, .compression = tiff_compression::deflate, .predictor = true}},
        {"associated-alpha-lzw", {.extra = tiff_extra::associated_alpha, .compression = tiff_compression::lzw}},
        {"grey-white-is-zero-packbits", {.colour = tiff_colour::grey_white_is_zero, .compression = tiff_compression::packbits}},
        {"separate-planes", {.extra = tiff_extra::unassociated_alpha, .separate_planes = true, .rows_per_strip = 4}},
        {"big-endian-16", {.bits = 16, .big_endian = true}},
        {"orientation-6-icc", {.orientation = 6, .icc_profile = adobe_rgb_like_profile()}},
        {"tiled", {.tile_size = 16}},
        {"cmyk", {.colour = tiff_colour::cmyk}},
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
    for (const auto& kind : kinds) {
        // The count follows from the whole encoding, not the colour alone, because an extra alpha
        // channel adds a sample to each pixel.
        const std::size_t count = 16 * 12 * std::size_t(tiff_samples_of(kind.how));
        seeds.emplace_back(std::string(kind.name) + ".tif",
                           libtiff_file(pattern<std::uint32_t>(count, std::uint32_t{1} << kind.how.bits), 16, 12, kind.how));
    }
    return seeds;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> heif_and_ppm_seeds()
{
    // PPM has no fixture encoder here, so the file is put together by hand: the text header, then
    // the samples. Two-byte samples go high byte first, as the format demands; 751 becomes 2, 239.
    const auto ppm = [](const std::string& header, std::size_t samples, std::uint32_t values, bool two_bytes) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        for (const std::uint32_t v : pattern<std::uint32_t>(samples, values)) {
            if (two_bytes) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        return bytes;
    };
    // The value counts are the headers' maximum plus one, so no sample exceeds what its header
    // declares. Maxima above 255 need two bytes per sample. The headers also differ in layout: one
    // has a comment line, another separates its fields by spaces alone.
    return {
        {"photo.heic", libheif_file(gradient_pixels(16, 12))},
        {"alpha.heic", libheif_file(gradient_pixels(16, 12, 4))},
        {"10-bits.heic", libheif_file(gradient_pixels(16, 12, 3, 16))},
        {"turned-icc.heic", libheif_file(gradient_pixels(16, 12), {.orientation = 8, .icc_profile = adobe_rgb_like_profile()})},
        {"8-bits.ppm", ppm("P6\n16 12\n255\n", 16 * 12 * 3, 256, false)},
        {"16-bits.ppm", ppm("P6\n# sixteen bits\n16 12\n65535\n", 16 * 12 * 3, 65536, true)},
        {"10-bits.ppm", ppm("P6 16 12 1023 ", 16 * 12 * 3, 1024, true)},
    };
}

// Photos that carry depth maps: GDepth XMP in a JPEG, turned, and a HEIF depth image described
// as uniform Z.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> depth_seeds()
{
    std::vector<std::uint16_t> depth(16 * 12);
    // The 192 samples rise evenly from 0 to 191 * 257 = 49087, each with equal high and low bytes.
    for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<std::uint16_t>(i * 257 % 65536);
    const std::vector<std::uint8_t> png = libpng_file(depth, 16, 12, {.colour = png_colour::grey, .bit_depth = 16});
    std::vector<std::uint16_t> grey(64 * 64);
    // Kept below 1024 to fit the 10 bits passed for this map: sample 146 is 1022, and sample 147
    // wraps from 1029 to 5.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint16_t>(i * 7 % 1024);
    // In the two JPEG photos the map is itself a complete PNG or JPEG file, so opening it runs a
    // second decoder; the HEIF photo is given plain samples instead.
    return {
        {"gdepth-range-inverse.jpg", photo_with_blocks(gdepth_blocks(png, {.orientation = 6}))},
        {"gdepth-range-linear-jpeg.jpg",
         photo_with_blocks(gdepth_blocks(libjpeg_file(samples_in(colour::grey, 16, 12), 16, 12, {.kind = colour::grey}),
                                         {.format = "RangeLinear", .mime = "image/jpeg", .extension_blocks = 3}))},
        {"depth-10-bits.heic", heif_with_depth(gradient_pixels(64, 64), grey, 64, 64, 10, {.orientation = 5},
                                              depth_info{.type = 2, .z_near = 0.5, .z_far = 8.0})},
    };
}

bool write_seed(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the condition so that the file is closed after a short write too.
    // Its result counts because buffered bytes may only reach the disk, and fail to, at that
    // point.
    return std::fclose(file) == 0 && written;
}

} // namespace

// Writes the seed files into the folder given as the only argument.
int main(int argc, char** argv)
{
    // Wrong usage exits with 2, a file that cannot be written with 1. The folder has to exist
    // already, as nothing here creates it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct seed {
        std::string name;
        encoding how;
        int width = 16, height = 12;
    };
    // Entries without a size are 16 by 12. The 17 by 9 picture with 4 by 1 sampling has blocks of
    // 32 by 8 pixels, so it fills them neither across nor down. The bytes of the icc-profile
    // entry, 600 times 0x41, do not form a valid profile.
    std::vector<seed> seeds = {
        {"baseline", {}},
        {"progressive", {.progressive = true}},
        {"arithmetic", {.arithmetic = true}},
        {"progressive-arithmetic", {.progressive = true, .arithmetic = true}},
        {"grey", {.kind = colour::grey}},
        {"adobe-cmyk", {.kind = colour::adobe_cmyk}},
        {"adobe-ycck-progressive", {.kind = colour::adobe_ycck, .progressive = true}},
        {"plain-cmyk", {.kind = colour::plain_cmyk}},
        {"sampling-444", {.luma_h_sampling = 1, .luma_v_sampling = 1}},
        {"sampling-422", {.luma_h_sampling = 2, .luma_v_sampling = 1}},
        {"sampling-440", {.luma_h_sampling = 1, .luma_v_sampling = 2}},
        {"sampling-411-partial-mcus", {.luma_h_sampling = 4, .luma_v_sampling = 1}, 17, 9},
        {"restart-markers", {.restart_interval = 1}},
        {"icc-profile", {.icc_profile = std::vector<std::uint8_t>(600, 0x41)}},
        {"one-pixel", {}, 1, 1},
        {"one-column", {}, 1, 40},
        {"one-row", {}, 40, 1},
    };
    // All eight orientations in both byte orders, 16 files, since the EXIF reader has to take its
    // numbers either way round.
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const bool big_endian : {false, true}) {
            encoding how;
            how.app1_blocks = {exif_block(orientation, big_endian)};
            seeds.push_back({"exif-" + std::to_string(orientation) + (big_endian ? "-motorola" : "-intel"), how, 16, 12});
        }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    // The same kind selects the samples and the encoding, so the number of samples per pixel
    // matches what the encoder is told.
    for (const seed& s : seeds)
        files.emplace_back(s.name + ".jpg", libjpeg_file(samples_in(s.how.kind, s.width, s.height), s.width, s.height, s.how));
    // Taken by value because the elements of a braced list are const; the bytes can be moved only
    // out of a copy.
    for (auto made : {png_seeds(), tiff_seeds(), heif_and_ppm_seeds(), depth_seeds()})
        for (auto& [name, bytes] : made) files.emplace_back(name, std::move(bytes));
    // The first failure ends the program, and files written before it stay in the folder.
    for (const auto& [name, bytes] : files)
        if (!write_seed(folder, name, bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
    return 0;
}
