/*
 * Carries EXIF, XMP, IPTC, comments and resolution through read_metadata and with_metadata and
 * checks what arrives in JPEG, PNG and TIFF files held in memory. Helpers on plain libpng and
 * libtiff build the files that receive the metadata and decode the results, so pixels, profiles
 * and chunks can be compared with what went in, while Exiv2 views show the tags. The usual path is
 * camera_jpeg to read_metadata to with_metadata, with damage applied to the record or to the file
 * along the way. Warnings are collected in a vector that the calls append to, so a test clears it
 * wherever it wants to judge one call alone.
 */
#include "depth_fixtures.h"
#include "icc_profiles.h"
#include "metadata_fixtures.h"
#include "jpeg.h"
#include "metadata.h"
#include "photo_file.h"
#include "test_files.h"

#include <exiv2/exiv2.hpp>
#include <png.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>

namespace {

// These five texts are compared word for word with what the calls report, so a change of wording
// there has to be made here too.
const std::string exif_damaged = "The EXIF metadata is damaged; what could not be read was left out.";
const std::string xmp_damaged = "The XMP metadata is damaged; what could not be read was left out.";
const std::string iptc_damaged = "The IPTC metadata is damaged; what could not be read was left out.";
// Stands for the whole record being dropped, where the three texts above each name the one kind
// that suffered.
const std::string unreadable = "The metadata is damaged and was left out.";
const std::string not_written = "The metadata could not be written into the saved file and was left out.";

// PNG files on libpng, in memory.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the vector that png_file handed to png_set_write_fn. libpng calls this
    // many times per file with small pieces, so the bytes have to be appended in order.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes 8-bit RGB without interlacing, so picture.pixels must hold 3 * width * height bytes, rows
// top down without padding. An empty profile means that no iCCP chunk is written.
std::vector<std::uint8_t> png_file(const rgb8_image& picture, const std::vector<std::uint8_t>& icc_profile = {})
{
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile has to be set before png_write_info, which writes the chunks that come ahead of
    // the pixels. The profile's name is free text and is not checked by the tests.
    if (!icc_profile.empty())
        png_set_iCCP(png, info, "Adobe RGB-like", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     png_uint_32(icc_profile.size()));
    png_write_info(png, info);
    // Row y starts at byte 3 * y * width: in a picture 48 pixels wide, row 2 starts at byte 288.
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, picture.pixels.data() + 3 * std::size_t(y) * std::size_t(picture.width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

struct png_source {
    const std::vector<std::uint8_t>* bytes;
    // The read position, moved on by take_png_bytes. The source must outlive the reading, as
    // libpng keeps only a pointer to it.
    std::size_t at;
};

void take_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<png_source*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in png_decode, so a file that is cut short
    // neither reads past the vector nor reaches the copy below.
    if (source->at + length > source->bytes->size()) png_error(png, "read beyond the end");
    std::copy_n(source->bytes->data() + source->at, length, data);
    source->at += length;
}

struct png_picture {
    rgb8_image pixels;
    std::vector<std::uint8_t> icc_profile;
    std::vector<std::uint8_t> exif;        // the eXIf chunk
    std::vector<std::string> text_keys;    // of every text chunk
};

// Reads the whole file with libpng, the chunks behind the pixels included, and copies out what the
// tests compare. No transformations are set, so the rows fit only for 8-bit RGB files, which is
// what the tests give it.
png_picture png_decode(const std::vector<std::uint8_t>& bytes)
{
    png_picture out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_source source{&bytes, 0};
    // A libpng error in one of the calls below comes back here with a nonzero value. The test is
    // marked as failed but goes on with an empty picture, so the comparisons that follow fail too
    // instead of the process ending.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng cannot read the file";
        return {};
    }
    png_set_read_fn(png, &source, take_png_bytes);
    png_read_info(png, info);
    out.pixels.width = int(png_get_image_width(png, info));
    out.pixels.height = int(png_get_image_height(png, info));
    // The size is known only after png_read_info. The buffer must have its full length before the
    // rows are read, because libpng writes straight into it.
    out.pixels.pixels.resize(3 * std::size_t(out.pixels.width) * std::size_t(out.pixels.height));
    for (int y = 0; y < out.pixels.height; ++y)
        png_read_row(png, out.pixels.pixels.data() + 3 * std::size_t(y) * std::size_t(out.pixels.width), nullptr);
    // Text and eXIf chunks may stand after the pixels. Without this call they would not yet be in
    // info, and the queries below would miss them.
    png_read_end(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile, like the EXIF and the texts below, belongs to libpng and goes away with
    // png_destroy_read_struct, so it is copied before that.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.icc_profile.assign(profile, profile + length);
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif)) out.exif.assign(exif, exif + exif_length);
    png_textp texts = nullptr;
    // The count takes in plain, compressed and international text chunks alike, so an EXIF profile
    // hidden in one of them would show up by its key.
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) out.text_keys.emplace_back(texts[i].key);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// TIFF files on libtiff, through a scratch file.
struct tiff_layout {
    std::string name;
    // Bits per sample. The sizes below are worked out with bits / 8, so it must be a multiple of
    // 8.
    int bits;
    int channels;
    // Also decides on the predictor: tiff_file sets a horizontal one for anything but
    // COMPRESSION_NONE.
    std::uint16_t compression;
    // Tiles of 16 by 16 pixels when true, otherwise strips of 8 rows.
    bool tiled;
};

struct tiff_picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;  // as libtiff gives them: rows of interleaved samples
    std::vector<std::uint8_t> icc_profile;
};

