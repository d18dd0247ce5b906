#include "fftimage.h"

#include "aperture_reach.h"
#include "contract.h"
#include "engine_path.h"
#include "errors.h"
#include "fix_fft.h"
#include "parallel.h"
#include "ppmimage.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#define IMG_MODULE "fftimage"

int CountBits(std::uint32_t value)
{
    int count = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (value & (1u << bit)) ++count;
    return count;
}

int LowestSetBit(std::uint32_t value)
{
    for (int bit = 0; bit < 32; ++bit)
        if (value & (1u << bit)) return bit;
    return -1;
}

bool fft_image_alloc(fft_image_t* image, std::int32_t w, std::int32_t h)
{
    IMG_REQUIRE(w);
    IMG_REQUIRE(h);
    const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    plane_buffer<float> re = plane_calloc<float>(count);
    plane_buffer<float> im = re ? plane_calloc<float>(count) : nullptr;
    if (!re || !im) return false;
    image->width = w;
    image->height = h;
    image->re = std::move(re);
    image->im = std::move(im);
    image->magic = FFT_IMAGE_MAGIC;
    return true;
}

void fft_image_free(fft_image_t* image)
{
    if (image && image->magic == FFT_IMAGE_MAGIC) *image = fft_image_t{};
}

void fft_image_transpose(fft_image_t* image)
{
    IMG_REQUIRE(image && image->magic == FFT_IMAGE_MAGIC);
    IMG_REQUIRE(image->width == image->height);
    const std::size_t n = static_cast<std::size_t>(image->width);
    for (std::size_t y = 0; y < n; ++y)
        for (std::size_t x = 0; x < y; ++x) {
            std::swap(image->re[y * n + x], image->re[x * n + y]);
            std::swap(image->im[y * n + x], image->im[x * n + y]);
        }
}

namespace {

// The vector kernels of the chosen path; none on the literal path or where the program
// was built without them.
const simd_kernels* fast_kernels()
{
    switch (engine_current_path()) {
#if defined(MARVANE_SIMD_X86)
    case engine_path::portable: return &simd_kernels_portable();
    case engine_path::avx2: return &simd_kernels_avx2();
    case engine_path::avx512: return &simd_kernels_avx512();
#endif
    default: return nullptr;
    }
}

// Scratch for the strips of one transform or blur: a block for each thread that can take part,
// in one piece taken when the call starts and given back when it ends, so that no memory outlives
// a run whatever the number of threads. A blur that writes the picture has all of it before the
// picture changes.
class strip_scratch {
public:
    // Blocks for the strips of an n x n plane with these kernels; throws out_of_memory_error.
    strip_scratch(std::size_t n, const simd_kernels& kernels)
        : floats_(2 * n * std::max(kernels.row_strip, kernels.column_strip))
    {
        const std::size_t strips = n / std::min(kernels.row_strip, kernels.column_strip);
        const std::size_t count = std::min(static_cast<std::size_t>(parallel_thread_count()), strips);
        blocks_ = plane_calloc<float>(count * floats_);
        if (!blocks_) throw out_of_memory_error("the FFT's working space");
        free_.reserve(count);
        for (std::size_t block = 0; block < count; ++block) free_.push_back(blocks_.get() + block * floats_);
    }

    float* take()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The pool runs no more chunks at once than it has threads, and each holds one block.
        IMG_REQUIRE(!free_.empty());
        float* block = free_.back();
        free_.pop_back();
        return block;
    }

    void give(float* block)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(block);
    }

private:
    std::size_t floats_;
    plane_buffer<float> blocks_;
    std::mutex mutex_;
    std::vector<float*> free_;
};

// Runs transform(first, scratch) on every strip of `width` rows or columns of an n x n
// plane; strips are shared out among the threads, each working in its own scratch. A strip
// is whole rows or columns, so no two threads touch the same element within a pass.
void for_strips(std::size_t n, std::size_t width, strip_scratch& scratch,
                const std::function<void(std::size_t, float*)>& transform)
{
    parallel_for(n / width, 1, [&](std::size_t begin, std::size_t end) {
        float* block = scratch.take();
        for (std::size_t strip = begin; strip < end; ++strip) transform(strip * width, block);
        scratch.give(block);
    });
}

