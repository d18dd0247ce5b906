#include "buffer.h"
#include "engine_path.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "float_blur.h"
#include "layered_blur.h"
#include "mirror.h"
#include "parallel.h"
#include "settings.h"
#include "ppmimage.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t SWIRL_EXPANSION = 2;

void use_fft_size(std::int64_t n)
{
    if (!fix_fft_use_size(static_cast<std::uint32_t>(n))) std::abort();
}

std::size_t elements(std::int64_t n)
{
    return static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
}

// Samples times 4096, as ppm_to_planes leaves them.
void fill_samples(float* re, std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    for (std::size_t i = 0; i < count; ++i) re[i] = static_cast<float>((generator() % 256) * 4096);
}

fft_image_t plane_of(std::int64_t n)
{
    fft_image_t plane;
    if (!fft_image_alloc(&plane, static_cast<std::int32_t>(n), static_cast<std::int32_t>(n))) std::abort();
    return plane;
}

ppm_image_t random_picture(std::int32_t w, std::int32_t h)
{
    ppm_image_t image;
    ppm_alloc(&image, w, h);
    std::mt19937 generator(1);
    for (int channel = 0; channel < 3; ++channel) {
        std::int16_t* plane = ppm_channel(&image, channel);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i)
            plane[i] = static_cast<std::int16_t>(generator() % 256);
    }
    return image;
}

void BM_Transform(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    use_fft_size(n);
    fft_image_t plane = plane_of(n);
    fill_samples(plane.re.get(), elements(n), 1);
    int inverse = 0;
    for (auto _ : state) {
        fft_image_fft(&plane, inverse);
        inverse ^= 1;
    }
}

void BM_KernelSynthesis(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    use_fft_size(n);
    fft_image_t plane = plane_of(n);
    const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    for (auto _ : state) benchmark::DoNotOptimize(fft_image_make_kernel(&plane, &aperture));
}

// The engine's Apply job: the kernel and its transform, then the picture blurred through
// the three planes (the picture's transfers, four forward and three inverse transforms and
// the spectral product), as the pipeline runs them on planes that stay allocated.
struct engine_job {
    fft_image_t channels[3];
    fft_image_t kernel;
    ppm_image_t picture;
    explicit engine_job(std::int64_t n)
    {
        use_fft_size(n);
        for (int c = 0; c < 3; ++c) {
            channels[c] = plane_of(n);
            fill_samples(channels[c].re.get(), elements(n), static_cast<unsigned>(c));
        }
        kernel = plane_of(n);
        const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
        fft_image_make_kernel(&kernel, &aperture);
        fft_image_fft(&kernel, 0);
        picture = random_picture(static_cast<std::int32_t>(n), static_cast<std::int32_t>(n));
    }
};

void BM_SpectralProduct(benchmark::State& state)
{
    engine_job job(state.range(0));
    fft_image_fft_rgb(job.channels, 0);
    for (auto _ : state) fft_image_convolve_rgb(job.channels, &job.kernel);
}

void BM_Apply(benchmark::State& state)
{
    engine_job job(state.range(0));
    const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    for (auto _ : state) {
        fft_image_make_kernel(&job.kernel, &aperture);
        fft_image_fft(&job.kernel, 0);
        fft_image_blur_picture(&job.picture, job.channels, &job.kernel, [](int) {});
    }
}

void BM_Transfer(benchmark::State& state)
{
    engine_job job(state.range(0));
    for (auto _ : state) {
        ppm_to_planes(job.channels, &job.picture);
        ppm_from_planes(job.channels, &job.picture);
    }
}

// Opening a 6000 x 4000 photo at the working size: pad to 6000 square, reduce to N.
void BM_PadShrink(benchmark::State& state)
{
    const ppm_image_t source = random_picture(6000, 4000);
    const auto size = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        ppm_image_t work;
        ppm_pad_shrink(&work, &source, 6000, size);
        benchmark::DoNotOptimize(work.red.get());
    }
}

void swirl(benchmark::State& state, int forward)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const ppm_image_t source = random_picture(n, n);
    for (auto _ : state) {
        state.PauseTiming();
        ppm_image_t picture;
        ppm_copy(&picture, &source);
        state.ResumeTiming();
        ppm_swirl(&picture, forward, -4, 2, SWIRL_EXPANSION);
    }
}

void BM_SwirlForward(benchmark::State& state)
{
    swirl(state, 1);
}

