#define IMG_MODULE "ppmimage"

#include "contract.h"
#include "engine_path.h"
#include "errors.h"
#include "parallel.h"
#include "ppmimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

    // One Newton step toward profile(x) = y. The profile and its slope take the exponential
    // of the same argument, so it is computed once; every value is the one they give.
    double newton_step(double x, double y) const
    {
        const double e = std::exp(-(A + (B - A) * x));
        const double value = x + (static_cast<double>(k) - 1) * (1 / (e + 1) - sigma_a) / (sigma_b - sigma_a);
        const double rise = 1 + (static_cast<double>(k) - 1) * (B - A) * e / ((e + 1) * (e + 1)) / (sigma_b - sigma_a);
        return x - (value - y) / rise;
    }

    // Damped Newton: full steps first, then ever shorter ones so that an overshoot
    // around a steep part of the profile settles.
    double inverse(double y, double x0) const
    {
        double x = x0;
        int w = 4;
        for (int i = 1;; ++i) {
            const double xn = newton_step(x, y);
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

// The source distance of every offset (a, b) = (|dx|, |dy|) that occurs in a picture, in
// rows of b, so that a row of the picture reads one row of the table in order. A distance
// and its mirror (b, a) share one computation.
class distance_table {
public:
    distance_table(const swirl_warp& warp, std::int32_t reach_x, std::int32_t reach_y)
        : width_(static_cast<std::size_t>(reach_x) + 1),
          values_(plane_calloc<double>(width_ * (static_cast<std::size_t>(reach_y) + 1)))
    {
        if (!values_) throw out_of_memory_error("the swirl's table of distances");
        const auto mirrored = [&](std::int32_t a, std::int32_t b) { return a < b && b <= reach_x && a <= reach_y; };
        const auto rows = static_cast<std::size_t>(reach_y) + 1;
        parallel_for(rows, 16, [&](std::size_t first, std::size_t last) {
            for (auto b = static_cast<std::int32_t>(first); b < static_cast<std::int32_t>(last); ++b)
                for (std::int32_t a = 0; a <= reach_x; ++a)
                    if (!mirrored(a, b)) {
                        const double d2 = static_cast<double>(a) * a + static_cast<double>(b) * b;
                        at(a, b) = warp.source_distance(std::sqrt(d2));
                    }
        });
        // The mirror images, copied in tiles so that both sides stay in the cache.
        constexpr std::int32_t TILE = 64;
        parallel_for((rows + TILE - 1) / TILE, 1, [&](std::size_t first, std::size_t last) {
            for (auto b0 = static_cast<std::int32_t>(first) * TILE; b0 < static_cast<std::int32_t>(last) * TILE; b0 += TILE)
                for (std::int32_t a0 = 0; a0 <= reach_x && a0 < b0 + TILE; a0 += TILE)
                    for (std::int32_t b = b0; b < std::min(b0 + TILE, reach_y + 1); ++b)
                        for (std::int32_t a = a0; a < std::min(a0 + TILE, reach_x + 1); ++a)
                            if (mirrored(a, b)) at(a, b) = at(b, a);
        });
    }

    // The row of offsets with |dy| = b.
    const double* row(std::int32_t b) const { return values_.get() + static_cast<std::size_t>(b) * width_; }

private:
    double& at(std::int32_t a, std::int32_t b) { return values_[static_cast<std::size_t>(b) * width_ + static_cast<std::size_t>(a)]; }

    std::size_t width_;
    plane_buffer<double> values_;
};

// The bilinear value at fractions (fx, fy) past the sample at `offset`.
inline __attribute__((always_inline)) int bilinear_at(const std::int16_t* plane, std::int32_t width, std::ptrdiff_t offset, double fx, double fy)
{
    const std::int16_t* row = plane + offset;
    const double a = row[0], b = row[1], c = row[width], d = row[width + 1];
    const double top = a + (b - a) * fx;
    const double bottom = c + (d - c) * fx;
    return round_half_up(top + (bottom - top) * fy);
}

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
    return bilinear_at(plane, width, static_cast<std::ptrdiff_t>(y0) * width + x0, x - x0, y - y0);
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
    // The destination pixel at (x, y) with its source distance s, which depends on the
    // distance from the centre alone.
    const auto warp_pixel = [&](std::int32_t x, std::int32_t y, double s) {
        const std::int32_t dx = x - cx;
        const std::int32_t dy = y - cy;
        const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        const double ux = r == 0 ? 0 : dx / r;
        const double uy = r == 0 ? 0 : dy / r;
        const double sx = cx + s * ux;
        const double sy = cy + s * uy;
        // Written so that a NaN position counts as outside too.
        if (!(sx >= 0 && sx < width - 1 && sy >= 0 && sy < height - 1)) return;
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        // ppm_sample_bilinear for the three planes, with the position split once.
        const auto x0 = static_cast<std::int32_t>(std::floor(sx));
        const auto y0 = static_cast<std::int32_t>(std::floor(sy));
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y0) * width + x0;
        for (int ch = 0; ch < 3; ++ch)
            dst[ch][i] = static_cast<std::int16_t>(bilinear_at(src[ch], width, offset, sx - x0, sy - y0));
    };
    if (engine_current_path() == engine_path::literal) {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int32_t dx = x - cx;
                const std::int32_t dy = y - cy;
                warp_pixel(x, y, warp.source_distance(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy)));
            }
    } else {
        const distance_table source_distance(warp, std::max(cx, width - 1 - cx), std::max(cy, height - 1 - cy));
        parallel_for(static_cast<std::size_t>(height), 16, [&](std::size_t first, std::size_t last) {
            for (auto y = static_cast<std::int32_t>(first); y < static_cast<std::int32_t>(last); ++y) {
                const double* distances = source_distance.row(std::abs(y - cy));
                for (std::int32_t x = 0; x < width; ++x) warp_pixel(x, y, distances[std::abs(x - cx)]);
            }
        });
    }

    ppm_free(image);
    *image = std::move(warped);
    ppm_dump(image, forward ? "postwarptopin.ppm" : "postwarpfrompin.ppm");
}