// The one-dimensional transforms of every row, in place.
void row_pass(fft_image_t* image, const fft_plan& plan, const simd_kernels& kernels, strip_scratch& scratch)
{
    float* re = image->re.get();
    float* im = image->im.get();
    for_strips(static_cast<std::size_t>(image->width), kernels.row_strip, scratch,
               [&](std::size_t first, float* block) { kernels.fft_rows(re, im, first, plan, block); });
}

// The one-dimensional transforms of every column, in place.
void column_pass(fft_image_t* image, const fft_plan& plan, const simd_kernels& kernels, strip_scratch& scratch)
{
    float* re = image->re.get();
    float* im = image->im.get();
    for_strips(static_cast<std::size_t>(image->width), kernels.column_strip, scratch,
               [&](std::size_t first, float* block) { kernels.fft_columns(re, im, first, plan, block); });
}

// The kernel synthesis as written, and the fast one; both are defined further down.
float literal_kernel(fft_image_t* image, const bokeh_params_t* params);
float fast_kernel(fft_image_t* image, const bokeh_params_t* params);

} // namespace

std::int32_t fft_image_make_kernel(fft_image_t* image, const bokeh_params_t* params)
{
    IMG_REQUIRE(image && image->magic == FFT_IMAGE_MAGIC);
    const float S = engine_current_path() == engine_path::literal ? literal_kernel(image, params) : fast_kernel(image, params);
    return static_cast<std::int32_t>(spectral_truncate(S));
}

namespace {

// Elements per chunk of the element-wise loops that the pool shares out.
constexpr std::size_t ELEMENT_GRAIN = std::size_t{1} << 16;

// The vector kernels for a plane, or none where the written transform runs: on the literal
// path, for planes narrower than a strip, and for a plane larger than the table, which the
// one-dimensional transform itself refuses.
const simd_kernels* kernels_for(const fft_image_t* image)
{
    const simd_kernels* kernels = fast_kernels();
    if (!kernels || image->width > static_cast<std::int64_t>(FFT_SIZE_) ||
        static_cast<std::size_t>(image->width) < kernels->column_strip)
        return nullptr;
    return kernels;
}

// Samples of the vector blur's first two channels, held until the last phase is reported.
plane_buffer<std::int16_t> waiting_channels(std::size_t count)
{
    plane_buffer<std::int16_t> waiting = plane_alloc_unset<std::int16_t>(2 * count);
    if (!waiting) throw out_of_memory_error("the blurred channels");
    return waiting;
}

// Half of the written transform: rows then transpose (forward), transpose then rows (inverse).
void literal_half(fft_image_t* image, int FFT_M, int inverse)
{
    const std::size_t n = static_cast<std::size_t>(image->width);
    if (inverse) fft_image_transpose(image);
    for (std::size_t row = 0; row < n; ++row) fix_fft(&image->re[row * n], &image->im[row * n], FFT_M, inverse);
    if (!inverse) fft_image_transpose(image);
}

// Rows, transpose, rows, transpose (forward); transpose, rows, transpose, rows (inverse).
void literal_fft(fft_image_t* image, int FFT_M, int inverse)
{
    literal_half(image, FFT_M, inverse);
    literal_half(image, FFT_M, inverse);
}

std::int64_t kernel_divisor(const fft_image_t* kern)
{
    const float dc = kern->re[0];
    return dc > 1.0f ? spectral_truncate(dc) : 1;
}

// The blur as written, in the same three phases: the literal path, and planes too small
// for the vector kernels.
void written_blur(ppm_image_t* picture, fft_image_t* planes, const fft_image_t* kern, int FFT_M,
                  const std::function<void(int)>& phase_done)
{
    const std::size_t count = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
    for (int channel = 0; channel < 3; ++channel) std::fill_n(planes[channel].im.get(), count, 0.0f);
    ppm_to_planes(planes, picture);
    for (int channel = 0; channel < 3; ++channel) literal_half(&planes[channel], FFT_M, 0);
    phase_done(0);
    for (int channel = 0; channel < 3; ++channel) literal_half(&planes[channel], FFT_M, 0);
    fft_image_convolve_rgb(planes, kern);
    for (int channel = 0; channel < 3; ++channel) literal_half(&planes[channel], FFT_M, 1);
    phase_done(1);
    for (int channel = 0; channel < 3; ++channel) literal_half(&planes[channel], FFT_M, 1);
    ppm_from_planes(planes, picture);
}

} // namespace

