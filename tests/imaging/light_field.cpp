/*
 * Renders a scene of planes by casting views through points of the aperture and finding, for each
 * pixel, the nearest plane hit. scene_central_view uses the middle of the aperture alone and also
 * records radii; scene_lens_view sums weighted views over a grid of aperture points. Both sort the
 * planes first and collect colour in double through add_view. The remaining functions measure the
 * difference of two pictures over a mask and build such masks.
 */
#include "light_field.h"

#include <algorithm>
#include <cmath>

namespace {

std::size_t index_of(std::int32_t width, std::int32_t x, std::int32_t y)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// The planes nearest first, as a view meets them.
std::vector<const scene_plane*> nearest_first(const plane_scene& scene)
{
    std::vector<const scene_plane*> order;
    for (const auto& plane : scene.planes) order.push_back(&plane);
    // Negative radii, in front of the focus, come first. The stable sort lets the earlier of two
    // planes with equal radius hide the later. The pointers lead into scene.planes, which must
    // stay unchanged while the list is used.
    std::stable_sort(order.begin(), order.end(), [](const scene_plane* a, const scene_plane* b) { return a->radius < b->radius; });
    return order;
}

// The plane seen at (x, y) from aperture point (u, v), and where on it.
const scene_plane* seen(const std::vector<const scene_plane*>& order, double x, double y, double u, double v,
                        double* px, double* py)
{
    // The first plane hit hides those behind it. From u = 0.5, pixel x = 10 looks at 8 on a plane
    // of radius 4 and at 12 on one of radius -4. Without a hit, px and py are left at the last
    // plane tried and must not be used.
    for (const scene_plane* plane : order) {
        *px = x - plane->radius * u;
        *py = y - plane->radius * v;
        if (plane->inside(*px, *py)) return plane;
    }
    return nullptr;
}

// The points of a pixel that it is the mean of, as offsets from its centre.
std::vector<std::array<double, 2>> area_points(const plane_scene& scene)
{
    std::vector<std::array<double, 2>> points;
    // An area of 2 gives offsets of -0.25 and 0.25 on each axis.
    for (std::int32_t j = 0; j < scene.area; ++j)
        for (std::int32_t i = 0; i < scene.area; ++i)
            points.push_back({scene.area > 1 ? (i + 0.5) / scene.area - 0.5 : 0.0, scene.area > 1 ? (j + 0.5) / scene.area - 0.5 : 0.0});
    return points;
}

// The mean colour over a pixel's points seen from aperture point (u, v), into `sum` with `weight`.
void add_view(const std::vector<const scene_plane*>& order, const std::vector<std::array<double, 2>>& points, double x,
              double y, double u, double v, double weight, double* sum, std::size_t plane_size)
{
    // `sum` points at the pixel's entry in the first colour plane; the other two lie plane_size
    // apart. A point that meets no plane adds nothing but still counts in the divisor, so it
    // darkens the pixel.
    for (const auto& point : points) {
        double px = 0.0, py = 0.0;
        const scene_plane* plane = seen(order, x + point[0], y + point[1], u, v, &px, &py);
        if (!plane) continue;
        const auto colour = plane->colour(px, py);
        for (std::size_t c = 0; c < 3; ++c) sum[c * plane_size] += weight / static_cast<double>(points.size()) * colour[c];
    }
}

} // namespace

scene_photo scene_central_view(const plane_scene& scene)
{
    const auto order = nearest_first(scene);
    scene_photo photo;
    float_picture_alloc(&photo.picture, scene.width, scene.height, 3);
    photo.coc.assign(float_picture_plane_size(&photo.picture), 0.0f);
    const auto points = area_points(scene);
    const std::size_t plane_size = photo.coc.size();
    std::vector<double> sum(3 * plane_size, 0.0);
    for (std::int32_t y = 0; y < scene.height; ++y)
        for (std::int32_t x = 0; x < scene.width; ++x) {
            const std::size_t i = index_of(scene.width, x, y);
            add_view(order, points, x, y, 0.0, 0.0, 1.0, sum.data() + i, plane_size);
            double px = 0.0, py = 0.0;
            // The radius is taken at the centre and never averaged: a pixel on an edge may mix two
            // colours but carries one plane's radius. Where no plane is hit it stays 0.
            if (const scene_plane* plane = seen(order, x, y, 0.0, 0.0, &px, &py)) photo.coc[i] = plane->radius;
        }
    for (std::size_t k = 0; k < sum.size(); ++k) photo.picture.samples[k] = static_cast<float>(sum[k]);
    return photo;
}