// Samples that differ everywhere, so that a misplaced strip or tile shows.
tiff_picture tiff_pattern(const tiff_layout& layout, int width, int height)
{
    // The profile stays empty; a test that wants one sets it before calling tiff_file.
    tiff_picture picture{width, height, {}, {}};
    const std::size_t count = std::size_t(width) * std::size_t(height) * std::size_t(layout.channels);
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 generator(3);
    // The buffer is counted in bytes, not samples: 48 by 64 pixels of 16-bit RGB are 9216 samples
    // and 18432 bytes.
    picture.samples.resize(count * std::size_t(layout.bits / 8));
    for (auto& b : picture.samples) b = static_cast<std::uint8_t>(generator());
    return picture;
}

// Writes the picture in the given layout and returns the bytes of the finished file. The samples
// must match the layout in channels and depth, since the row length is worked out from their
// number and the height.
std::vector<std::uint8_t> tiff_file(const tiff_layout& layout, const tiff_picture& picture)
{
    const scratch_folder folder;
    const std::string path = folder.path("picture.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(layout.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(layout.channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The compression must be set before the predictor, because libtiff knows the predictor tag
    // only once a codec that has one, such as LZW or deflate, is chosen. That is also why
    // uncompressed files go without it.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Marvane");
    if (layout.compression != COMPRESSION_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // RGB accounts for three channels; the fourth has to be declared as an extra sample, here
    // alpha that is not multiplied into the colours.
    if (layout.channels == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (!picture.icc_profile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(picture.icc_profile.size()), picture.icc_profile.data());
    // Bytes per row, for instance 48 * 3 * 2 = 288 for 16-bit RGB at a width of 48.
    const std::size_t row = picture.samples.size() / std::size_t(picture.height);
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        const std::size_t pixel = row / std::size_t(picture.width);
        std::vector<std::uint8_t> tile(16 * 16 * pixel);
        for (int ty = 0; ty < picture.height; ty += 16)
            for (int tx = 0; tx < picture.width; tx += 16) {
                // A tile at the right or bottom edge may reach beyond the picture. Clearing it
                // first keeps the previous tile's pixels out of that part. At 48 by 64 the tiles
                // fit exactly, three across and four down.
                std::fill(tile.begin(), tile.end(), 0);
                // Copies pixel by pixel from picture rows to tile rows. The pixel at x 17, y 18
                // lies in the tile that starts at 16, 16, at position 2 * 16 + 1 = 33, which is
                // byte 198 with 6 bytes a pixel.
                for (int y = ty; y < std::min(ty + 16, picture.height); ++y)
                    for (int x = tx; x < std::min(tx + 16, picture.width); ++x)
                        std::copy_n(&picture.samples[std::size_t(y) * row + std::size_t(x) * pixel], pixel,
                                    &tile[(std::size_t(y - ty) * 16 + std::size_t(x - tx)) * pixel]);
                TIFFWriteTile(tiff, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0);
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        // libtiff may change the buffer it is given, as horizontal differencing does in place.
        // Each row goes through this copy, so that the samples stay good for the later comparison.
        std::vector<std::uint8_t> line(row);
        for (int y = 0; y < picture.height; ++y) {
            std::copy_n(&picture.samples[std::size_t(y) * row], row, line.data());
            TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), 0);
        }
    }
    // Closing writes out the last strip and the directory. Read before this, the file would be
    // incomplete.
    TIFFClose(tiff);
    return file_bytes(path);
}

// Reads strips or tiles back into plain interleaved rows, so that both layouts compare directly
// with the samples given to tiff_file. A file that does not open gives an empty picture and a
// recorded failure.
tiff_picture tiff_decode(const std::vector<std::uint8_t>& bytes)
{
    const scratch_folder folder;
    const std::string path = folder.path("saved.tif");
    put_file(path, bytes);
    tiff_picture picture;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open the file";
        return picture;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    picture.width = int(width);
    picture.height = int(height);
    // The length of a row across the whole picture, for tiled files too, so one buffer layout
    // serves both branches.
    const auto row = std::size_t(TIFFScanlineSize64(tiff));
    picture.samples.resize(row * height);
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        const std::size_t pixel = row / width;
        std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize64(tiff)));
        // Each tile is decoded in full, but only the part inside the picture is copied; the
        // std::min bounds cut off the padding of edge tiles. A tile that fails is reported by its
        // position and the loop goes on.
        for (std::uint32_t ty = 0; ty < height; ty += tile_height)
            for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
                if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0) ADD_FAILURE() << "tile " << tx << ", " << ty;
                for (std::uint32_t y = ty; y < std::min(ty + tile_height, height); ++y)
                    for (std::uint32_t x = tx; x < std::min(tx + tile_width, width); ++x)
                        std::copy_n(&tile[(std::size_t(y - ty) * tile_width + (x - tx)) * pixel], pixel,
                                    &picture.samples[y * row + x * pixel]);
            }
    } else {
        for (std::uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff, &picture.samples[y * row], y, 0) < 0) ADD_FAILURE() << "row " << y;
    }
    // libtiff fills in the length and a pointer into its own memory, which is gone after
    // TIFFClose, so the bytes are copied first.
    std::uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile)) {
        const auto* start = static_cast<const std::uint8_t*>(profile);
        picture.icc_profile.assign(start, start + length);
    }
    TIFFClose(tiff);
    return picture;
}

// Drops libtiff's warnings. The handler is set for the whole process and stays set after the test
// that installs it; errors have a handler of their own and still show.
void ignore_libtiff(const char*, const char*, va_list) {}

