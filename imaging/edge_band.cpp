#include "edge_band.h"

#include "aperture_reach.h"
#include "contract.h"
#include "errors.h"

#include <algorithm>

#define IMG_MODULE "edge_band"

namespace {

// A rectangle of the square, [x0, x1) x [y0, y1).
struct rectangle {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
};

// Truncation in ppm_from_planes meets exact sums from below: a uniform area must come back
// as itself, not one level darker, so the float result's rounding is lifted past it first.
constexpr float TRUNCATION_LIFT = 1.0f / 1024.0f;

// The blurred `out` rectangle, convolved over the `in` rectangle of the square extended by
// mirroring. `in` begins or ends at the square's edge on the side the band faces and reaches
// beyond every sample the outputs read on the other, so its mirror is the square's mirror.
edge_band_part blurred_part(const ppm_image_t* picture, const blur_kernel& kernel, const rectangle& in,
                            const rectangle& out)
{
    const auto in_count = static_cast<std::size_t>(in.width()) * static_cast<std::size_t>(in.height());
    const auto out_count = static_cast<std::size_t>(out.width()) * static_cast<std::size_t>(out.height());
    convolution_plan plan;
    convolution_prepare(&plan, kernel,
                        convolution_area{in.width(), in.height(), out.x0 - in.x0, out.y0 - in.y0, out.width(),
                                         out.height()});
    plane_buffer<float> samples[3], blurred[3];
    std::vector<convolution_plane> planes;
    for (int c = 0; c < 3; ++c) {
        samples[c] = plane_calloc<float>(in_count);
        blurred[c] = plane_calloc<float>(out_count);
        if (!samples[c] || !blurred[c]) throw out_of_memory_error("the blur of the picture's edges");
        const std::int16_t* from = ppm_channel(picture, c);
        float* to = samples[c].get();
        for (std::int32_t y = in.y0; y < in.y1; ++y)
            for (std::int32_t x = in.x0; x < in.x1; ++x)
                *to++ = from[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->width) +
                             static_cast<std::size_t>(x)];
        planes.push_back({samples[c].get(), nullptr, blurred[c].get()});
    }
    convolution_run(&plan, planes, {});

    edge_band_part part;
    part.x = out.x0;
    part.y = out.y0;
    part.width = out.width();
    part.height = out.height();
    for (int c = 0; c < 3; ++c) {
        part.samples[c].resize(out_count);
        for (std::size_t i = 0; i < out_count; ++i)
            part.samples[c][i] = static_cast<std::int16_t>(ppm_clamp(static_cast<int>(blurred[c][i] + TRUNCATION_LIFT)));
    }
    return part;
}

} // namespace

edge_band ppm_edge_band(const ppm_image_t* picture, const bokeh_params_t* params, std::int32_t x0, std::int32_t y0,
                        std::int32_t w, std::int32_t h)
{
    IMG_REQUIRE(picture && picture->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(picture->width == picture->height);
    IMG_REQUIRE(x0 >= 0 && y0 >= 0 && w >= 0 && h >= 0 && x0 + w <= picture->width && y0 + h <= picture->height);
    const std::int32_t n = picture->width;
    const double reach = bokeh_provable_reach(params);
    edge_band band;
    if (reach < 0.0 || reach >= n / 2) return band;
    const blur_kernel kernel = blur_kernel_sample(params, n / 2);

    // Output x reads input x - right .. x + left, output y reads y - down .. y + up.
    const std::int32_t across = kernel.left + kernel.right + 1;
    const std::int32_t down_across = kernel.up + kernel.down + 1;
    const rectangle shown{x0, y0, x0 + w, y0 + h};
    const rectangle left{x0, y0, std::min(shown.x1, kernel.right), shown.y1};
    const rectangle right{std::max(x0, n - kernel.left), y0, shown.x1, shown.y1};
    const rectangle top{x0, y0, shown.x1, std::min(shown.y1, kernel.down)};
    const rectangle bottom{x0, std::max(y0, n - kernel.up), shown.x1, shown.y1};
    const struct {
        rectangle out, in;
    } parts[] = {
        {left, {0, 0, std::min(n, left.x1 + across), n}},
        {right, {std::max(0, right.x0 - across), 0, n, n}},
        {top, {0, 0, n, std::min(n, top.y1 + down_across)}},
        {bottom, {0, std::max(0, bottom.y0 - down_across), n, n}},
    };
    for (const auto& part : parts)
        if (!part.out.empty()) band.parts.push_back(blurred_part(picture, kernel, part.in, part.out));
    return band;
}

void ppm_put_edge_band(ppm_image_t* picture, const edge_band& band)
{
    IMG_REQUIRE(picture && picture->magic == PPM_IMAGE_T_MAGIC);
    for (const edge_band_part& part : band.parts) {
        IMG_REQUIRE(part.x >= 0 && part.y >= 0 && part.x + part.width <= picture->width &&
                    part.y + part.height <= picture->height);
        for (int c = 0; c < 3; ++c) {
            std::int16_t* to = ppm_channel(picture, c);
            const std::int16_t* from = part.samples[static_cast<std::size_t>(c)].data();
            for (std::int32_t y = 0; y < part.height; ++y)
                std::copy_n(from + static_cast<std::size_t>(y) * static_cast<std::size_t>(part.width), part.width,
                            to + static_cast<std::size_t>(part.y + y) * static_cast<std::size_t>(picture->width) +
                                static_cast<std::size_t>(part.x));
        }
    }
}
