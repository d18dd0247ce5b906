#pragma once

#include "aperture.h"
#include "float_picture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// A physically based reference for depth of field: a scene of fronto-parallel planes seen
// through a lens, rendered by averaging pinhole views over the aperture (a light-field
// render), which shows partial occlusion exactly. Small enough for tests, and a tool for
// tuning layer_rule: compare any rendering with scene_error.

// A plane at signed blur radius `radius` (pixels; > 0 behind the focus plane, < 0 in front),
// holding the points of the central view where `inside` is true, coloured by `colour`
// (0..255 scale); both take central-view coordinates, pixel centres at whole numbers.
struct scene_plane {
    float radius = 0.0f;
    std::function<bool(double x, double y)> inside;
    std::function<std::array<double, 3>(double x, double y)> colour;
};

// Planes in any order; the one of the largest radius should cover everything. With `area` above
// 1 a pixel is the mean over area x area points spread evenly over it, as a sensor takes it,
// so that a plane's edge or a strand thinner than a pixel covers it in part; else its centre.
struct plane_scene {
    std::int32_t width = 0, height = 0;
    std::vector<scene_plane> planes;
    std::int32_t area = 1;
};

// The central pinhole view (what the photo shows) and each pixel's visible radius, the radius
// of the plane seen at its centre.
struct scene_photo {
    float_picture picture;
    std::vector<float> coc;
};
scene_photo scene_central_view(const plane_scene& scene);

// The lens's view: the mean of pinhole views from aperture points (i, j) / steps, |i|, |j| <=
// steps, weighted by bokeh_intensity at (i, j) with the aperture's radius set to `steps`. A
// point of a plane of radius r shows at an offset of r times the aperture point, so a plane
// alone comes out convolved with the aperture scaled to |r| (turned half a turn in front).
float_picture scene_lens_view(const plane_scene& scene, const bokeh_params_t& aperture, std::int32_t steps);

// Root-mean-square colour difference of two pictures over the pixels where `region` is set.
double region_error(const float_picture& a, const float_picture& b, const std::vector<std::uint8_t>& region);

// The regions the errors are judged on: the pixels within `band` of a pixel of another radius
// (the depth edges), and the pixels where a plane of radius 0 lies, seen or hidden.
std::vector<std::uint8_t> edge_band(const scene_photo& photo, std::int32_t band);
std::vector<std::uint8_t> focus_region(const plane_scene& scene);
