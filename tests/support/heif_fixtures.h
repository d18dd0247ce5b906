#pragma once

#include "photo.h"

#include <cstdint>
#include <vector>

// HEIC files as phones write them, generated with libheif and its x265 encoder.

// How libheif is told to write a file.
struct heif_encoding {
    int quality = 90;                         // x265's lossy quality, 0..100
    int orientation = 1;                      // EXIF orientation, written as irot and imir boxes
    std::vector<std::uint8_t> icc_profile{};  // a colr box of the prof kind
};

// Encodes `picture` (RGB or RGBA) as the primary image of a HEIC file: 8-bit samples as an 8-bit
// picture, 16-bit samples as a 10-bit one of their top 10 bits, alpha as an alpha image. The
// file is meant to be shown as `picture` turned by how.orientation. A libheif failure is a bug
// in the test and ends the program.
std::vector<std::uint8_t> libheif_file(const pixel_buffer& picture, const heif_encoding& how = {});

// The file with every ispe box (the size of a coded image) declaring another size.
std::vector<std::uint8_t> with_heif_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