void BM_SwirlInverse(benchmark::State& state)
{
    swirl(state, 0);
}

// A 6000 x 4000 photo at full resolution: three channels of random 0..255 samples.
const float_picture& full_resolution_photo()
{
    static const float_picture photo = [] {
        float_picture picture;
        float_picture_alloc(&picture, 6000, 4000, 3);
        std::mt19937 generator(1);
        const std::size_t count = 3 * float_picture_plane_size(&picture);
        for (std::size_t i = 0; i < count; ++i) picture.samples[i] = static_cast<float>(generator() % 256);
        return picture;
    }();
    return photo;
}

// The full-resolution blur at the radius given, to compare with GEGL's lens blur.
void BM_FloatBlur(benchmark::State& state)
{
    bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    aperture.radius = static_cast<double>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        float_picture picture;
        float_picture_copy(&picture, &full_resolution_photo());
        state.ResumeTiming();
        float_blur(&picture, &aperture, {});
    }
}

// Depth of field on the same photo: a ramp of radii from +R (top row, far behind the focus
// plane) to -0.4 R (bottom row, near), focus at 5/7 of the height.
std::vector<float> depth_ramp(const float_picture& photo, float far)
{
    std::vector<float> coc(float_picture_plane_size(&photo));
    for (std::int32_t y = 0; y < photo.height; ++y) {
        const float radius = far * (1.0f - 1.4f * static_cast<float>(y) / static_cast<float>(photo.height - 1));
        std::fill_n(coc.begin() + static_cast<std::ptrdiff_t>(y) * photo.width, photo.width, radius);
    }
    return coc;
}

double peak_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The ramp through the layered blur. Reports the layers used, the process's peak resident
// memory, and how far the blurs raised it above the peak before the first of them (the photo,
// its copy and the map); run it alone for these to mean the blur's.
void BM_LayeredBlur(benchmark::State& state)
{
    bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    const float_picture& photo = full_resolution_photo();
    const std::vector<float> coc = depth_ramp(photo, static_cast<float>(state.range(0)));
    std::size_t layers = 0;
    static double before = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        float_picture picture;
        float_picture_copy(&picture, &photo);
        if (before == 0.0) before = peak_mib();
        state.ResumeTiming();
        layered_blur(&picture, coc.data(), &aperture, [&](std::size_t, std::size_t total) { layers = total; });
    }
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["peak_MiB"] = peak_mib();
    state.counters["blur_MiB"] = peak_mib() - before;
}

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Writes the photo (8-bit PPM) and the ramp's |radius| / R (8-bit PGM, 255 at R) into `folder`
// for GEGL's blurs, which take a radius scaled by a mask.
void write_depth_scene(const std::string& folder, float far)
{
    const float_picture& photo = full_resolution_photo();
    const std::vector<float> coc = depth_ramp(photo, far);
    const std::size_t n = float_picture_plane_size(&photo);
    const auto write = [&](const std::string& name, const char* magic, int channels, auto sample) {
        std::unique_ptr<std::FILE, file_closer> file(std::fopen((folder + "/" + name).c_str(), "wb"));
        if (!file) throw std::runtime_error("Cannot write " + folder + "/" + name);
        std::fprintf(file.get(), "%s\n%d %d\n255\n", magic, photo.width, photo.height);
        std::vector<unsigned char> bytes(n * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) bytes[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = sample(c, i);
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) throw std::runtime_error("Cannot write " + name);
    };
    write("photo.ppm", "P6", 3, [&](int c, std::size_t i) { return static_cast<unsigned char>(float_picture_channel(&photo, c)[i]); });
    write("mask.pgm", "P5", 1, [&](int, std::size_t i) { return static_cast<unsigned char>(std::lround(std::fabs(coc[i]) / far * 255.0f)); });
}

