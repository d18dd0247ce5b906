#include "float_convolution.h"

#include "aperture_reach.h"
#include "contract.h"
#include "engine_path.h"
#include "errors.h"
#include "mirror.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#define IMG_MODULE "float_convolution"

namespace {

constexpr std::size_t LANES = FLOAT_FFT_LANES;
constexpr std::size_t STRIP_BYTES = LANES * sizeof(float);
constexpr std::size_t SMALLEST_TILE = 16;
constexpr std::size_t LARGEST_TILE = 4096;
constexpr std::size_t LARGEST_TILE_SAMPLES = std::size_t{1} << 24;
// What a tile costs beyond its transforms (reading the picture, the product, writing the
// outputs), in passes of a one-dimensional transform stage.
constexpr double TILE_OVERHEAD = 6.0;
// A tile whose complex samples fit a core's second-level cache (512 KiB of them) costs a
// third of the time per sample of one that streams through memory, as measured on 24 MP.
constexpr std::size_t CACHED_TILE_SAMPLES = std::size_t{1} << 16;
constexpr double UNCACHED_FACTOR = 2.5;

const float_fft_kernels& fft_kernels()
{
    switch (engine_current_path()) {
#if defined(MARVANE_SIMD_X86)
    case engine_path::avx2: return float_fft_avx2();
    case engine_path::avx512: return float_fft_avx512();
#endif
    default: return float_fft_portable();
    }
}

std::size_t to_size(std::int64_t value)
{
    return static_cast<std::size_t>(value);
}

// cos and sin of 2 pi k / n for k < n, computed in double and rounded once.
void make_twiddles(std::size_t n, plane_buffer<float>* cos, plane_buffer<float>* sin)
{
    *cos = plane_calloc<float>(n);
    *sin = plane_calloc<float>(n);
    if (!*cos || !*sin) throw out_of_memory_error("the blur's tables");
    for (std::size_t k = 0; k < n; ++k) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        (*cos)[k] = static_cast<float>(std::cos(angle));
        (*sin)[k] = static_cast<float>(std::sin(angle));
    }
}

// Lit columns and the light of one row of the sampled square.
struct row_light {
    std::int32_t first = std::numeric_limits<std::int32_t>::max();
    std::int32_t last = -1;
    double sum = 0.0;
};

// A tile's real and imaginary planes and one strip of each, for one thread at a time.
struct tile_workspace {
    plane_buffer<float> re, im, strip_re, strip_im;
    plane_buffer<float> spectrum_re, spectrum_im;  // the tile's own kernel, with a cat's eye
    std::vector<float> weights;
    std::vector<std::int32_t> columns[2], rows[2];
};

// Workspaces handed to the chunks that run at once, kept until the convolution ends, so
// that a thread's second tile finds its memory ready and its pages touched.
class workspace_pool {
public:
    explicit workspace_pool(const convolution_plan& plan) : plan_(plan) {}

    std::unique_ptr<tile_workspace> take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<tile_workspace> workspace = std::move(free_.back());
                free_.pop_back();
                return workspace;
            }
        }
        auto workspace = std::make_unique<tile_workspace>();
        const std::size_t samples = plan_.tile_x * plan_.tile_y;
        const std::size_t strip = std::max(plan_.tile_x, plan_.tile_y) * LANES;
        // Every unit writes the whole tile and its strips before it reads them.
        workspace->re = plane_alloc_unset<float>(samples);
        workspace->im = plane_alloc_unset<float>(samples);
        workspace->strip_re = plane_alloc_unset<float>(strip);
        workspace->strip_im = plane_alloc_unset<float>(strip);
        if (plan_.cats_eye.amount > 0.0) {
            workspace->spectrum_re = plane_alloc_unset<float>(samples);
            workspace->spectrum_im = plane_alloc_unset<float>(samples);
        }
        if (!workspace->re || !workspace->im || !workspace->strip_re || !workspace->strip_im ||
            (plan_.cats_eye.amount > 0.0 && (!workspace->spectrum_re || !workspace->spectrum_im)))
            throw out_of_memory_error("the blur's tiles of " + std::to_string(plan_.tile_x) + " x " +
                                      std::to_string(plan_.tile_y));
        for (int half = 0; half < 2; ++half) {
            workspace->columns[half].resize(plan_.tile_x);
            workspace->rows[half].resize(plan_.tile_y);
        }
        return workspace;
    }

    void give_back(std::unique_ptr<tile_workspace> workspace)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(workspace));
    }

private:
    const convolution_plan& plan_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<tile_workspace>> free_;
};

// One of the two planes that a unit packs into a complex tile: the real part or the
// imaginary one. `plane` is null for the empty imaginary part of an odd last unit.
struct tile_half {
    const convolution_plane* plane = nullptr;
    std::int32_t block_x = 0, block_y = 0;  // the block's origin in the output rectangle
};

// Copies the LANES columns from `first` of a tile's two parts, nx x ny, into two strips.
void gather_column_strips(float* const* strips, const float* const* parts, std::size_t nx, std::size_t ny, std::size_t first)
{
    for (int part = 0; part < 2; ++part)
        for (std::size_t y = 0; y < ny; ++y) std::memcpy(strips[part] + y * LANES, parts[part] + y * nx + first, STRIP_BYTES);
}

