/*
 * Checks the float swirl blur against a direct computation that warps the picture onto a canvas,
 * blurs there and warps back. The reference works backwards from one output pixel: it finds the
 * place on the canvas, blurs the canvas samples around it, and computes each of those from the
 * picture on demand. Colours go through this multiplied by alpha, and the test divides alpha out
 * again before comparing. A second test checks that a refused or cancelled call leaves the picture
 * unchanged.
 */
#include "default_aperture.h"
#include "errors.h"
#include "float_blur.h"
#include "float_pictures.h"
#include "float_reference.h"
#include "ppmimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

struct swirl_shape {
    double A, B;
    int k;
};

// The direct double-precision swirl blur of one output pixel: the blurred canvas read
// bilinearly where the inverse warp points, each canvas sample a direct sum over the kernel
// of the forward warp's bilinear samples of the mirror-extended picture.
class reference_swirl {
public:
    // Only references to the picture and the kernel are kept, so both must outlive this object;
    // passing a temporary would leave it dangling.
    reference_swirl(const reference_picture& picture, const reference_kernel& kernel, swirl_shape shape)
        : picture_(picture), kernel_(kernel), shape_(shape)
    {
        // The scales come from the square around the longer side: R1_ is its half diagonal and R2_
        // half its side. A side of 24 gives 16.97 and 12.
        const double side = std::max(picture.width, picture.height);
        R1_ = side / std::sqrt(2.0);
        R2_ = side / 2;
        // Integer division puts the centre on a whole pixel: a height of 17 gives 8, not 8.5. The
        // blur under test has to use the same centre, or the samples would be shifted against each
        // other.
        cx_ = picture.width / 2;
        cy_ = picture.height / 2;
    }

    // Channel c at (x, y), colour premultiplied by alpha when there is alpha.
    double blurred_pixel(int c, std::int32_t x, std::int32_t y) const
    {
        // Picture radii are measured in units of R1_ and canvas radii in units of R2_. This goes
        // from picture to canvas, and canvas() goes the other way with the inverse profile, so
        // without a blur between them the two would cancel out.
        double sx, sy;
        toward(x, y, [&](double r) { return R2_ * swirl_profile(r / R1_, shape_.A, shape_.B, shape_.k); }, &sx, &sy);
        const double x0 = std::floor(sx), y0 = std::floor(sy);
        const double fx = sx - x0, fy = sy - y0;
        const auto at = [&](double X, double Y) { return canvas_blurred(c, static_cast<std::int64_t>(X), static_cast<std::int64_t>(Y)); };
        // The two interpolations call at() six times, and each call sums over the whole kernel
        // with its own warped samples. This cost is why the pictures in the test are so small.
        const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
        const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
        return top + (bottom - top) * fy;
    }

private:
    template <class Map> void toward(double x, double y, Map&& map, double* sx, double* sy) const
    {
        // The point moves along its own ray from the centre: only the distance goes through map,
        // the direction dx / r, dy / r is kept. At the centre r is 0 and the division would give
        // NaN, so the centre maps to itself.
        const double dx = x - cx_, dy = y - cy_, r = std::hypot(dx, dy);
        *sx = r == 0 ? cx_ : cx_ + map(r) * dx / r;
        *sy = r == 0 ? cy_ : cy_ + map(r) * dy / r;
    }

    double premultiplied(int c, std::int64_t x, std::int64_t y) const
    {
        // Alpha itself, and colour in a picture without alpha, gets the factor 1. Otherwise a
        // colour of 200 at alpha 0.5 counts as 100, so clear pixels do not bleed their colour into
        // the blur.
        const double a = c < 3 && picture_.channels == 4 ? extended_sample(picture_, 3, x, y) : 1.0;
        return extended_sample(picture_, c, x, y) * a;
    }

    double canvas(int c, std::int64_t X, std::int64_t Y) const
    {
        double sx, sy;
        toward(static_cast<double>(X), static_cast<double>(Y),
               [&](double r) { return R1_ * swirl_profile_inverse(r / R2_, shape_.A, shape_.B, shape_.k, 0.5); }, &sx, &sy);
        // Floor comes before the cast because a cast alone rounds toward zero: -0.3 must give cell
        // -1 with fraction 0.7, not cell 0 with a negative fraction.
        const auto x0 = static_cast<std::int64_t>(std::floor(sx)), y0 = static_cast<std::int64_t>(std::floor(sy));
        const double fx = sx - static_cast<double>(x0), fy = sy - static_cast<double>(y0);
        const double top = premultiplied(c, x0, y0) + (premultiplied(c, x0 + 1, y0) - premultiplied(c, x0, y0)) * fx;
        const double bottom =
            premultiplied(c, x0, y0 + 1) + (premultiplied(c, x0 + 1, y0 + 1) - premultiplied(c, x0, y0 + 1)) * fx;
        return top + (bottom - top) * fy;
    }

