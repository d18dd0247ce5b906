#include "contract.h"
#include "errors.h"
#include "float_blur.h"
#include "mirror.h"
#include "parallel.h"
#include "ppmimage.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#define IMG_MODULE "float_swirl"

namespace {

// A radial distance map r -> s, sampled `steps` times per pixel up to `reach` and interpolated
// linearly. The swirl's profile is smooth and its curvature falls as the picture grows, so
// steps of 1/8 pixel, finer on small pictures (at most 1/16384 of the longer side), stay
// within about a millionth of a pixel of evaluating it (and for the forward warp, its Newton
// inverse) at every pixel.
class distance_map {
public:
    template <class Source> distance_map(double reach, double steps, Source&& source)
        : steps_(steps), values_(static_cast<std::size_t>(std::ceil(reach * steps)) + 2)
    {
        parallel_for(values_.size(), 1024, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) values_[i] = source(static_cast<double>(i) / steps_);
        });
    }

    double operator()(double r) const
    {
        const double t = r * steps_;
        const auto i = std::min(static_cast<std::size_t>(t), values_.size() - 2);
        return values_[i] + (values_[i + 1] - values_[i]) * (t - static_cast<double>(i));
    }

private:
    double steps_;
    std::vector<double> values_;
};

// Where (x, y) takes its value from: the point at distance `map(r)` from the centre in the
// same direction, r being the distance of (x, y); the centre itself takes the centre.
template <class Map> void source_of(const Map& map, double cx, double cy, double x, double y, double* sx, double* sy)
{
    const double dx = x - cx, dy = y - cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double s = r == 0 ? 0 : map(r) / r;
    *sx = cx + s * dx;
    *sy = cy + s * dy;
}

// The picture's columns (or rows) that positions first .. first + count - 1 of its
// mirror-extended axis show.
struct mirrored_axis {
    std::int64_t first = 0;
    std::vector<std::int32_t> index;
    mirrored_axis(std::int64_t from, std::int64_t to, std::int32_t n) : first(from)
    {
        for (std::int64_t t = from; t <= to; ++t) index.push_back(mirror(t, n));
    }
    std::size_t operator()(std::int64_t t) const { return static_cast<std::size_t>(index[static_cast<std::size_t>(t - first)]); }
};

// The whole part below v, for the positions here, which lie far inside the 64-bit range;
// std::floor is a library call on plain x86-64, and the warps take four a pixel.
inline std::int64_t floor_of(double v)
{
    const auto i = static_cast<std::int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

// One row of the forward warp: each canvas pixel the bilinear value, at its source position,
// of the mirror-extended plane, times the weight plane when there is one.
template <bool weighted, class Map>
void warp_row(float* out, std::int32_t count, double x0, double y, const Map& map, double cx, double cy,
              const float* source, const float* weight, std::int32_t width, const mirrored_axis& columns,
              const mirrored_axis& rows)
{
    for (std::int32_t column = 0; column < count; ++column) {
        double sx, sy;
        source_of(map, cx, cy, x0 + column, y, &sx, &sy);
        const std::int64_t ix = floor_of(sx), iy = floor_of(sy);
        const std::size_t top = rows(iy) * static_cast<std::size_t>(width);
        const std::size_t bottom = rows(iy + 1) * static_cast<std::size_t>(width);
        const std::size_t left = columns(ix), right = columns(ix + 1);
        const auto at = [&](std::size_t i) -> double {
            if constexpr (weighted)
                return source[i] * weight[i];
            else
                return source[i];
        };
        const double fx = sx - static_cast<double>(ix), fy = sy - static_cast<double>(iy);
        const double upper = at(top + left) + (at(top + right) - at(top + left)) * fx;
        const double lower = at(bottom + left) + (at(bottom + right) - at(bottom + left)) * fx;
        out[column] = static_cast<float>(upper + (lower - upper) * fy);
    }
}

// A rectangle of whole positions in the picture's coordinates.
struct box {
    std::int64_t x0, y0, x1, y1;  // inclusive
    std::int32_t width() const { return static_cast<std::int32_t>(x1 - x0 + 1); }
    std::int32_t height() const { return static_cast<std::int32_t>(y1 - y0 + 1); }
};

} // namespace