// FFTW3f: complex-to-complex transforms on interleaved arrays (its fastest layout),
// planned with FFTW_MEASURE on as many threads as the engine uses; planning is not timed.
struct fftw_arrays {
    std::int64_t n;
    fftwf_complex* data[4];
    fftwf_plan forward, backward;
    explicit fftw_arrays(std::int64_t edge) : n(edge)
    {
        for (fftwf_complex*& array : data) {
            array = fftwf_alloc_complex(elements(n));
            std::memset(array, 0, elements(n) * sizeof(fftwf_complex));
        }
        const int e = static_cast<int>(n);
        forward = fftwf_plan_dft_2d(e, e, data[0], data[0], FFTW_FORWARD, FFTW_MEASURE);
        backward = fftwf_plan_dft_2d(e, e, data[0], data[0], FFTW_BACKWARD, FFTW_MEASURE);
        for (int c = 0; c < 3; ++c) {
            std::mt19937 generator(static_cast<unsigned>(c));
            for (std::size_t i = 0; i < elements(n); ++i) {
                data[c][i][0] = static_cast<float>((generator() % 256) * 4096);
                data[c][i][1] = 0.0f;
            }
        }
    }
    ~fftw_arrays()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        for (fftwf_complex* array : data) fftwf_free(array);
    }
    fftw_arrays(const fftw_arrays&) = delete;
    fftw_arrays& operator=(const fftw_arrays&) = delete;
};

void BM_FftwTransform(benchmark::State& state)
{
    fftw_arrays arrays(state.range(0));
    int inverse = 0;
    for (auto _ : state) {
        fftwf_execute_dft(inverse ? arrays.backward : arrays.forward, arrays.data[0], arrays.data[0]);
        inverse ^= 1;
    }
}

// The kernel as a user of FFTW would make it: the aperture sampled over the square it can
// reach, centred on element (0, 0) with negative offsets wrapped, into a cleared array.
// Returns the sum of the samples.
float fftw_kernel(fftwf_complex* kernel, std::int64_t n, const bokeh_params_t& aperture)
{
    const std::size_t count = elements(n);
    parallel_for(count, std::size_t{1} << 18, [&](std::size_t begin, std::size_t end) {
        std::memset(kernel + begin, 0, (end - begin) * sizeof(fftwf_complex));
    });
    const auto reach = static_cast<std::int64_t>(std::ceil(aperture.radius * 1.001 + 2.0));
    float sum = 0.0f;
    for (std::int64_t y = -reach; y <= reach; ++y)
        for (std::int64_t x = -reach; x <= reach; ++x) {
            const auto v = static_cast<float>(bokeh_intensity(&aperture, static_cast<double>(x), static_cast<double>(y)));
            kernel[static_cast<std::size_t>((y + n) % n * n + (x + n) % n)][0] = v;
            sum += v;
        }
    return sum;
}

// The product of a channel's spectrum with the kernel's, in single precision, with `scale`
// applied to the kernel's, on every core.
void multiply_spectra(fftwf_complex* channel, const fftwf_complex* kernel, std::size_t count, float scale)
{
    parallel_for(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float a = channel[i][0], b = channel[i][1];
            const float k = kernel[i][0] * scale, l = kernel[i][1] * scale;
            channel[i][0] = a * k - b * l;
            channel[i][1] = a * l + b * k;
        }
    });
}

// The Apply job as a user of FFTW would write it: the kernel transformed with the three
// channels, the product in single precision with the kernel's normalisation and FFTW's
// missing 1 / N^2 in one factor, then the three inverse transforms.
void BM_FftwApply(benchmark::State& state)
{
    fftw_arrays arrays(state.range(0));
    const std::size_t count = elements(arrays.n);
    const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    fftwf_complex* kernel = arrays.data[3];
    for (auto _ : state) {
        const float scale = 1.0f / (fftw_kernel(kernel, arrays.n, aperture) * static_cast<float>(count));
        fftwf_execute_dft(arrays.forward, kernel, kernel);
        for (int c = 0; c < 3; ++c) fftwf_execute_dft(arrays.forward, arrays.data[c], arrays.data[c]);
        for (int c = 0; c < 3; ++c) multiply_spectra(arrays.data[c], kernel, count, scale);
        for (int c = 0; c < 3; ++c) fftwf_execute_dft(arrays.backward, arrays.data[c], arrays.data[c]);
    }
}