// Copies two strips back to the LANES columns from `first` of a tile's two parts, nx x ny.
void scatter_column_strips(float* const* parts, const float* const* strips, std::size_t nx, std::size_t ny, std::size_t first)
{
    for (int part = 0; part < 2; ++part)
        for (std::size_t y = 0; y < ny; ++y) std::memcpy(parts[part] + y * nx + first, strips[part] + y * LANES, STRIP_BYTES);
}

// Column strips of the tile from the extended picture, transformed down the columns.
void forward_columns(const convolution_plan& plan, const tile_half (&halves)[2], tile_workspace& work)
{
    const convolution_area& area = plan.area;
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    for (int half = 0; half < 2; ++half) {
        if (!halves[half].plane) continue;
        const std::int64_t x0 = std::int64_t{area.out_x} + halves[half].block_x - plan.right;
        const std::int64_t y0 = std::int64_t{area.out_y} + halves[half].block_y - plan.down;
        for (std::size_t x = 0; x < nx; ++x) work.columns[half][x] = mirror(x0 + static_cast<std::int64_t>(x), area.width);
        for (std::size_t y = 0; y < ny; ++y) work.rows[half][y] = mirror(y0 + static_cast<std::int64_t>(y), area.height);
    }
    float* const strips[2] = {work.strip_re.get(), work.strip_im.get()};
    float* const tile[2] = {work.re.get(), work.im.get()};
    for (std::size_t first = 0; first < nx; first += LANES) {
        for (int half = 0; half < 2; ++half) {
            float* strip = strips[half];
            const convolution_plane* plane = halves[half].plane;
            if (!plane) {
                std::memset(strip, 0, ny * STRIP_BYTES);
                continue;
            }
            const std::int32_t* columns = work.columns[half].data() + first;
            bool in_order = true;
            for (std::size_t l = 1; l < LANES; ++l) in_order = in_order && columns[l] == columns[0] + static_cast<std::int32_t>(l);
            // A mapped plane is weighted after its samples are mapped.
            const float* weight = plane->map ? nullptr : plane->weight;
            for (std::size_t y = 0; y < ny; ++y) {
                const std::size_t row = to_size(work.rows[half][y]) * to_size(area.width);
                const float* samples = plane->samples + row;
                float* slot = strip + y * LANES;
                if (in_order && !weight) {
                    std::memcpy(slot, samples + columns[0], STRIP_BYTES);
                } else if (in_order) {
                    const float* weights = weight + row + columns[0];
                    for (std::size_t l = 0; l < LANES; ++l) slot[l] = samples[to_size(columns[0]) + l] * weights[l];
                } else {
                    for (std::size_t l = 0; l < LANES; ++l) {
                        const std::size_t x = to_size(columns[l]);
                        slot[l] = weight ? samples[x] * weight[row + x] : samples[x];
                    }
                }
            }
            if (!plane->map) continue;
            (*plane->map)(strip, ny * LANES);
            if (!plane->weight) continue;
            for (std::size_t y = 0; y < ny; ++y) {
                const std::size_t row = to_size(work.rows[half][y]) * to_size(area.width);
                for (std::size_t l = 0; l < LANES; ++l) strip[y * LANES + l] *= plane->weight[row + to_size(columns[l])];
            }
        }
        plan.kernels->forward(strips[0], strips[1], ny, plan.cos_y.get(), plan.sin_y.get());
        scatter_column_strips(tile, strips, nx, ny, first);
    }
}

// Row strips: transformed along the rows, multiplied by the kernel's spectrum (the plan's, or
// the tile's own in `work`), and transformed back along the rows.
void filter_rows(const convolution_plan& plan, tile_workspace& work)
{
    const float* spectrum_re = work.spectrum_re ? work.spectrum_re.get() : plan.spectrum_re.get();
    const float* spectrum_im = work.spectrum_im ? work.spectrum_im.get() : plan.spectrum_im.get();
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    for (std::size_t first = 0; first < ny; first += LANES) {
        float* re = work.strip_re.get();
        float* im = work.strip_im.get();
        plan.kernels->gather_rows(re, work.re.get() + first * nx, nx, nx);
        plan.kernels->gather_rows(im, work.im.get() + first * nx, nx, nx);
        plan.kernels->forward(re, im, nx, plan.cos_x.get(), plan.sin_x.get());
        const std::size_t offset = first * nx;
        plan.kernels->multiply(re, im, spectrum_re + offset, spectrum_im + offset, nx * LANES);
        plan.kernels->inverse(re, im, nx, plan.cos_x.get(), plan.sin_x.get());
        plan.kernels->scatter_rows(work.re.get() + first * nx, nx, re, nx);
        plan.kernels->scatter_rows(work.im.get() + first * nx, nx, im, nx);
    }
}

