#include "default_aperture.h"
#include "depth_refine.h"
#include "edge_matting.h"
#include "float_blur.h"
#include "float_pictures.h"
#include "float_reference.h"
#include "jpeg.h"
#include "layered_blur.h"
#include "light_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 96, HEIGHT = 80;
constexpr float FAR_RADIUS = 8.0f, NEAR_RADIUS = -6.0f;
constexpr std::array<double, 3> BACKGROUND{40, 200, 60}, SUBJECT{230, 30, 20}, NEARBY{20, 40, 220};

// A plane's colour: flat, or with a texture that a blur visibly changes.
std::function<std::array<double, 3>(double, double)> paint(std::array<double, 3> base, bool textured)
{
    return [base, textured](double x, double y) {
        const double t = textured ? 18.0 * std::sin(0.9 * x + 0.3 * y) + 14.0 * std::cos(0.5 * y - 0.2 * x) : 0.0;
        return std::array<double, 3>{base[0] + t, base[1] - t, base[2] + 0.5 * t};
    };
}

// A far background, a subject in focus (a disk in the middle) and, with `near`, a bar in
// front of both that hides the subject's left part.
plane_scene planes(bool near, bool textured)
{
    plane_scene scene{WIDTH, HEIGHT, {}};
    scene.planes.push_back({FAR_RADIUS, [](double, double) { return true; }, paint(BACKGROUND, textured)});
    scene.planes.push_back({0.0f, [](double x, double y) { return std::hypot(x - 48, y - 40) <= 18; }, paint(SUBJECT, textured)});
    if (near) scene.planes.push_back({NEAR_RADIUS, [](double x, double) { return x >= 9.5 && x < 39.5; }, paint(NEARBY, textured)});
    return scene;
}

float_picture layered(const scene_photo& photo, const layer_rule& rule = {})
{
    float_picture out;
    float_picture_copy(&out, &photo.picture);
    const bokeh_params_t aperture = default_aperture();
    layered_blur(&out, photo.coc.data(), &aperture, {}, rule);
    return out;
}

// The photo with an alpha of 1 added when `channels` is 4.
scene_photo with_channels(scene_photo photo, int channels)
{
    if (channels == 3) return photo;
    float_picture opaque;
    float_picture_alloc(&opaque, WIDTH, HEIGHT, 4);
    const std::size_t n = float_picture_plane_size(&opaque);
    std::copy_n(photo.picture.samples.get(), 3 * n, opaque.samples.get());
    std::fill_n(float_picture_channel(&opaque, 3), n, 1.0f);
    photo.picture = std::move(opaque);
    return photo;
}

float sample(const float_picture& picture, int c, std::int32_t x, std::int32_t y)
{
    return float_picture_channel(&picture, c)[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)];
}

// Whether any pixel within `reach` of (x, y) on both axes satisfies `test` on its radius.
template <class Test> bool near_any(const scene_photo& photo, std::int32_t x, std::int32_t y, std::int32_t reach, Test test)
{
    for (std::int32_t v = std::max(0, y - reach); v <= std::min(HEIGHT - 1, y + reach); ++v)
        for (std::int32_t u = std::max(0, x - reach); u <= std::min(WIDTH - 1, x + reach); ++u)
            if (test(photo.coc[static_cast<std::size_t>(v) * WIDTH + static_cast<std::size_t>(u)])) return true;
    return false;
}

} // namespace

TEST(LayeredBlur, ConstantRadiusIsPlainBlur)
{
    struct row {
        float radius;
        double blades;
        float tolerance;  // 0: the same bits
    };
    // In front of the focus the aperture shows turned half a turn, which five blades tell.
    // Large radii are blurred on cells at reduced resolution and interpolated back; random
    // samples are the worst case for that.
    for (const row& r : {row{0, 0, 0}, row{9, 0, 0}, row{9, 5, 0}, row{-9, 5, 0}, row{50, 0, 2.0f}})
        for (int channels : {3, 4}) {
            const float_picture source = random_float_picture(120, 90, channels, 7);
            bokeh_params_t params = default_aperture();
            params.radius = std::fabs(r.radius);
            params.num_blades = r.blades;
            const std::vector<float> coc(120 * 90, r.radius);
            float_picture want, got;
            float_picture_copy(&want, &source);
            float_picture_copy(&got, &source);
            layered_blur(&got, coc.data(), &params, {});
            if (r.radius < 0) params.blade_angle_deg += 180;
            if (r.radius != 0.0f) float_blur(&want, &params, {});
            if (r.tolerance == 0.0f) {
                EXPECT_TRUE(same_samples(got, want)) << r.radius << " " << channels;
                continue;
            }
            float worst = 0.0f;
            for (std::size_t i = 0; i < 3 * float_picture_plane_size(&got); ++i)
                worst = std::max(worst, std::fabs(got.samples[i] - want.samples[i]));
            EXPECT_LT(worst, r.tolerance) << r.radius << " " << channels;
        }
}

