#pragma once

#include "photo.h"
#include "rgb8_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Netpbm files: binary PPM (P6), for tests and the command-line tool as 8-bit RGB, and as
// photos of 8 or 16 bits per sample.

// Reads a binary PPM (P6) with maximum value 255; '#' comments may stand between the header
// fields. Throws file_error: "Cannot open file ..." from open_for_reading (safe_file.h), or
// "Cannot read file "PATH". REASON" when a read fails (the system's reason), the header is not
// such a PPM, the picture would take more than MAX_PICTURE_BYTES or the samples run short.
rgb8_image ppm_file_read(const std::string& path);

// Decodes `size` bytes at `data` holding a binary PPM with a maximum value of 1 to 65535 ('#'
// comments allowed in the header): up to 255 gives 8 bits per sample, more gives 16 (two bytes
// each, most significant first), scaled from 0..maxval to the full range. Bytes after the
// picture are ignored. Throws picture_format_error: "PPM error: REASON" for a header that is
// no such PPM, a maximum out of range, a sample above it or samples that run short, or the
// size refusal of picture_limit.h for more than `max_bytes` bytes, before any allocation.
photo ppm_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// The bytes of `image` as a binary PPM (P6, maximum value 255). `image.pixels` must hold
// 3 * width * height bytes.
std::vector<std::uint8_t> ppm_encode(const rgb8_image& image);

// The bytes of `pixels` (any layout) as a binary PPM of `bits` (8: maximum value 255, 16:
// 65535) per sample. PPM has no alpha: a picture with alpha is composited over white.
std::vector<std::uint8_t> ppm_encode(const pixel_buffer& pixels, int bits);

// Writes ppm_encode(image) through write_file_atomically.
void ppm_file_write(const std::string& path, const rgb8_image& image);