// Column strips that hold outputs, transformed back down the columns; the block of
// valid outputs goes to the output planes.
void inverse_columns(const convolution_plan& plan, const tile_half (&halves)[2], tile_workspace& work)
{
    const convolution_area& area = plan.area;
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    const auto valid_x = to_size(plan.right), valid_y = to_size(plan.down);
    const auto block_x = to_size(plan.block_x), block_y = to_size(plan.block_y);
    float* const strips[2] = {work.strip_re.get(), work.strip_im.get()};
    const float* const tile[2] = {work.re.get(), work.im.get()};
    for (std::size_t first = valid_x / LANES * LANES; first < valid_x + block_x && first < nx; first += LANES) {
        gather_column_strips(strips, tile, nx, ny, first);
        plan.kernels->inverse(strips[0], strips[1], ny, plan.cos_y.get(), plan.sin_y.get());
        const std::size_t lane_begin = std::max(first, valid_x) - first;
        const std::size_t lane_end = std::min(first + LANES, valid_x + block_x) - first;
        for (int half = 0; half < 2; ++half) {
            const convolution_plane* plane = halves[half].plane;
            if (!plane) continue;
            // Lane l is output column block_x + first + l - valid_x of the rectangle.
            const std::int64_t shift = std::int64_t{halves[half].block_x} + static_cast<std::int64_t>(first) -
                                       static_cast<std::int64_t>(valid_x);
            const auto lanes_inside = static_cast<std::size_t>(std::max<std::int64_t>(0, area.out_width - shift));
            const std::size_t lane_stop = std::min(lane_end, lanes_inside);
            const auto out_y = to_size(halves[half].block_y);
            const std::size_t rows = std::min(block_y, to_size(area.out_height) - out_y);
            for (std::size_t y = 0; y < rows; ++y) {
                const float* slot = strips[half] + (valid_y + y) * LANES;
                float* out = plane->out + (out_y + y) * to_size(area.out_width);
                for (std::size_t l = lane_begin; l < lane_stop; ++l)
                    out[static_cast<std::size_t>(shift + static_cast<std::int64_t>(l))] = slot[l];
            }
        }
    }
}

// The mean of the aperture over m x m points spread evenly across the pixel at (x, y); at m = 1
// the value at its centre.
double pixel_light(const bokeh_params_t* params, double x, double y, std::int32_t m)
{
    if (m == 1) return bokeh_intensity(params, x, y);
    double sum = 0.0;
    for (std::int32_t j = 0; j < m; ++j)
        for (std::int32_t i = 0; i < m; ++i) sum += bokeh_intensity(params, x + (i + 0.5) / m - 0.5, y + (j + 0.5) / m - 0.5);
    return sum / (static_cast<double>(m) * m);
}

// Rows of `width` pixels of m x m points each that a thread takes at a time while sampling an
// aperture.
std::size_t light_grain(std::size_t width, std::int32_t m)
{
    return std::max<std::size_t>(1, 16384 / (width * to_size(m) * to_size(m)));
}

// Where subsample k of m across a pixel lies from the pixel's centre.
double subsample_offset(std::int32_t k, std::int32_t m)
{
    return (k + 0.5) / m - 0.5;
}

// A whole tile's real and imaginary parts transformed down the columns, strip by strip.
void forward_tile_columns(const convolution_plan& plan, float* const (&parts)[2], float* const (&strips)[2])
{
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    for (std::size_t first = 0; first < nx; first += LANES) {
        gather_column_strips(strips, parts, nx, ny, first);
        plan.kernels->forward(strips[0], strips[1], ny, plan.cos_y.get(), plan.sin_y.get());
        scatter_column_strips(parts, strips, nx, ny, first);
    }
}

// The kernel's weights over the plan's offsets (rows -up .. down of columns -left .. right), with
// its centre on element (0, 0) and negative offsets wrapped, transformed as the tiles are and
// divided by the inverse transforms' factor nx * ny (a power of two), into `re` and `im` (the
// tile's size, zero on entry), kept in strip order as filter_rows meets the tiles' row strips.
void kernel_spectrum(const convolution_plan& plan, const float* weights, float* re, float* im, float* strip_re,
                     float* strip_im)
{
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    const std::int32_t extent_x = plan.left + plan.right + 1, extent_y = plan.up + plan.down + 1;
    for (std::int32_t row = 0; row < extent_y; ++row) {
        const std::size_t y = to_size((row - plan.up + static_cast<std::int64_t>(ny)) % static_cast<std::int64_t>(ny));
        for (std::int32_t column = 0; column < extent_x; ++column) {
            const std::size_t x = to_size((column - plan.left + static_cast<std::int64_t>(nx)) % static_cast<std::int64_t>(nx));
            re[y * nx + x] = weights[to_size(row) * to_size(extent_x) + to_size(column)];
        }
    }
    float* const parts[2] = {re, im};
    float* const strips[2] = {strip_re, strip_im};
    forward_tile_columns(plan, parts, strips);
    const float scale = 1.0f / static_cast<float>(nx * ny);
    for (std::size_t first = 0; first < ny; first += LANES) {
        for (int part = 0; part < 2; ++part) plan.kernels->gather_rows(strips[part], parts[part] + first * nx, nx, nx);
        plan.kernels->forward(strips[0], strips[1], nx, plan.cos_x.get(), plan.sin_x.get());
        for (int part = 0; part < 2; ++part)
            for (std::size_t i = 0; i < nx * LANES; ++i) strips[part][i] *= scale;
        std::memcpy(re + first * nx, strips[0], nx * STRIP_BYTES);
        std::memcpy(im + first * nx, strips[1], nx * STRIP_BYTES);
    }
}