TEST(LayeredBlur, LayersAreAPixelApartNearFocusAndAFewPercentFar)
{
    struct row {
        std::vector<float> coc;
        std::vector<float> exact;  // the layers when the map's own radii are used, else empty
    };
    std::vector<float> ramp, distant;
    for (int i = 0; i <= 1400; ++i) ramp.push_back(-40.0f + 0.1f * static_cast<float>(i));
    for (int i = 0; i <= 500; ++i) distant.push_back(0.4f + 0.5f * static_cast<float>(i));
    const layer_rule rule;
    for (const row& r : {row{{3.0f, 0.0f, -2.5f, 3.0f}, {3.0f, 0.0f, -2.5f}}, row{{0.4f, 250.0f}, {250.0f, 0.4f}}, row{ramp, {}},
                         row{distant, {}}}) {
        const std::vector<float> radii = layered_blur_radii(r.coc.data(), r.coc.size(), rule);
        if (!r.exact.empty()) {
            EXPECT_EQ(radii, r.exact);
            continue;
        }
        const auto [lo, hi] = std::minmax_element(r.coc.begin(), r.coc.end());
        EXPECT_GE(radii.front(), *hi);
        EXPECT_LE(radii.back(), *lo);
        for (std::size_t k = 1; k < radii.size(); ++k) {
            const double step = static_cast<double>(radii[k - 1]) - radii[k];
            const double far = std::max(std::fabs(radii[k - 1]), std::fabs(radii[k]));
            EXPECT_GT(step, 0.0);
            EXPECT_LE(step, std::max(1.0, rule.step * far) + 1e-4) << radii[k];
        }
    }
}

// Whatever the map, the layers' coverages add up to 1 everywhere: a flat picture stays flat,
// through the ladder's shared pixels, the cells of large radii, the extensions and the soft
// edges' pixels split between two sides.
TEST(LayeredBlur, FlatPictureStaysFlatUnderAnyMap)
{
    constexpr std::int32_t w = 160, h = 120;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> ramp(n), speckle(n), mask(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-30.0f, 70.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<float>(i % w), y = static_cast<float>(i / w);
        ramp[i] = 100.0f - 140.0f * y / (h - 1);
        speckle[i] = any(rng);
        mask[i] = std::hypot(x - 80.0f, y - 60.0f) < 30.0f ? 0.0f : 40.0f;
    }
    const bokeh_params_t aperture = default_aperture();
    struct row {
        const char* name;
        const std::vector<float>* coc;
        bool soft;
    };
    for (const row& r : {row{"ramp", &ramp, false}, row{"speckle", &speckle, false}, row{"mask", &mask, false},
                         row{"mask, soft edges", &mask, true}})
        for (int channels : {3, 4}) {
            float_picture picture;
            float_picture_alloc(&picture, w, h, channels);
            for (int c = 0; c < channels; ++c) std::fill_n(float_picture_channel(&picture, c), n, c < 3 ? 50.0f + 60.0f * static_cast<float>(c) : 1.0f);
            const edge_matte matte = r.soft ? edge_matting(picture, r.coc->data(), 1.0) : edge_matte{};
            EXPECT_EQ(matte.pixels.empty(), !r.soft);
            layered_blur(&picture, r.coc->data(), &aperture, {}, {}, {}, r.soft ? &matte : nullptr);
            float worst = 0.0f;
            for (int c = 0; c < channels; ++c)
                for (std::size_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::fabs(float_picture_channel(&picture, c)[i] - (c < 3 ? 50.0f + 60.0f * static_cast<float>(c) : 1.0f)));
            EXPECT_LT(worst, 0.01f) << r.name << " " << channels;
        }
}

