#include "picture_session.h"

#include "buffer.h"
#include "colour.h"
#include "contract.h"
#include "edge_band.h"
#include "edge_matting.h"
#include "engine_path.h"
#include "errors.h"
#include "fix_fft.h"
#include "float_blur.h"
#include "grain.h"
#include "layered_blur.h"
#include "metadata.h"
#include "parallel.h"
#include "scaled_settings.h"
#include "textconv.h"
#include "working_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#define IMG_MODULE "picture_session"

namespace {

constexpr std::int32_t LARGEST_SWIRL_EXPANSION = 4;
constexpr std::int32_t SMALLEST_PLANES_MADE_AHEAD = 1024;
// The most grain, in amounts of the photo's own, and the grain's seed: every run draws the same.
constexpr double MOST_GRAIN = 4.0;
constexpr std::uint64_t GRAIN_SEED = 0x4D617276616E65;

// The grain a text asks for: auto gives 1 with a source of focus and 0 without; off 0.
float grain_amount(const settings_texts& texts)
{
    const std::string text(trim_blanks(texts[setting::grain]));
    if (text == "auto") return focus_source_set(texts) ? 1.0f : 0.0f;
    if (text == "off") return 0.0f;
    const std::string refused = "The grain (--grain) must be auto, off or an amount from 0 to 4, not " + texts[setting::grain] + ".";
    double amount = 0.0;
    try {
        amount = str_to_float(text);
    } catch (const conversion_error&) {
        throw setting_conversion_error(setting::grain, refused);
    }
    if (!(amount >= 0.0 && amount <= MOST_GRAIN)) throw setting_value_error(setting::grain, refused);
    return static_cast<float>(amount);
}

// Whether the run adds grain, which takes it to floating point.
bool grain_given(const settings_texts& texts)
{
    try {
        return grain_amount(texts) > 0.0f;
    } catch (const user_error&) {
        return false;
    }
}

// The photo at `path` with the depth map it carries, when it carries one.
photo read_photo_and_depth(const std::string& path)
{
    return decode_photo_and_depth(path, read_file_bytes(path));
}

// Whether the text asks for a cat's eye, which takes the run to floating point.
bool cats_eye_given(const settings_texts& texts)
{
    try {
        return real_setting(texts, setting::cats_eye) > 0.0;
    } catch (const user_error&) {
        return false;
    }
}

// Everything one run reads from the settings, converted before anything changes.
struct run_settings {
    bool linear = false;
    bool clarify = false;
    std::int32_t pass_limit = 0;
    std::int32_t expansion = 1;
    double swirl_a = 0.0;
    double swirl_b = 0.0;
    bool boost_on = false;
    std::int16_t threshold = 0;
    std::int32_t boost = 0;
    bokeh_params_t aperture;
    focus_settings focus;
    float grain = 0.0f;  // the amount of the photo's grain given back to blurred pixels
    cats_eye_t cats_eye;  // its frame is the photo's, placed in the working picture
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

// The settings in the order the panel reads them: the first reading, then the picture check,
// then what only a run with a picture needs.
run_settings read_run_settings(bool image_loaded, const settings_texts& texts)
{
    run_settings run;
    run.linear = flag_setting(texts, setting::linear);
    run.clarify = flag_setting(texts, setting::clarify);
    const std::int32_t iterations = integer_setting(texts, setting::iterations);
    const std::int32_t whole_radius = truncate_to_int32(real_setting(texts, setting::radius));
    run.pass_limit = std::min(whole_radius, iterations);
    if (flag_setting(texts, setting::swirl)) {
        run.expansion = integer_setting(texts, setting::swirl_expansion);
        if (!is_power_of_two(run.expansion) || run.expansion > LARGEST_SWIRL_EXPANSION)
            throw imaging_error("The swirl expansion must be 1, 2 or 4, not " + texts[setting::swirl_expansion] + ".");
    }
    // Read with the swirl off too: a text there that does not convert stops every run.
    run.swirl_a = real_setting(texts, setting::swirl_a);
    run.swirl_b = real_setting(texts, setting::swirl_b);
    run.boost_on = integer_setting(texts, setting::boost) != 0;

    if (!image_loaded) throw no_picture_error();

    if (run.boost_on) {
        if (run.clarify) run.threshold = to_sample_threshold(integer_setting(texts, setting::threshold));
        run.boost = integer_setting(texts, setting::boost);
        // Read again after the boost, as the panel reads it: a refused text is reported there.
        run.threshold = to_sample_threshold(integer_setting(texts, setting::threshold));
    }
    run.aperture = read_bokeh_params(texts);
    // Caught here, before the aperture's evaluation fails on them in words of arithmetic.
    if (!(run.aperture.radius > 0.0))
        throw setting_value_error(setting::radius, "The radius must be above 0, not " + texts[setting::radius] +
                                                       ": enter the blur's size in pixels, such as 20.");
    if (!(run.aperture.aspect_ratio > 0.0))
        throw setting_value_error(setting::aspect_ratio, "The aspect ratio must be above 0, not " +
                                                             texts[setting::aspect_ratio] +
                                                             ": 1 is round, 2 twice as wide as high.");
    if (run.expansion != 1 && sigmoid(run.swirl_a) == sigmoid(run.swirl_b))
        throw imaging_error("Swirl parameters A and B must differ.");
    run.focus = read_focus_settings(texts);
    run.grain = grain_amount(texts);
    run.cats_eye.amount = real_setting(texts, setting::cats_eye);
    if (run.expansion != 1 && run.cats_eye.amount > 0.0)
        throw imaging_error("The swirl cannot be combined with the cat's eye: set one of them off (--cats-eye 0).");
    if (run.expansion != 1 && run.focus.any())
        throw imaging_error("The swirl cannot be combined with a depth map, a focus mask or a focus region: "
                            "turn one of them off.");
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
            std::copy_n(from + static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(x0),
                        size, to + static_cast<std::size_t>(y) * static_cast<std::size_t>(size));
    }
    image = std::move(window);
}

// The four planes in the order they are released and allocated: kernel, red, green, blue.
std::array<fft_image_t*, 4> planes_of(run_planes& planes)
{
    return {&planes.kernel_plane, &planes.channel_planes[0], &planes.channel_planes[1], &planes.channel_planes[2]};
}

void release_planes(run_planes& planes)
{
    for (fft_image_t* plane : planes_of(planes)) fft_image_free(plane);
}

// The planes a run at `edge` works in, of planes_of's: the kernel's and the blur's.
std::size_t planes_used(std::int32_t edge)
{
    return 1 + static_cast<std::size_t>(fft_image_blur_planes(edge));
}

// The edge x edge planes a run at that size works in, the others empty; all of them empty when
// memory runs out.
run_planes fresh_planes(std::int32_t edge)
{
    run_planes planes;
    const auto each = planes_of(planes);
    for (std::size_t i = 0; i < planes_used(edge); ++i)
        if (!fft_image_alloc(each[i], edge, edge)) return {};
    return planes;
}

// Gives the planes the run's size. Planes of the right size are kept: fresh ones cost a page
// fault per page touched, far more than the run's arithmetic. The kernel synthesis writes all
// of the kernel plane and the blur all of the channel planes before reading them.
void prepare_planes(run_planes& planes)
{
    const auto edge = static_cast<std::int32_t>(FFT_SIZE_);
    const auto each = planes_of(planes);
    const std::size_t used = planes_used(edge);
    bool reusable = true;
    for (std::size_t i = 0; i < each.size(); ++i)
        reusable = reusable && (i < used ? each[i]->magic == FFT_IMAGE_MAGIC && each[i]->width == edge &&
                                               each[i]->height == edge
                                         : each[i]->magic != FFT_IMAGE_MAGIC);
    if (reusable) return;
    release_planes(planes);
    run_planes made = fresh_planes(edge);
    if (made.kernel_plane.magic != FFT_IMAGE_MAGIC) {
        const double mebibytes = 8.0 * static_cast<double>(used) * edge * edge / (1024.0 * 1024.0);
        throw out_of_memory_error("the FFT planes of " + std::to_string(edge) + " x " + std::to_string(edge) + " (" +
                                  std::to_string(static_cast<long long>(mebibytes)) + " MiB)");
    }
    planes = std::move(made);
}

// For its lifetime FFT_SIZE_ is the run's size (the chosen one times the swirl's expansion)
// with its sine table; however the run ends, both are then what they were before it.
class run_fft_size {
public:
    explicit run_fft_size(std::uint32_t size) : previous_(fft_table_of_size(size)) { fix_fft_exchange(&previous_); }
    ~run_fft_size() { fix_fft_exchange(&previous_); }
    run_fft_size(const run_fft_size&) = delete;
    run_fft_size& operator=(const run_fft_size&) = delete;

private:
    fix_fft_table_t previous_;
};

// The stages that change the picture. A boost or a swirl changes it before steps that can
// still run out of memory, so such a run keeps a copy to give back; otherwise the picture
// changes only in the last transfer, after which nothing can fail.
void run_picture_stages(working_picture& working, run_planes& planes, const run_settings& run, stage_reporter& stages)
{
    ppm_image_t& image = std::get<ppm_image_t>(working.work_image);
    const std::int32_t chosen_size = image.width;
    ppm_image_t before;
    if (run.boost_on || run.expansion != 1) ppm_copy(&before, &image);
    try {
        if (run.expansion != 1)
            ppm_pad(&image, run.expansion * image.width, run.expansion * image.height);
        stages.done(run_stage::swirl_padding);
        if (run.boost_on) {
            if (run.clarify) {
                ppm_clarify_highlights(&image, run.threshold, run.pass_limit);
                ppm_dump(&image, "posthithin.ppm");
            }
            ppm_boost_highlights(&image, run.threshold, run.boost);
        }
        stages.done(run_stage::highlights);
        if (run.expansion != 1) ppm_swirl(&image, 1, run.swirl_a, run.swirl_b, run.expansion);
        stages.done(run_stage::swirl_warp);
        if (image.width != planes.channel_planes[0].width || image.height != planes.channel_planes[0].height)
            throw imaging_error("The working picture does not fit this run's size; use Revert to prepare it again.");
        // The swirl's border keeps the shown picture away from the square's edges.
        const edge_band band = run.expansion != 1
                                   ? edge_band()
                                   : ppm_edge_band(&image, &run.aperture, (chosen_size - working.display_width) / 2,
                                                   (chosen_size - working.display_height) / 2, working.display_width,
                                                   working.display_height);
        constexpr run_stage phases[] = {run_stage::row_transforms, run_stage::column_transforms};
        fft_image_blur_picture(&image, planes.channel_planes, &planes.kernel_plane,
                               [&](int phase) { stages.done(phases[phase]); });
        ppm_put_edge_band(&image, band);
        ppm_dump(&image, "bokehwarped.ppm");
        if (run.expansion != 1) ppm_swirl(&image, 0, run.swirl_a, run.swirl_b, run.expansion);
        ppm_dump(&image, "bokehdewarped.ppm");
        // A swirl run ends on the part the display shows, so that another run fits the planes.
        if (image.width != chosen_size) crop_to_centre(image, chosen_size);
    } catch (...) {
        if (before.magic == PPM_IMAGE_T_MAGIC) image = std::move(before);
        throw;
    }
}

// The floating-point run: in linear light when asked, the highlights, then the blur (with the
// swirl around it). The run works on a copy (or, for a plain blur in linear light, writes its
// result aside) that takes the working picture's place only once every stage is done, so
// whatever ends it early, an observer included, changes nothing.
// With `radii` (one per pixel), the blur is the layered one.
void run_floating_stages(float_picture& work, const std::vector<std::uint8_t>& icc_profile, const run_settings& run,
                         stage_reporter& stages, const progress_observer& tiles, const std::vector<float>& radii)
{
    std::optional<tone_curves> curves;
    if (run.linear) curves.emplace(icc_profile);
    // A plain blur reads the working picture through the tone curves: no linear copy is made.
    const bool grain_on = run.grain > 0.0f;
    const bool blur_maps = curves && !run.boost_on && radii.empty() && run.expansion == 1 && !grain_on;
    float_picture picture;
    if (!blur_maps) {
        float_picture_copy(&picture, &work);
        if (curves) to_linear_light(&picture, *curves);
    }
    stages.done(run_stage::to_linear);
    // Measured before the highlights change it, in the light the blur works in.
    const grain_profile noise = grain_on ? grain_measure(&picture) : grain_profile{};
    if (run.boost_on) {
        // Bright means the same pixels as on the encoded picture: the threshold goes through
        // the tone curve too (green's, the channel that carries most of the brightness).
        const float threshold = curves ? curves->to_linear(1, static_cast<float>(run.threshold) / 255.0f) * 255.0f
                                       : static_cast<float>(run.threshold);
        if (run.clarify) float_clarify_highlights(&picture, threshold, run.pass_limit);
        // With a source of focus only what the blur spreads is boosted: the sharp subject
        // keeps its colours.
        if (radii.empty())
            float_boost_highlights(&picture, threshold, static_cast<float>(run.boost));
        else
            float_boost_blurred_highlights(&picture, radii.data(), threshold, static_cast<float>(run.boost));
    }
    stages.done(run_stage::highlights);
    if (blur_maps) {
        const std::array<sample_map, 3> maps = linear_light_maps(*curves);
        float_blur_into(&work, &picture, &run.aperture, &maps, tiles, run.cats_eye);
    } else if (!radii.empty()) {
        // The soft edges are estimated from the picture the blur takes, in its light.
        const double matting = matting_strength(run.focus);
        const edge_matte matte = matting > 0.0 ? edge_matting(picture, radii.data(), matting) : edge_matte{};
        layered_blur(&picture, radii.data(), &run.aperture, tiles, {}, run.cats_eye, matting > 0.0 ? &matte : nullptr);
    } else if (run.expansion != 1) {
        float_swirl_blur(&picture, &run.aperture, run.swirl_a, run.swirl_b, run.expansion, tiles);
    } else {
        float_blur(&picture, &run.aperture, tiles, run.cats_eye);
    }
    if (grain_on)
        grain_add(&picture, radii.empty() ? nullptr : radii.data(), static_cast<float>(run.aperture.radius), noise,
                  run.grain, GRAIN_SEED);
    stages.done(run_stage::blur);
    if (curves) from_linear_light(&picture, *curves);
    stages.done(run_stage::from_linear);
    work = std::move(picture);
}

// The working picture of the other path, converted: a linear-light run on the specified
// path's picture goes on in floating point, and a plain run after one goes back.
void switch_working_picture(working_picture& working, run_kind kind)
{
    if (kind == run_kind::floating) {
        if (const ppm_image_t* square = square_picture(working)) {
            float_picture converted;
            float_from_ppm(&converted, square);
            working.work_image = std::move(converted);
        }
    } else if (const float_picture* floating = floating_picture(working)) {
        ppm_image_t converted;
        ppm_from_float(&converted, floating);
        working.work_image = std::move(converted);
    }
}


// Pixels in the colours of `profile`, converted to sRGB for the screen.
rgb8_image on_screen(rgb8_image shown, const std::vector<std::uint8_t>& profile)
{
    convert_to_srgb(shown.pixels.data(), shown.pixels.size() / 3, 3, profile);
    return shown;
}

// The cat's-eye's frame: the photo at `place`.
void place_cats_eye(run_settings& run, const picture_placement& place)
{
    run.cats_eye.centre_x = (place.photo_width / 2.0 + place.left) * place.scale;
    run.cats_eye.centre_y = (place.photo_height / 2.0 + place.top) * place.scale;
    run.cats_eye.half_diagonal = std::hypot(place.photo_width, place.photo_height) / 2.0 * place.scale;
}

// The run of `run` on the state's working picture, on the path `kind`; with `radii` (one per
// pixel), the layered one.
void run_on(picture_state& state, const run_settings& run, run_kind kind, const std::vector<float>& radii,
            const stage_observer& observer, const progress_observer& tiles)
{
    stage_reporter stages(kind, observer);
    switch_working_picture(state.working, kind);
    if (kind == run_kind::floating) {
        run_floating_stages(std::get<float_picture>(state.working.work_image), state.source.icc_profile, run, stages,
                            tiles, radii);
        stages.finish();
        return;
    }
    // The engine's size is global: another session may have used it since this one prepared.
    const run_fft_size run_size(state.working.fft_size * static_cast<std::uint32_t>(run.expansion));
    try {
        prepare_planes(state.planes);
        stages.done(run_stage::planes);

        // The kernel does not depend on the picture: building it first means an aperture
        // that cannot be evaluated or normalised ends the run before the picture changes.
        fft_image_make_kernel(&state.planes.kernel_plane, &run.aperture);
        stages.done(run_stage::kernel);
        fft_image_fft(&state.planes.kernel_plane, 0);
        stages.done(run_stage::kernel_transform);
        run_picture_stages(state.working, state.planes, run, stages);
    } catch (...) {
        // Planes of a run that failed would only hold memory until the next run rebuilds them.
        release_planes(state.planes);
        throw;
    }
    stages.done(run_stage::from_planes);
    stages.finish();
}

} // namespace