// The Apply job on FFTW's real transforms: r2c for the kernel and the three channels, the
// single-precision product on the half spectra, c2r back (FFTW_MEASURE, planning not timed).
void BM_FftwApplyR2c(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const std::size_t count = elements(n), half = static_cast<std::size_t>(n) * static_cast<std::size_t>(n / 2 + 1);
    std::vector<float*> real(4);
    std::vector<fftwf_complex*> spectra(4);
    for (int c = 0; c < 4; ++c) {
        real[static_cast<std::size_t>(c)] = fftwf_alloc_real(count);
        spectra[static_cast<std::size_t>(c)] = fftwf_alloc_complex(half);
    }
    const int e = static_cast<int>(n);
    const fftwf_plan forward = fftwf_plan_dft_r2c_2d(e, e, real[0], spectra[0], FFTW_MEASURE);
    const fftwf_plan backward = fftwf_plan_dft_c2r_2d(e, e, spectra[0], real[0], FFTW_MEASURE);
    for (int c = 0; c < 3; ++c) {
        std::mt19937 generator(static_cast<unsigned>(c));
        for (std::size_t i = 0; i < count; ++i) real[static_cast<std::size_t>(c)][i] = static_cast<float>((generator() % 256) * 4096);
    }
    const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    std::vector<fftwf_complex> kernel_c(count);
    for (auto _ : state) {
        const float scale = 1.0f / (fftw_kernel(kernel_c.data(), n, aperture) * static_cast<float>(count));
        parallel_for(count, std::size_t{1} << 18, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) real[3][i] = kernel_c[i][0];
        });
        for (int c = 0; c < 4; ++c) fftwf_execute_dft_r2c(forward, real[static_cast<std::size_t>(c)], spectra[static_cast<std::size_t>(c)]);
        for (int c = 0; c < 3; ++c) multiply_spectra(spectra[static_cast<std::size_t>(c)], spectra[3], half, scale);
        for (int c = 0; c < 3; ++c) fftwf_execute_dft_c2r(backward, spectra[static_cast<std::size_t>(c)], real[static_cast<std::size_t>(c)]);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    for (int c = 0; c < 4; ++c) {
        fftwf_free(real[static_cast<std::size_t>(c)]);
        fftwf_free(spectra[static_cast<std::size_t>(c)]);
    }
}

// The same job with the engine's integer spectral product written in double precision:
// truncated parts, the kernel's integer zero-frequency term as divisor, two divisions.
void BM_FftwApplyIntegerProduct(benchmark::State& state)
{
    fftw_arrays arrays(state.range(0));
    const std::size_t count = elements(arrays.n);
    const bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    const float to_unit = 1.0f / static_cast<float>(count);
    fftwf_complex* kernel = arrays.data[3];
    for (auto _ : state) {
        const float sum = fftw_kernel(kernel, arrays.n, aperture);
        const float factor = std::floor(255.0f * static_cast<float>(count) / sum) * to_unit;
        parallel_for(count, std::size_t{1} << 18, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) kernel[i][0] *= factor;
        });
        fftwf_execute_dft(arrays.forward, kernel, kernel);
        for (int c = 0; c < 3; ++c) fftwf_execute_dft(arrays.forward, arrays.data[c], arrays.data[c]);
        const double divisor = std::max(1.0f, std::trunc(kernel[0][0]));
        for (int c = 0; c < 3; ++c) {
            fftwf_complex* channel = arrays.data[c];
            parallel_for(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const double a = std::trunc(channel[i][0] * to_unit), b = std::trunc(channel[i][1] * to_unit);
                    const double k = std::trunc(kernel[i][0]), l = std::trunc(kernel[i][1]);
                    channel[i][0] = static_cast<float>(std::trunc((a * k - b * l) / divisor));
                    channel[i][1] = static_cast<float>(std::trunc((a * l + b * k) / divisor));
                }
            });
        }
        for (int c = 0; c < 3; ++c) fftwf_execute_dft(arrays.backward, arrays.data[c], arrays.data[c]);
    }
}

// The full-resolution blur as a user of FFTW would write it: the same sampled kernel and the
// same overlap-save tiles as ours (convolution_tile_size), each channel's tile through an
// r2c transform, the product with the kernel's half spectrum and a c2r transform back,
// the tiles shared out among the threads, each with its own arrays. The plans (FFTW_MEASURE,
// one thread each, executed on each thread's arrays) are made before the timing starts.
class fftw_tiles {
public:
    fftw_tiles(const blur_kernel& kernel, std::int32_t width, std::int32_t height) : kernel_(kernel)
    {
        const std::int32_t extent_x = kernel.left + kernel.right + 1, extent_y = kernel.up + kernel.down + 1;
        convolution_tile_size(extent_x, extent_y, width, height, &nx_, &ny_);
        block_x_ = static_cast<std::int32_t>(nx_) - extent_x + 1;
        block_y_ = static_cast<std::int32_t>(ny_) - extent_y + 1;
        half_ = nx_ / 2 + 1;
        float* real = fftwf_alloc_real(nx_ * ny_);
        fftwf_complex* spectrum = fftwf_alloc_complex(half_ * ny_);
        fftwf_plan_with_nthreads(1);
        const int w = static_cast<int>(nx_), h = static_cast<int>(ny_);
        forward_ = fftwf_plan_dft_r2c_2d(h, w, real, spectrum, FFTW_MEASURE);
        backward_ = fftwf_plan_dft_c2r_2d(h, w, spectrum, real, FFTW_MEASURE);
        fftwf_plan_with_nthreads(parallel_thread_count());
        fftwf_free(real);
        fftwf_free(spectrum);
    }
    ~fftw_tiles()
    {
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(backward_);
    }
    fftw_tiles(const fftw_tiles&) = delete;
    fftw_tiles& operator=(const fftw_tiles&) = delete;