float_picture scene_lens_view(const plane_scene& scene, const bokeh_params_t& aperture, std::int32_t steps)
{
    const auto order = nearest_first(scene);
    const auto points = area_points(scene);
    bokeh_params_t unit = aperture;
    // With the radius set to `steps`, the whole-number grid below spans the aperture, and dividing
    // i and j by `steps` brings them to -1..1. `steps` must therefore be at least 1.
    unit.radius = steps;
    std::vector<double> sum(3 * static_cast<std::size_t>(scene.width) * static_cast<std::size_t>(scene.height), 0.0);
    const std::size_t plane_size = sum.size() / 3;
    double total = 0.0;
    for (std::int32_t j = -steps; j <= steps; ++j)
        for (std::int32_t i = -steps; i <= steps; ++i) {
            const double weight = bokeh_intensity(&unit, i, j);
            if (weight <= 0.0) continue;
            total += weight;
            const double u = static_cast<double>(i) / steps, v = static_cast<double>(j) / steps;
            for (std::int32_t y = 0; y < scene.height; ++y)
                for (std::int32_t x = 0; x < scene.width; ++x)
                    add_view(order, points, x, y, u, v, weight, sum.data() + index_of(scene.width, x, y), plane_size);
        }
    float_picture view;
    float_picture_alloc(&view, scene.width, scene.height, 3);
    for (std::size_t k = 0; k < sum.size(); ++k) view.samples[k] = static_cast<float>(sum[k] / total);
    return view;
}

double region_error(const float_picture& a, const float_picture& b, const std::vector<std::uint8_t>& region)
{
    const std::size_t n = float_picture_plane_size(&a);
    double squares = 0.0;
    std::size_t count = 0;
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            if (region[i]) {
                const double d = static_cast<double>(float_picture_channel(&a, c)[i]) - float_picture_channel(&b, c)[i];
                squares += d * d;
                // Counts colour samples, not pixels: a single pixel off by 3 in one colour gives
                // sqrt(9 / 3), about 1.73. An empty region gives 0.
                ++count;
            }
    return count ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
}

std::vector<std::uint8_t> edge_band(const scene_photo& photo, std::int32_t band)
{
    const std::int32_t w = photo.picture.width, h = photo.picture.height;
    std::vector<std::uint8_t> region(photo.coc.size(), 0);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const float own = photo.coc[index_of(w, x, y)];
            // The window is a square clipped to the picture. The break leaves only the inner loop;
            // the test of `region` ends the outer one. For a step between columns 4 and 5, band 1
            // marks those two columns and band 2 marks columns 3 to 6.
            for (std::int32_t v = std::max(0, y - band); v <= std::min(h - 1, y + band) && !region[index_of(w, x, y)]; ++v)
                for (std::int32_t u = std::max(0, x - band); u <= std::min(w - 1, x + band); ++u)
                    if (photo.coc[index_of(w, u, v)] != own) {
                        region[index_of(w, x, y)] = 1;
                        break;
                    }
        }
    return region;
}

std::vector<std::uint8_t> focus_region(const plane_scene& scene)
{
    std::vector<std::uint8_t> region(static_cast<std::size_t>(scene.width) * static_cast<std::size_t>(scene.height), 0);
    // A plane of radius 0 does not shift with the aperture point, so one test at the pixel's
    // centre holds for each view.
    for (const auto& plane : scene.planes)
        if (plane.radius == 0.0f)
            for (std::int32_t y = 0; y < scene.height; ++y)
                for (std::int32_t x = 0; x < scene.width; ++x)
                    if (plane.inside(x, y)) region[index_of(scene.width, x, y)] = 1;
    return region;
}