// The kernel of source block `block`, clipped by the cat's eye at the block's centre, and its
// spectrum, into the workspace.
void block_kernel(const convolution_plan& plan, std::size_t block, tile_workspace& work)
{
    const cats_eye_t& eye = plan.cats_eye;
    const double px = plan.source_x + static_cast<double>(block % to_size(plan.tiles_across)) * plan.block_x;
    const double py = plan.source_y + static_cast<double>(block / to_size(plan.tiles_across)) * plan.block_y;
    double dx = eye.centre_x - px, dy = eye.centre_y - py;
    const double apart = std::hypot(dx, dy);
    if (apart > eye.half_diagonal) dx *= eye.half_diagonal / apart, dy *= eye.half_diagonal / apart;
    const double radius = plan.aperture.radius;
    const double side = eye.turned ? -1.0 : 1.0;
    const double clip_x = side * eye.amount * radius * dx / eye.half_diagonal;
    const double clip_y = side * eye.amount * radius * dy / eye.half_diagonal;
    const std::int32_t m = plan.subsamples;
    const auto width = to_size(plan.left + plan.right + 1), height = to_size(plan.up + plan.down + 1);
    const std::size_t points_across = width * to_size(m);
    std::vector<double> light(width * height);
    double sum = 0.0;
    for (const bool clipped : {true, false}) {
        sum = 0.0;
        for (std::size_t row = 0; row < height; ++row)
            for (std::size_t column = 0; column < width; ++column) {
                const double x = static_cast<double>(static_cast<std::int64_t>(column) - plan.left) - clip_x;
                const double y = static_cast<double>(static_cast<std::int64_t>(row) - plan.up) - clip_y;
                double v = 0.0;
                for (std::int32_t j = 0; j < m; ++j) {
                    const double v_y = y + subsample_offset(j, m);
                    const float* points = plan.aperture_points.data() + (row * to_size(m) + to_size(j)) * points_across + column * to_size(m);
                    for (std::int32_t i = 0; i < m; ++i) {
                        const double v_x = x + subsample_offset(i, m);
                        if (!clipped || v_x * v_x + v_y * v_y <= radius * radius) v += points[i];
                    }
                }
                light[row * width + column] = v;
                sum += v;
            }
        // A clip that leaves no light leaves the aperture whole.
        if (sum > 0.0) break;
    }
    // An aperture narrower than the subsamples' spacing is a point, as blur_kernel_sample makes it.
    if (sum == 0.0 && light.size() == 1) light[0] = sum = 1.0;
    IMG_REQUIRE(sum > 0.0);
    work.weights.resize(light.size());
    for (std::size_t i = 0; i < light.size(); ++i) work.weights[i] = static_cast<float>(light[i] / sum);
    const std::size_t samples = plan.tile_x * plan.tile_y;
    std::memset(work.spectrum_re.get(), 0, samples * sizeof(float));
    std::memset(work.spectrum_im.get(), 0, samples * sizeof(float));
    kernel_spectrum(plan, work.weights.data(), work.spectrum_re.get(), work.spectrum_im.get(), work.strip_re.get(),
                    work.strip_im.get());
}