// A small light in front of a dark background keeps its energy, whatever its blur and the
// background's: on the map's own radii and on the ladder, whose neighbouring layers share
// the light of a pixel between its radii.
TEST(LayeredBlur, IsolatedLightKeepsItsEnergy)
{
    constexpr std::int32_t w = 128, h = 128, side = 7;
    constexpr float light = 1000.0f;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const bokeh_params_t aperture = default_aperture();
    struct row {
        float light, background;
    };
    layer_rule ladder;
    ladder.exact_radii = 0;
    for (const row& r : {row{0.0f, 8.0f}, row{0.4f, 8.0f}, row{2.5f, 12.0f}, row{-3.7f, 9.0f}, row{-6.3f, 3.0f},
                         row{13.2f, 20.0f}, row{-0.6f, 30.0f}, row{40.5f, 60.0f}})
        for (const layer_rule& rule : {layer_rule{}, ladder})
            for (int channels : {3, 4}) {
                float_picture picture;
                float_picture_alloc(&picture, w, h, channels);
                std::vector<float> coc(n, r.background);
                for (std::int32_t y = (h - side) / 2; y < (h + side) / 2; ++y)
                    for (std::int32_t x = (w - side) / 2; x < (w + side) / 2; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
                        for (int c = 0; c < 3; ++c) float_picture_channel(&picture, c)[i] = light;
                        coc[i] = r.light;
                    }
                if (channels == 4) std::fill_n(float_picture_channel(&picture, 3), n, 1.0f);
                layered_blur(&picture, coc.data(), &aperture, {}, rule);
                for (int c = 0; c < 3; ++c) {
                    const float* plane = float_picture_channel(&picture, c);
                    const double energy = std::accumulate(plane, plane + n, 0.0);
                    EXPECT_NEAR(energy / (side * side * light), 1.0, 0.01)
                        << r.light << " before " << r.background << (rule.exact_radii == 0 ? " on the ladder" : "")
                        << ", " << channels << " channels";
                }
            }
}

TEST(LayeredBlur, InFocusPixelsAreBitIdenticalWhereNothingNearerReaches)
{
    const auto reach = static_cast<std::int32_t>(-NEAR_RADIUS) + 1;
    for (bool near : {false, true})
        for (int channels : {3, 4}) {
            const scene_photo photo = with_channels(scene_central_view(planes(near, true)), channels);
            const float_picture out = layered(photo);
            std::size_t checked = 0;
            for (std::int32_t y = 0; y < HEIGHT; ++y)
                for (std::int32_t x = 0; x < WIDTH; ++x) {
                    if (photo.coc[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] != 0.0f ||
                        near_any(photo, x, y, reach, [](float c) { return c < 0.0f; }))
                        continue;
                    ++checked;
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(sample(out, c, x, y), sample(photo.picture, c, x, y)) << near << " " << channels << " at " << x << "," << y;
                }
            EXPECT_GT(checked, 500u);
        }
}

TEST(LayeredBlur, FarPlaneIsItsPlainBlurWhereNothingCoversIt)
{
    const scene_photo photo = scene_central_view(planes(true, true));
    plane_scene alone = planes(false, true);
    alone.planes.resize(1);
    float_picture want = scene_central_view(alone).picture;
    bokeh_params_t params = default_aperture();
    params.radius = FAR_RADIUS;
    float_blur(&want, &params, {});
    const float_picture out = layered(photo);
    const auto reach = static_cast<std::int32_t>(FAR_RADIUS) + 1;
    std::size_t checked = 0;
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            if (near_any(photo, x, y, reach, [](float c) { return c != FAR_RADIUS; })) continue;
            ++checked;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(sample(out, c, x, y), sample(want, c, x, y), 0.002) << x << "," << y;
        }
    EXPECT_GT(checked, 300u);
}