void float_swirl_blur(float_picture* picture, const bokeh_params_t* params, double A, double B, int k,
                      const progress_observer& progress)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    IMG_REQUIRE(k >= 1);
    if (sigmoid(A) == sigmoid(B)) throw imaging_error("Swirl parameters A and B must differ.");
    const std::int32_t width = picture->width, height = picture->height;
    const double side = std::max(width, height);
    const double R1 = side / std::sqrt(2.0), R2 = side / 2.0;
    const double cx = width / 2, cy = height / 2;
    const double steps = std::max(8.0, 16384.0 / side);
    const blur_kernel kernel = blur_kernel_sample(params, std::max(width, height) / 2);

    // The blurred canvas the inverse warp reads: the bounding box of where the picture's
    // pixels take their values from. The warp keeps directions and its distance map rises,
    // so the box is that of the picture's border pixels.
    const double reach_out = std::hypot(std::max(cx, width - 1 - cx), std::max(cy, height - 1 - cy));
    const distance_map inverse_map(reach_out, steps, [&](double r) { return R2 * swirl_profile(r / R1, A, B, k); });
    box blurred{0, 0, 0, 0};
    bool first = true;
    const auto take_border = [&](std::int32_t x, std::int32_t y) {
        double sx, sy;
        source_of(inverse_map, cx, cy, x, y, &sx, &sy);
        const box b{static_cast<std::int64_t>(std::floor(sx)), static_cast<std::int64_t>(std::floor(sy)),
                    static_cast<std::int64_t>(std::floor(sx)) + 1, static_cast<std::int64_t>(std::floor(sy)) + 1};
        blurred = first ? b : box{std::min(blurred.x0, b.x0), std::min(blurred.y0, b.y0), std::max(blurred.x1, b.x1),
                                  std::max(blurred.y1, b.y1)};
        first = false;
    };
    for (std::int32_t x = 0; x < width; ++x) {
        take_border(x, 0);
        take_border(x, height - 1);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        take_border(0, y);
        take_border(width - 1, y);
    }
    // A pixel more on every side, so that rounding cannot take a read past the box.
    blurred = box{blurred.x0 - 1, blurred.y0 - 1, blurred.x1 + 1, blurred.y1 + 1};
    // The canvas holds what the blur of that box reads.
    const box canvas{blurred.x0 - kernel.right, blurred.y0 - kernel.down, blurred.x1 + kernel.left,
                     blurred.y1 + kernel.up};
    const double reach_canvas = std::hypot(std::max(cx - static_cast<double>(canvas.x0), static_cast<double>(canvas.x1) - cx),
                                           std::max(cy - static_cast<double>(canvas.y0), static_cast<double>(canvas.y1) - cy));
    const distance_map forward_map(reach_canvas, steps, [&](double r) { return R1 * swirl_profile_inverse(r / R2, A, B, k, 0.5); });
    const double reach_source = forward_map(reach_canvas);
    const mirrored_axis columns(static_cast<std::int64_t>(std::floor(cx - reach_source)) - 1,
                                static_cast<std::int64_t>(std::ceil(cx + reach_source)) + 1, width);
    const mirrored_axis rows(static_cast<std::int64_t>(std::floor(cy - reach_source)) - 1,
                             static_cast<std::int64_t>(std::ceil(cy + reach_source)) + 1, height);

    convolution_plan plan;
    convolution_prepare(&plan, kernel,
                        convolution_area{canvas.width(), canvas.height(), kernel.right, kernel.down, blurred.width(),
                                         blurred.height()});
    const auto canvas_size = static_cast<std::size_t>(canvas.width()) * static_cast<std::size_t>(canvas.height());
    const auto blurred_size = static_cast<std::size_t>(blurred.width()) * static_cast<std::size_t>(blurred.height());
    plane_buffer<float> warped = plane_calloc<float>(canvas_size);
    plane_buffer<float> smoothed = plane_calloc<float>(blurred_size);
    if (!warped || !smoothed)
        throw out_of_memory_error("the swirl's canvas of " + std::to_string(canvas.width()) + " x " +
                                  std::to_string(canvas.height()) + " pixels");
    float_picture result;
    float_picture_alloc(&result, width, height, picture->channels);

    const std::size_t units = convolution_units(&plan, 1);
    const std::size_t total = units * static_cast<std::size_t>(picture->channels);
    const float* alpha = picture->channels == 4 ? float_picture_channel(picture, 3) : nullptr;
    // Alpha first, then each colour channel premultiplied by it: one channel at a time,
    // so that the canvas is needed once.
    for (int step = 0; step < picture->channels; ++step) {
        const int channel = alpha ? (step + 3) % 4 : step;
        const float* source = float_picture_channel(picture, channel);
        const float* weight = channel < 3 ? alpha : nullptr;
        parallel_for(static_cast<std::size_t>(canvas.height()), 8, [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                float* out = warped.get() + row * static_cast<std::size_t>(canvas.width());
                const double y = static_cast<double>(canvas.y0 + static_cast<std::int64_t>(row));
                const auto x0 = static_cast<double>(canvas.x0);
                if (weight)
                    warp_row<true>(out, canvas.width(), x0, y, forward_map, cx, cy, source, weight, width, columns, rows);
                else
                    warp_row<false>(out, canvas.width(), x0, y, forward_map, cx, cy, source, weight, width, columns, rows);
            }
        });
        const std::size_t before = units * static_cast<std::size_t>(step);
        convolution_run(&plan, {{warped.get(), nullptr, smoothed.get()}}, [&](std::size_t done, std::size_t) {
            if (progress) progress(before + done, total);
        });
        float* target = float_picture_channel(&result, channel);
        parallel_for(static_cast<std::size_t>(height), 8, [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row)
                for (std::int32_t column = 0; column < width; ++column) {
                    double sx, sy;
                    source_of(inverse_map, cx, cy, column, static_cast<double>(row), &sx, &sy);
                    sx -= static_cast<double>(blurred.x0);
                    sy -= static_cast<double>(blurred.y0);
                    const auto fx0 = static_cast<double>(floor_of(sx)), fy0 = static_cast<double>(floor_of(sy));
                    const std::size_t i = static_cast<std::size_t>(fy0) * static_cast<std::size_t>(blurred.width()) +
                                          static_cast<std::size_t>(fx0);
                    const std::size_t below = i + static_cast<std::size_t>(blurred.width());
                    const float* s = smoothed.get();
                    const double fx = sx - fx0, fy = sy - fy0;
                    const double upper = s[i] + (s[i + 1] - s[i]) * fx;
                    const double lower = s[below] + (s[below + 1] - s[below]) * fx;
                    target[row * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)] =
                        static_cast<float>(upper + (lower - upper) * fy);
                }
        });
    }
    if (alpha) {
        float* const colour[3] = {float_picture_channel(&result, 0), float_picture_channel(&result, 1),
                                  float_picture_channel(&result, 2)};
        convolution_unpremultiply(colour, float_picture_channel(&result, 3), float_picture_plane_size(&result));
    }
    *picture = std::move(result);
}