fix_fft_table_t fft_table_of_size(std::uint32_t size)
{
    fix_fft_table_t table;
    if (!fix_fft_init(&table, size)) throw out_of_memory_error("the FFT tables of size " + std::to_string(size));
    return table;
}

picture_session::picture_session()
{
    state_.working.fft_size = read_fft_size(setting_info(setting::fft_size).default_text).value();
}

std::optional<prepared_picture> picture_session::prepared_from(const photo& source,
                                                               const std::string& fft_size_text) const
{
    prepared_picture prepared;
    working_picture& working = prepared.working;
    working.display_width = source.pixels.width;
    working.display_height = source.pixels.height;
    if (names_full_resolution(fft_size_text)) {
        float_from_pixels(&working.work_image.emplace<float_picture>(), source.pixels);
        return prepared;
    }
    const std::optional<std::uint32_t> size = read_fft_size(fft_size_text);
    if (!size) return std::nullopt;
    working.fft_size = *size;
    const auto fft_size = static_cast<std::int32_t>(*size);
    const pixel_buffer& pixels = source.pixels;
    const std::int32_t side = std::max({pixels.width, pixels.height, fft_size});
    ppm_image_t& work_image = std::get<ppm_image_t>(working.work_image);
    if (engine_current_path() == engine_path::literal) {
        ppm_from_pixels(&work_image, pixels);
        ppm_pad(&work_image, side, side);
        if (side > fft_size) ppm_shrink(&work_image, fft_size, fft_size);
    } else if (pixels.bits == 8) {
        // Read where the decoder left them, without a working copy of the whole photo.
        ppm_pad_shrink_interleaved(&work_image, pixels.samples8.data(), pixels.width, pixels.height, pixels.channels,
                                   side, fft_size);
    } else {
        ppm_image_t picture;
        ppm_from_pixels(&picture, pixels);
        ppm_pad_shrink(&work_image, &picture, side, fft_size);
    }
    if (side > fft_size) {
        // A side that the division would take to nothing keeps one pixel, so a thin picture stays a picture.
        const std::int64_t longer = std::max(working.display_width, working.display_height);
        working.display_width =
            static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{working.display_width} * fft_size / longer));
        working.display_height =
            static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{working.display_height} * fft_size / longer));
    }

    // FFT_SIZE_ takes the size only when the picture is put in place.
    prepared.fft_table = fft_table_of_size(*size);
    return prepared;
}