// One source block of the clipped convolution: the samples of two planes (the second may be
// none) around the block's centre, weighted by the block's tent (1 at its centre, 0 at its
// neighbours'), alone in a zeroed tile, filtered with the block's own kernel, and every output
// they reach added to the output planes. The tents add up to 1 at every source, so a light
// keeps its energy and the kernel passes linearly from one block's to the next.
void add_block(const convolution_plan& plan, const convolution_plane* const (&halves)[2], std::size_t block,
               tile_workspace& work)
{
    const convolution_area& area = plan.area;
    const std::size_t nx = plan.tile_x, ny = plan.tile_y;
    const std::int32_t bx = plan.block_x, by = plan.block_y;
    const std::int64_t cx = plan.source_x + static_cast<std::int64_t>(block % to_size(plan.tiles_across)) * bx;
    const std::int64_t cy = plan.source_y + static_cast<std::int64_t>(block / to_size(plan.tiles_across)) * by;
    // Tile position 0 is the source just after the previous block's centre.
    const std::int64_t x0 = cx - bx + 1, y0 = cy - by + 1;
    const std::int64_t first_x = std::max<std::int64_t>(x0, plan.source_x);
    const std::int64_t last_x = std::min<std::int64_t>(cx + bx - 1, std::int64_t{plan.source_x} + plan.source_width - 1);
    const std::int64_t first_y = std::max<std::int64_t>(y0, plan.source_y);
    const std::int64_t last_y = std::min<std::int64_t>(cy + by - 1, std::int64_t{plan.source_y} + plan.source_height - 1);
    float* const tile[2] = {work.re.get(), work.im.get()};
    for (int half = 0; half < 2; ++half) {
        std::memset(tile[half], 0, nx * ny * sizeof(float));
        const convolution_plane* plane = halves[half];
        if (!plane) continue;
        for (std::int64_t y = first_y; y <= last_y; ++y) {
            const std::size_t row = to_size(mirror(y, area.height)) * to_size(area.width);
            const auto tent_y = static_cast<float>(1.0 - static_cast<double>(std::abs(y - cy)) / by);
            float* to = tile[half] + to_size(y - y0) * nx + to_size(first_x - x0);
            const auto count = to_size(last_x - first_x + 1);
            for (std::size_t i = 0; i < count; ++i)
                to[i] = plane->samples ? plane->samples[row + to_size(mirror(first_x + static_cast<std::int64_t>(i), area.width))] : 1.0f;
            if (plane->map) (*plane->map)(to, count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::int64_t x = first_x + static_cast<std::int64_t>(i);
                const auto tent = static_cast<float>(tent_y * (1.0 - static_cast<double>(std::abs(x - cx)) / bx));
                to[i] *= plane->weight ? tent * plane->weight[row + to_size(mirror(x, area.width))] : tent;
            }
        }
    }
    float* const strips[2] = {work.strip_re.get(), work.strip_im.get()};
    forward_tile_columns(plan, tile, strips);
    filter_rows(plan, work);
    // Tile position t holds the output at the block's origin plus t, or t - n where the kernel's
    // leftward or upward offsets wrapped.
    const auto output_of = [](std::size_t t, std::size_t n, std::int32_t wrapped, std::int64_t origin) {
        return origin + static_cast<std::int64_t>(t) - (t >= n - to_size(wrapped) ? static_cast<std::int64_t>(n) : 0);
    };
    for (std::size_t first = 0; first < nx; first += LANES) {
        gather_column_strips(strips, tile, nx, ny, first);
        plan.kernels->inverse(strips[0], strips[1], ny, plan.cos_y.get(), plan.sin_y.get());
        for (int half = 0; half < 2; ++half) {
            if (!halves[half]) continue;
            for (std::size_t y = 0; y < ny; ++y) {
                const std::int64_t oy = output_of(y, ny, plan.up, y0) - area.out_y;
                if (oy < 0 || oy >= area.out_height) continue;
                float* out = halves[half]->out + to_size(oy) * to_size(area.out_width);
                for (std::size_t l = 0; l < LANES; ++l) {
                    const std::int64_t ox = output_of(first + l, nx, plan.left, x0) - area.out_x;
                    if (ox >= 0 && ox < area.out_width) out[to_size(ox)] += strips[half][y * LANES + l];
                }
            }
        }
    }
}

// The clipped convolution: source blocks added in turns of blocks far enough apart that their
// outputs never meet, so that the sums, and so the bits, do not depend on the threads. Kernels
// that move with the place squeeze or spread a flat field a little (by about amount * radius /
// half-diagonal), so every output is divided by the blur of a plane of ones, which keeps flat
// areas flat and a light's energy within that much.
void run_clipped(const convolution_plan* plan, const std::vector<convolution_plane>& given, const progress_observer& progress)
{
    const convolution_area& area = plan->area;
    const std::size_t outputs = to_size(area.out_width) * to_size(area.out_height);
    plane_buffer<float> flat = plane_alloc_unset<float>(outputs);
    if (!flat) throw out_of_memory_error("the blur's flat field");
    std::vector<convolution_plane> planes = given;
    planes.push_back({nullptr, nullptr, flat.get(), nullptr});
    for (const convolution_plane& plane : planes) std::memset(plane.out, 0, outputs * sizeof(float));
    workspace_pool pool(*plan);
    std::mutex progress_mutex;
    std::size_t done = 0;
    const std::size_t units = convolution_units(plan, planes.size());
    // A block's outputs span its tile: blocks `apart` blocks away share none.
    const std::size_t apart_x = (plan->tile_x + to_size(plan->block_x) - 1) / to_size(plan->block_x);
    const std::size_t apart_y = (plan->tile_y + to_size(plan->block_y) - 1) / to_size(plan->block_y);
    const auto across = to_size(plan->tiles_across), down = to_size(plan->tiles_down);
    for (std::size_t turn_y = 0; turn_y < apart_y; ++turn_y)
        for (std::size_t turn_x = 0; turn_x < apart_x; ++turn_x) {
            std::vector<std::size_t> blocks;
            for (std::size_t j = turn_y; j < down; j += apart_y)
                for (std::size_t i = turn_x; i < across; i += apart_x) blocks.push_back(j * across + i);
            parallel_for(blocks.size(), 1, [&](std::size_t begin, std::size_t end) {
                std::unique_ptr<tile_workspace> work = pool.take();
                for (std::size_t b = begin; b < end; ++b) {
                    block_kernel(*plan, blocks[b], *work);
                    for (std::size_t p = 0; p < planes.size(); p += 2) {
                        const convolution_plane* const halves[2] = {&planes[p], p + 1 < planes.size() ? &planes[p + 1] : nullptr};
                        add_block(*plan, halves, blocks[b], *work);
                    }
                    if (progress) {
                        std::lock_guard<std::mutex> lock(progress_mutex);
                        progress(++done, units);
                    }
                }
                pool.give_back(std::move(work));
            });
        }
    parallel_for(outputs, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        for (const convolution_plane& plane : given)
            for (std::size_t i = begin; i < end; ++i) plane.out[i] /= flat[i];
    });
}

} // namespace

