#pragma once

#include "buffer.h"
#include "rgb8_image.h"

#include <cstdint>

struct fft_image_t;

inline constexpr std::uint32_t PPM_IMAGE_T_MAGIC = 0x751B193D;

// The working colour picture: three planes of signed 16-bit samples, row-major,
// sample (x, y) at index y * width + x. Empty (magic 0, no planes) or valid.
// Move-only: ppm_copy is the only deep copy.
struct ppm_image_t {
    std::int32_t width = 0;
    std::int32_t height = 0;
    plane_buffer<std::int16_t> red, green, blue;
    std::uint32_t magic = 0;
};

// Makes `image` a black w x h picture. Throws out_of_memory_error, leaving `image`
// empty, when the planes cannot be obtained. Whatever `image` held is overwritten.
void ppm_alloc(ppm_image_t* image, std::int32_t w, std::int32_t h);

// Makes `image` an independent deep copy of `src`; `image` is expected to be empty.
void ppm_copy(ppm_image_t* image, const ppm_image_t* src);

// Releases the planes and clears the record to empty.
void ppm_free(ppm_image_t* image);

// The plane of channel 0 (red), 1 (green) or 2 (blue), owned by the record.
std::int16_t* ppm_channel(ppm_image_t* image, int channel);
const std::int16_t* ppm_channel(const ppm_image_t* image, int channel);

// 0 below 0, 255 above 255, v otherwise.
int ppm_clamp(int v);

// Diagnostic hook called at named stages; writes nothing.
void ppm_dump(const ppm_image_t* image, const char* file_name);

// Enlarges to w2 x h2 with the picture centred and mirrored borders around it.
void ppm_pad(ppm_image_t* image, std::int32_t w2, std::int32_t h2);

// Reduces to w2 x h2 by averaging boxes of source pixels (rounded toward zero).
void ppm_shrink(ppm_image_t* image, std::int32_t w2, std::int32_t h2);

// Makes `image` the size x size picture that padding a copy of `source` to side x side
// and, when side is larger, reducing it to size x size would give, computed straight
// from `source` without the padded square. Requires side >= both sides of `source`.
void ppm_pad_shrink(ppm_image_t* image, const ppm_image_t* source, std::int32_t side, std::int32_t size);

// ppm_pad_shrink of a picture of 8-bit pixels of `step` (3 or 4) samples each, red first, row-major.
void ppm_pad_shrink_interleaved(ppm_image_t* image, const std::uint8_t* samples, std::int32_t width, std::int32_t height,
                                int step, std::int32_t side, std::int32_t size);

// Multiplies every sample of each bright pixel (any channel >= threshold) by boost,
// saturating at the signed 16-bit range.
void ppm_boost_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t boost);

// Thins bright regions to one-pixel lines and points, handing removed brightness to
// the bright neighbour; at most `iterations` passes (at least one). Returns the passes made.
int ppm_clarify_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t iterations);

// Radial swirl warp about the centre: forward != 0 before the convolution, 0 after it.
// Throws imaging_error when A equals B or the profile inversion does not converge.
void ppm_swirl(ppm_image_t* image, int forward, double A, double B, int k);

// Swirl profile helpers (double precision), exposed for tests.
double sigmoid(double x);
double swirl_profile(double t, double A, double B, int k);
double swirl_profile_slope(double t, double A, double B, int k);
// Throws imaging_error when the damped Newton iteration has not converged after 101 steps.
double swirl_profile_inverse(double y, double A, double B, int k, double x0);
int round_half_up(double v);
// Bilinear value of a plane of the given width at (x, y); (x+1, y+1) must lie inside.
int ppm_sample_bilinear(const std::int16_t* plane, std::int32_t width, double x, double y);

// Copies the channels into the real parts of the three planes as samples * 4096.
// Returns false, changing nothing, when the image and the planes differ in size.
bool ppm_to_planes(fft_image_t* fimages, const ppm_image_t* pimage);

// Copies the real parts back as samples: / 4096, truncated, clamped to 0..255.
void ppm_from_planes(const fft_image_t* fimages, ppm_image_t* pimage);

// The centred dw x dh window of `image` as 8-bit interleaved RGB, each sample shown by its low
// eight bits.
rgb8_image ppm_window_rgb8(const ppm_image_t* image, std::int32_t dw, std::int32_t dh);