// The three files Marvane saves, each made and checked by its own library.
struct output_case {
    std::string name;
    std::vector<std::uint8_t> file;
    // Decodes a saved file and expects the pixels of the file above; metadata does not come into
    // it.
    std::function<void(const std::vector<std::uint8_t>&)> expect_same_picture;
};

// Builds a 48 by 64 picture as JPEG, PNG and TIFF without metadata. It is called anew in each
// loop, and the cases hold their own copies of what they compare with.
std::vector<output_case> upright_outputs()
{
    TIFFSetWarningHandler(ignore_libtiff);
    const rgb8_image upright = gradient_picture(48, 64);
    const std::vector<std::uint8_t> jpeg = libjpeg_file(upright.pixels, 48, 64);
    // JPEG is lossy, so the saved file is compared with what this JPEG decodes to, not with the
    // gradient it was made from. Equal pixels then show that the compressed picture was not
    // encoded again.
    const rgb8_image jpeg_pixels = jpeg_decode(jpeg.data(), jpeg.size());
    const tiff_layout layout{"8-bit RGB", 8, 3, COMPRESSION_NONE, false};
    const tiff_picture tiff{48, 64, upright.pixels, {}};
    return {
        {"JPEG", jpeg,
         [jpeg_pixels](const std::vector<std::uint8_t>& saved) {
             EXPECT_EQ(jpeg_decode(saved.data(), saved.size()).pixels, jpeg_pixels.pixels);
         }},
        {"PNG", png_file(upright),
         [upright](const std::vector<std::uint8_t>& saved) { EXPECT_EQ(png_decode(saved).pixels.pixels, upright.pixels); }},
        {"TIFF", tiff_file(layout, tiff),
         [upright](const std::vector<std::uint8_t>& saved) { EXPECT_EQ(tiff_decode(saved).samples, upright.pixels); }},
    };
}

// What follows "Exif\0\0" in the first APP1 block that has it, as a JPEG decoder may hand it on.
std::vector<std::uint8_t> app1_exif(const std::vector<std::uint8_t>& jpeg)
{
    static const std::uint8_t signature[] = {'E', 'x', 'i', 'f', 0, 0};
    // Starts behind the two-byte start marker and walks from segment to segment. It ends at the
    // first byte that is no marker or when fewer than four bytes are left for a marker and its
    // length.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        // The length is stored high byte first and counts its own two bytes but not the marker.
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const auto payload = jpeg.begin() + std::ptrdiff_t(at + 4);
        // A length of 8 is the least that holds the length field and the six signature bytes. With
        // a length of 108 the payload has 106 bytes, of which the 100 behind the signature are
        // returned.
        if (jpeg[at + 1] == 0xE1 && length >= 8 && std::equal(signature, signature + 6, payload))
            return std::vector<std::uint8_t>(payload + 6, payload + std::ptrdiff_t(length - 2));
        // Two bytes of marker plus the length lead to the next segment.
        at += 2 + length;
    }
    return {};
}

// Four forms of the same metadata go into each of the three formats: the EXIF as read_metadata
// gives it and the camera's untouched block, each in both byte orders. A second round then saves
// what was read back from a saved file.
TEST(Metadata, ACameraPhotoSavedUprightKeepsItsMetadataInEveryFormat)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    EXPECT_TRUE(warnings.empty());
    const std::vector<std::uint8_t> motorola = camera_jpeg(Exiv2::bigEndian);
    const struct {
        std::string name;
        photo_metadata metadata;
    } sources[] = {
        {"as read", metadata},
        {"with the camera's EXIF block as it stands", {app1_exif(camera), metadata.xmp, metadata.iptc}},
        {"as read from Motorola byte order", read_metadata(motorola.data(), motorola.size(), warnings)},
        {"with the camera's EXIF block in Motorola byte order", {app1_exif(motorola), metadata.xmp, metadata.iptc}},
    };
    for (const auto& source : sources)
        for (const output_case& output : upright_outputs()) {
            // The list is not cleared anywhere in this test, so a warning from an earlier step,
            // the Motorola read included, also fails the check below.
            const std::vector<std::uint8_t> saved = with_metadata(output.file, source.metadata, 48, 64, warnings);
            EXPECT_TRUE(warnings.empty()) << output.name << ": " << testing::PrintToString(warnings);
            expect_photo_metadata_kept(exiv2_read(saved), output.name + ", " + source.name);
            output.expect_same_picture(saved);
        }
    // Each format is saved once, read back and written into a fresh JPEG. Something that only one
    // format's reader or writer loses or alters shows up in the second file.
    for (const output_case& output : upright_outputs()) {
        const std::vector<std::uint8_t> saved = with_metadata(output.file, metadata, 48, 64, warnings);

        // What is read back from the saved file goes into the next one as it came.
        const photo_metadata again = read_metadata(saved.data(), saved.size(), warnings);
        EXPECT_TRUE(warnings.empty()) << output.name << ": " << testing::PrintToString(warnings);
        const rgb8_image upright = gradient_picture(48, 64);
        const std::vector<std::uint8_t> next = with_metadata(libjpeg_file(upright.pixels, 48, 64), again, 48, 64, warnings);
        expect_photo_metadata_kept(exiv2_read(next), "JPEG saved from what was read from " + output.name);
        EXPECT_TRUE(warnings.empty()) << output.name << ": " << testing::PrintToString(warnings);
    }
}