void fft_image_fft(fft_image_t* image, int inverse)
{
    IMG_REQUIRE(image && image->magic == FFT_IMAGE_MAGIC);
    const int FFT_M = LowestSetBit(static_cast<std::uint32_t>(image->width));
    IMG_REQUIRE(CountBits(image->width) == 1);
    IMG_REQUIRE(image->width == image->height);
    IMG_REQUIRE((1 << FFT_M ) == image->width);
    const simd_kernels* kernels = kernels_for(image);
    if (!kernels) {
        literal_fft(image, FFT_M, inverse);
        return;
    }
    // The forward transform's first pass is the rows and its second the columns (the
    // transposes only bring each column into a row and back); the inverse runs the columns first.
    const fft_plan plan{Sinewave.get(), FFT_SIZE_, FFT_M, inverse};
    strip_scratch scratch(static_cast<std::size_t>(image->width), *kernels);
    if (inverse) {
        column_pass(image, plan, *kernels, scratch);
        row_pass(image, plan, *kernels, scratch);
    } else {
        row_pass(image, plan, *kernels, scratch);
        column_pass(image, plan, *kernels, scratch);
    }
}

void fft_image_fft_rgb(fft_image_t* imgs, int inverse)
{
    for (int channel = 0; channel < 3; ++channel) fft_image_fft(&imgs[channel], inverse);
}

void fft_image_convolve_rgb(fft_image_t* imgs, const fft_image_t* kern)
{
    const std::int64_t D = kernel_divisor(kern);
    const std::int32_t FW = imgs[0].width;
    const std::int32_t FH = imgs[0].height;
    IMG_REQUIRE(FW == kern->width);
    IMG_REQUIRE(FH == kern->height);
    const std::size_t count = static_cast<std::size_t>(FW) * static_cast<std::size_t>(FH);
    const simd_kernels* kernels = fast_kernels();
    for (int channel = 0; channel < 3; ++channel) {
        IMG_REQUIRE((&imgs[channel]) && (&imgs[channel])->magic == FFT_IMAGE_MAGIC);
        float* re = imgs[channel].re.get();
        float* im = imgs[channel].im.get();
        const float* kre = kern->re.get();
        const float* kim = kern->im.get();
        if (!kernels) {
            for (std::size_t i = 0; i < count; ++i) spectral_element(&re[i], &im[i], kre[i], kim[i], D);
            continue;
        }
        parallel_for(count, ELEMENT_GRAIN, [&](std::size_t begin, std::size_t end) {
            kernels->spectral_product(re + begin, im + begin, kre + begin, kim + begin, end - begin, D);
        });
    }
}

int fft_image_blur_planes(std::int32_t edge)
{
    const simd_kernels* kernels = fast_kernels();
    return kernels && edge > 0 && static_cast<std::size_t>(edge) >= kernels->column_strip ? 1 : 3;
}

