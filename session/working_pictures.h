#pragma once

#include "colour.h"
#include "float_convolution.h"
#include "float_picture.h"
#include "photo.h"
#include "ppmimage.h"
#include "rgb8_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

// Between a photo's pixels and the engine's working pictures, and between the two working
// pictures: the specified path's 16-bit samples of 0..255 and the floating-point path's.

// The one working picture and the window of it that is shown. It is the square picture of the
// specified path, or the floating-point one: the photo at its own size at full resolution, or
// the square picture carried on after a linear-light run. Which of the two is live is told by
// the variant alone.
struct working_picture {
    std::variant<ppm_image_t, float_picture> work_image;
    std::int32_t display_width = 0;    // the shown window, centred in the working picture
    std::int32_t display_height = 0;
    std::uint32_t fft_size = 0;        // the size it was prepared at; 0 at full resolution
};

// The square picture, or nullptr while the floating-point one is live; and the other way round.
const ppm_image_t* square_picture(const working_picture& working);
const float_picture* floating_picture(const working_picture& working);

// The working picture's width and height, pixels (0 when empty).
std::int32_t working_width(const working_picture& working);
std::int32_t working_height(const working_picture& working);

// A deep copy. Throws out_of_memory_error.
working_picture copy_of(const working_picture& working);

// The bytes the working picture's samples take.
std::size_t working_bytes(const working_picture& working);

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
// The same of the working picture's shown window.
pixel_buffer window_pixels(const working_picture& working, int bits);

// 8-bit RGB for showing: alpha composited over white, as JPEG and PPM files are saved.
rgb8_image rgb8_of(const pixel_buffer& pixels);

// What the window shows of a working picture: its display window as 8-bit RGB, alpha composited
// over white.
rgb8_image display_pixels(const working_picture& working);

// Linear light from the colour channels' encoded values (0..255) through `curves`, in place,
// and back; alpha is left alone. Values above 255 stay above it, so energy is kept.
void to_linear_light(float_picture* picture, const tone_curves& curves);
void from_linear_light(float_picture* picture, const tone_curves& curves);

// to_linear_light as maps of the three colour channels, for a blur to apply as it reads the
// samples: the same arithmetic, so the same values. They refer to `curves`, which must outlive them.
std::array<sample_map, 3> linear_light_maps(const tone_curves& curves);