    // Blurs the three channels of `picture` into `out` (of the same size).
    void run(const float_picture& picture, float_picture& out) const
    {
        const std::int32_t width = picture.width, height = picture.height;
        // The kernel's half spectrum with the c2r transform's missing 1 / (nx ny).
        std::vector<float> real(nx_ * ny_, 0.0f);
        const std::int32_t extent_x = kernel_.left + kernel_.right + 1;
        for (std::int32_t row = 0; row < kernel_.up + kernel_.down + 1; ++row)
            for (std::int32_t column = 0; column < extent_x; ++column) {
                const auto y = static_cast<std::size_t>((row - kernel_.up + static_cast<std::int64_t>(ny_)) % static_cast<std::int64_t>(ny_));
                const auto x = static_cast<std::size_t>((column - kernel_.left + static_cast<std::int64_t>(nx_)) % static_cast<std::int64_t>(nx_));
                real[y * nx_ + x] = kernel_.weights[static_cast<std::size_t>(row * extent_x + column)];
            }
        std::vector<fftwf_complex> kernel_spectrum(half_ * ny_);
        fftwf_execute_dft_r2c(forward_, real.data(), kernel_spectrum.data());
        const float scale = 1.0f / static_cast<float>(nx_ * ny_);
        for (fftwf_complex& k : kernel_spectrum) {
            k[0] *= scale;
            k[1] *= scale;
        }
        const std::int32_t across = (width + block_x_ - 1) / block_x_, down = (height + block_y_ - 1) / block_y_;
        const auto tiles = static_cast<std::size_t>(across) * static_cast<std::size_t>(down) * 3;
        parallel_for(tiles, 1, [&](std::size_t begin, std::size_t end) {
            float* tile = fftwf_alloc_real(nx_ * ny_);
            fftwf_complex* spectrum = fftwf_alloc_complex(half_ * ny_);
            for (std::size_t t = begin; t < end; ++t) {
                const int channel = static_cast<int>(t % 3);
                const auto index = static_cast<std::int32_t>(t / 3);
                const std::int32_t bx = index % across * block_x_, by = index / across * block_y_;
                const float* samples = float_picture_channel(&picture, channel);
                for (std::size_t y = 0; y < ny_; ++y) {
                    const std::size_t from = static_cast<std::size_t>(mirror(by - kernel_.down + static_cast<std::int64_t>(y), height)) *
                                             static_cast<std::size_t>(width);
                    for (std::size_t x = 0; x < nx_; ++x)
                        tile[y * nx_ + x] = samples[from + static_cast<std::size_t>(mirror(bx - kernel_.right + static_cast<std::int64_t>(x), width))];
                }
                fftwf_execute_dft_r2c(forward_, tile, spectrum);
                for (std::size_t i = 0; i < half_ * ny_; ++i) {
                    const float a = spectrum[i][0], b = spectrum[i][1];
                    const float k = kernel_spectrum[i][0], l = kernel_spectrum[i][1];
                    spectrum[i][0] = a * k - b * l;
                    spectrum[i][1] = a * l + b * k;
                }
                fftwf_execute_dft_c2r(backward_, spectrum, tile);
                float* target = float_picture_channel(&out, channel);
                const std::int32_t rows = std::min(block_y_, height - by), columns = std::min(block_x_, width - bx);
                for (std::int32_t y = 0; y < rows; ++y)
                    std::memcpy(target + static_cast<std::size_t>(by + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(bx),
                                tile + static_cast<std::size_t>(y + kernel_.down) * nx_ + static_cast<std::size_t>(kernel_.right),
                                static_cast<std::size_t>(columns) * sizeof(float));
            }
            fftwf_free(tile);
            fftwf_free(spectrum);
        });
    }

private:
    const blur_kernel& kernel_;
    std::size_t nx_ = 0, ny_ = 0, half_ = 0;
    std::int32_t block_x_ = 0, block_y_ = 0;
    fftwf_plan forward_, backward_;
};

// The FFTW peer of BM_FloatBlur at the same radius on the same photo.
void BM_FftwFloatBlur(benchmark::State& state)
{
    bokeh_params_t aperture = read_bokeh_params(settings_texts{});
    aperture.radius = static_cast<double>(state.range(0));
    const float_picture& photo = full_resolution_photo();
    for (auto _ : state) {
        state.PauseTiming();
        const blur_kernel kernel = blur_kernel_sample(&aperture, std::max(photo.width, photo.height) / 2);
        const fftw_tiles tiles(kernel, photo.width, photo.height);
        float_picture out;
        float_picture_alloc(&out, photo.width, photo.height, 3);
        state.ResumeTiming();
        tiles.run(photo, out);
        benchmark::DoNotOptimize(out.samples.get());
    }
}

void transform_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 256; n <= 8192; n *= 2) b->Arg(n);
}

