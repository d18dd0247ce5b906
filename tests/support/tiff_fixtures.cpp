#include "tiff_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <tiffio.h>
#include <unistd.h>

namespace {

int colour_samples(tiff_colour colour)
{
    switch (colour) {
    case tiff_colour::rgb:
    case tiff_colour::ycbcr: return 3;
    case tiff_colour::cmyk: return 4;
    default: return 1;
    }
}

int photometric_of(tiff_colour colour)
{
    switch (colour) {
    case tiff_colour::grey: return PHOTOMETRIC_MINISBLACK;
    case tiff_colour::grey_white_is_zero: return PHOTOMETRIC_MINISWHITE;
    case tiff_colour::rgb: return PHOTOMETRIC_RGB;
    case tiff_colour::cmyk: return PHOTOMETRIC_SEPARATED;
    case tiff_colour::palette: return PHOTOMETRIC_PALETTE;
    case tiff_colour::ycbcr: return PHOTOMETRIC_YCBCR;
    }
    return PHOTOMETRIC_RGB;
}

int compression_of(tiff_compression compression)
{
    switch (compression) {
    case tiff_compression::lzw: return COMPRESSION_LZW;
    case tiff_compression::deflate: return COMPRESSION_ADOBE_DEFLATE;
    case tiff_compression::packbits: return COMPRESSION_PACKBITS;
    default: return COMPRESSION_NONE;
    }
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "libtiff_file: %s failed\n", what);
    std::abort();
}

// The values of `count` samples from `samples` at `first`, `stride` apart, as bytes of the depth.
std::vector<std::uint8_t> packed(const std::vector<std::uint32_t>& samples, std::size_t first, std::size_t stride,
                                 std::size_t count, const tiff_encoding& how)
{
    if (how.bits < 8) {
        // Packed from the most significant bit, the row padded to a whole byte.
        std::vector<std::uint8_t> bytes((count * std::size_t(how.bits) + 7) / 8);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * std::size_t(how.bits);
            bytes[bit / 8] |= static_cast<std::uint8_t>(samples[first + i * stride] << (8 - how.bits - int(bit % 8)));
        }
        return bytes;
    }
    std::vector<std::uint8_t> bytes(count * std::size_t(how.bits / 8));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = samples[first + i * stride];
        void* to = bytes.data() + i * std::size_t(how.bits / 8);
        if (how.floating_point) {
            const float f = float(v) / 65535.0f;
            std::memcpy(to, &f, 4);
        } else if (how.bits == 8) {
            bytes[i] = static_cast<std::uint8_t>(v);
        } else if (how.bits == 16) {
            const auto s = static_cast<std::uint16_t>(v);
            std::memcpy(to, &s, 2);
        } else {
            std::memcpy(to, &v, 4);
        }
    }
    return bytes;
}

// Reads a number of `length` bytes in the file's byte order.
std::uint32_t number_at(const std::vector<std::uint8_t>& bytes, std::size_t at, int length, bool big_endian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < length; ++i) {
        const std::size_t byte = at + std::size_t(big_endian ? i : length - 1 - i);
        v = (v << 8) | bytes[byte];
    }
    return v;
}