std::int32_t blur_kernel_subsamples(const bokeh_params_t* params)
{
    // The aperture's narrower half-axis: aspect_ratio stretches one axis by its square root.
    const double narrow = params->radius / std::sqrt(std::max(params->aspect_ratio, 1.0 / params->aspect_ratio));
    if (!(narrow > 0.0)) return KERNEL_SUBSAMPLES_MAX;
    return static_cast<std::int32_t>(std::clamp(std::ceil(KERNEL_SUBSAMPLED_RADIUS / narrow), 1.0,
                                                 static_cast<double>(KERNEL_SUBSAMPLES_MAX)));
}

blur_kernel blur_kernel_sample(const bokeh_params_t* params, std::int32_t fallback_reach)
{
    const double provable = bokeh_provable_reach(params);
    if (provable > BLUR_MAX_REACH)
        throw imaging_error("The aperture reaches farther than " + std::to_string(BLUR_MAX_REACH) +
                            " pixels from its centre, too far for the blur at full resolution.");
    const std::int32_t n = blur_kernel_subsamples(params);
    // The light of every row of the square within `reach`, at m x m points a pixel, and the lit
    // rectangle: first and last row and column, and the sum; with `kept`, every pixel's light in
    // it too, row by row. The first row that throws is the one whose error reaches the caller.
    struct lit_square {
        std::int32_t first_row, last_row, first_column, last_column;
        double sum = 0.0;
    };
    const auto light_of = [&](std::int32_t reach, std::int32_t m, std::vector<double>* kept) {
        const std::size_t side = 2 * to_size(reach) + 1;
        std::vector<row_light> rows(side);
        if (kept) kept->assign(side * side, 0.0);
        parallel_for(side, light_grain(side, m), [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                row_light& light = rows[row];
                const double y = static_cast<double>(static_cast<std::int64_t>(row) - reach);
                for (std::int32_t column = 0; column < static_cast<std::int32_t>(side); ++column) {
                    const double v = pixel_light(params, static_cast<double>(column - reach), y, m);
                    if (kept) (*kept)[row * side + to_size(column)] = v;
                    if (v == 0.0) continue;
                    light.first = std::min(light.first, column);
                    light.last = column;
                    light.sum += v;
                }
            }
        });
        lit_square lit{reach, reach, reach, reach};
        for (std::size_t row = 0; row < side; ++row) {
            if (rows[row].last < 0) continue;
            lit.sum += rows[row].sum;
            lit.first_row = std::min(lit.first_row, static_cast<std::int32_t>(row));
            lit.last_row = std::max(lit.last_row, static_cast<std::int32_t>(row));
            lit.first_column = std::min(lit.first_column, rows[row].first);
            lit.last_column = std::max(lit.last_column, rows[row].last);
        }
        return lit;
    };

    std::int32_t reach = provable >= 0.0 ? static_cast<std::int32_t>(provable) : std::clamp(fallback_reach, 0, BLUR_MAX_REACH);
    if (n > 1) {
        // Where the centres are lit, found cheaply first, bounds where the subsamples are.
        const lit_square centres = light_of(reach, 1, nullptr);
        reach = std::max({reach - centres.first_row, centres.last_row - reach, reach - centres.first_column,
                          centres.last_column - reach});
    }
    // A pixel's subsamples lie up to half a pixel beyond its centre.
    if (n > 1) reach = std::min(BLUR_MAX_REACH, reach + 1);
    // Subsampled, each pixel's light costs n * n points: it is kept for the weights below.
    std::vector<double> light;
    const lit_square lit = light_of(reach, n, n > 1 ? &light : nullptr);
    const double sum = lit.sum;
    blur_kernel kernel;
    // An aperture narrower than the subsamples' spacing that has light at its centre is a
    // point: it leaves the picture as it is.
    if (sum == 0.0 && n > 1 && bokeh_intensity(params, 0.0, 0.0) > 0.0) {
        kernel.weights = {1.0f};
        return kernel;
    }
    if (sum == 0.0) throw imaging_error("The aperture lets no light through, so the blur kernel cannot be normalised.");
    if (!std::isfinite(sum))
        throw imaging_error("The aperture has an infinite intensity, so the blur kernel cannot be normalised.");

    // Then the lit rectangle again, each sample divided by the sum before it is rounded.
    kernel.left = reach - lit.first_column;
    kernel.right = lit.last_column - reach;
    kernel.up = reach - lit.first_row;
    kernel.down = lit.last_row - reach;
    const auto width = to_size(kernel.left + kernel.right + 1);
    const auto height = to_size(kernel.up + kernel.down + 1);
    kernel.weights.resize(width * height);
    const std::size_t side = 2 * to_size(reach) + 1;
    parallel_for(height, light_grain(width, light.empty() ? n : 1), [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const double y = static_cast<double>(static_cast<std::int64_t>(row) - kernel.up);
            for (std::size_t column = 0; column < width; ++column) {
                const double x = static_cast<double>(static_cast<std::int64_t>(column) - kernel.left);
                const double v = light.empty() ? pixel_light(params, x, y, n)
                                               : light[(row + to_size(lit.first_row)) * side + column + to_size(lit.first_column)];
                kernel.weights[row * width + column] = static_cast<float>(v / sum);
            }
        }
    });
    return kernel;
}

