#pragma once

#include "photo.h"
#include "settings.h"

#include <string>
#include <vector>

class depth_cache;

// Sources of focus: a depth map, a mask and regions of the photo that stay sharp, turned into
// a signed blur radius for every pixel of the working picture (layered_blur.h's convention:
// > 0 behind the focus, < 0 in front of it, 0 sharp).

// Where the photo lies in a working picture: the photo's point (u, v), in pixels from its top
// left corner, is the working picture's ((u + left) * scale, (v + top) * scale). Beyond the
// photo the working picture shows it mirrored, and so do the radii.
struct picture_placement {
    int width = 0;         // the working picture, pixels
    int height = 0;
    int photo_width = 0;   // the photo, pixels
    int photo_height = 0;
    double scale = 1.0;    // working pixels per photo pixel
    double left = 0.0;     // the photo's offset in the padded square, photo pixels
    double top = 0.0;

    // The same grid over the same photo: every field equal.
    bool operator==(const picture_placement&) const = default;
};

// The word --depth takes for the map the photo's own file carries, and --mask for the mask
// handed over with the photo's pixels.
inline constexpr const char* EMBEDDED_DEPTH = "embedded";

// The refinement strength that --depth-refine auto stands for: 1 for a depth map smaller
// than the photo or blurred, 0 for another.
inline constexpr double REFINE_AUTO = -1.0;

// The soft edges' strength that --depth-matting auto stands for: 1 with a depth map, 0 without.
inline constexpr double MATTING_AUTO = -1.0;

// A thin lens, which blurs each pixel by its distance; off while the focal length is 0.
struct lens_settings {
    double focal_length = 0.0;    // millimetres; 0: no lens
    double f_number = 2.8;
    double focus_distance = 0.0;  // metres; 0: the distance at the focus depth
    double sensor_width = 36.0;   // millimetres across the photo's longer side
};

// The focus settings of a run, converted and checked; no file is read yet.
struct focus_settings {
    std::string depth;            // a file, EMBEDDED_DEPTH or empty
    bool invert = false;          // lighter is farther
    double focus = 0.5;           // the depth kept sharp, 0..1
    double depth_of_field = 0.0;  // the band of depths around it kept sharp, 0..1
    std::string mask;             // a file, EMBEDDED_DEPTH or empty
    std::vector<double> ellipse;  // none, or cx, cy, rx, ry [, degrees [, feather]] in photo pixels
    std::vector<double> band;     // none, or y0, y1 [, feather [, degrees]] in photo pixels
    double refine = REFINE_AUTO;  // the depth map's refinement: 0 off, REFINE_AUTO, or a strength
    double matting = MATTING_AUTO;  // the soft edges: 0 off, MATTING_AUTO, or a strength
    double near = 0.0;            // metres at d = 1 and d = 0; 0: the distances the map's file gives
    double far = 0.0;
    lens_settings lens;

    // Any source is set: the run takes the layered blur.
    bool any() const { return !depth.empty() || !mask.empty() || !ellipse.empty() || !band.empty(); }
};

// The strength of the soft edges along the radii's steps (edge_matting.h) that `focus` asks
// for; 0 for none.
double matting_strength(const focus_settings& focus);

// Whether `texts` name any source of focus, read without converting anything.
bool focus_source_set(const settings_texts& texts);

// The focus settings of `texts`. Throws setting_conversion_error for a text that does not
// convert or a depth beyond 0 to 1, settings_error for a list of the wrong length or values,
// setting_value_error, naming the option, for a lens or distances that cannot be.
focus_settings read_focus_settings(const settings_texts& texts);

// The signed radius, in working pixels, of every pixel of the working picture at `place`
// (row-major). The depth map gives radius * max(0, |d - focus| - depth_of_field / 2), positive
// where d (1 nearest) is below the focus; without one every pixel has `radius`. The mask
// (white sharp) and the regions (sharp inside, the full radius beyond the feather) keep what
// any of them keeps sharp: the radius is scaled by 1 minus the largest of their sharpness.
// With a lens the depth map's d is a distance z (metres) between the nearest and farthest,
// 1 / z = d / near + (1 - d) / far, and the radius is half the circle of confusion of a thin
// lens of focal length f and f-number N focused at s, f^2 / (N (s - f)) |z - s| / z on the
// sensor, in working pixels: times the photo's longer side in working pixels over the sensor
// width; the radius and the depth of field play no part then. Maps are resampled to the
// working picture, the photo's own from `source.depth` or else decoded from
// `source.carried_depth`; a depth map is then snapped to the photo's edges (refine_depth,
// within 1.5 map pixels times the strength for a map smaller than the photo, 6 photo pixels
// times it for one of its size, at least 2 working pixels), as `focus.refine` says. Throws
// file_error or picture_format_error for a map that cannot be read or is empty, user_error for
// one whose shape differs from the photo's by more than 1 % or an embedded map the photo does
// not carry, a lens without a depth map or without its distances, or focused within its focal
// length; out_of_memory_error. With a `cache`, the depth map is taken from it and kept there,
// decoded and at `place`; with a `mask_cache`, the focus mask likewise.
std::vector<float> focus_radii(const focus_settings& focus, double radius, const picture_placement& place,
                               const photo& source, depth_cache* cache = nullptr, depth_cache* mask_cache = nullptr);

// Throws user_error, naming the option, when `focus` asks for a lens but names no depth map:
// the lens takes each pixel's blur from its distance.
void check_lens_has_depth(const focus_settings& focus);

// The depth d (0..1, 1 nearest, inverted when asked) of the depth map `focus` names at the
// photo's pixel (x, y): what focusing there sets. It is the weighted median of the map over a
// few pixels around the point, weighted toward those whose photo colour is like the point's
// and those nearest it, so that a click beside a blurred or shifted depth edge takes the
// clicked object's depth. Throws as focus_radii, and user_error when no
// depth map is named. With a `cache`, the map is taken from it and kept there.
double depth_at(const focus_settings& focus, const photo& source, int x, int y, depth_cache* cache = nullptr);
