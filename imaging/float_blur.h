#pragma once

#include "aperture.h"
#include "float_convolution.h"
#include "float_picture.h"

#include <array>

// The blur of the full-resolution and linear-light modes, in single precision.
//
// Each channel is convolved with the aperture's kernel: the light of bokeh_intensity over each
// pixel at whole-pixel offsets (x right, y down) around its centre, averaged over points spread
// across the pixel (many for small apertures, one at its centre from a radius of 32 on; see
// blur_kernel_sample), normalised to sum 1 in double precision, so that the mean brightness
// passes unchanged and a blur under a few pixels grows continuously with its radius. The picture is extended beyond its edges by mirroring
// as ppm_pad mirrors. With alpha, colour is blurred premultiplied by alpha and divided back
// afterwards; alpha ends clamped to 0..1 and colour is 0 where alpha is below 0.5 / 255.
// Colour is not clamped: where the exact result is 0 it may come out a few millionths below.
//
// The convolution runs by overlap-save over power-of-two tiles chosen from the kernel's extent
// (convolution_tile_size), two real planes packed into each complex transform, so the work per
// pixel hardly grows with the radius and the memory is the result picture, the kernel's
// spectrum and one tile per thread (a 2048 x 2048 tile is 32 MiB).
//
// Accuracy, measured against a double-precision direct convolution of the mirror-extended
// picture with the same normalised kernel (radii 0.5 to 250, stretched, turned and bladed
// apertures, pictures smaller than the kernel, tiles of 16 to 2048, 3 and 4 channels): colour
// of 0..255 pictures within 0.0001 of the exact value (0.0002 with highlights boosted 20 times,
// 0.001 where it is divided back by an alpha of 1/255 or more), alpha within 0.000003. Every
// sample rounded to 8 bits is thus within 1 level of the exact one, edges included. All
// vector widths and thread counts give the same bits.
//
// Speed and memory (6000 x 4000, three channels, two cores): about 2 s at radius 100 on
// 1024 x 1024 tiles, less at radius 20 on 256 x 256 ones; beside the picture, the blur holds
// its result (275 MiB) and about 30 MiB of tiles and spectrum.
//
// The swirl warps forward, blurs and warps back, as ppm_swirl does around the square path's
// blur, about the centre (width / 2, height / 2) rounded down. The picture is treated as the
// square working picture into which its longer side L is fitted, so R1 = L / sqrt 2 and
// R2 = L / 2, as padding a square of side L by k gives them, and the swirl looks as it does at
// the square sizes. Instead of padding by k, the forward warp samples the mirror-extended
// picture bilinearly, and only the canvas that the inverse warp reads (the bounding box of
// where the picture's pixels come from, plus the kernel's reach) is made, one channel at a
// time. Distances come from the profile and its Newton inverse sampled every 1/8 pixel (finer
// on small pictures) and interpolated. Peak memory beside the picture: the result, one canvas,
// its blurred box and the tiles; for 6000 x 4000 with A = -4, B = 2, k = 2 and radius 100 the
// canvas is 8681 x 5855 and the box 8481 x 5655 samples, 377 MiB beside the result's 275 MiB
// (the square path's padded canvas would be 12000 x 12000 a channel).

// Blurs `picture` in place; the observer follows the tiles, and when it throws the exception
// passes through with the picture unchanged. Errors of bokeh_intensity pass through; throws
// imaging_error when the aperture lets no light through or reaches beyond BLUR_MAX_REACH, and
// out_of_memory_error. An aperture whose reach cannot be proved is sampled within half the
// picture's longer side, as the square path samples it within its plane. A cat's eye (in the
// picture's pixels) clips the aperture tile by tile (convolution_prepare).
void float_blur(float_picture* picture, const bokeh_params_t* params, const progress_observer& progress,
                const cats_eye_t& cats_eye = {});

// The blur of `source`, as float_blur makes it, written to `result` (made anew) with `source`
// left as it is; with `colour_maps`, the three colour channels pass through them as the blur
// reads them (into linear light, say), so that no converted copy of the picture is needed.
// Throws as float_blur, leaving `result` empty.
void float_blur_into(const float_picture* source, float_picture* result, const bokeh_params_t* params,
                     const std::array<sample_map, 3>* colour_maps, const progress_observer& progress,
                     const cats_eye_t& cats_eye = {});

// Swirl bokeh at full resolution (see above) with ppm_swirl's A, B and k; progress, cancelling
// and errors as float_blur, and imaging_error when sigmoid(A) equals sigmoid(B) or the
// profile cannot be inverted.
void float_swirl_blur(float_picture* picture, const bokeh_params_t* params, double A, double B, int k,
                      const progress_observer& progress);