TEST(LayeredBlur, NearObjectIsSemiTransparentOverTheSharpSubjectAtItsEdge)
{
    const scene_photo photo = scene_central_view(planes(true, false));
    const float_picture out = layered(photo);
    // Along the subject's middle row the bar ends between x = 39 and 40; the subject is behind
    // it on both sides, so each pixel mixes the bar's colour with the subject's and nothing else.
    struct row {
        std::int32_t x;
        double least, most;  // the bar's share
    };
    for (const row& r : {row{36, 0.75, 0.99}, row{39, 0.5, 0.8}, row{40, 0.2, 0.5}, row{43, 0.01, 0.25}}) {
        const double share = (sample(out, 2, r.x, 40) - SUBJECT[2]) / (NEARBY[2] - SUBJECT[2]);
        EXPECT_GT(share, r.least) << r.x;
        EXPECT_LT(share, r.most) << r.x;
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(sample(out, c, r.x, 40), share * NEARBY[static_cast<std::size_t>(c)] + (1 - share) * SUBJECT[static_cast<std::size_t>(c)], 0.01)
                << r.x << " channel " << c;
    }
}

TEST(LayeredBlur, BlurredBackgroundTakesNoColourFromTheSubject)
{
    const scene_photo photo = scene_central_view(planes(false, false));
    const float_picture out = layered(photo);
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x)
            if (photo.coc[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] == FAR_RADIUS) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(sample(out, c, x, y), BACKGROUND[static_cast<std::size_t>(c)], 0.01) << x << "," << y;
            }
}

TEST(LayeredBlur, ProgressFollowsTheLayersAndCancels)
{
    const scene_photo photo = scene_central_view(planes(true, true));
    const auto layers = layered_blur_radii(photo.coc.data(), photo.coc.size(), {}).size();
    EXPECT_EQ(layers, 3u);
    const bokeh_params_t aperture = default_aperture();
    std::size_t last = 0, total = 0;
    float_picture out;
    float_picture_copy(&out, &photo.picture);
    layered_blur(&out, photo.coc.data(), &aperture, [&](std::size_t done, std::size_t of) {
        EXPECT_GE(done, last);
        last = done;
        total = of;
    });
    EXPECT_EQ(last, layers);
    EXPECT_EQ(total, layers);

    float_picture_copy(&out, &photo.picture);
    EXPECT_THROW(layered_blur(&out, photo.coc.data(), &aperture, [](std::size_t, std::size_t) { throw std::runtime_error("cancelled"); }),
                 std::runtime_error);
    EXPECT_TRUE(same_samples(out, photo.picture));
}

namespace {

// The three-plane scene, its photo and its light-field render.
struct light_field_scene {
    plane_scene scene = planes(true, true);
    scene_photo photo = scene_central_view(scene);
    float_picture truth = scene_lens_view(scene, default_aperture(), 12);
};

// A rendering to judge against the light field, by name.
struct rendering {
    const char* name;
    float_picture picture;
};

// Each pixel blurred with its own radius, gathering its neighbours whatever their depth.
float_picture naive_gather(const scene_photo& photo)
{
    const reference_picture in = to_reference(photo.picture);
    float_picture out;
    float_picture_copy(&out, &photo.picture);
    bokeh_params_t params = default_aperture();
    std::map<float, reference_kernel> kernels;
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            const float r = std::fabs(photo.coc[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)]);
            if (r == 0.0f) continue;
            params.radius = r;
            auto kernel = kernels.find(r);
            if (kernel == kernels.end()) kernel = kernels.emplace(r, reference_kernel_of(params, static_cast<std::int32_t>(r) + 2)).first;
            const auto value = reference_blur_pixel(in, kernel->second, x, y);
            for (int c = 0; c < 3; ++c)
                float_picture_channel(&out, c)[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] = static_cast<float>(value[static_cast<std::size_t>(c)]);
        }
    return out;
}

// The same layers blurred and put over each other, but with holes where nearer pixels hid
// them, the result divided by the coverage composited.
float_picture without_occlusion(const scene_photo& photo)
{
    const std::size_t n = photo.coc.size();
    std::vector<double> over(4 * n, 0.0);
    for (float radius : layered_blur_radii(photo.coc.data(), n, {})) {
        float_picture layer;
        float_picture_alloc(&layer, WIDTH, HEIGHT, 4);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) float_picture_channel(&layer, c)[i] = float_picture_channel(&photo.picture, c)[i];
            float_picture_channel(&layer, 3)[i] = photo.coc[i] == radius ? 1.0f : 0.0f;
        }
        if (radius != 0.0f) {
            bokeh_params_t params = default_aperture();
            params.radius = std::fabs(radius);
            float_blur(&layer, &params, {});
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double a = float_picture_channel(&layer, 3)[i];
            for (int c = 0; c < 3; ++c) over[static_cast<std::size_t>(c) * n + i] = a * float_picture_channel(&layer, c)[i] + (1 - a) * over[static_cast<std::size_t>(c) * n + i];
            over[3 * n + i] = a + (1 - a) * over[3 * n + i];
        }
    }
    float_picture out;
    float_picture_alloc(&out, WIDTH, HEIGHT, 3);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) float_picture_channel(&out, c)[i] = static_cast<float>(over[static_cast<std::size_t>(c) * n + i] / over[3 * n + i]);
    return out;
}

} // namespace