void fft_image_blur_picture(ppm_image_t* picture, fft_image_t* planes, const fft_image_t* kern,
                            const std::function<void(int)>& phase_done)
{
    IMG_REQUIRE(picture && picture->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(kern && kern->magic == FFT_IMAGE_MAGIC);
    IMG_REQUIRE(planes && planes[0].magic == FFT_IMAGE_MAGIC);
    const std::int32_t edge = picture->width;
    const int FFT_M = LowestSetBit(static_cast<std::uint32_t>(edge));
    IMG_REQUIRE(CountBits(edge) == 1);
    IMG_REQUIRE(edge == picture->height);
    const simd_kernels* kernels = kernels_for(&planes[0]);
    for (int channel = 0; channel < (kernels ? 1 : 3); ++channel) {
        const fft_image_t& plane = planes[channel];
        IMG_REQUIRE(plane.magic == FFT_IMAGE_MAGIC);
        IMG_REQUIRE(plane.width == picture->width && plane.height == picture->height);
        IMG_REQUIRE(plane.width == kern->width && plane.height == kern->height);
    }
    if (!kernels) {
        written_blur(picture, planes, kern, FFT_M, phase_done);
        return;
    }
    const auto n = static_cast<std::size_t>(edge);
    const fft_plan forward{Sinewave.get(), FFT_SIZE_, FFT_M, 0};
    const fft_plan inverse{Sinewave.get(), FFT_SIZE_, FFT_M, 1};
    const std::int64_t divisor = kernel_divisor(kern);
    strip_scratch scratch(n, *kernels);
    const std::size_t count = n * n;
    plane_buffer<std::int16_t> waiting = waiting_channels(count);
    // The channels pass through the one plane in turn, each channel's arithmetic as it would be
    // in a plane of its own; the phases are reported as the last channel passes them.
    float* re = planes[0].re.get();
    float* im = planes[0].im.get();
    for (int channel = 0; channel < 3; ++channel) {
        const std::int16_t* samples = ppm_channel(picture, channel);
        for_strips(n, kernels->row_strip, scratch, [&](std::size_t first, float* block) {
            kernels->fft_rows_from_samples(samples, re, im, first, forward, block);
        });
        if (channel == 2) phase_done(0);
        for_strips(n, kernels->column_strip, scratch, [&](std::size_t first, float* block) {
            kernels->convolve_columns(re, im, kern->re.get(), kern->im.get(), first, forward, inverse, divisor, block);
        });
        if (channel == 2) phase_done(1);
        std::int16_t* blurred = channel < 2 ? waiting.get() + static_cast<std::size_t>(channel) * count
                                            : ppm_channel(picture, channel);
        for_strips(n, kernels->row_strip, scratch, [&](std::size_t first, float* block) {
            kernels->fft_rows_to_samples(re, im, blurred, first, inverse, block);
        });
    }
    parallel_for(count, ELEMENT_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (int channel = 0; channel < 2; ++channel)
            std::copy(waiting.get() + static_cast<std::size_t>(channel) * count + begin,
                      waiting.get() + static_cast<std::size_t>(channel) * count + end, ppm_channel(picture, channel) + begin);
    });
}

void fft_image_scale(fft_image_t* img, std::int32_t factor)
{
    IMG_REQUIRE(img && img->magic == FFT_IMAGE_MAGIC);
    const std::size_t count = static_cast<std::size_t>(img->width) * static_cast<std::size_t>(img->height);
    const double f = factor;
    for (std::size_t i = 0; i < count; ++i) {
        img->re[i] = static_cast<float>(f * img->re[i]);
        img->im[i] = static_cast<float>(f * img->im[i]);
    }
}