void put_number(std::vector<std::uint8_t>* bytes, std::size_t at, int length, bool big_endian, std::uint32_t value)
{
    for (int i = 0; i < length; ++i) {
        const int shift = 8 * (big_endian ? length - 1 - i : i);
        (*bytes)[at + std::size_t(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

} // namespace

int tiff_samples_of(const tiff_encoding& how) { return colour_samples(how.colour) + (how.extra == tiff_extra::none ? 0 : 1); }

std::vector<std::uint8_t> libtiff_file(const std::vector<std::uint32_t>& samples, int width, int height,
                                       const tiff_encoding& how)
{
    // libtiff writes to a file of its own; the bytes are read back and the file removed.
    std::string path = (std::filesystem::temp_directory_path() / "marvane-tiff-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) fail("mkstemp");
    TIFF* tiff = TIFFFdOpen(fd, path.c_str(), how.big_endian ? "wb" : "wl");
    if (!tiff) fail("TIFFFdOpen");
    const int samples_per_pixel = tiff_samples_of(how);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, how.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, how.floating_point ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples_per_pixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric_of(how.colour));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, how.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression_of(how.compression));
    if (how.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (how.extra != tiff_extra::none) {
        const std::uint16_t kind = how.extra == tiff_extra::associated_alpha     ? EXTRASAMPLE_ASSOCALPHA
                                   : how.extra == tiff_extra::unassociated_alpha ? EXTRASAMPLE_UNASSALPHA
                                                                                 : EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (how.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, how.orientation);
    if (!how.icc_profile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(how.icc_profile.size()), how.icc_profile.data());
    // Unsubsampled, so that YCbCr rows are written as plainly as RGB ones.
    if (how.colour == tiff_colour::ycbcr) TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    // A grey ramp: the reader refuses palettes whatever their colours.
    std::vector<std::uint16_t> colour_map;
    if (how.colour == tiff_colour::palette) {
        for (std::uint32_t i = 0; i < std::uint32_t{1} << how.bits; ++i) colour_map.push_back(static_cast<std::uint16_t>(i * 257));
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colour_map.data(), colour_map.data(), colour_map.data());
    }

    const auto per_pixel = std::size_t(samples_per_pixel);
    const int planes = how.separate_planes ? samples_per_pixel : 1;
    if (how.tile_size) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, how.tile_size);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, how.tile_size);
        // Chunky tiles of whole bytes, the parts beyond the picture's edges repeating its last pixels.
        const std::size_t tile = how.tile_size, sample_bytes = std::size_t(how.bits / 8);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::uint32_t ty = 0; ty < std::uint32_t(height); ty += how.tile_size)
            for (std::uint32_t tx = 0; tx < std::uint32_t(width); tx += how.tile_size) {
                for (std::size_t y = 0; y < tile; ++y)
                    for (std::size_t x = 0; x < tile; ++x) {
                        const std::size_t sx = std::min<std::size_t>(tx + x, std::size_t(width) - 1);
                        const std::size_t sy = std::min<std::size_t>(ty + y, std::size_t(height) - 1);
                        const std::vector<std::uint8_t> pixel =
                            packed(samples, (sy * std::size_t(width) + sx) * per_pixel, 1, per_pixel, how);
                        std::memcpy(bytes.data() + (y * tile + x) * per_pixel * sample_bytes, pixel.data(), pixel.size());
                    }
                if (TIFFWriteTile(tiff, bytes.data(), tx, ty, 0, 0) < 0) fail("TIFFWriteTile");
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     how.rows_per_strip ? how.rows_per_strip : TIFFDefaultStripSize(tiff, 0));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                const std::size_t row = std::size_t(y) * std::size_t(width) * per_pixel;
                std::vector<std::uint8_t> bytes =
                    how.separate_planes ? packed(samples, row + std::size_t(plane), per_pixel, std::size_t(width), how)
                                        : packed(samples, row, 1, std::size_t(width) * per_pixel, how);
                if (TIFFWriteScanline(tiff, bytes.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
                    fail("TIFFWriteScanline");
            }
    }
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ::unlink(path.c_str());
    return bytes;
}

std::vector<std::uint8_t> with_tiff_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
{
    const bool big_endian = bytes[0] == 'M';
    const std::size_t ifd = number_at(bytes, 4, 4, big_endian);
    const std::uint32_t entries = number_at(bytes, ifd, 2, big_endian);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const std::uint32_t tag = number_at(bytes, entry, 2, big_endian);
        if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH) continue;
        put_number(&bytes, entry + 2, 2, big_endian, TIFF_LONG);
        put_number(&bytes, entry + 4, 4, big_endian, 1);
        put_number(&bytes, entry + 8, 4, big_endian, tag == TIFFTAG_IMAGEWIDTH ? width : height);
    }
    return bytes;
}
