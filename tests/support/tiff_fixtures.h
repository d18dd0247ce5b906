#pragma once

#include <cstdint>
#include <vector>

// TIFF files of every kind other programs write, generated with libtiff's own write API.

// The photometric interpretations written: grey with zero for black or for white, and the rest.
enum class tiff_colour { grey, grey_white_is_zero, rgb, cmyk, palette, ycbcr };
// What an extra sample after the colours holds, as ExtraSamples says.
enum class tiff_extra { none, associated_alpha, unassociated_alpha, unspecified };
// The compressions written.
enum class tiff_compression { none, lzw, deflate, packbits };

// How libtiff is told to write a file.
struct tiff_encoding {
    tiff_colour colour = tiff_colour::rgb;
    int bits = 8;                      // per sample: 8, 16 or 32
    bool floating_point = false;       // 32-bit IEEE samples
    tiff_extra extra = tiff_extra::none;  // one extra sample of this kind after the colours
    bool separate_planes = false;
    tiff_compression compression = tiff_compression::none;
    bool predictor = false;            // horizontal differencing, for LZW and Deflate
    std::uint32_t rows_per_strip = 0;  // 0: libtiff's choice
    std::uint32_t tile_size = 0;       // tiles of this square size instead of strips
    int orientation = 0;               // the Orientation tag; 0: none
    std::vector<std::uint8_t> icc_profile{};
    bool big_endian = false;
};

// Samples per pixel of the colour model and its extra sample.
int tiff_samples_of(const tiff_encoding& how);

// Encodes `samples` (interleaved, tiff_samples_of(how) per pixel, each a value of how.bits
// bits). A libtiff failure is a bug in the test and ends the program.
std::vector<std::uint8_t> libtiff_file(const std::vector<std::uint32_t>& samples, int width, int height,
                                       const tiff_encoding& how = {});

// The file with the ImageWidth and ImageLength entries of its first directory declaring
// another size (as LONG values), in a file of either byte order.
std::vector<std::uint8_t> with_tiff_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
