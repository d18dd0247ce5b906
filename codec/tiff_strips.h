#pragma once

#include "photo.h"

#include <cstdint>

#include <tiffio.h>

// A TIFF's deflate strips made on every core: each strip's rows converted, run through the
// horizontal predictor and compressed by libdeflate at once, then written raw in order.

// Rows per strip for `pixels` written with samples of `sample_bytes` (1 or 2): strips of about
// a quarter MiB, enough of them to share out among the cores.
std::uint32_t tiff_rows_per_strip(const pixel_buffer& pixels, int sample_bytes);

// Writes every strip of `pixels` (rows converted to `pixels.channels` samples of Sample,
// std::uint8_t or std::uint16_t) into `tiff`, whose fields say deflate with the horizontal
// predictor and `rows_per_strip` rows a strip, at libdeflate's `level`. False when libtiff
// refuses a strip; throws out_of_memory_error.
template <class Sample>
bool tiff_write_strips(TIFF* tiff, const pixel_buffer& pixels, std::uint32_t rows_per_strip, int level);
