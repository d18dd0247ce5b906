/*
 * Computes the floating-point blur directly in double precision, as a yardstick for other
 * implementations. A picture is copied to doubles, the aperture is sampled into a kernel whose
 * weights sum to 1, and each output pixel is the weighted sum of the input around it, with
 * positions beyond the edges read through reference_mirror.
 */
#include "float_reference.h"

#include "float_convolution.h"

reference_picture to_reference(const float_picture& picture)
{
    reference_picture out{picture.width, picture.height, picture.channels, {}};
    const std::size_t count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                              static_cast<std::size_t>(picture.channels);
    out.samples.assign(picture.samples.get(), picture.samples.get() + count);
    return out;
}

reference_kernel reference_kernel_of(const bokeh_params_t& params, std::int32_t reach)
{
    reference_kernel kernel{reach, {}};
    const int n = blur_kernel_subsamples(&params);
    double sum = 0;
    for (std::int32_t dy = -reach; dy <= reach; ++dy)
        for (std::int32_t dx = -reach; dx <= reach; ++dx) {
            double light = 0;
            // The light is summed, not averaged, over the n * n points, since dividing by the
            // total below cancels that factor. With n = 2 the points lie 0.25 to either side of
            // the pixel's centre.
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    light += bokeh_intensity(&params, dx - 0.5 + (i + 0.5) / n, dy - 0.5 + (j + 0.5) / n);
            kernel.weights.push_back(light);
            sum += light;
        }
    for (double& w : kernel.weights) w /= sum;
    return kernel;
}

std::int32_t reference_mirror(std::int64_t t, std::int32_t n)
{
    // The remainder keeps the sign of t, so negative results move up by one period. For n = 4,
    // positions 4 to 8 show samples 3, 3, 2, 1, 0, and position -1 becomes 7 and shows 1.
    std::int64_t u = t % (2 * n);
    if (u < 0) u += 2 * n;
    if (u < n) return static_cast<std::int32_t>(u);
    if (u == n) return n - 1;
    return static_cast<std::int32_t>(2 * n - u);
}

double extended_sample(const reference_picture& picture, int c, std::int64_t x, std::int64_t y)
{
    return picture.at(c, reference_mirror(x, picture.width), reference_mirror(y, picture.height));
}

std::array<double, 4> reference_blur_pixel(const reference_picture& picture, const reference_kernel& kernel,
                                           std::int32_t x, std::int32_t y)
{
    const bool alpha = picture.channels == 4;
    std::array<double, 4> sums{};
    for (std::int32_t dy = -kernel.reach; dy <= kernel.reach; ++dy)
        for (std::int32_t dx = -kernel.reach; dx <= kernel.reach; ++dx) {
            const double w = kernel.at(dx, dy);
            if (w == 0) continue;
            const double a = alpha ? extended_sample(picture, 3, x - dx, y - dy) : 1.0;
            for (int c = 0; c < picture.channels; ++c)
                sums[static_cast<std::size_t>(c)] += w * extended_sample(picture, c, x - dx, y - dy) * (c < 3 ? a : 1.0);
        }
    // With two weights of 0.5, colour 200 at alpha 1 beside colour 0 at alpha 0 sums to 100 with
    // alpha 0.5, and the division restores 200. Under the threshold the colour becomes 0 instead
    // of a quotient of tiny numbers.
    if (alpha)
        for (std::size_t c = 0; c < 3; ++c) sums[c] = sums[3] < 0.5 / 255 ? 0.0 : sums[c] / sums[3];
    return sums;
}

reference_picture reference_blur(const reference_picture& picture, const reference_kernel& kernel)
{
    reference_picture out = picture;
    for (std::int32_t y = 0; y < picture.height; ++y)
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::array<double, 4> pixel = reference_blur_pixel(picture, kernel, x, y);
            for (int c = 0; c < picture.channels; ++c) out.at(c, x, y) = pixel[static_cast<std::size_t>(c)];
        }
    return out;
}
