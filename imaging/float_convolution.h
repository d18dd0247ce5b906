#pragma once

#include "aperture.h"
#include "buffer.h"
#include "float_fft.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Progress of a long stage: called with the units of work done and their total after each
// unit, one call at a time, from the threads that share the stage. It may throw to cancel.
using progress_observer = std::function<void(std::size_t done, std::size_t total)>;

// The aperture's light over each pixel at whole-pixel offsets (x right, y down), normalised so
// that its weights add up to 1 (the sum taken in double precision).
struct blur_kernel {
    std::int32_t left = 0, right = 0, up = 0, down = 0;  // offsets -left .. right, -up .. down
    std::vector<float> weights;  // up + down + 1 rows of left + right + 1, from offset (-left, -up)
};

// The farthest offset from the aperture's centre, in pixels on either axis, that a kernel
// may hold: the largest tiles (4096) must still leave outputs over.
inline constexpr std::int32_t BLUR_MAX_REACH = 2047;

// Apertures whose narrower half-axis is below this many pixels are sampled by area.
inline constexpr double KERNEL_SUBSAMPLED_RADIUS = 32.0;
// The most subsamples a kernel takes along each axis of a pixel.
inline constexpr std::int32_t KERNEL_SUBSAMPLES_MAX = 128;

// The subsamples along each axis of a pixel over which blur_kernel_sample averages the
// aperture: ceil(KERNEL_SUBSAMPLED_RADIUS / half-axis), 1 to KERNEL_SUBSAMPLES_MAX, so that a
// small blur grows continuously with its radius and a large one is sampled at pixel centres.
std::int32_t blur_kernel_subsamples(const bokeh_params_t* params);

// Takes each pixel's light as the mean of the aperture at blur_kernel_subsamples^2 points
// spread evenly over the pixel, over the square where it provably has light, or, when that
// cannot be proved, over offsets within `fallback_reach` (at most BLUR_MAX_REACH), and trims
// the kernel to the offsets that carry light. An aperture that lights none of the points but
// the centre (narrower than their spacing) gives the kernel of one weight 1. Evaluation errors of bokeh_intensity pass through; throws
// imaging_error when the aperture lets no light through, sums to infinity, or provably
// reaches farther than BLUR_MAX_REACH.
blur_kernel blur_kernel_sample(const bokeh_params_t* params, std::int32_t fallback_reach);

// Cat's eye: off the frame's centre a fast lens's barrel clips its aperture. The aperture is
// multiplied by a disc of its own radius whose centre lies amount * radius * (C - P) / D from the
// aperture's centre, C the frame's centre, P the place blurred and D the frame's half-diagonal
// (|C - P| taken as D at most), so the light's disc narrows on the side away from the centre,
// more toward the corners. In the input's coordinates, pixels.
struct cats_eye_t {
    double amount = 0.0;       // 0: no clipping; up to 1, a disc offset by the radius in the corners
    double centre_x = 0.0;     // C
    double centre_y = 0.0;
    double half_diagonal = 1.0;  // D
    bool turned = false;       // the aperture is turned half a turn (in front of the focus), the clip with it
};

// Where a convolution reads and writes: input planes of width x height, extended beyond
// their edges by mirroring as ppm_pad mirrors, and an output rectangle in the input's
// coordinates (it may reach outside the input) written to planes of its own size.
struct convolution_area {
    std::int32_t width = 0, height = 0;
    std::int32_t out_x = 0, out_y = 0, out_width = 0, out_height = 0;
};

// Maps `count` samples in place as the convolution reads them (a tone curve, say), so that the
// plane itself need not be converted first; called from several threads at once.
using sample_map = std::function<void(float* samples, std::size_t count)>;

// One plane to convolve: its samples, an optional weight plane of the same size that
// multiplies them first (premultiplied alpha), the output rectangle's plane, and an optional
// map that the samples pass through as they are read, before the weight.
struct convolution_plane {
    const float* samples = nullptr;
    const float* weight = nullptr;
    float* out = nullptr;
    const sample_map* map = nullptr;
};