void convolution_tile_size(std::int32_t extent_x, std::int32_t extent_y, std::int32_t out_width,
                           std::int32_t out_height, std::size_t* tile_x, std::size_t* tile_y, std::int32_t largest_block)
{
    IMG_REQUIRE(extent_x >= 1 && extent_y >= 1 && out_width >= 1 && out_height >= 1);
    double best = std::numeric_limits<double>::infinity();
    *tile_x = *tile_y = 0;
    // A tile's block may pass largest_block only in the smallest tile that holds the kernel.
    const auto too_large = [&](std::size_t n, std::int32_t extent) {
        return largest_block > 0 && n - to_size(extent) + 1 > to_size(largest_block) &&
               n / 2 >= std::max(SMALLEST_TILE, to_size(extent));
    };
    for (std::size_t nx = SMALLEST_TILE; nx <= LARGEST_TILE; nx *= 2) {
        if (nx < to_size(extent_x) || too_large(nx, extent_x)) continue;
        for (std::size_t ny = SMALLEST_TILE; ny <= LARGEST_TILE && nx * ny <= LARGEST_TILE_SAMPLES; ny *= 2) {
            if (ny < to_size(extent_y) || too_large(ny, extent_y)) continue;
            const std::size_t bx = nx - to_size(extent_x) + 1, by = ny - to_size(extent_y) + 1;
            const std::size_t tiles = (to_size(out_width) + bx - 1) / bx * ((to_size(out_height) + by - 1) / by);
            const double samples = static_cast<double>(nx * ny);
            const double cost = static_cast<double>(tiles) * samples * (std::log2(samples) + TILE_OVERHEAD) *
                                (nx * ny <= CACHED_TILE_SAMPLES ? 1.0 : UNCACHED_FACTOR);
            if (cost < best) {
                best = cost;
                *tile_x = nx;
                *tile_y = ny;
            }
        }
    }
    IMG_REQUIRE(*tile_x != 0);
}

void convolution_prepare(convolution_plan* plan, const blur_kernel& kernel, const convolution_area& area,
                         const cats_eye_t& cats_eye, const bokeh_params_t* aperture, convolution_plan* earlier)
{
    IMG_REQUIRE(area.width > 0 && area.height > 0 && area.out_width > 0 && area.out_height > 0);
    IMG_REQUIRE(kernel.left >= 0 && kernel.right >= 0 && kernel.up >= 0 && kernel.down >= 0);
    IMG_REQUIRE(std::max({kernel.left, kernel.right, kernel.up, kernel.down}) <= BLUR_MAX_REACH);
    const std::int32_t extent_x = kernel.left + kernel.right + 1;
    const std::int32_t extent_y = kernel.up + kernel.down + 1;
    IMG_REQUIRE(kernel.weights.size() == to_size(extent_x) * to_size(extent_y));
    const bool clipped = cats_eye.amount > 0.0;
    IMG_REQUIRE(!clipped || (aperture && cats_eye.half_diagonal > 0.0));

    *plan = convolution_plan{};
    plan->area = area;
    plan->left = kernel.left;
    plan->right = kernel.right;
    plan->up = kernel.up;
    plan->down = kernel.down;
    // Clipped, the blocks are of the sources that reach the outputs, each with its own kernel; the
    // clip changes across the frame, and blocks of a sixteenth of its diagonal follow it closely.
    plan->source_x = area.out_x - (clipped ? kernel.right : 0);
    plan->source_y = area.out_y - (clipped ? kernel.down : 0);
    plan->source_width = area.out_width + (clipped ? extent_x - 1 : 0);
    plan->source_height = area.out_height + (clipped ? extent_y - 1 : 0);
    // A clipped block's tent spans twice its spacing, less one.
    const auto largest_block = clipped ? static_cast<std::int32_t>(std::max(1.0, cats_eye.half_diagonal / 4.0)) : 0;
    convolution_tile_size(extent_x, extent_y, plan->source_width, plan->source_height, &plan->tile_x, &plan->tile_y,
                          largest_block);
    const std::size_t nx = plan->tile_x, ny = plan->tile_y;
    plan->block_x = static_cast<std::int32_t>(nx) - extent_x + 1;
    plan->block_y = static_cast<std::int32_t>(ny) - extent_y + 1;
    if (clipped) {
        plan->block_x = (plan->block_x + 1) / 2;
        plan->block_y = (plan->block_y + 1) / 2;
        // Centres from the first source to at or beyond the last.
        plan->tiles_across = (plan->source_width + plan->block_x - 2) / plan->block_x + 1;
        plan->tiles_down = (plan->source_height + plan->block_y - 2) / plan->block_y + 1;
    } else {
        plan->tiles_across = (plan->source_width + plan->block_x - 1) / plan->block_x;
        plan->tiles_down = (plan->source_height + plan->block_y - 1) / plan->block_y;
    }
    plan->kernels = &fft_kernels();
    if (!clipped && earlier && earlier->spectrum_re && earlier->tile_x == nx && earlier->tile_y == ny) {
        plan->cos_x = std::move(earlier->cos_x);
        plan->sin_x = std::move(earlier->sin_x);
        plan->cos_y = std::move(earlier->cos_y);
        plan->sin_y = std::move(earlier->sin_y);
        plan->spectrum_re = std::move(earlier->spectrum_re);
        plan->spectrum_im = std::move(earlier->spectrum_im);
        return;
    }
    make_twiddles(nx, &plan->cos_x, &plan->sin_x);
    make_twiddles(ny, &plan->cos_y, &plan->sin_y);
    if (clipped) {
        plan->cats_eye = cats_eye;
        plan->aperture = *aperture;
        const std::int32_t m = blur_kernel_subsamples(aperture);
        plan->subsamples = m;
        // The aperture at every subsample of the kernel's pixels, once; each block clips them.
        const std::size_t across = to_size(extent_x) * to_size(m), down = to_size(extent_y) * to_size(m);
        try {
            plan->aperture_points.resize(across * down);
        } catch (const std::bad_alloc&) {
            throw out_of_memory_error("the clipped aperture's samples");
        }
        parallel_for(down, light_grain(across, 1), [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                const double y = static_cast<double>(static_cast<std::int64_t>(row / to_size(m)) - kernel.up) +
                                 subsample_offset(static_cast<std::int32_t>(row % to_size(m)), m);
                for (std::size_t column = 0; column < across; ++column) {
                    const double x = static_cast<double>(static_cast<std::int64_t>(column / to_size(m)) - kernel.left) +
                                     subsample_offset(static_cast<std::int32_t>(column % to_size(m)), m);
                    plan->aperture_points[row * across + column] = static_cast<float>(bokeh_intensity(aperture, x, y));
                }
            }
        });
        return;
    }

    plan->spectrum_re = plane_calloc<float>(nx * ny);
    plan->spectrum_im = plane_calloc<float>(nx * ny);
    plane_buffer<float> strip_re = plane_calloc<float>(std::max(nx, ny) * LANES);
    plane_buffer<float> strip_im = plane_calloc<float>(std::max(nx, ny) * LANES);
    if (!plan->spectrum_re || !plan->spectrum_im || !strip_re || !strip_im)
        throw out_of_memory_error("the blur kernel's spectrum");
    kernel_spectrum(*plan, kernel.weights.data(), plan->spectrum_re.get(), plan->spectrum_im.get(), strip_re.get(),
                    strip_im.get());
}

