#define IMG_MODULE "ppmimage"

#include "contract.h"
#include "errors.h"
#include "ppmimage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

// The radial profile t -> t + (k - 1) * (sigmoid(A + (B - A) t) - sigmoid(A)) / (sigmoid(B) - sigmoid(A)),
// with the two end values computed once per warp.
struct swirl_shape {
    double A, B;
    int k;
    double sigma_a = sigmoid(A);
    double sigma_b = sigmoid(B);

    double profile(double t) const
    {
        return t + (static_cast<double>(k) - 1) * (sigmoid(A + (B - A) * t) - sigma_a) / (sigma_b - sigma_a);
    }

    double slope(double t) const
    {
        const double e = std::exp(-(A + (B - A) * t));
        return 1 + (static_cast<double>(k) - 1) * (B - A) * e / ((e + 1) * (e + 1)) / (sigma_b - sigma_a);
    }

    // Damped Newton: full steps first, then ever shorter ones so that an overshoot
    // around a steep part of the profile settles.
    double inverse(double y, double x0) const
    {
        double x = x0;
        int w = 4;
        for (int i = 1;; ++i) {
            const double xn = x - (profile(x) - y) / slope(x);
            const bool converged = std::fabs(x - xn) < 0.001;
            x = (w * xn + (4 - w) * x) * 0.25;
            if (i > 5) w = 3;
            if (i > 10) w = 2;
            if (i > 20) w = 1;
            if (i > 100) throw imaging_error("The swirl profile could not be inverted; try other values for Param A and Param B.");
            if (converged) return x;
        }
    }
};

// One warp direction: where the destination pixel at offset (dx, dy) from the centre
// takes its colour from, as a distance from the centre along the same direction.
struct swirl_warp {
    swirl_shape shape;
    bool forward;
    double R1, R2;

    // Depends on the distance alone, so it can be computed once per distinct distance.
    double source_distance(double r) const
    {
        return forward ? R1 * shape.inverse(r / R2, 0.5) : R2 * shape.profile(r / R1);
    }
};

}

double sigmoid(double x)
{
    return 1 / (std::exp(-x) + 1);
}

double swirl_profile(double t, double A, double B, int k)
{
    return swirl_shape{A, B, k}.profile(t);
}

double swirl_profile_slope(double t, double A, double B, int k)
{
    return swirl_shape{A, B, k}.slope(t);
}

double swirl_profile_inverse(double y, double A, double B, int k, double x0)
{
    return swirl_shape{A, B, k}.inverse(y, x0);
}

int round_half_up(double v)
{
    return static_cast<int>(std::floor(v + 0.5));
}

int ppm_sample_bilinear(const std::int16_t* plane, std::int32_t width, double x, double y)
{
    const auto x0 = static_cast<std::int32_t>(std::floor(x));
    const auto y0 = static_cast<std::int32_t>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const std::int16_t* row = plane + static_cast<std::ptrdiff_t>(y0) * width + x0;
    const double a = row[0], b = row[1], c = row[width], d = row[width + 1];
    const double top = a + (b - a) * fx;
    const double bottom = c + (d - c) * fx;
    return round_half_up(top + (bottom - top) * fy);
}

void ppm_swirl(ppm_image_t* image, int forward, double A, double B, int k)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(k >= 1);
    const std::int32_t width = image->width;
    const std::int32_t height = image->height;
    const std::int32_t cx = width / 2;
    const std::int32_t cy = height / 2;
    const swirl_warp warp{
        swirl_shape{A, B, k},
        forward != 0,
        std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height) / (k * 2.0),
        width / (k * 2.0),
    };
    if (warp.shape.sigma_b - warp.shape.sigma_a == 0)
        throw imaging_error("Swirl parameters A and B must differ.");

    // Built aside, so that a failure leaves the caller's picture as it was.
    ppm_image_t warped;
    ppm_alloc(&warped, width, height);
    ppm_dump(image, forward ? "prewarptopin.ppm" : "prewarpfrompin.ppm");

    const std::int16_t* const src[3] = {image->red.get(), image->green.get(), image->blue.get()};
    std::int16_t* const dst[3] = {warped.red.get(), warped.green.get(), warped.blue.get()};
    std::size_t i = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x, ++i) {
            const std::int32_t dx = x - cx;
            const std::int32_t dy = y - cy;
            const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
            const double ux = r == 0 ? 0 : dx / r;
            const double uy = r == 0 ? 0 : dy / r;
            const double s = warp.source_distance(r);
            const double sx = cx + s * ux;
            const double sy = cy + s * uy;
            // Written so that a NaN position counts as outside too.
            if (!(sx >= 0 && sx < width - 1 && sy >= 0 && sy < height - 1)) continue;
            for (int ch = 0; ch < 3; ++ch)
                dst[ch][i] = static_cast<std::int16_t>(ppm_sample_bilinear(src[ch], width, sx, sy));
        }
    }

    ppm_free(image);
    *image = std::move(warped);
    ppm_dump(image, forward ? "postwarptopin.ppm" : "postwarpfrompin.ppm");
}