// Against the light-field render of a textured three-plane scene: the layered blur must beat a
// per-pixel gather and the same layers without occlusion handling, at the depth edges and in
// the focus region. The figures are printed, so a change of layer_rule can be judged by them.
TEST(LayeredBlur, BeatsGatherAndUnoccludedLayersAgainstTheLightField)
{
    const light_field_scene lf;
    const scene_photo& photo = lf.photo;
    const float_picture& truth = lf.truth;
    const auto band = edge_band(photo, static_cast<std::int32_t>(FAR_RADIUS));
    const auto focus = focus_region(lf.scene);
    std::vector<rendering> rows;
    rows.push_back({"layered", layered(photo)});
    rows.push_back({"gather", naive_gather(photo)});
    rows.push_back({"unoccluded", without_occlusion(photo)});
    std::printf("RMS error against the light field   edge band   focus region\n");
    for (const rendering& r : rows)
        std::printf("%-34s %10.3f %14.3f\n", r.name, region_error(r.picture, truth, band), region_error(r.picture, truth, focus));
    // The figures as tuned: a layer extended past the edges it shows doubles the first.
    EXPECT_LT(region_error(rows[0].picture, truth, band), 4.5);
    EXPECT_LT(region_error(rows[0].picture, truth, focus), 4.0);
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_LT(region_error(rows[0].picture, truth, band), region_error(rows[k].picture, truth, band)) << rows[k].name;
        EXPECT_LT(region_error(rows[0].picture, truth, focus), region_error(rows[k].picture, truth, focus)) << rows[k].name;
    }
}

