#pragma once

#include "photo.h"

#include <cstdint>
#include <optional>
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

// Whether this system's libheif both encodes and decodes AV1, so that AVIF files round-trip.
bool libheif_codes_av1();

// The file with every ispe box (the size of a coded image) declaring another size.
std::vector<std::uint8_t> with_heif_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);

// The file with the HEVC sequence parameter sets of its `which`-th hvcC box (from 0 in the file's
// order, every one when negative) declaring coded pictures of width x height, the rest as it was:
// a file whose ispe boxes understate what the decoder is told to make.
std::vector<std::uint8_t> with_coded_size(const std::vector<std::uint8_t>& file, std::uint32_t width,
                                          std::uint32_t height, int which = -1);

// Depth representation info as HEVC's SEI message (payload type 177) carries it: `type` 0 uniform
// inverse Z, 1 uniform disparity, 2 uniform Z, 3 nonuniform disparity; empty values are left out.
struct depth_info {
    int type = 0;
    std::optional<double> z_near{}, z_far{}, d_min{}, d_max{};
    std::vector<std::uint32_t> model{};  // the nonuniform mapping's segments, for type 3
};

// A HEIC file as libheif_file makes it, with a hidden auxiliary depth image of the primary image
// besides: `depth`, width x height grey samples of `bits` (8 or 10; at least 64 x 64, below which
// libheif codes a grid), coded losslessly, without a rotation or mirroring of its own, referred
// to the primary by an auxl reference and described by an auxC property of the type
// "urn:mpeg:hevc:2015:auxid:2" whose subtype holds `info` as an SEI message (lengths first, as
// libheif reads it), or nothing. libheif 1.15 writes no auxiliary images, so the boxes are added
// to its file here.
std::vector<std::uint8_t> heif_with_depth(const pixel_buffer& picture, const std::vector<std::uint16_t>& depth, int width,
                                          int height, int bits, const heif_encoding& how = {},
                                          const std::optional<depth_info>& info = std::nullopt);
