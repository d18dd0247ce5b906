#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>

// HEIF files (HEIC as phones write them, AVIF) on libheif, read only. Nothing is printed.

// Decodes the primary image of `size` bytes at `data` (read only, kept by the caller) with
// libheif's rotation, mirroring and cropping applied and strict decoding, so that damaged
// coded data is refused rather than shown in part. 8-bit pictures give 8 bits per sample;
// deeper ones (10 or 12 bits) give 16, scaled to the full range. An alpha image becomes the
// alpha channel (divided out when premultiplied). Keeps an ICC profile (icc_profile.h); a
// colour description of the nclx kind alone gives none. Throws picture_format_error:
// "HEIF error: TEXT" with libheif's text for a damaged, truncated or unsupported file, or the
// size refusal of picture_limit.h for a primary image larger than `max_pixels` pixels, before
// it is decoded. Throws out_of_memory_error.
photo heif_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels);