namespace {

// Peak signal-to-noise ratio (0..255 scale) of `a` against the truth over `region`.
double psnr(const float_picture& a, const float_picture& truth, const std::vector<std::uint8_t>& region)
{
    return 20.0 * std::log10(255.0 / std::max(1e-9, region_error(a, truth, region)));
}

// The PSNR of each rendering overall, at the depth edges and in a third region (`regions` in
// that order, the third named `third`), printed as a table.
std::vector<std::array<double, 3>> psnr_table(const std::vector<rendering>& rows, const float_picture& truth,
                                              const std::vector<std::vector<std::uint8_t>>& regions, const char* third)
{
    std::printf("PSNR (dB) against the light field   overall   depth edges   %s\n", third);
    std::vector<std::array<double, 3>> figures;
    for (const rendering& r : rows) {
        figures.push_back({psnr(r.picture, truth, regions[0]), psnr(r.picture, truth, regions[1]), psnr(r.picture, truth, regions[2])});
        std::printf("%-34s %8.2f %12.2f %14.2f\n", r.name, figures.back()[0], figures.back()[1], figures.back()[2]);
    }
    return figures;
}

// The map with `count` distinct radii from `lo` to `hi` in a block at its top left corner, as
// a map of many levels holds values nothing else uses.
std::vector<float> with_unused_levels(std::vector<float> coc, std::int32_t count, float lo, float hi)
{
    for (std::int32_t i = 0; i < count; ++i)
        coc[static_cast<std::size_t>(i / 10) * WIDTH + static_cast<std::size_t>(i % 10)] =
            lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(count - 1);
    return coc;
}

// The map as a phone stores it: the radii as 8-bit depths (the focus on a whole level),
// reduced to a sixth by averaging, brought back up bilinearly, blurred by a binomial filter
// of 5 taps and coded as a JPEG of quality 85; then read back as radii.
std::vector<float> phone_like(const std::vector<float>& coc)
{
    constexpr float per_level = (FAR_RADIUS - NEAR_RADIUS) / 255.0f;
    const float focus_level = std::round(-NEAR_RADIUS / per_level);
    constexpr std::int32_t factor = 6, small_w = (WIDTH + factor - 1) / factor, small_h = (HEIGHT + factor - 1) / factor;
    std::vector<double> small(static_cast<std::size_t>(small_w) * small_h, 0.0), count(small.size(), 0.0);
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            const std::size_t s = static_cast<std::size_t>(y / factor) * small_w + static_cast<std::size_t>(x / factor);
            small[s] += focus_level + coc[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] / per_level;
            count[s] += 1.0;
        }
    for (std::size_t s = 0; s < small.size(); ++s) small[s] /= count[s];
    std::vector<double> up(coc.size());
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            const double u = std::clamp((x + 0.5) / factor - 0.5, 0.0, small_w - 1.0), v = std::clamp((y + 0.5) / factor - 0.5, 0.0, small_h - 1.0);
            const auto u0 = static_cast<std::int32_t>(u), v0 = static_cast<std::int32_t>(v);
            const std::int32_t u1 = std::min(u0 + 1, small_w - 1), v1 = std::min(v0 + 1, small_h - 1);
            const double fu = u - u0, fv = v - v0;
            const auto at = [&](std::int32_t a, std::int32_t b) { return small[static_cast<std::size_t>(b) * small_w + static_cast<std::size_t>(a)]; };
            up[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] =
                (at(u0, v0) * (1 - fu) + at(u1, v0) * fu) * (1 - fv) + (at(u0, v1) * (1 - fu) + at(u1, v1) * fu) * fv;
        }
    constexpr double taps[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> next(up.size(), 0.0);
        for (std::int32_t y = 0; y < HEIGHT; ++y)
            for (std::int32_t x = 0; x < WIDTH; ++x)
                for (int t = -2; t <= 2; ++t) {
                    const std::int32_t sx = pass == 0 ? std::clamp(x + t, 0, WIDTH - 1) : x;
                    const std::int32_t sy = pass == 1 ? std::clamp(y + t, 0, HEIGHT - 1) : y;
                    next[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] +=
                        taps[t + 2] * up[static_cast<std::size_t>(sy) * WIDTH + static_cast<std::size_t>(sx)];
                }
        up = std::move(next);
    }
    rgb8_image grey{WIDTH, HEIGHT, {}};
    for (const double level : up)
        grey.pixels.insert(grey.pixels.end(), 3, static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L)));
    const std::vector<std::uint8_t> file = jpeg_encode(grey, 85);
    const rgb8_image coded = jpeg_decode(file.data(), file.size());
    std::vector<float> out(coc.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (static_cast<float>(coded.pixels[3 * i]) - focus_level) * per_level;
    return out;
}

// The map snapped to the photo as the run snaps a phone's map of a sixth of its size, at the
// photo's size or reduced to at most `most_pixels`.
std::vector<float> refined(const std::vector<float>& coc, const float_picture& photo, std::size_t most_pixels = WIDTH * HEIGHT)
{
    std::vector<float> depth(coc.size());
    for (std::size_t i = 0; i < coc.size(); ++i) depth[i] = (coc[i] - NEAR_RADIUS) / (FAR_RADIUS - NEAR_RADIUS);
    std::vector<std::uint8_t> guide;
    for (std::size_t i = 0; i < coc.size(); ++i)
        for (int c = 0; c < 3; ++c)
            guide.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(float_picture_channel(&photo, c)[i], 0.0f, 255.0f))));
    refine_depth(&depth, WIDTH, HEIGHT, guide, 9, most_pixels);
    std::vector<float> out(coc.size());
    for (std::size_t i = 0; i < coc.size(); ++i) out[i] = NEAR_RADIUS + depth[i] * (FAR_RADIUS - NEAR_RADIUS);
    return out;
}

} // namespace