namespace {

// Indices of one axis whose offset ((size / 2 + index) mod size) - size / 2 lies within
// `reach`, in increasing order: all of them when reach is negative or covers the axis.
std::vector<std::int32_t> indices_within(std::int32_t size, double reach)
{
    std::vector<std::int32_t> indices;
    for (std::int32_t index = 0; index < size; ++index) {
        const std::int32_t offset = ((size / 2 + index) % size) - size / 2;
        if (reach < 0.0 || std::abs(static_cast<double>(offset)) <= reach) indices.push_back(index);
    }
    return indices;
}

void check_and_scale_kernel(float S, const std::function<void(std::int32_t)>& scale)
{
    if (S == 0.0f)
        throw imaging_error("The aperture lets no light through, so the blur kernel cannot be normalised.");
    if (!std::isfinite(S))
        throw imaging_error("The aperture has an infinite intensity, so the blur kernel cannot be normalised.");
    const long double size = FFT_SIZE_;
    const long double factor = 255.0L * size * size / static_cast<long double>(S);
    if (factor >= 2147483648.0L)
        throw imaging_error("The aperture is almost dark, so the blur kernel cannot be normalised.");
    if (factor < 1.0L)
        throw imaging_error("The aperture is too bright, so the blur kernel cannot be normalised.");
    scale(static_cast<std::int32_t>(factor));
}

// Every element, in row-major order, as written.
float literal_kernel(fft_image_t* image, const bokeh_params_t* params)
{
    const std::int32_t W = image->width;
    const std::int32_t H = image->height;
    float S = 0.0f;
    for (std::int32_t i = 0; i < H; ++i) {
        const std::int32_t ys = ((H / 2 + i) % H) - H / 2;
        for (std::int32_t j = 0; j < W; ++j) {
            const std::int32_t xs = ((W / 2 + j) % W) - W / 2;
            const float v = static_cast<float>(bokeh_intensity(params, xs, ys));
            const std::size_t index = static_cast<std::size_t>(i) * static_cast<std::size_t>(W) + static_cast<std::size_t>(j);
            image->re[index] = v;
            image->im[index] = 0.0f;
            S += v;
        }
    }
    check_and_scale_kernel(S, [&](std::int32_t factor) { fft_image_scale(image, factor); });
    return S;
}

// The same floats and the same sum, evaluating only the elements that can be non-zero.
// Outside the provable square every element is exactly +0, and adding +0 leaves the
// running sum unchanged (it starts at +0 and never becomes -0), so summing the square
// in row-major order gives the sum over the plane. Rows are evaluated by the pool; the
// first exception in row-major order is the one that reaches the caller, as in the
// written loop, and the sum is taken afterwards in row-major order.
float fast_kernel(fft_image_t* image, const bokeh_params_t* params)
{
    const std::int32_t W = image->width;
    const std::int32_t H = image->height;
    const std::size_t row_length = static_cast<std::size_t>(W);
    float* re = image->re.get();
    float* im = image->im.get();
    parallel_for(static_cast<std::size_t>(H), 64, [&](std::size_t begin, std::size_t end) {
        std::memset(re + begin * row_length, 0, (end - begin) * row_length * sizeof(float));
        std::memset(im + begin * row_length, 0, (end - begin) * row_length * sizeof(float));
    });

    const double reach = bokeh_provable_reach(params);
    const std::vector<std::int32_t> rows = indices_within(H, reach);
    const std::vector<std::int32_t> columns = indices_within(W, reach);
    const auto element = [&](std::size_t row, std::size_t column) -> float& {
        return re[static_cast<std::size_t>(rows[row]) * row_length + static_cast<std::size_t>(columns[column])];
    };
    const std::size_t grain = std::max<std::size_t>(1, 16384 / columns.size());
    parallel_for(rows.size(), grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t ys = ((H / 2 + rows[row]) % H) - H / 2;
            for (std::size_t column = 0; column < columns.size(); ++column) {
                const std::int32_t xs = ((W / 2 + columns[column]) % W) - W / 2;
                element(row, column) = static_cast<float>(bokeh_intensity(params, xs, ys));
            }
        }
    });

    float S = 0.0f;
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t column = 0; column < columns.size(); ++column) S += element(row, column);

    // Zeros of either sign stay what they are when scaled by a positive factor.
    check_and_scale_kernel(S, [&](std::int32_t factor) {
        const double f = factor;
        parallel_for(rows.size(), grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row)
                for (std::size_t column = 0; column < columns.size(); ++column)
                    element(row, column) = static_cast<float>(f * element(row, column));
        });
    });
    return S;
}

} // namespace