prepared_picture picture_session::read(const std::string& path, const std::string& fft_size_text) const
{
    const std::optional<std::uint32_t> size = size_of_new_planes(fft_size_text);
    if (size) {
        // The planes may take the memory that opening needs: short of it, opening comes first
        // and goes again without them.
        try {
            return read_making_planes(path, fft_size_text, *size);
        } catch (const out_of_memory_error&) {
        } catch (const std::bad_alloc&) {
        }
        // The planes given up are kept for reuse; here they make room for the photo instead.
        plane_blocks_trim();
    }
    return take(read_photo_and_depth(path), path, fft_size_text);
}

prepared_picture picture_session::read_making_planes(const std::string& path, const std::string& fft_size_text,
                                                     std::uint32_t edge) const
{
    // Decoding keeps one core busy; a worker gives the planes their pages meanwhile, which
    // would otherwise fall to the first run.
    run_planes planes;
    std::optional<photo> opened;
    {
        const parallel_task making([&] {
            planes = fresh_planes(static_cast<std::int32_t>(edge));
            const std::size_t bytes = std::size_t{edge} * edge * sizeof(float);
            for (fft_image_t* plane : planes_of(planes)) {
                plane_block_touch(plane->re.get(), bytes);
                plane_block_touch(plane->im.get(), bytes);
            }
        });
        opened = read_photo_and_depth(path);
    }
    prepared_picture prepared = take(std::move(*opened), path, fft_size_text);
    prepared.planes = std::move(planes);
    return prepared;
}