TEST(Metadata, ExifTooLargeForTheSavedFileLosesItsLargestTagsWithAWarning)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    Exiv2::ExifData exif;
    // The byte order found here is used again for encoding, so the enlarged record differs from
    // the first in its contents only.
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(exif, metadata.exif.data(), std::uint32_t(metadata.exif.size()));
    // At 70000 bytes this one tag is more than a JPEG segment can hold, whose 16-bit length stops
    // at 65535.
    const std::string description(70000, 'x');
    exif["Exif.Image.ImageDescription"] = description;
    Exiv2::MemIo large;
    // The null pointer and zero size mean that there is no earlier record to update, so the
    // encoder builds the whole structure afresh.
    Exiv2::TiffParser::encode(large, nullptr, 0, order, exif, Exiv2::IptcData(), Exiv2::XmpData());
    metadata.exif = exiv2_bytes_of(large);

    // A JPEG's APP1 block holds at most 64 KiB; a PNG's eXIf chunk and a TIFF hold it all.
    const std::string partly_written = "Part of the metadata could not be written into the saved file and was left out.";
    const std::map<std::string, bool> fits = {{"JPEG", false}, {"PNG", true}, {"TIFF", true}};
    for (const output_case& output : upright_outputs()) {
        warnings.clear();
        const exiv2_view saved = exiv2_read(with_metadata(output.file, metadata, 48, 64, warnings));
        // Where the record fits, the list must be empty; for the JPEG it must hold exactly this
        // one warning.
        EXPECT_EQ(warnings, fits.at(output.name) ? std::vector<std::string>{} : std::vector<std::string>{partly_written})
            << output.name;
        EXPECT_EQ(exif_value(saved, "Exif.Image.ImageDescription") == description, fits.at(output.name)) << output.name;
        // The small tags have to survive in the JPEG as well: only the large one may go, not the
        // whole record.
        EXPECT_EQ(exif_value(saved, "Exif.Image.Model"), "Test Camera 7") << output.name;
    }
}

TEST(Metadata, WritingIntoATiffKeepsItsPicturesStructure)
{
    TIFFSetWarningHandler(ignore_libtiff);
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    // Each layout brings something that rewriting a TIFF could upset: strip offsets, compressed
    // data with a predictor, an extra channel, and tiles.
    const tiff_layout layouts[] = {
        {"8-bit RGB in strips", 8, 3, COMPRESSION_NONE, false},
        {"16-bit RGB in strips, deflate with a predictor", 16, 3, COMPRESSION_ADOBE_DEFLATE, false},
        {"8-bit RGBA in strips, LZW with a predictor", 8, 4, COMPRESSION_LZW, false},
        {"16-bit RGB in tiles", 16, 3, COMPRESSION_NONE, true},
    };
    for (const tiff_layout& layout : layouts) {
        tiff_picture picture = tiff_pattern(layout, 48, 64);
        // Set before tiff_file runs, so that the profile is already in the file when the metadata
        // is added.
        picture.icc_profile = adobe_rgb_like_profile();
        const std::vector<std::uint8_t> saved = with_metadata(tiff_file(layout, picture), metadata, 48, 64, warnings);
        EXPECT_TRUE(warnings.empty()) << layout.name << ": " << testing::PrintToString(warnings);
        const tiff_picture read = tiff_decode(saved);
        EXPECT_EQ(read.width, 48) << layout.name;
        EXPECT_EQ(read.height, 64) << layout.name;
        // Compared inside EXPECT_TRUE so that a failure names the layout instead of printing
        // thousands of bytes.
        EXPECT_TRUE(read.samples == picture.samples) << layout.name;
        EXPECT_TRUE(read.icc_profile == picture.icc_profile) << layout.name;
        expect_photo_metadata_kept(exiv2_read(saved), layout.name);
    }
}

// Covers JPEG and PNG; the profile of a TIFF is checked along with its layouts in the test above.
// The profile sits in the file before with_metadata runs and must come out byte for byte.
TEST(Metadata, TheColourProfileOfTheSavedFileStays)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
    const rgb8_image upright = gradient_picture(48, 64);
    encoding with_profile;
    with_profile.icc_profile = profile;

    const std::vector<std::uint8_t> jpeg = with_metadata(libjpeg_file(upright.pixels, 48, 64, with_profile), metadata, 48, 64, warnings);
    EXPECT_TRUE(exiv2_read(jpeg).icc_profile == profile) << "JPEG";
    const png_picture png = png_decode(with_metadata(png_file(upright, profile), metadata, 48, 64, warnings));
    EXPECT_TRUE(png.icc_profile == profile) << "PNG";
    EXPECT_EQ(png.pixels.pixels, upright.pixels);
    EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
}