std::size_t convolution_units(const convolution_plan* plan, std::size_t planes)
{
    const std::size_t tiles = to_size(plan->tiles_across) * to_size(plan->tiles_down);
    return plan->cats_eye.amount > 0.0 ? tiles : (tiles * planes + 1) / 2;
}

void convolution_run(const convolution_plan* plan, const std::vector<convolution_plane>& planes,
                     const progress_observer& progress)
{
    IMG_REQUIRE(plan && plan->kernels);
    IMG_REQUIRE(!planes.empty());
    if (plan->cats_eye.amount > 0.0) {
        run_clipped(plan, planes, progress);
        return;
    }
    const std::size_t count = to_size(plan->tiles_across) * to_size(plan->tiles_down) * planes.size();
    const std::size_t units = convolution_units(plan, planes.size());
    workspace_pool pool(*plan);
    std::mutex progress_mutex;
    std::size_t done = 0;
    // Plane p of the list is channel p mod planes of tile p / planes, so a unit's two planes
    // mostly share a tile.
    const auto half_of = [&](std::size_t p) {
        tile_half half;
        if (p >= count) return half;
        const std::size_t tile = p / planes.size();
        half.plane = &planes[p % planes.size()];
        half.block_x = static_cast<std::int32_t>(tile % to_size(plan->tiles_across)) * plan->block_x;
        half.block_y = static_cast<std::int32_t>(tile / to_size(plan->tiles_across)) * plan->block_y;
        return half;
    };
    parallel_for(units, 1, [&](std::size_t begin, std::size_t end) {
        std::unique_ptr<tile_workspace> work = pool.take();
        for (std::size_t unit = begin; unit < end; ++unit) {
            const tile_half halves[2] = {half_of(2 * unit), half_of(2 * unit + 1)};
            forward_columns(*plan, halves, *work);
            filter_rows(*plan, *work);
            inverse_columns(*plan, halves, *work);
            if (progress) {
                std::lock_guard<std::mutex> lock(progress_mutex);
                progress(++done, units);
            }
        }
        pool.give_back(std::move(work));
    });
}

void convolution_unpremultiply(float* const colour[3], float* alpha, std::size_t count)
{
    parallel_for(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float a = std::clamp(alpha[i], 0.0f, 1.0f);
            alpha[i] = a;
            for (int c = 0; c < 3; ++c) colour[c][i] = a < BLUR_ALPHA_FLOOR ? 0.0f : colour[c][i] / a;
        }
    });
}