std::optional<std::uint32_t> picture_session::size_of_new_planes(const std::string& fft_size_text) const
{
    std::optional<std::uint32_t> size;
    try {
        if (!names_full_resolution(fft_size_text)) size = read_fft_size(fft_size_text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Smaller planes are left to the run: they cost it little, and they would come from the heap
    // of the worker, not from mappings of their own.
    const auto edge = static_cast<std::int32_t>(size.value_or(0));
    if (edge < SMALLEST_PLANES_MADE_AHEAD ||
        (state_.planes.kernel_plane.magic == FFT_IMAGE_MAGIC && state_.planes.kernel_plane.width == edge))
        return std::nullopt;
    return size;
}

prepared_picture picture_session::take(photo opened, const std::string& path, const std::string& fft_size_text) const
{
    if (opened.pixels.width <= 0 || opened.pixels.height <= 0) throw picture_format_error("The picture is empty.");
    std::optional<prepared_picture> prepared = prepared_from(opened, fft_size_text);
    if (!prepared) throw user_error(fft_size_refused_message(fft_size_text));
    prepared->source = std::move(opened);
    prepared->opened_path = path;
    return std::move(*prepared);
}

std::optional<prepared_picture> picture_session::prepare_again(const std::string& fft_size_text) const
{
    if (!state_.image_loaded) throw no_picture_error();
    return prepared_from(state_.source, fft_size_text);
}

void picture_session::commit(prepared_picture&& prepared) noexcept
{
    if (prepared.working.fft_size != 0) {
        IMG_REQUIRE(prepared.fft_table.size == prepared.working.fft_size);
        fix_fft_exchange(&prepared.fft_table);
        IMG_REQUIRE(Sinewave);
        IMG_REQUIRE(FFT_SIZE_);
    }
    if (prepared.source) {
        state_.source = std::move(*prepared.source);
        state_.opened_path = std::move(prepared.opened_path);
        depths_.clear();
        masks_.clear();
    }
    // Planes made while the photo was read replace the old; otherwise the old stay for the next run.
    if (prepared.planes.kernel_plane.magic == FFT_IMAGE_MAGIC) state_.planes = std::move(prepared.planes);
    state_.working = std::move(prepared.working);
    state_.image_loaded = true;
}

void picture_session::open(const std::string& path, const std::string& fft_size_text)
{
    commit(read(path, fft_size_text));
}

bool picture_session::prepare(const std::string& fft_size_text)
{
    std::optional<prepared_picture> prepared = prepare_again(fft_size_text);
    if (!prepared) return false;
    commit(std::move(*prepared));
    return true;
}

std::uint32_t picture_session::fft_size() const
{
    return state_.working.fft_size;
}

void picture_session::choose_fft_size(std::uint32_t size)
{
    IMG_REQUIRE(!state_.image_loaded);
    state_.working.fft_size = size;
}

run_kind picture_session::next_run_kind(const settings_texts& texts) const
{
    return state_.working.fft_size == 0 || flag_setting(texts, setting::linear) || focus_source_set(texts) ||
                   grain_given(texts) || cats_eye_given(texts)
               ? run_kind::floating
               : run_kind::square;
}

picture_placement picture_session::placement() const
{
    IMG_REQUIRE(state_.image_loaded);
    picture_placement place;
    place.width = working_width(state_.working);
    place.height = working_height(state_.working);
    place.photo_width = state_.source.pixels.width;
    place.photo_height = state_.source.pixels.height;
    if (state_.working.fft_size == 0) return place;
    // The photo was padded, centred, to the square of its longer side (or of the size) and
    // reduced to the size, as prepared_from does.
    const std::int32_t side = std::max({place.photo_width, place.photo_height, place.width});
    place.scale = static_cast<double>(place.width) / side;
    place.left = (side - place.photo_width) / 2;
    place.top = (side - place.photo_height) / 2;
    return place;
}

picture_placement picture_session::placement_over_shown(const picture_placement& grid) const
{
    picture_placement place = placement();
    // The shown window's pixel (u, v) is the working picture's (u + x0, v + y0), as display_pixels takes it.
    const double x0 = (place.width - state_.working.display_width) / 2;
    const double y0 = (place.height - state_.working.display_height) / 2;
    place.left += (grid.left - x0) / place.scale;
    place.top += (grid.top - y0) / place.scale;
    place.scale *= grid.scale;
    place.width = grid.width;
    place.height = grid.height;
    return place;
}

double picture_session::depth_at(const settings_texts& texts, int x, int y) const
{
    const focus_settings focus = read_focus_settings(texts);
    if (!state_.image_loaded) throw no_picture_error();
    return ::depth_at(focus, state_.source, x, y, &depths_);
}

std::vector<float> picture_session::focus_radii(const focus_settings& focus, double radius, const picture_placement& place) const
{
    return ::focus_radii(focus, radius, place, state_.source, &depths_, &masks_);
}

void picture_session::apply(const settings_texts& texts, const stage_observer& observer, const progress_observer& tiles)
{
    run_settings run = read_run_settings(state_.image_loaded, texts);
    const picture_placement place = placement();
    place_cats_eye(run, place);
    const std::vector<float> radii =
        run.focus.any() ? focus_radii(run.focus, run.aperture.radius, place) : std::vector<float>();
    run_on(state_, run, next_run_kind(texts), radii, observer, tiles);
}

void picture_session::apply_with_radii(const settings_texts& texts, const std::vector<float>& radii,
                                       const picture_placement& frame, const stage_observer& observer,
                                       const progress_observer& tiles)
{
    run_settings run = read_run_settings(state_.image_loaded, texts);
    IMG_REQUIRE(run.focus.any());
    place_cats_eye(run, frame);
    IMG_REQUIRE(radii.size() == static_cast<std::size_t>(working_width(state_.working)) *
                                    static_cast<std::size_t>(working_height(state_.working)));
    run_on(state_, run, next_run_kind(texts), radii, observer, tiles);
}

rgb8_image picture_session::display_pixels() const
{
    return ::display_pixels(state_.working);
}

rgb8_image picture_session::screen_pixels() const
{
    return screen_colours(display_pixels());
}

rgb8_image picture_session::screen_colours(rgb8_image pixels) const
{
    return on_screen(std::move(pixels), state_.source.icc_profile);
}

rgb8_image picture_session::screen_pixels(const prepared_picture& prepared) const
{
    return on_screen(::display_pixels(prepared.working), prepared.source ? prepared.source->icc_profile : state_.source.icc_profile);
}

pixel_buffer picture_session::result_pixels(int bits) const
{
    if (!state_.image_loaded) throw no_picture_error();
    return window_pixels(state_.working, bits);
}

std::vector<std::uint8_t> picture_session::encoded_result(picture_format format, const settings_texts& texts,
                                                          std::vector<std::string>& warnings) const
{
    for (const setting id : {setting::quality, setting::chroma, setting::bits, setting::output_profile, setting::strip_metadata})
        check_setting_text(setting_info(id), texts[id]);
    if (!state_.image_loaded) throw no_picture_error();
    save_options options;
    options.quality = integer_setting(texts, setting::quality);
    options.chroma_444 = integer_setting(texts, setting::chroma) == 444;
    const bool eight_bits_only =
        format == picture_format::jpeg || format == picture_format::heif || format == picture_format::avif;
    options.bits = eight_bits_only ? 8 : integer_setting(texts, setting::bits);
    options.resolution = state_.source.metadata.resolution;
    pixel_buffer pixels = result_pixels(options.bits);
    photo_metadata metadata = state_.source.metadata;
    std::vector<std::uint8_t> profile = state_.source.icc_profile;
    if (word_setting(texts, setting::output_profile) == "srgb") {
        const std::size_t count = std::size_t(pixels.width) * std::size_t(pixels.height);
        if (pixels.bits == 8)
            convert_to_srgb(pixels.samples8.data(), count, pixels.channels, profile);
        else
            convert_to_srgb(pixels.samples16.data(), count, pixels.channels, profile);
        profile = srgb_profile();
        metadata.srgb_output = true;
    }
    const bool strip = flag_setting(texts, setting::strip_metadata);
    return encode_photo_file(format, pixels, profile, options, strip ? nullptr : &metadata, warnings);
}

photo decode_photo_and_depth(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    photo opened = decode_photo_file(name, bytes);
    opened.carried_depth = find_embedded_depth(bytes.data(), bytes.size(), opened.warnings,
                                               embedded_depth_budget(opened.pixels.width, opened.pixels.height));
    return opened;
}

std::vector<std::uint8_t> picture_session::full_resolution_result(picture_format format, const settings_texts& texts,
                                                                   const stage_observer& observer,
                                                                   const progress_observer& tiles,
                                                                   std::vector<std::string>& warnings) const
{
    if (!state_.image_loaded) throw no_picture_error();
    const settings_texts scaled = settings_at_size(
        texts, shown_length(), std::max(state_.source.pixels.width, state_.source.pixels.height));
    picture_session full;
    full.commit(full.take(state_.source, state_.opened_path, working_size_text(0)));
    full.apply(scaled, observer, tiles);
    return full.encoded_result(format, texts, warnings);
}

void picture_session::set_made_mask(depth_map mask)
{
    IMG_REQUIRE(state_.image_loaded);
    IMG_REQUIRE(mask.width == state_.source.pixels.width && mask.height == state_.source.pixels.height);
    state_.source.mask = std::move(mask);
    masks_.clear();
}

std::int32_t picture_session::shown_length() const
{
    IMG_REQUIRE(state_.image_loaded);
    return std::max(state_.working.display_width, state_.working.display_height);
}

std::string picture_session::proposed_save_name() const
{
    return state_.opened_path.empty() ? std::string() : ::proposed_save_name(state_.opened_path);
}

std::string proposed_save_name(const std::string& opened_path)
{
    const std::size_t slash = opened_path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string lowered = opened_path;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t found = lowered.find(".jp", name_start);
    if (found == std::string::npos) return opened_path;
    std::string proposed = opened_path;
    proposed.insert(found, "_marvane");
    return proposed;
}
