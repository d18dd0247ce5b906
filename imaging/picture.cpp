#include "picture.h"

#include "contract.h"
#include "engine_path.h"
#include "errors.h"
#include "fix_fft.h"
#include "parallel.h"
#include "textconv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#define IMG_MODULE "picture"

namespace {

constexpr std::uint32_t ACCEPTED_FFT_SIZES[] = {256, 512, 1024, 2048, 4096};
constexpr std::int32_t LARGEST_SWIRL_EXPANSION = 4;

// Everything one run reads from the panel, converted before anything changes.
struct run_settings {
    bool clarify = false;
    std::int32_t pass_limit = 0;
    std::int32_t expansion = 1;
    double swirl_a = 0.0;
    double swirl_b = 0.0;
    bool boost_on = false;
    std::int16_t threshold = 0;
    std::int32_t boost = 0;
    bokeh_params_t aperture;
};

// A real number truncated toward zero to 32 bits, saturating beyond the range.
std::int32_t truncate_to_int32(double value)
{
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Thresholds beyond the sample range mean the range's end, not a wrapped value.
std::int16_t to_sample_threshold(std::int32_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

bool is_power_of_two(std::int32_t value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

run_settings read_run_settings(const picture_state& state, const panel_texts& texts)
{
    run_settings run;
    run.clarify = texts.clarify;
    const std::int32_t iterations = str_to_int(texts.iterations);
    const std::int32_t whole_radius = truncate_to_int32(str_to_float(texts.radius));
    run.pass_limit = std::min(whole_radius, iterations);
    if (texts.swirl) {
        run.expansion = str_to_int(texts.swirl_expansion);
        if (!is_power_of_two(run.expansion) || run.expansion > LARGEST_SWIRL_EXPANSION)
            throw imaging_error("The swirl expansion must be 1, 2 or 4, not " + texts.swirl_expansion + ".");
    }
    run.swirl_a = str_to_float(texts.swirl_a);
    run.swirl_b = str_to_float(texts.swirl_b);
    run.boost_on = str_to_int(texts.boost) != 0;

    if (!state.image_loaded) throw imaging_error(MUST_LOAD_IMAGE_MESSAGE);

    if (run.boost_on) {
        if (run.clarify) run.threshold = to_sample_threshold(str_to_int(texts.threshold));
        run.boost = str_to_int(texts.boost);
        run.threshold = to_sample_threshold(str_to_int(texts.threshold));
    }
    run.aperture = read_bokeh_params(texts);
    if (run.expansion != 1 && sigmoid(run.swirl_a) == sigmoid(run.swirl_b))
        throw imaging_error("Swirl parameters A and B must differ.");
    return run;
}

// Replaces `image` by its centred size x size window.
void crop_to_centre(ppm_image_t& image, std::int32_t size)
{
    ppm_image_t window;
    ppm_alloc(&window, size, size);
    const std::int32_t x0 = (image.width - size) / 2;
    const std::int32_t y0 = (image.height - size) / 2;
    for (int channel = 0; channel < 3; ++channel) {
        const std::int16_t* from = ppm_channel(&image, channel);
        std::int16_t* to = ppm_channel(&window, channel);
        for (std::int32_t y = 0; y < size; ++y)
            std::copy_n(from + static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x0),
                        size, to + static_cast<std::size_t>(y) * static_cast<std::size_t>(size));
    }
    image = std::move(window);
}

void require_sine_table()
{
    if (!fix_fft_init())
        throw out_of_memory_error("Not enough memory for the FFT tables of size " + std::to_string(FFT_SIZE_) + ".");
}

// The four planes in the order they are released and allocated: kernel, red, green, blue.
std::array<fft_image_t*, 4> planes_of(picture_state& state)
{
    return {&state.kernel_plane, &state.channel_planes[0], &state.channel_planes[1], &state.channel_planes[2]};
}

void release_planes(picture_state& state)
{
    for (fft_image_t* plane : planes_of(state)) fft_image_free(plane);
}

// Gives the four planes the run's size, zero-filled where the run reads before it writes.
// Planes of the right size are kept: fresh ones cost a page fault per page touched, far
// more than the run's arithmetic. The kernel synthesis writes all of the kernel plane and
// ppm_to_planes the real parts of the channel planes, so what a fresh allocation would
// still contribute is the zeros of the channels' imaginary parts, cleared here.
void prepare_planes(picture_state& state)
{
    const auto edge = static_cast<std::int32_t>(FFT_SIZE_);
    const auto planes = planes_of(state);
    const bool reusable = engine_current_path() != engine_path::literal &&
                          std::all_of(std::begin(planes), std::end(planes), [&](const fft_image_t* plane) {
                              return plane->magic == FFT_IMAGE_MAGIC && plane->width == edge && plane->height == edge;
                          });
    if (reusable) {
        const std::size_t count = static_cast<std::size_t>(edge) * static_cast<std::size_t>(edge);
        for (fft_image_t& plane : state.channel_planes) {
            float* im = plane.im.get();
            parallel_for(count, std::size_t{1} << 18, [&](std::size_t begin, std::size_t end) {
                std::memset(im + begin, 0, (end - begin) * sizeof(float));
            });
        }
        return;
    }
    release_planes(state);
    for (fft_image_t* plane : planes)
        if (!fft_image_alloc(plane, edge, edge)) {
            release_planes(state);
            const double mebibytes = 32.0 * edge * edge / (1024.0 * 1024.0);
            throw out_of_memory_error("Not enough memory for the FFT planes of " + std::to_string(edge) + " x " +
                                      std::to_string(edge) + " (" + std::to_string(static_cast<long long>(mebibytes)) +
                                      " MiB).");
        }
}

// Multiplies FFT_SIZE_ by the run's expansion and divides it again however the run ends.
class expanded_fft_size {
public:
    explicit expanded_fft_size(std::uint32_t expansion) : expansion_(expansion) { FFT_SIZE_ *= expansion_; }
    ~expanded_fft_size() { FFT_SIZE_ /= expansion_; }
    expanded_fft_size(const expanded_fft_size&) = delete;
    expanded_fft_size& operator=(const expanded_fft_size&) = delete;

private:
    std::uint32_t expansion_;
};

// The stages that change the picture. A boost or a swirl changes it before steps that can
// still run out of memory, so such a run keeps a copy to give back; otherwise the picture
// changes only in the last transfer, after which nothing can fail.
void run_picture_stages(picture_state& state, const run_settings& run, const std::function<void()>& advance)
{
    const std::int32_t chosen_size = state.work_image.width;
    ppm_image_t before;
    if (run.boost_on || run.expansion != 1) ppm_copy(&before, &state.work_image);
    try {
        if (run.expansion != 1)
            ppm_pad(&state.work_image, run.expansion * state.work_image.width, run.expansion * state.work_image.height);
        advance();
        if (run.boost_on) {
            if (run.clarify) {
                ppm_clarify_highlights(&state.work_image, run.threshold, run.pass_limit);
                ppm_dump(&state.work_image, "posthithin.ppm");
            }
            ppm_boost_highlights(&state.work_image, run.threshold, run.boost);
        }
        advance();
        if (run.expansion != 1) ppm_swirl(&state.work_image, 1, run.swirl_a, run.swirl_b, run.expansion);
        advance();
        if (!ppm_to_planes(state.channel_planes, &state.work_image))
            throw imaging_error("The working picture does not fit this run's size; use Revert to prepare it again.");
        advance();
        fft_image_fft_rgb(state.channel_planes, 0);
        advance();
        fft_image_convolve_rgb(state.channel_planes, &state.kernel_plane);
        advance();
        fft_image_fft_rgb(state.channel_planes, 1);
        advance();
        ppm_from_planes(state.channel_planes, &state.work_image);
        ppm_dump(&state.work_image, "bokehwarped.ppm");
        if (run.expansion != 1) ppm_swirl(&state.work_image, 0, run.swirl_a, run.swirl_b, run.expansion);
        ppm_dump(&state.work_image, "bokehdewarped.ppm");
        // A swirl run ends on the part the display shows, so that another run fits the planes.
        if (state.work_image.width != chosen_size) crop_to_centre(state.work_image, chosen_size);
    } catch (...) {
        if (before.magic == PPM_IMAGE_T_MAGIC) state.work_image = std::move(before);
        throw;
    }
}

} // namespace

bokeh_params_t read_bokeh_params(const panel_texts& texts)
{
    bokeh_params_t params;
    params.radius = str_to_float(texts.radius);
    params.aspect_ratio = str_to_float(texts.aspect_ratio);
    params.aspect_angle_deg = str_to_float(texts.aspect_angle);
    params.edge_intensity = str_to_float(texts.edge_intensity);
    params.center_intensity = str_to_float(texts.center_intensity);
    params.gamma = str_to_float(texts.gamma);
    params.dimple_center_intensity = str_to_float(texts.dimple_center_intensity);
    params.dimple_edge_intensity = str_to_float(texts.dimple_edge_intensity);
    params.dimple_gamma = str_to_float(texts.dimple_gamma);
    params.num_blades = str_to_float(texts.num_blades);
    params.blade_curvature = str_to_float(texts.blade_curvature);
    params.blade_angle_deg = str_to_float(texts.blade_angle);
    return params;
}

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height)
{
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int centre = width / 2;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const double v = bokeh_intensity(&params, j - centre, i - centre);
            const std::int64_t g = v > -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : 0;
            grey[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>(g & 255);
        }
    return grey;
}

std::optional<std::uint32_t> read_fft_size(const std::string& text)
{
    const std::int32_t size = str_to_int(text);
    for (const std::uint32_t accepted : ACCEPTED_FFT_SIZES)
        if (static_cast<std::int64_t>(size) == accepted) return accepted;
    return std::nullopt;
}

void load_source(picture_state& state, const rgb8_image& picture)
{
    if (picture.width <= 0 || picture.height <= 0) throw imaging_error("The picture is empty.");
    ppm_image_t source;
    ppm_from_rgb8(&source, picture);
    state.source_image = std::move(source);
}

bool prepare_picture(picture_state& state, const std::string& fft_size_text)
{
    const std::optional<std::uint32_t> size = read_fft_size(fft_size_text);
    if (!size) return false;
    std::int32_t display_width = state.source_image.width;
    std::int32_t display_height = state.source_image.height;
    const auto fft_size = static_cast<std::int32_t>(*size);
    const std::int32_t side = std::max({display_width, display_height, fft_size});
    ppm_image_t work;
    if (engine_current_path() == engine_path::literal) {
        ppm_copy(&work, &state.source_image);
        ppm_pad(&work, side, side);
        if (side > fft_size) ppm_shrink(&work, fft_size, fft_size);
    } else {
        ppm_pad_shrink(&work, &state.source_image, side, fft_size);
    }
    if (side > fft_size) {
        const std::int64_t longer = std::max(display_width, display_height);
        display_width = static_cast<std::int32_t>(static_cast<std::int64_t>(display_width) * fft_size / longer);
        display_height = static_cast<std::int32_t>(static_cast<std::int64_t>(display_height) * fft_size / longer);
    }

    // The size takes effect only once the working picture exists, so that running out of
    // memory leaves the size, the table's size and the picture as they were.
    const std::uint32_t previous_size = FFT_SIZE_;
    FFT_SIZE_ = *size;
    try {
        require_sine_table();
    } catch (...) {
        FFT_SIZE_ = previous_size;
        throw;
    }
    IMG_REQUIRE(Sinewave);
    IMG_REQUIRE(FFT_SIZE_);
    state.work_image = std::move(work);
    state.display_width = display_width;
    state.display_height = display_height;
    return true;
}

void apply_bokeh(picture_state& state, const panel_texts& texts, const std::function<void()>& advance)
{
    const run_settings run = read_run_settings(state, texts);
    const expanded_fft_size run_size(static_cast<std::uint32_t>(run.expansion));
    try {
        require_sine_table();
        prepare_planes(state);
        advance();

        // The kernel does not depend on the picture: building it first means an aperture
        // that cannot be evaluated or normalised ends the run before the picture changes.
        fft_image_make_kernel(&state.kernel_plane, &run.aperture);
        advance();
        fft_image_fft(&state.kernel_plane, 0);
        advance();
        run_picture_stages(state, run, advance);
    } catch (...) {
        // Planes of a run that failed would only hold memory until the next run rebuilds them.
        release_planes(state);
        throw;
    }
    advance();
}

rgb8_image display_pixels(const picture_state& state)
{
    return ppm_window_rgb8(&state.work_image, state.display_width, state.display_height);
}

std::string proposed_save_name(const std::string& opened_path)
{
    const std::size_t name_start = opened_path.find_last_of('/') == std::string::npos ? 0 : opened_path.find_last_of('/') + 1;
    std::string lowered = opened_path;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t found = lowered.find(".jp", name_start);
    if (found == std::string::npos) return opened_path;
    std::string proposed = opened_path;
    proposed.insert(found, "_marvane");
    return proposed;
}