// A kernel prepared for an area: overlap-save tiles of tile_x x tile_y (powers of two, chosen
// for the least work per output sample), each giving block_x x block_y outputs, and the
// kernel's spectrum for that tile. With a cat's eye the blocks are of sources instead, each
// convolved alone in a tile with its own kernel (the aperture clipped at the block's centre) and
// added to the outputs it reaches (overlap-add), so that every light keeps its energy and the
// shape of the clip at its place. Move-only.
struct convolution_plan {
    convolution_area area;
    std::int32_t left = 0, right = 0, up = 0, down = 0;
    std::size_t tile_x = 0, tile_y = 0;
    std::int32_t block_x = 0, block_y = 0;
    std::int32_t tiles_across = 0, tiles_down = 0;
    plane_buffer<float> spectrum_re, spectrum_im;      // strip by strip as float_fft.h lays them out
    plane_buffer<float> cos_x, sin_x, cos_y, sin_y;    // twiddles for tile_x and tile_y
    const float_fft_kernels* kernels = nullptr;
    cats_eye_t cats_eye;                               // amount 0: the one spectrum above serves every tile
    bokeh_params_t aperture{};
    std::int32_t subsamples = 1;                       // blur_kernel_subsamples of the aperture
    std::vector<float> aperture_points;                // the aperture at each subsample of the kernel's pixels
    std::int32_t source_x = 0, source_y = 0;           // the blocks' rectangle: the outputs, or, clipped,
    std::int32_t source_width = 0, source_height = 0;  // the sources that reach them
};

// The tile edges for a kernel of extent_x x extent_y samples over an output of
// out_width x out_height: powers of two from 16 to 4096, at most 2^24 samples a tile, that
// minimise the estimated work: the tiles needed times their transforms' cost, which is far
// less per sample while a tile fits a core's cache (up to 2^16 samples). With `largest_block`
// above 0, no tile larger than the smallest that holds the kernel gives more outputs than that
// along either axis.
void convolution_tile_size(std::int32_t extent_x, std::int32_t extent_y, std::int32_t out_width,
                           std::int32_t out_height, std::size_t* tile_x, std::size_t* tile_y,
                           std::int32_t largest_block = 0);

// Chooses the tiles and transforms the kernel for them. With a cat's eye of an amount above 0,
// `aperture` is the aperture `kernel` was sampled from (blur_kernel_sample), the tiles give at
// most a sixteenth of the frame's diagonal of sources along each axis where the kernel allows,
// and each block samples its own kernel over `kernel`'s offsets, as blur_kernel_sample does,
// with the aperture clipped at the block's centre (the unclipped kernel where the clip would
// leave no light). Without one, a plan prepared `earlier` for the same kernel (and done with)
// gives this one its transformed kernel when their tiles are of one size. Throws
// out_of_memory_error, and as bokeh_intensity.
void convolution_prepare(convolution_plan* plan, const blur_kernel& kernel, const convolution_area& area,
                         const cats_eye_t& cats_eye = {}, const bokeh_params_t* aperture = nullptr,
                         convolution_plan* earlier = nullptr);

// Units of work (one tile's transform of two planes; with a cat's eye, one source block with all
// the planes) for `planes` planes.
std::size_t convolution_units(const convolution_plan* plan, std::size_t planes);

// Convolves every plane with the kernel, writing each output rectangle completely; the tiles
// are shared among the threads. The observer, when given, follows the units. Throws
// out_of_memory_error for the threads' tiles, and whatever the observer throws.
void convolution_run(const convolution_plan* plan, const std::vector<convolution_plane>& planes,
                     const progress_observer& progress);

// Below this blurred alpha a pixel's colour is set to 0: it shows as fully transparent in
// 8 bits, and its premultiplied colour is mostly rounding noise.
inline constexpr float BLUR_ALPHA_FLOOR = 0.5f / 255.0f;

// Turns the first `count` samples of three premultiplied colour planes back into plain
// colour by dividing by alpha (0 where alpha is below BLUR_ALPHA_FLOOR), with alpha clamped
// to 0..1 first.
void convolution_unpremultiply(float* const colour[3], float* alpha, std::size_t count);