// A TIFF structure's IFD0 begins at the offset in bytes 4 to 7; each entry is a tag (2 bytes),
// a type (2), a count (4) and the value or, when it takes more than 4 bytes, its offset (4).
// Exiv2 writes the record little-endian, as the camera JPEG's EXIF came.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t value)
{
    // Lowest byte first, the reverse of get32, and like it without a bounds check: four bytes must
    // exist from at onwards.
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t ifd0(const std::vector<std::uint8_t>& tiff) { return get32(tiff, 4); }
// The directory begins with its number of entries in two bytes, lowest first.
std::size_t entry_count(const std::vector<std::uint8_t>& tiff) { return tiff[ifd0(tiff)] | std::size_t(tiff[ifd0(tiff) + 1]) << 8; }
// Where entry i starts: with IFD0 at 8, entry 3 is at 8 + 2 + 36 = 46. Its type follows at 2, its
// count at 4 and its value or offset at 8 bytes from there.
std::size_t entry(const std::vector<std::uint8_t>& tiff, std::size_t i) { return ifd0(tiff) + 2 + 12 * i; }
std::uint16_t tag_of(const std::vector<std::uint8_t>& tiff, std::size_t i)
{
    return static_cast<std::uint16_t>(tiff[entry(tiff, i)] | tiff[entry(tiff, i) + 1] << 8);
}

std::size_t value_size(const std::vector<std::uint8_t>& tiff, std::size_t i)
{
    // Bytes per element, indexed by the TIFF type code.
    static const std::size_t type_sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const std::size_t type = tiff[entry(tiff, i) + 2];
    // One rational (type 5) takes 8 bytes and so is stored by offset, while one short (type 3)
    // takes 2 and sits in the entry itself. A type beyond the table counts as one byte per
    // element.
    return (type < 13 ? type_sizes[type] : 1) * get32(tiff, entry(tiff, i) + 4);
}

// Damage that Exiv2 cannot get past when it opens a JPEG drops all of the file's metadata.
struct damaged_exif {
    std::string name;
    // Works on the bare TIFF structure, without the "Exif" signature in front, and may change its
    // length.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    // Whether the camera model is still expected afterwards, which tells a partial loss from a
    // full one.
    bool keeps_model;
    // What read_metadata reports when the damaged block is inside a JPEG. Given the same block
    // directly, with_metadata is expected to report exif_damaged in each case.
    std::string warning_on_opening;
};

std::vector<damaged_exif> damaged_exifs()
{
    // The first cut leaves the entry count, one whole entry and half of the second; the next keeps
    // the directory with its closing 4-byte link but none of the values stored behind it. The
    // garbage case keeps a valid little-endian TIFF start, so that it fails later, at an IFD0
    // offset of 0x5A5A5A5A in a block of 300 bytes.
    return {
        {"cut inside IFD0", [](auto& b) { b.resize(ifd0(b) + 20); }, false, exif_damaged},
        {"cut after IFD0", [](auto& b) { b.resize(ifd0(b) + 2 + 12 * entry_count(b) + 4); }, false, exif_damaged},
        {"IFD0 beyond the end", [](auto& b) { put32(b, 4, 0xFFFFFF00); }, false, unreadable},
        {"IFD0 with 65535 entries", [](auto& b) { b[ifd0(b)] = b[ifd0(b) + 1] = 0xFF; }, false, exif_damaged},
        {"value offsets beyond the end",
         [](auto& b) {
             // Only entries whose value is stored elsewhere have an offset to spoil. "Test Camera
             // 7" takes 14 bytes with its closing zero, so the model is lost here.
             for (std::size_t i = 0; i < entry_count(b); ++i)
                 if (value_size(b, i) > 4) put32(b, entry(b, i) + 8, 0x7FFFFFF0);
         },
         false, exif_damaged},
        {"Exif sub-IFD beyond the end",
         [](auto& b) {
             // Tag 0x8769 points to the Exif sub-IFD. The other entries of IFD0 stay intact, which
             // is why the model survives in this case.
             for (std::size_t i = 0; i < entry_count(b); ++i)
                 if (tag_of(b, i) == 0x8769) put32(b, entry(b, i) + 8, 0x7FFFFFF0);
         },
         true, exif_damaged},
        {"garbage", [](auto& b) { b.assign(300, 0x5A); b[0] = 'I'; b[1] = 'I'; b[2] = 42; b[3] = 0; }, false, unreadable},
    };
}

// Here the damaged record is handed straight to with_metadata. The picture must still decode, and
// XMP and IPTC must arrive although the EXIF beside them is broken.
TEST(Metadata, DamagedExifIsLeftOutWithAWarningAndTheRestIsWritten)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const rgb8_image upright = gradient_picture(48, 64);
    const std::vector<std::uint8_t> plain = libjpeg_file(upright.pixels, 48, 64);
    for (const damaged_exif& d : damaged_exifs()) {
        photo_metadata damaged = metadata;
        d.damage(damaged.exif);
        warnings.clear();
        std::vector<std::uint8_t> saved;
        // An exception ends the whole test here, since without a saved file the checks below would
        // have nothing to look at.
        ASSERT_NO_THROW(saved = with_metadata(plain, damaged, 48, 64, warnings)) << d.name;
        EXPECT_EQ(warnings, std::vector<std::string>{exif_damaged}) << d.name;
        EXPECT_NO_THROW(jpeg_decode(saved.data(), saved.size())) << d.name;
        const exiv2_view view = exiv2_read(saved);
        EXPECT_EQ(xmp_value(view, "Xmp.dc.title"), "lang=\"x-default\" Harbour at dusk") << d.name;
        EXPECT_EQ(iptc_value(view, "Iptc.Application2.Caption"), "Harbour at dusk") << d.name;
        // Both sides are yes or no, so the check also fails when a model turns up that should have
        // been lost.
        EXPECT_EQ(exif_value(view, "Exif.Image.Model") == "Test Camera 7", d.keeps_model) << d.name;
    }
}

