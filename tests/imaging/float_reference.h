#pragma once

#include "aperture.h"
#include "float_picture.h"

#include <array>
#include <cstdint>
#include <vector>

// Independent double-precision references for the floating-point blur: direct sums over
// small pictures, nothing shared with the engine's code but bokeh_intensity and the number of
// points a pixel of the kernel averages (blur_kernel_subsamples).

// A picture in double: `channels` planes of width x height, plane after plane.
struct reference_picture {
    std::int32_t width = 0, height = 0;
    int channels = 0;
    std::vector<double> samples;
    double& at(int c, std::int32_t x, std::int32_t y)
    {
        return samples[(static_cast<std::size_t>(c) * static_cast<std::size_t>(height) + static_cast<std::size_t>(y)) *
                           static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    double at(int c, std::int32_t x, std::int32_t y) const { return const_cast<reference_picture*>(this)->at(c, x, y); }
};

reference_picture to_reference(const float_picture& picture);

// The aperture averaged over blur_kernel_subsamples^2 points of each pixel at whole offsets
// within `reach`, and divided by its sum.
struct reference_kernel {
    std::int32_t reach = 0;
    std::vector<double> weights;  // 2 reach + 1 rows from offset (-reach, -reach)
    double at(std::int32_t dx, std::int32_t dy) const
    {
        const auto side = static_cast<std::size_t>(2 * reach + 1);
        return weights[static_cast<std::size_t>(dy + reach) * side + static_cast<std::size_t>(dx + reach)];
    }
};
reference_kernel reference_kernel_of(const bokeh_params_t& params, std::int32_t reach);

// The index that position t of an axis of n samples shows when the axis is extended by
// mirroring with period 2n: the axis, its last sample once more, then the axis backwards
// down to its second sample.
std::int32_t reference_mirror(std::int64_t t, std::int32_t n);

// The sample of the mirror-extended picture at any whole position.
double extended_sample(const reference_picture& picture, int c, std::int64_t x, std::int64_t y);

// The direct convolution of the mirror-extended picture with the kernel, colour premultiplied
// by alpha and divided back where the blurred alpha reaches 0.5 / 255: one pixel's channels,
// and the whole picture.
std::array<double, 4> reference_blur_pixel(const reference_picture& picture, const reference_kernel& kernel,
                                           std::int32_t x, std::int32_t y);
reference_picture reference_blur(const reference_picture& picture, const reference_kernel& kernel);
