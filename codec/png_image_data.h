#pragma once

#include "photo.h"

#include <cstdint>
#include <vector>

// A PNG's image data made on every core: the rows filtered (each by the filter of the five that
// leaves the smallest sum of magnitudes, as libpng chooses) and deflated in independent pieces
// of rows that join into one zlib stream, then written as IDAT chunks and the closing IEND.

// Appends the IDAT chunks of `pixels` (rows converted to `pixels.channels` samples of Sample,
// std::uint8_t or std::uint16_t, stored big-endian as PNG wants them) deflated at zlib's
// `level`, then IEND, to `file`, which holds the signature and the chunks before the image data.
// Throws out_of_memory_error.
template <class Sample>
void append_png_image_data(std::vector<std::uint8_t>& file, const pixel_buffer& pixels, int level);