// The same damage, this time met while opening a JPEG. Depending on the case the reader reports
// damaged EXIF or gives up on the metadata as a whole, as warning_on_opening says.
TEST(Metadata, DamagedExifInAnOpenedFileIsLeftOutWithAWarning)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const rgb8_image stored = gradient_picture(64, 48);
    const rgb8_image upright = gradient_picture(48, 64);
    for (const damaged_exif& d : damaged_exifs()) {
        std::vector<std::uint8_t> block = metadata.exif;
        d.damage(block);
        // A JPEG's APP1 block needs the signature in front of the TIFF structure; it is added
        // after the damage because the offsets count from the structure's first byte.
        block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
        encoding with_exif;
        with_exif.app1_blocks = {block};
        const std::vector<std::uint8_t> opened = libjpeg_file(stored.pixels, 64, 48, with_exif);
        warnings.clear();
        photo_metadata read;
        ASSERT_NO_THROW(read = read_metadata(opened.data(), opened.size(), warnings)) << d.name;
        EXPECT_EQ(warnings, std::vector<std::string>{d.warning_on_opening}) << d.name;

        // What could be read is whole: it saves without a further warning.
        warnings.clear();
        const std::vector<std::uint8_t> saved = with_metadata(libjpeg_file(upright.pixels, 48, 64), read, 48, 64, warnings);
        EXPECT_TRUE(warnings.empty()) << d.name << ": " << testing::PrintToString(warnings);
        EXPECT_NO_THROW(jpeg_decode(saved.data(), saved.size())) << d.name;
        EXPECT_EQ(exif_value(exiv2_read(saved), "Exif.Image.Model") == "Test Camera 7", d.keeps_model) << d.name;
    }
}

TEST(Metadata, DamagedXmpOrIptcIsLeftOutAndTheExifWritten)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const rgb8_image upright = gradient_picture(48, 64);
    // The XMP cut relies on the camera's packet containing "Harbour": if find failed, resize would
    // be asked for an impossible length and throw. Taking three bytes off the end of the IPTC
    // leaves its last dataset announcing more bytes than follow.
    const struct {
        std::string name;
        std::function<void(photo_metadata&)> damage;
        std::string warning;
    } cases[] = {
        {"XMP cut inside an element", [](photo_metadata& m) { m.xmp.resize(m.xmp.find("Harbour")); }, xmp_damaged},
        {"XMP that is no XML", [](photo_metadata& m) { m.xmp = "<x:xmpmeta><<<"; }, xmp_damaged},
        {"IPTC dataset cut short", [](photo_metadata& m) { m.iptc.erase(m.iptc.end() - 3, m.iptc.end()); }, iptc_damaged},
    };
    for (const auto& c : cases) {
        photo_metadata damaged = metadata;
        c.damage(damaged);
        warnings.clear();
        const std::vector<std::uint8_t> saved = with_metadata(libjpeg_file(upright.pixels, 48, 64), damaged, 48, 64, warnings);
        // Exactly one warning of the right kind, so damage in one record must not be blamed on
        // another.
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.name;
        EXPECT_EQ(exif_value(exiv2_read(saved), "Exif.Image.Model"), "Test Camera 7") << c.name;
    }
}

TEST(Metadata, FilesWithoutMetadataOrOfOtherFormatsGiveNoneAndNoWarning)
{
    const rgb8_image picture = gradient_picture(24, 16);
    std::vector<std::uint8_t> ppm = bytes_of("P6\n24 16\n255\n");
    ppm.insert(ppm.end(), picture.pixels.begin(), picture.pixels.end());
    // The last case is an empty vector, whose data() may be null, so read_metadata has to accept a
    // size of 0 with such a pointer.
    const struct {
        std::string name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"JPEG", libjpeg_file(picture.pixels, 24, 16)},
        {"PNG", png_file(picture)},
        {"PPM", ppm},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const photo_metadata metadata = read_metadata(c.bytes.data(), c.bytes.size(), warnings);
        EXPECT_TRUE(metadata.exif.empty() && metadata.xmp.empty() && metadata.iptc.empty()) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name << ": " << testing::PrintToString(warnings);
    }
}

TEST(Metadata, AFileWhoseMetadataCannotBeReadGivesNoneWithAWarning)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    std::vector<std::uint8_t> png = with_metadata(png_file(gradient_picture(48, 64)), metadata, 48, 64, warnings);
    // Cutting the finished file in half keeps its PNG signature, so the format is still recognised
    // but its chunks end too early.
    png.resize(png.size() / 2);
    const photo_metadata read = read_metadata(png.data(), png.size(), warnings);
    EXPECT_TRUE(read.exif.empty() && read.xmp.empty() && read.iptc.empty());
    // The list has been filling since the first call, so a single entry also shows that reading
    // the camera file and writing the PNG gave no warning.
    EXPECT_EQ(warnings, std::vector<std::string>{unreadable});
}

TEST(Metadata, AFileThatCannotTakeTheMetadataComesBackAsItWasGiven)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const rgb8_image picture = gradient_picture(48, 64);
    std::vector<std::uint8_t> ppm = bytes_of("P6\n48 64\n255\n");
    ppm.insert(ppm.end(), picture.pixels.begin(), picture.pixels.end());
    const std::vector<std::uint8_t> jpeg = libjpeg_file(picture.pixels, 48, 64);
    // A format that takes no metadata, a known format too short to be rewritten, and bytes of no
    // format.
    const struct {
        std::string name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"PPM", ppm},
        {"JPEG cut inside its header", first_bytes(jpeg, 40)},
        {"garbage", std::vector<std::uint8_t>(500, 0x5A)},
    };
    for (const auto& c : cases) {
        warnings.clear();
        // The bytes must be identical: a failed write may not leave a half-changed file, and the
        // caller still gets a picture to save.
        EXPECT_EQ(with_metadata(c.file, metadata, 48, 64, warnings), c.file) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{not_written}) << c.name;
    }
}

