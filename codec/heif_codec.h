#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// HEIF files (HEIC as phones write them, AVIF) on libheif: read, and written as HEIC or AVIF. Nothing is
// printed.

// Decodes the primary image of `size` bytes at `data` (read only, kept by the caller) with
// libheif's rotation, mirroring and cropping applied and strict decoding, so that damaged
// coded data is refused rather than shown in part. 8-bit pictures give 8 bits per sample;
// deeper ones (10 or 12 bits) give 16, scaled to the full range. An alpha image becomes the
// alpha channel (divided out when premultiplied). Keeps an ICC profile (icc_profile.h); a
// colour description of the nclx kind alone gives none. Throws picture_format_error:
// "HEIF error: TEXT" with libheif's text for a damaged, truncated or unsupported file, or the
// size refusals of picture_limit.h and check_decoded_sizes (heif_items.h) for a primary image,
// with its alpha image, tiles and the images it is derived from, larger than `max_bytes` bytes
// or coded larger than it declares, before it is decoded. Throws out_of_memory_error.
photo heif_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// The bytes a depth image's decoding takes for each pixel: two for the sample kept, four for
// the map made of them.
inline constexpr std::uint64_t DEPTH_BYTES_PER_PIXEL = 6;

// What the samples of a HEIF depth image mean, from the depth representation info that HEVC's
// SEI message gives it: `type` 0 uniform inverse Z, 1 uniform disparity, 2 uniform Z,
// 3 nonuniform disparity; distances in the file's units; values the message leaves out are empty.
struct depth_representation {
    int type = 0;
    std::optional<double> z_near, z_far, d_min, d_max;
};

// What a HEIF file says of its primary image's depth image before it is decoded: its size as
// stored (no transformation of either image applied), what its samples mean, and how the primary
// is turned.
struct heif_depth_header {
    int width = 0;
    int height = 0;
    std::optional<depth_representation> representation;  // empty: the file describes none
    int orientation = 1;  // the primary image's rotation and mirroring, as an EXIF orientation
};

// The depth image of a HEIF file's primary image, its grey samples as stored, row-major from the
// top row; the header's size is the decoded one.
struct heif_depth_image {
    heif_depth_header header;
    int bits = 8;                        // significant bits of each sample, 1..16
    std::vector<std::uint16_t> samples;  // width * height
};

// The depth image of the primary image of `size` bytes at `data`, or none when it has none, read
// without decoding it. The orientation follows libheif's reading of the primary's irot and imir
// boxes, so that the depth image turned by it lies as heif_decode shows the photo; the primary's
// cropping (clap) is not applied to it. Throws picture_format_error "HEIF error: TEXT" for a
// damaged file, or the size refusals of picture_limit.h and check_decoded_sizes (heif_items.h)
// for a depth image whose decoding would take more than `max_bytes` bytes (six a pixel) or more
// than it declares.
std::optional<heif_depth_header> heif_find_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// heif_find_depth, and the depth image decoded. Throws as heif_find_depth, picture_format_error
// for a depth image that cannot be decoded, out_of_memory_error.
std::optional<heif_depth_image> heif_decode_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// Encodes `pixels` (any layout; 16 bits are rounded to 8) as a HEIC file of one HEVC picture,
// or when `av1` an AVIF file of one AV1 picture, at `quality` (1..100) with chroma subsampled
// 4:2:0, or kept whole when `chroma_444`; alpha goes into an alpha image. A non-empty
// `icc_profile` is attached as the picture's profile, `exif` (a TIFF structure, as
// photo_metadata holds it) and `xmp` as its metadata items. Throws picture_format_error "HEIF
// error: TEXT" with libheif's text when it cannot encode or has no HEVC encoder, and "This
// system's libheif has no AV1 encoder, so AVIF cannot be saved: ..." for AVIF without one.
std::vector<std::uint8_t> heif_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int quality, bool chroma_444, const std::vector<std::uint8_t>& exif,
                                      const std::string& xmp, bool av1);