// Maps as real ones are, against the light field: one with many levels nothing uses (taken on
// the ladder) gives nearly what the exact map gives, and a phone's map refined nearly so too;
// the figures are printed beside the classical methods', overall, at the depth edges and over
// the subject.
TEST(LayeredBlur, RealMapsAgainstTheLightField)
{
    const light_field_scene lf;
    const scene_photo& photo = lf.photo;
    const float_picture& truth = lf.truth;
    // The unused levels' corner and the reach of its blur are left out of every region.
    const auto away = [](std::vector<std::uint8_t> region) {
        for (std::int32_t y = 0; y < 7 + 12; ++y)
            for (std::int32_t x = 0; x < 10 + 12; ++x) region[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] = 0;
        return region;
    };
    const std::vector<std::vector<std::uint8_t>> regions{away(std::vector<std::uint8_t>(photo.coc.size(), 1)),
                                                         away(edge_band(photo, static_cast<std::int32_t>(FAR_RADIUS))),
                                                         away(focus_region(lf.scene))};
    const auto layered_with = [&](const std::vector<float>& coc) {
        scene_photo mapped;
        float_picture_copy(&mapped.picture, &photo.picture);
        mapped.coc = coc;
        return layered(mapped);
    };
    std::vector<rendering> rows;
    rows.push_back({"exact map", layered(photo)});
    rows.push_back({"70 unused levels", layered_with(with_unused_levels(photo.coc, 70, NEAR_RADIUS, FAR_RADIUS))});
    rows.push_back({"phone-like map", layered_with(phone_like(photo.coc))});
    rows.push_back({"phone-like map, refined", layered_with(refined(phone_like(photo.coc), photo.picture))});
    // Refined reduced and brought back up, as a photo of 24 MP is refined at 0.6 MP (a factor
    // of 7 along each side) and one of 6 MP at a third of its size.
    rows.push_back({"refined reduced by 7", layered_with(refined(phone_like(photo.coc), photo.picture, 14 * 12))});
    rows.push_back({"refined reduced by 3", layered_with(refined(phone_like(photo.coc), photo.picture, 32 * 27))});
    rows.push_back({"gather, exact map", naive_gather(photo)});
    rows.push_back({"unoccluded, exact map", without_occlusion(photo)});
    const std::vector<std::array<double, 3>> figures = psnr_table(rows, truth, regions, "focus region");
    // Many levels take the ladder, which shares the pixels between its radii; their energy is
    // kept, and a layer's extension hangs neither on where its box lies nor on what else the
    // box holds (the subject's then reaches the corner), so the figures stay within 0.3 dB of
    // the exact map's, over the subject too, whose part behind the bar is all extension.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_GT(figures[1][k], figures[0][k] - 0.3) << "region " << k;
    // Snapped to the photo, a phone's map comes within 3 dB of the exact one everywhere, and
    // refined at a reduced size within half a decibel of that.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_GT(figures[3][k], figures[0][k] - 3.0) << "region " << k;
        EXPECT_GT(figures[3][k], figures[2][k] + 6.0) << "region " << k;
        for (std::size_t reduced : {4, 5}) EXPECT_GT(figures[reduced][k], figures[3][k] - 0.5) << rows[reduced].name << ", region " << k;
    }
}

namespace {

// The subject as a disk with a fringe of thin strands (a third of a pixel wide, out to 20 pixels
// from its centre) over the far background, the bar in front hiding its left part; each pixel
// the mean over 4 x 4 points of it, so the strands and outlines cover pixels in part.
plane_scene hairy_planes()
{
    plane_scene scene = planes(true, true);
    scene.area = 4;
    scene.planes[1].inside = [](double x, double y) {
        const double d = std::hypot(x - 48, y - 40);
        if (d <= 13) return true;
        if (d > 20) return false;
        constexpr double apart = 2 * 3.14159265358979 / 36;
        const double turn = std::atan2(y - 40, x - 48);
        return d * std::fabs(std::sin(turn - apart * std::round(turn / apart))) <= 1.0 / 6;
    };
    scene.planes[2].inside = [](double x, double) { return x >= 9.5 && x < 33.5; };
    return scene;
}

float_picture matted(const scene_photo& photo, double strength = 1.0)
{
    float_picture out;
    float_picture_copy(&out, &photo.picture);
    const bokeh_params_t aperture = default_aperture();
    const edge_matte matte = edge_matting(photo.picture, photo.coc.data(), strength);
    layered_blur(&out, photo.coc.data(), &aperture, {}, {}, {}, &matte);
    return out;
}

} // namespace