// Software and the time of the save, in the photo's own EXIF and XMP or in EXIF of their own.
TEST(Metadata, SavedFilesSayTheyWereProcessedAndWhen)
{
    const rgb8_image picture = gradient_picture(48, 64);
    const std::vector<std::uint8_t> jpeg = libjpeg_file(picture.pixels, 48, 64);
    photo_metadata tagged;
    tagged.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                 "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
                 "</rdf:RDF></x:xmpmeta>";
    // The first round has no metadata at all, so the EXIF must be created; the second has only
    // XMP, which must be added to as well.
    for (const photo_metadata& metadata : {photo_metadata{}, tagged}) {
        std::vector<std::string> warnings;
        // Taken around the call, these two bound the time that the file may carry.
        const std::time_t before = std::time(nullptr);
        const exiv2_view saved = exiv2_read(with_metadata(jpeg, metadata, 48, 64, warnings));
        const std::time_t after = std::time(nullptr);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(exif_value(saved, "Exif.Image.Software"), "Marvane " + std::string(PROJECT_VERSION_TEXT));
        std::tm written{};
        ASSERT_TRUE(strptime(exif_value(saved, "Exif.Image.DateTime").c_str(), "%Y:%m:%d %H:%M:%S", &written));
        // EXIF gives local time without saying whether summer time applies; -1 makes mktime work
        // that out. Left at 0, the result would be an hour off in summer.
        written.tm_isdst = -1;
        // EXIF counts whole seconds, and a second of slack is allowed at the lower end.
        EXPECT_GE(std::mktime(&written), before - 1);
        EXPECT_LE(std::mktime(&written), after);
        // Without XMP in the photo no XMP date is looked for.
        if (metadata.xmp.empty()) continue;
        EXPECT_EQ(xmp_value(saved, "Xmp.xmp.Rating"), "4");
        // The first 19 characters are the date and time as YYYY-MM-DDTHH:MM:SS; what may follow,
        // such as a time zone, is left out of the comparison. The expected text comes from the
        // EXIF time, so both records must name the same second.
        EXPECT_EQ(xmp_value(saved, "Xmp.xmp.ModifyDate").substr(0, 19),
                  [&] {
                      char iso[32];
                      std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &written);
                      return std::string(iso);
                  }());
    }
}

} // namespace

