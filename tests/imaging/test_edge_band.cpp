#include "edge_band.h"
#include "engine_runs.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "float_reference.h"
#include "ppm_pictures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The square's circular blur as written, on the literal path.
ppm_image_t circular_blur(const ppm_image_t& source, const bokeh_params_t& params)
{
    const using_run engine(LITERAL_RUN);
    EXPECT_TRUE(fix_fft_use_size(static_cast<std::uint32_t>(source.width)));
    fft_image_t kern, planes[3];
    EXPECT_TRUE(fft_image_alloc(&kern, source.width, source.height));
    for (fft_image_t& plane : planes) EXPECT_TRUE(fft_image_alloc(&plane, source.width, source.height));
    fft_image_make_kernel(&kern, &params);
    fft_image_fft(&kern, 0);
    ppm_image_t picture;
    ppm_copy(&picture, &source);
    fft_image_blur_picture(&picture, planes, &kern, [](int) {});
    return picture;
}

reference_picture reference_of(const ppm_image_t& picture)
{
    reference_picture out{picture.width, picture.height, 3, {}};
    for (int c = 0; c < 3; ++c) {
        const std::int16_t* plane = ppm_channel(&picture, c);
        out.samples.insert(out.samples.end(), plane, plane + picture.width * picture.height);
    }
    return out;
}

// The offsets of the reference kernel that carry light: out(x, y) reads in(x - dx, y - dy).
struct lit_offsets {
    std::int32_t min_dx = 0, max_dx = 0, min_dy = 0, max_dy = 0;
};

lit_offsets lit_offsets_of(const reference_kernel& kernel)
{
    lit_offsets lit;
    for (std::int32_t dy = -kernel.reach; dy <= kernel.reach; ++dy)
        for (std::int32_t dx = -kernel.reach; dx <= kernel.reach; ++dx)
            if (kernel.at(dx, dy) != 0.0) {
                lit.min_dx = std::min(lit.min_dx, dx);
                lit.max_dx = std::max(lit.max_dx, dx);
                lit.min_dy = std::min(lit.min_dy, dy);
                lit.max_dy = std::max(lit.max_dy, dy);
            }
    return lit;
}

bokeh_params_t aperture(double radius, double aspect_ratio, double aspect_angle, double blades, double blade_angle)
{
    bokeh_params_t params{};
    params.radius = radius;
    params.aspect_ratio = aspect_ratio;
    params.aspect_angle_deg = aspect_angle;
    params.edge_intensity = 255;
    params.center_intensity = 64;
    params.gamma = 3;
    params.dimple_center_intensity = 64;
    params.dimple_gamma = 3;
    params.num_blades = blades;
    params.blade_angle_deg = blade_angle;
    return params;
}

} // namespace

// A picture that fills the square on one axis or both: away from the edges by more than the
// kernel's reach the run keeps the circular blur's bits; within it the band is the blur of
// the mirror-extended picture (a direct sum), where the circular one brought light across.
TEST(EdgeBand, MirrorsWithinTheReachAndKeepsEveryOtherBit)
{
    const std::int32_t n = 128;
    // Dark with a bright column at the right edge and a gradient, so wrapped light shows.
    const ppm_image_t picture = make_picture(n, n, [&](int c, std::int32_t x, std::int32_t y) {
        if (x >= n - 4) return 250;
        return (x * 3 + y * 5 + c * 40) % 120;
    });
    const struct {
        const char* what;
        bokeh_params_t params;
        std::int32_t x0, y0, w, h;
    } cases[] = {
        {"landscape, radius 20", aperture(20, 1, 0, 0, 0), 0, 30, n, 68},
        {"square, turned five blades", aperture(9, 1.5, 30, 5, 10), 0, 0, n, n},
        {"portrait with a thin border", aperture(6, 1, 0, 0, 0), 3, 0, 122, n},
        {"small window far from the edges", aperture(5, 1, 0, 0, 0), 40, 40, 30, 30},
    };
    for (const auto& c : cases) {
        const ppm_image_t circular = circular_blur(picture, c.params);
        ppm_image_t mended = circular_blur(picture, c.params);
        const edge_band band = ppm_edge_band(&picture, &c.params, c.x0, c.y0, c.w, c.h);
        ppm_put_edge_band(&mended, band);

        const reference_kernel kernel = reference_kernel_of(c.params, 32);
        const lit_offsets lit = lit_offsets_of(kernel);
        const reference_picture reference = reference_of(picture);
        int band_pixels = 0, moved = 0;
        for (std::int32_t y = 0; y < n; ++y)
            for (std::int32_t x = 0; x < n; ++x) {
                const bool shown = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
                const bool across = x - lit.max_dx < 0 || x - lit.min_dx >= n || y - lit.max_dy < 0 || y - lit.min_dy >= n;
                if (!shown || !across) {
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(sample(mended, ch, x, y), sample(circular, ch, x, y))
                            << c.what << " at " << x << ", " << y << " channel " << ch;
                    continue;
                }
                ++band_pixels;
                const std::array<double, 4> want = reference_blur_pixel(reference, kernel, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    const double exact = std::clamp(want[static_cast<std::size_t>(ch)], 0.0, 255.0);
                    ASSERT_LE(std::abs(sample(mended, ch, x, y) - exact), 1.0)
                        << c.what << " at " << x << ", " << y << " channel " << ch;
                    if (sample(mended, ch, x, y) != sample(circular, ch, x, y)) ++moved;
                }
            }
        if (c.x0 == 0) {
            EXPECT_GT(band_pixels, 0) << c.what;
            EXPECT_GT(moved, 0) << c.what << ": the circular blur brought no light across";
        } else if (c.x0 == 40) {
            EXPECT_TRUE(band.parts.empty()) << c.what;
        }
    }
}

// A uniform band stays exactly its grey, as the circular blur keeps it.
TEST(EdgeBand, UniformPictureKeepsItsLevels)
{
    const ppm_image_t grey = make_picture(64, 64, [](int c, std::int32_t, std::int32_t) { return 100 + c * 50; });
    const bokeh_params_t params = aperture(7, 1.3, 20, 6, 0);
    ppm_image_t mended;
    ppm_copy(&mended, &grey);
    ppm_put_edge_band(&mended, ppm_edge_band(&grey, &params, 0, 0, 64, 64));
    EXPECT_EQ(all_samples(mended), all_samples(grey));
}

// A kernel as wide as half the square wraps onto itself: the band is left to the circular blur.
TEST(EdgeBand, LeavesAKernelOfHalfTheSquareAlone)
{
    const ppm_image_t grey = make_picture(64, 64, [](int, std::int32_t x, std::int32_t) { return x; });
    const bokeh_params_t params = aperture(40, 1, 0, 0, 0);
    EXPECT_TRUE(ppm_edge_band(&grey, &params, 0, 0, 64, 64).parts.empty());
}