    double canvas_blurred(int c, std::int64_t X, std::int64_t Y) const
    {
        double sum = 0;
        // The offsets are subtracted from the position, which makes this a convolution; adding
        // them would mirror a kernel that is not symmetric. Skipping zero weights saves the costly
        // canvas samples and leaves the sum as it is.
        for (std::int32_t dy = -kernel_.reach; dy <= kernel_.reach; ++dy)
            for (std::int32_t dx = -kernel_.reach; dx <= kernel_.reach; ++dx)
                if (const double w = kernel_.at(dx, dy); w != 0) sum += w * canvas(c, X - dx, Y - dy);
        return sum;
    }

    const reference_picture& picture_;
    const reference_kernel& kernel_;
    swirl_shape shape_;
    double R1_, R2_, cx_, cy_;
};

} // namespace

TEST(FloatSwirl, MatchesDirectWarpBlurAndWarpBack)
{
    const struct {
        const char* name;
        std::int32_t width, height;
        int channels;
        double radius;
        swirl_shape shape;
    } cases[] = {
        {"panel defaults", 24, 17, 3, 3, {-4, 2, 2}},
        {"portrait, wider swirl", 11, 20, 3, 2, {-4, 2, 4}},
        {"with alpha", 16, 16, 4, 2.5, {-4, 2, 2}},
        {"no expansion", 15, 9, 3, 1.5, {-3, 3, 1}},
    };
    for (const auto& c : cases) {
        float_picture picture = random_float_picture(c.width, c.height, c.channels, 21);
        bokeh_params_t params = default_aperture();
        params.radius = c.radius;
        // The reference reads its source lazily, after the blur has overwritten picture, so it
        // needs this earlier copy of the samples.
        const reference_picture source = to_reference(picture);
        const reference_kernel kernel = reference_kernel_of(params, static_cast<std::int32_t>(std::ceil(c.radius)) + 2);
        const reference_swirl want(source, kernel, c.shape);
        float_swirl_blur(&picture, &params, c.shape.A, c.shape.B, c.shape.k, {});
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < c.width; ++x) {
                double values[4];
                // All channels are computed before the division below, which needs the blurred
                // alpha in values[3] for each colour.
                for (int ch = 0; ch < c.channels; ++ch) values[ch] = want.blurred_pixel(ch, x, y);
                // Turns premultiplied colour back into plain colour: 60 at alpha 0.5 gives 120.
                // Below half a level of alpha the colour is set to 0 instead of dividing by almost
                // nothing.
                if (c.channels == 4)
                    for (int ch = 0; ch < 3; ++ch) values[ch] = values[3] < 0.5 / 255 ? 0 : values[ch] / values[3];
                for (int ch = 0; ch < c.channels; ++ch) {
                    if (c.channels == 4 && ch < 3 && values[3] < 1.0 / 255) continue;
                    const double got = float_picture_channel(&picture, ch)[y * c.width + x];
                    ASSERT_NEAR(got, values[ch], ch < 3 ? 0.002 : 0.00001)
                        << c.name << " channel " << ch << " at " << x << ", " << y;
                }
            }
    }
}

TEST(FloatSwirl, RefusesEqualParametersAndCancelLeavesPictureUnchanged)
{
    const float_picture source = random_float_picture(120, 80, 4, 4);
    const bokeh_params_t params = default_aperture();
    float_picture picture;
    float_picture_copy(&picture, &source);
    EXPECT_THROW(float_swirl_blur(&picture, &params, 2, 2, 2, {}), imaging_error);
    EXPECT_TRUE(same_samples(picture, source));

    std::size_t last = 0, total = 0;
    // Throws at the first report past the half, so the work is stopped midway and not at its start
    // or end.
    const auto cancel = [&](std::size_t done, std::size_t all) {
        last = done;
        total = all;
        if (done * 2 > all) throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(float_swirl_blur(&picture, &params, -4, 2, 2, cancel), std::runtime_error);
    // Integer division gives 1 when last lies from half of total up to just below it: stopped at 6
    // of 10, 12 / 10 is 1. A run that reached its end would give 2.
    EXPECT_EQ(last * 2 / total, 1u);
    EXPECT_TRUE(same_samples(picture, source));
}
