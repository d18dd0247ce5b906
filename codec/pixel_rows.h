#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Conversions between the layouts a pixel_buffer may hold, shared by every reader and writer.
// Widening 8 bits to 16 multiplies by 257, which is exact both ways; narrowing rounds to the
// nearest, (v * 255 + 32767) / 65535. Alpha that a layout cannot hold is composited over white.

// True when `pixels` holds what its fields say: 3 or 4 channels, 8 or 16 bits, the vector of
// that width filled with width * height * channels samples and the other one empty.
bool pixels_consistent(const pixel_buffer& pixels);

// A zero-filled width x height buffer of `channels` samples of `bits` bits per pixel, for a
// size already checked against the pixel limit. Throws out_of_memory_error "Not enough memory
// for a picture of W x H pixels." when the memory cannot be had.
pixel_buffer new_pixel_buffer(std::uint32_t width, std::uint32_t height, int channels, int bits);

// The rows of a picture as an encoder takes them: `channels` (3 or 4) samples of Sample
// (std::uint8_t or std::uint16_t) per pixel, converted into a row owned by this object, which
// the encoder may overwrite. Holds a reference to `pixels`, which must outlive it.
template <class Sample>
class converted_rows {
public:
    // Takes the memory of one row; throws std::bad_alloc, the only failure.
    converted_rows(const pixel_buffer& pixels, int channels);
    // Row `y` (0 at the top), valid until the next call.
    Sample* row(std::size_t y) noexcept;

private:
    const pixel_buffer& pixels_;  // the picture converted
    int channels_;                // per pixel of a converted row
    std::vector<Sample> row_;     // the last row converted
};

// Divides the colour samples of a picture stored with premultiplied (associated) alpha by
// their alpha, giving straight alpha; fully transparent pixels become black.
void unpremultiply(pixel_buffer* pixels);
