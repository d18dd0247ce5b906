#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// TIFF files on libtiff. Nothing is ever printed: libtiff's errors become exceptions and its
// warnings are dropped, and its process-wide handlers are silenced on first use.

// Decodes the first picture of `size` bytes at `data` (read only, kept by the caller): grey
// (black or white as zero) or RGB with 8 or 16 bits per unsigned sample, in strips, planes
// interleaved or separate, uncompressed, LZW, Deflate or whatever else libtiff decodes. Other
// kinds libtiff's RGBA reader takes (tiles, 1, 2 or 4 bits, palette, YCbCr, L*a*b*) arrive as
// 8-bit RGB or RGBA. The first extra sample, when it is alpha, becomes the alpha channel
// (associated alpha is divided out); other extra samples are skipped. Keeps the ICC profile tag
// (icc_profile.h), the resolution tags, and turns the picture upright for the Orientation tag. Throws
// picture_format_error:
// - "TIFF pictures WHAT are not supported" for floating-point or signed samples, more than 64
//   samples per pixel, CMYK, and what the RGBA reader does not take either;
// - "TIFF error: TEXT" with libtiff's text for a damaged or truncated file, or with "the file
//   ends before the data its directory refers to" when the directory, or values it points to,
//   lie beyond the file's end (libtiff would skip such entries and open the rest);
// - the size refusal of picture_limit.h for a header declaring more than `max_bytes` bytes,
//   before any picture memory is taken.
// Throws out_of_memory_error.
photo tiff_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// Encodes `pixels` as an RGB, or RGBA with unassociated alpha, TIFF of `bits` (8 or 16) per
// sample, as many channels as it has, Deflate-compressed with horizontal prediction, with
// `icc_profile` in the ICC profile tag unless it is empty, and XResolution, YResolution and
// ResolutionUnit from `resolution`, 72 pixels per inch when none is given.
std::vector<std::uint8_t> tiff_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int bits, const std::optional<print_resolution>& resolution = {});