namespace {

// The photo's resolution reaches every format's own field and the EXIF of the saved file, and
// the EXIF's comes before a field that says nothing (JFIF's square pixels of no unit).
TEST(Resolution, TheSavedFileKeepsThePhotosResolutionInEveryFormat)
{
    const rgb8_image picture = gradient_picture(48, 64);
    const pixel_buffer pixels{48, 64, 3, 8, picture.pixels, {}};
    // Unit 2 means dots per inch, numbered as in EXIF.
    const print_resolution dpi350{350, 350, 2};
    const struct {
        picture_format format;
        // The JPEG shows 350 twice, from its JFIF header and its EXIF. The PNG shows the EXIF's
        // 350 and the pixels per metre of its pHYs chunk, 350 / 0.0254 = 13779.5, rounded to
        // 13780. In a TIFF the EXIF shares the file's own directory, so there is one value.
        const char* exiftool_sees;  // in the order exiftool reads them
    } cases[] = {
        {picture_format::jpeg, "350\n350\n"},
        {picture_format::png, "350\n13780\n"},
        {picture_format::tiff, "350\n"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> plain = encode_photo(c.format, pixels, {}, {.resolution = dpi350});
        const photo_metadata metadata{{}, {}, {}, dpi350};
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> saved = with_metadata(plain, metadata, 48, 64, warnings);
        // The plain file has the resolution only in the format's own field, the saved one in the
        // EXIF too; both must read the same. For the PNG, 13780 pixels per metre come back as
        // 350.012 dpi, just inside the tolerance.
        for (const auto* file : {&plain, &saved}) {
            const std::optional<print_resolution> read = decode_photo(file->data(), file->size()).metadata.resolution;
            ASSERT_TRUE(read) << static_cast<int>(c.format);
            // pHYs counts whole pixels per metre, 0.013 dpi apart.
            EXPECT_NEAR(read->x, 350, 0.013) << static_cast<int>(c.format);
            EXPECT_NEAR(read->y, 350, 0.013) << static_cast<int>(c.format);
            EXPECT_EQ(read->unit, 2) << static_cast<int>(c.format);
        }
        EXPECT_EQ(exif_value(exiv2_read(saved), "Exif.Image.XResolution"), "350/1") << static_cast<int>(c.format);
        // exiftool lists every XResolution and PNG PixelsPerUnitX it reads, one a line.
        const std::string seen = exiftool_output(saved, "-a -s3 -XResolution -PixelsPerUnitX");
        // exiftool_output gives this text where the tool is not there to be run; the comparison is
        // then skipped and the other checks still count.
        if (seen != "<no exiftool>") {
            EXPECT_EQ(seen, c.exiftool_sees) << static_cast<int>(c.format);
        }
    }

    // A JPEG whose JFIF says only that its pixels are square takes the EXIF's 350 dpi.
    const std::vector<std::uint8_t> jfif_square = encode_photo(picture_format::jpeg, pixels, {}, {});
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> tagged = with_metadata(jfif_square, {{}, {}, {}, dpi350}, 48, 64, warnings);
    // Unit 1 means that no absolute unit is given. It shows that the 350 dpi read from the tagged
    // file below can only come from the EXIF that was added.
    EXPECT_EQ(decode_photo(jfif_square.data(), jfif_square.size()).metadata.resolution->unit, 1);
    EXPECT_EQ(decode_photo(tagged.data(), tagged.size()).metadata.resolution->unit, 2);
}

} // namespace

namespace {

// A packet whose properties the XMP toolkit refuses, a rating given twice as digiKam has been
// seen to write it, with keywords that must not be lost.
const std::string refused_packet =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmp:Rating=\"4\"><xmp:Rating>5</xmp:Rating><dc:subject><rdf:Bag><rdf:li>lighthouse</rdf:li></rdf:Bag></dc:subject>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// The JPEG with a comment (COM) segment right after its start marker.
std::vector<std::uint8_t> with_comment(std::vector<std::uint8_t> jpeg, const std::string& comment)
{
    // The length counts its own two bytes, so a comment of 18 characters gives 20. The field has
    // 16 bits, which limits the comment to 65533 bytes.
    const auto length = static_cast<std::uint16_t>(comment.size() + 2);
    // Marker FF FE, then the length with its high byte first: 20 becomes 00 14.
    std::vector<std::uint8_t> segment{0xFF, 0xFE, std::uint8_t(length >> 8), std::uint8_t(length)};
    segment.insert(segment.end(), comment.begin(), comment.end());
    // The first two bytes are the start marker, which has to remain in front.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// An unreadable packet is carried along as raw text instead of being lost. The warning comes when
// the photo is read; saving to JPEG and PNG is then silent, while TIFF drops the packet and says
// so.
TEST(Metadata, AnXmpPacketExiv2RefusesAndTheCommentAreKeptAsTheyStand)
{
    const rgb8_image picture = gradient_picture(48, 64);
    // An APP1 block holds XMP only when the XMP signature leads it, so the packet is appended to
    // that.
    std::vector<std::uint8_t> block(standard_xmp_signature.begin(), standard_xmp_signature.end());
    block.insert(block.end(), refused_packet.begin(), refused_packet.end());
    encoding how;
    how.app1_blocks = {block};
    const std::vector<std::uint8_t> source = with_comment(libjpeg_file(picture.pixels, 48, 64, how), "Lighthouse at dusk");

    std::vector<std::string> warnings;
    const photo_metadata read = read_metadata(source.data(), source.size(), warnings);
    EXPECT_EQ(read.xmp, refused_packet);
    EXPECT_EQ(read.comment, "Lighthouse at dusk");
    EXPECT_EQ(warnings, std::vector<std::string>{"The XMP metadata cannot be read; it is kept as it stands."});

    const pixel_buffer pixels{48, 64, 3, 8, picture.pixels, {}};
    for (const picture_format format : {picture_format::jpeg, picture_format::png, picture_format::tiff}) {
        // A list for each format, because the TIFF is expected to warn and the other two are not.
        std::vector<std::string> saving;
        const std::vector<std::uint8_t> saved = with_metadata(encode_photo(format, pixels, {}, {}), read, 48, 64, saving);
        // Exiv2 writes a TIFF's XMP only from what it can read.
        if (format == picture_format::tiff) {
            EXPECT_EQ(saving, std::vector<std::string>{"The XMP metadata cannot be read, and was left out of the TIFF file."});
            continue;
        }
        // The message is built only when the check fails, so front() is not reached with an empty
        // list.
        EXPECT_TRUE(saving.empty()) << static_cast<int>(format) << ": " << saving.front();
        // Taking the pointer out with release() works whether Exiv2 returns an auto_ptr or a
        // unique_ptr.
        const std::unique_ptr<Exiv2::Image> image(
            Exiv2::ImageFactory::open(saved.data(), static_cast<long>(saved.size())).release());
        image->readMetadata();
        // Looks in the raw packet, because the toolkit refuses its properties and parsed XMP would
        // not show the keyword.
        EXPECT_NE(image->xmpPacket().find("<rdf:li>lighthouse</rdf:li>"), std::string::npos) << static_cast<int>(format);
        // The EXIF is still written and stamped with the software's name, although the XMP beside
        // it could not be read.
        EXPECT_EQ(image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Software"))->toString(),
                  "Marvane " + std::string(PROJECT_VERSION_TEXT)) << static_cast<int>(format);
        // The comment is checked in the JPEG alone, where it has a segment of its own.
        if (format == picture_format::jpeg) {
            EXPECT_EQ(image->comment(), "Lighthouse at dusk");
        }
    }
}

} // namespace

namespace {

// libpng, browsers and libvips read a PNG's EXIF from its eXIf chunk, not from a text chunk.
TEST(Metadata, PngEXifGoesIntoItsOwnChunk)
{
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> camera = camera_jpeg();
    const photo_metadata metadata = read_metadata(camera.data(), camera.size(), warnings);
    const rgb8_image upright = gradient_picture(48, 64);
    const pixel_buffer pixels{48, 64, 3, 8, upright.pixels, {}};
    const png_picture png = png_decode(with_metadata(encode_photo(picture_format::png, pixels, {}, {}), metadata, 48, 64, warnings));
    EXPECT_TRUE(warnings.empty());
    Exiv2::ExifData exif;
    // An empty chunk would leave nothing to decode, so the test ends here instead.
    ASSERT_FALSE(png.exif.empty());
    // The chunk holds the bare TIFF structure, so its bytes go to the parser as they are, with no
    // signature to skip.
    Exiv2::ExifParser::decode(exif, png.exif.data(), static_cast<std::uint32_t>(png.exif.size()));
    EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Test Camera 7");
    // This key marks EXIF written as text inside a PNG. None may be left, or the file would carry
    // the record twice.
    EXPECT_EQ(std::count(png.text_keys.begin(), png.text_keys.end(), "Raw profile type exif"), 0);
}

} // namespace