// A subject with strands and outlines that cover pixels in part, against the light field: split
// by the photo's colours between the subject's layer and the background's, they stay sharp over
// the blurred background instead of being blurred into it, with the exact map and with a
// phone's map, refined or not.
TEST(LayeredBlur, SoftEdgesAgainstTheLightField)
{
    const plane_scene scene = hairy_planes();
    const scene_photo photo = scene_central_view(scene);
    const float_picture truth = scene_lens_view(scene, default_aperture(), 8);
    const std::vector<std::vector<std::uint8_t>> regions{std::vector<std::uint8_t>(photo.coc.size(), 1),
                                                         edge_band(photo, static_cast<std::int32_t>(FAR_RADIUS)), focus_region(scene)};
    const auto with = [&](const std::vector<float>& coc) {
        scene_photo mapped;
        float_picture_copy(&mapped.picture, &photo.picture);
        mapped.coc = coc;
        return mapped;
    };
    const scene_photo phone = with(phone_like(photo.coc)), snapped = with(refined(phone_like(photo.coc), photo.picture));
    std::vector<rendering> rows;
    rows.push_back({"exact map", layered(photo)});
    rows.push_back({"exact map, matted", matted(photo)});
    rows.push_back({"phone-like map, refined", layered(snapped)});
    rows.push_back({"phone-like map, refined, matted", matted(snapped)});
    rows.push_back({"phone-like map", layered(phone)});
    rows.push_back({"phone-like map, matted", matted(phone)});
    const std::vector<std::array<double, 3>> figures = psnr_table(rows, truth, regions, "subject");
    // Matted, the exact map gains at the edges and loses nowhere; a phone's map refined gains
    // at the edges, and its subject, much of it seen through the strands, is not worse.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_GT(figures[1][k], figures[0][k] + (k < 2 ? 2.0 : 0.0)) << "region " << k;
    EXPECT_GT(figures[3][1], figures[2][1] + 1.0);
    EXPECT_GT(figures[3][2], figures[2][2] - 0.1);
    // Unrefined, its edges are ramps of many pixels, between two sides nowhere: nearly as it is.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(figures[5][k], figures[4][k], 0.1) << "region " << k;
}

// A ground plane receding from in front of the focus to behind it, as rows of strips of 40
// radii: layered by its own radii it is rendered as well as on the ladder, whose rungs share
// each strip between two radii, against the light field (the frame's margin, which the light
// field sees beyond and the blur mirrors, left out).
TEST(LayeredBlur, RecedingPlaneOnItsOwnRadiiAsOnTheLadder)
{
    constexpr int STRIPS = 40;
    plane_scene scene{WIDTH, HEIGHT, {}};
    for (int k = 0; k < STRIPS; ++k) {
        const float radius = 6.0f - 11.0f * static_cast<float>(k) / (STRIPS - 1);
        const double top = k == 0 ? -1e9 : 2.0 * k - 0.5, bottom = k == STRIPS - 1 ? 1e9 : 2.0 * k + 1.5;
        scene.planes.push_back({radius, [top, bottom](double, double y) { return y >= top && y < bottom; }, paint(BACKGROUND, true)});
    }
    const scene_photo photo = scene_central_view(scene);
    const float_picture truth = scene_lens_view(scene, default_aperture(), 12);
    std::vector<std::uint8_t> inside(photo.coc.size(), 0);
    for (std::int32_t y = 8; y < HEIGHT - 8; ++y)
        for (std::int32_t x = 8; x < WIDTH - 8; ++x) inside[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)] = 1;
    layer_rule ladder;
    ladder.exact_radii = 0;
    ASSERT_EQ(layered_blur_radii(photo.coc.data(), photo.coc.size(), {}).size(), std::size_t{STRIPS});
    const double exact = psnr(layered(photo), truth, inside), laddered = psnr(layered(photo, ladder), truth, inside);
    std::printf("receding plane, PSNR (dB): own radii %.2f, ladder %.2f\n", exact, laddered);
    EXPECT_GT(exact, laddered - 0.3);
}

// The refinement gives the same map for the same map and photo on every call: OpenCV's weighted
// median draws on the thread's random numbers, which every call leaves elsewhere.
TEST(LayeredBlur, RefinementIsTheSameOnEveryCall)
{
    const scene_photo photo = scene_central_view(hairy_planes());
    const std::vector<float> phone = phone_like(photo.coc);
    const std::vector<float> first = refined(phone, photo.picture);
    for (int call = 0; call < 2; ++call) EXPECT_EQ(refined(phone, photo.picture), first) << "call " << call + 2;
}
