#pragma once

#include "aperture.h"
#include "buffer.h"

#include <cstdint>
#include <functional>

struct ppm_image_t;

inline constexpr std::uint32_t FFT_IMAGE_MAGIC = 0xFF71A9E1;

// A complex plane: single-precision real and imaginary parts, row-major.
// Empty (magic 0, no arrays) or valid; move-only.
struct fft_image_t {
    std::int32_t width = 0;
    std::int32_t height = 0;
    plane_buffer<float> re, im;
    std::uint32_t magic = 0;
};

// Number of set bits, and position of the lowest set bit (-1 for none).
int CountBits(std::uint32_t value);
// The same for a plane's signed edge, so that a check reads as it is reported.
inline int CountBits(std::int32_t value)
{
    return CountBits(static_cast<std::uint32_t>(value));
}
int LowestSetBit(std::uint32_t value);

// Gives an empty record two zero-filled w x h arrays. Returns false, leaving the
// record empty, when memory runs out.
bool fft_image_alloc(fft_image_t* image, std::int32_t w, std::int32_t h);

// Releases a valid record to empty; does nothing to an empty one.
void fft_image_free(fft_image_t* image);

// In-place transpose of a square plane.
void fft_image_transpose(fft_image_t* image);

// In-place 2-D FFT of a square power-of-two plane no larger than FFT_SIZE_.
// inverse == 0: forward, divided by N*N; otherwise inverse, unscaled. While it runs it holds
// 512 bytes per element of the edge for each thread (2 MiB at 4096) and gives them back when it
// returns; throws out_of_memory_error, changing nothing, when they cannot be had.
void fft_image_fft(fft_image_t* image, int inverse);

// fft_image_fft on the red, green and blue planes of imgs[0..2].
void fft_image_fft_rgb(fft_image_t* imgs, int inverse);

// Multiplies each channel spectrum by the kernel spectrum in integer arithmetic,
// divided by the integer part of the kernel's zero-frequency term (at least 1).
void fft_image_convolve_rgb(fft_image_t* imgs, const fft_image_t* kern);

// The working planes that fft_image_blur_picture takes for an edge x edge picture at a run of that
// size: 1 where the vector kernels run, 3 for the written transform.
int fft_image_blur_planes(std::int32_t edge);

// Blurs the picture's channels by the kernel spectrum with the bits of ppm_to_planes, fft_image_fft_rgb forward,
// fft_image_convolve_rgb, fft_image_fft_rgb inverse and ppm_from_planes, in the first fft_image_blur_planes
// working `planes` of the picture's size (left undefined; the others are not used). phase_done(0) follows
// the row transforms, (1) the column transforms and the product; only then is the picture written, which
// cannot fail. Working space as fft_image_fft's and, on the vector kernels, two of the picture's channels,
// taken before anything changes.
void fft_image_blur_picture(ppm_image_t* picture, fft_image_t* planes, const fft_image_t* kern,
                            const std::function<void(int)>& phase_done);

// Multiplies every element of both arrays by factor.
void fft_image_scale(fft_image_t* img, std::int32_t factor);

// Samples the aperture over the plane, centred on element (0, 0) with negative
// offsets wrapped, and scales it so its spectrum's zero-frequency term is about 255.
// Returns the unscaled sum truncated to an integer. Throws imaging_error when the
// kernel cannot be normalised (no light, an infinite sample, an almost dark aperture
// whose factor would not fit 32 bits) or the aperture cannot be evaluated.
std::int32_t fft_image_make_kernel(fft_image_t* plane, const bokeh_params_t* params);