void apply_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 512; n <= 4096; n *= 2) b->Arg(n);
}

void fftw_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 256; n <= 4096; n *= 2) b->Arg(n);
}

void swirl_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 1024; n <= 8192; n *= 2) b->Arg(n);
}

// Each benchmark runs five times; the table gives the median and the fastest and slowest run,
// and the median CPU time of the whole process (every thread), which other programs' load
// on the machine changes far less than the wall time.
#define MARVANE_BENCHMARK(function, sizes)                                                                            \
    BENCHMARK(function)                                                                                              \
        ->Apply(sizes)                                                                                               \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->UseRealTime()                                                                                              \
        ->MeasureProcessCPUTime()                                                                                    \
        ->MinTime(0.5)                                                                                               \
        ->Repetitions(5)                                                                                             \
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }) \
        ->ReportAggregatesOnly(true)

MARVANE_BENCHMARK(BM_Transform, transform_sizes);
MARVANE_BENCHMARK(BM_FftwTransform, fftw_sizes);
MARVANE_BENCHMARK(BM_Apply, apply_sizes);
MARVANE_BENCHMARK(BM_FftwApply, apply_sizes);
MARVANE_BENCHMARK(BM_FftwApplyIntegerProduct, apply_sizes);
MARVANE_BENCHMARK(BM_FftwApplyR2c, apply_sizes);
MARVANE_BENCHMARK(BM_KernelSynthesis, apply_sizes);
MARVANE_BENCHMARK(BM_SpectralProduct, apply_sizes);
MARVANE_BENCHMARK(BM_Transfer, apply_sizes);
MARVANE_BENCHMARK(BM_PadShrink, [](benchmark::internal::Benchmark* b) { b->Arg(512)->Arg(4096); });
MARVANE_BENCHMARK(BM_SwirlForward, swirl_sizes);
MARVANE_BENCHMARK(BM_SwirlInverse, swirl_sizes);
MARVANE_BENCHMARK(BM_FloatBlur, [](benchmark::internal::Benchmark* b) { b->Arg(20)->Arg(100)->Arg(118); });
MARVANE_BENCHMARK(BM_FftwFloatBlur, [](benchmark::internal::Benchmark* b) { b->Arg(118); });
MARVANE_BENCHMARK(BM_LayeredBlur, [](benchmark::internal::Benchmark* b) { b->Arg(100); });

// The median, fastest and slowest of the repetitions, in milliseconds.
struct timing {
    double median = -1.0, min = -1.0, max = -1.0, cpu = -1.0;
};

// Keeps the timing of every benchmark and size for the table at the end.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate) continue;
            timing& t = timings[run.run_name.function_name][std::stol(run.run_name.args)];
            if (run.aggregate_name == "median") {
                t.median = run.GetAdjustedRealTime();
                t.cpu = run.GetAdjustedCPUTime();
            }
            if (run.aggregate_name == "min") t.min = run.GetAdjustedRealTime();
            if (run.aggregate_name == "max") t.max = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, std::map<long, timing>> timings;
};

std::string spread(const timing& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", t.min, t.max);
    return text;
}

