#pragma once

#include "colour.h"
#include "float_convolution.h"
#include "float_picture.h"
#include "photo.h"
#include "ppmimage.h"
#include "rgb8_image.h"

#include <array>
#include <cstdint>

// Between a photo's pixels and the engine's working pictures, and between the two working
// pictures: the specified path's 16-bit samples of 0..255 and the floating-point path's.

// The photo's colour as 8-bit samples of 0..255: 16-bit samples rounded to the nearest,
// alpha left out. Throws out_of_memory_error.
void ppm_from_pixels(ppm_image_t* image, const pixel_buffer& pixels);

// The photo in floating point on the 0..255 scale (16-bit samples divided by 257), with its
// alpha as coverage 0..1 when it has one.
void float_from_pixels(float_picture* picture, const pixel_buffer& pixels);

// The specified path's picture in floating point: every sample as it stands.
void float_from_ppm(float_picture* picture, const ppm_image_t* image);

// The floating-point picture on the specified path: colour rounded to the nearest whole
// sample and kept within 0..255; alpha left out.
void ppm_from_float(ppm_image_t* image, const float_picture* picture);

// The centred dw x dh window of a working picture as pixels of `bits` (8 or 16) per sample.
// From the specified path, 8-bit samples are the picture's own and 16-bit ones those times
// 257, exactly; from the floating-point path, colour is rounded within the range and alpha
// (coverage) kept.
pixel_buffer window_pixels(const ppm_image_t* image, std::int32_t dw, std::int32_t dh, int bits);
pixel_buffer window_pixels(const float_picture* picture, std::int32_t dw, std::int32_t dh, int bits);

// 8-bit RGB for showing: alpha composited over white, as JPEG and PPM files are saved.
rgb8_image rgb8_of(const pixel_buffer& pixels);

// Linear light from the colour channels' encoded values (0..255) through `curves`, in place,
// and back; alpha is left alone. Values above 255 stay above it, so energy is kept.
void to_linear_light(float_picture* picture, const tone_curves& curves);
void from_linear_light(float_picture* picture, const tone_curves& curves);

// to_linear_light as maps of the three colour channels, for a blur to apply as it reads the
// samples: the same arithmetic, so the same values. They refer to `curves`, which must outlive them.
std::array<sample_map, 3> linear_light_maps(const tone_curves& curves);
