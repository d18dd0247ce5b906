#include "fftimage.h"

#include "contract.h"
#include "errors.h"
#include "fix_fft.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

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

void fft_image_fft(fft_image_t* image, int inverse)
{
    IMG_REQUIRE(image && image->magic == FFT_IMAGE_MAGIC);
    const int FFT_M = LowestSetBit(static_cast<std::uint32_t>(image->width));
    IMG_REQUIRE(CountBits(image->width) == 1);
    IMG_REQUIRE(image->width == image->height);
    IMG_REQUIRE((1 << FFT_M ) == image->width);
    const std::size_t n = static_cast<std::size_t>(image->width);
    // The column pass runs as a row pass between transposes, so every 1-D transform is contiguous.
    for (int pass = 0; pass < 2; ++pass) {
        if (inverse) fft_image_transpose(image);
        for (std::size_t row = 0; row < n; ++row) fix_fft(&image->re[row * n], &image->im[row * n], FFT_M, inverse);
        if (!inverse) fft_image_transpose(image);
    }
}

void fft_image_fft_rgb(fft_image_t* imgs, int inverse)
{
    for (int channel = 0; channel < 3; ++channel) fft_image_fft(&imgs[channel], inverse);
}

namespace {

// Truncation toward zero to a 32-bit integer; values beyond the range (which the
// pipeline does not produce) saturate instead of being undefined.
std::int64_t truncate_to_int32(float value)
{
    if (!(value == value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

void fft_image_convolve_rgb(fft_image_t* imgs, const fft_image_t* kern)
{
    const float dc = kern->re[0];
    const std::int64_t D = dc > 1.0f ? truncate_to_int32(dc) : 1;
    const std::int32_t FW = imgs[0].width;
    const std::int32_t FH = imgs[0].height;
    IMG_REQUIRE(FW == kern->width);
    IMG_REQUIRE(FH == kern->height);
    const std::size_t count = static_cast<std::size_t>(FW) * static_cast<std::size_t>(FH);
    for (int channel = 0; channel < 3; ++channel) {
        IMG_REQUIRE((&imgs[channel]) && (&imgs[channel])->magic == FFT_IMAGE_MAGIC);
        float* re = imgs[channel].re.get();
        float* im = imgs[channel].im.get();
        // Products in 64 bits: results that fit 32 bits are those of 32-bit arithmetic,
        // larger ones stay exact instead of wrapping.
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t a = truncate_to_int32(re[i]);
            const std::int64_t b = truncate_to_int32(im[i]);
            const std::int64_t k = truncate_to_int32(kern->re[i]);
            const std::int64_t l = truncate_to_int32(kern->im[i]);
            re[i] = static_cast<float>((a * k - b * l) / D);
            im[i] = static_cast<float>((a * l + b * k) / D);
        }
    }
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

std::int32_t fft_image_make_kernel(fft_image_t* image, const bokeh_params_t* params)
{
    IMG_REQUIRE(image && image->magic == FFT_IMAGE_MAGIC);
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
    fft_image_scale(image, static_cast<std::int32_t>(factor));
    return static_cast<std::int32_t>(truncate_to_int32(S));
}