// stage, N, our median and range, the peer's, the ratio of the medians and its goal, and the
// ratio of the median CPU times.
void print_table(const table_reporter& report)
{
    const auto find = [&](const std::string& name, long n) {
        const auto stage = report.timings.find(name);
        if (stage == report.timings.end()) return timing{};
        const auto time = stage->second.find(n);
        return time == stage->second.end() ? timing{} : time->second;
    };
    const struct {
        const char* stage;
        const char* ours;
        const char* fftw;
        double goal;   // the largest ratio allowed at goal_at; 0 for none
        long goal_at;  // the size or radius the goal is for
    } rows[] = {
        {"apply", "BM_Apply", "BM_FftwApply", 0.7, 4096},
        {"apply, FFTW int product", "BM_Apply", "BM_FftwApplyIntegerProduct", 0.0, 0},
        {"apply, FFTW r2c", "BM_Apply", "BM_FftwApplyR2c", 0.0, 0},
        {"transform", "BM_Transform", "BM_FftwTransform", 1.0, 4096},
        {"kernel synthesis", "BM_KernelSynthesis", "", 0.0, 0},
        {"spectral product", "BM_SpectralProduct", "", 0.0, 0},
        {"transfer", "BM_Transfer", "", 0.0, 0},
        {"pad/shrink 6000x4000", "BM_PadShrink", "", 0.0, 0},
        {"swirl forward", "BM_SwirlForward", "", 0.0, 0},
        {"swirl inverse", "BM_SwirlInverse", "", 0.0, 0},
        {"float blur 6000x4000 r", "BM_FloatBlur", "BM_FftwFloatBlur", 1.0, 118},
        {"layered ramp +R..-0.4R", "BM_LayeredBlur", "", 0.0, 0},
    };
    std::printf("\n%-24s %5s %10s %15s %10s %15s %6s %8s %9s\n", "stage", "N", "ours (ms)", "range", "FFTW (ms)", "range",
                "ratio", "goal", "CPU ratio");
    for (const auto& row : rows) {
        const auto stage = report.timings.find(row.ours);
        if (stage == report.timings.end()) continue;
        for (const auto& [n, ours] : stage->second) {
            const timing fftw = *row.fftw ? find(row.fftw, n) : timing{};
            if (fftw.median > 0) {
                const double ratio = ours.median / fftw.median;
                char goal[16] = "";
                if (row.goal > 0 && n == row.goal_at)
                    std::snprintf(goal, sizeof goal, "%s%.2f", ratio <= row.goal ? "<=" : "NOT<=", row.goal);
                std::printf("%-24s %5ld %10.1f %15s %10.1f %15s %6.2f %8s %9.2f\n", row.stage, n, ours.median,
                            spread(ours).c_str(), fftw.median, spread(fftw).c_str(), ratio, goal, ours.cpu / fftw.cpu);
            } else {
                std::printf("%-24s %5ld %10.1f %15s %10s %15s %6s %8s\n", row.stage, n, ours.median, spread(ours).c_str(), "-",
                            "", "-", "");
            }
        }
    }
    const double kernel = find("BM_KernelSynthesis", 4096).median, apply = find("BM_Apply", 4096).median;
    if (kernel > 0 && apply > 0) std::printf("\nkernel synthesis at 4096: %.1f %% of apply\n", 100.0 * kernel / apply);
    const double warp = find("BM_SwirlForward", 8192).median, transform = find("BM_Transform", 8192).median;
    if (warp > 0 && transform > 0)
        std::printf("swirl forward warp at 8192: %.2f x one 2-D transform of that size\n", warp / transform);
    std::printf("engine path %s, %d threads\n", engine_path_name(engine_current_path()), parallel_thread_count());
}

} // namespace

int main(int argc, char** argv)
{
    // --depth-scene=FOLDER R: only write the ramp's photo and mask for GEGL (scripts/bench).
    if (argc == 3 && std::strncmp(argv[1], "--depth-scene=", 14) == 0) {
        write_depth_scene(argv[1] + 14, std::stof(argv[2]));
        return 0;
    }
    // The benchmarks repeat a stage in one process with its blocks kept, as the desktop program does.
    plane_blocks_use_huge_pages();
    fftwf_init_threads();
    fftwf_plan_with_nthreads(parallel_thread_count());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    table_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    print_table(report);
    benchmark::Shutdown();
    return 0;
}
