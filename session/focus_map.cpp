#include "focus_map.h"

#include "buffer.h"
#include "depth_cache.h"
#include "depth_refine.h"
#include "edge_matting.h"
#include "errors.h"
#include "layered_blur.h"
#include "parallel.h"
#include "textconv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <utility>

namespace {

// The largest difference between a map's shape (width over height) and the photo's.
constexpr double SHAPE_TOLERANCE = 0.01;
// A blur radius too small to show, in working pixels.
constexpr float UNBLURRED = 1e-3f;
// How far around a clicked point its depth is taken from, in photo pixels (at least one map
// pixel), and how much a colour there may differ from the clicked one's (0..255 a channel)
// and still count fully.
constexpr double CLICK_REACH = 8.0;
constexpr double CLICK_COLOUR_SPREAD = 24.0;
// The refinement's reach at strength 1, in map pixels for a map smaller than the photo and in
// photo pixels for one of its size, the strongest refinement, and the largest radius of the
// weighted median, in working pixels.
constexpr double REFINE_REACH = 1.5;
constexpr double FULL_SIZE_REFINE_REACH = 6.0;
constexpr double MAX_REFINE = 10.0;
constexpr int MAX_REFINE_RADIUS = 64;
// What makes a depth edge and a sharp one, for telling a blurred map (see blurred).
constexpr float EDGE_STEP = 0.1f;
constexpr float SHARP_PART = 0.75f;

std::string size_text(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The setting's key in words, for messages: "depth of field".
std::string name_of(setting id)
{
    std::string name = setting_info(id).key;
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// A list of `fewest` to `most` numbers whose entries from `first_positive` on are above 0
// (the radii) and whose feather, when given, is 0 or more.
std::vector<double> region_numbers(const settings_texts& texts, setting id, std::size_t fewest, std::size_t most,
                                   std::size_t feather)
{
    std::vector<double> values = numbers_setting(texts, id);
    const std::string name = name_of(id);
    if (values.empty()) return values;
    if (values.size() < fewest || values.size() > most)
        throw settings_error("The " + name + " takes " + setting_info(id).value_name + ", not " + texts[id] + ".");
    if (values.size() > feather && values[feather] < 0.0)
        throw settings_error("The " + name + "'s feather must be 0 or more, not " + texts[id] + ".");
    return values;
}

// One map value per photo pixel's worth of the working picture: taps of a tent filter along
// one axis, as wide as a working pixel is in map pixels (at least one).
struct axis_taps {
    std::vector<std::size_t> first;   // per output position: its first entry in index and weight
    std::vector<int> index;
    std::vector<float> weight;
};

// The photo coordinate of a working picture's coordinate, mirrored into the photo.
double photo_coordinate(double working, double scale, double offset, int photo_extent)
{
    double u = working / scale - offset;
    const double n = photo_extent;
    u = std::fmod(u, 2 * n);
    if (u < 0) u += 2 * n;
    return u > n ? 2 * n - u : u;
}

axis_taps taps_along(int out_count, double scale, double offset, int photo_extent, int map_extent)
{
    axis_taps taps;
    const double map_per_photo = static_cast<double>(map_extent) / photo_extent;
    const double reach = std::max(1.0, map_per_photo / scale);
    for (int i = 0; i < out_count; ++i) {
        taps.first.push_back(taps.index.size());
        const double centre = photo_coordinate(i + 0.5, scale, offset, photo_extent) * map_per_photo;
        const auto lowest = static_cast<int>(std::floor(centre - reach - 0.5));
        const auto highest = static_cast<int>(std::ceil(centre + reach - 0.5));
        const std::size_t start = taps.weight.size();
        float sum = 0.0f;
        for (int k = lowest; k <= highest; ++k) {
            const auto w = static_cast<float>(1.0 - std::abs(k + 0.5 - centre) / reach);
            if (w <= 0.0f) continue;
            taps.index.push_back(std::clamp(k, 0, map_extent - 1));
            taps.weight.push_back(w);
            sum += w;
        }
        for (std::size_t t = start; t < taps.weight.size(); ++t) taps.weight[t] /= sum;
    }
    taps.first.push_back(taps.index.size());
    return taps;
}

// Rows of the working picture a thread takes at a time while resampling.
constexpr std::size_t RESAMPLE_ROWS = 8;

// A map of map_width x map_height values, value(x, y) each, resampled to the working picture at
// `place`, rows first, then columns; row(y, values) takes each row of the working picture.
template <class Value, class Row>
void resample(int map_width, int map_height, const picture_placement& place, const Value& value, const Row& row)
{
    const axis_taps across = taps_along(place.width, place.scale, place.left, place.photo_width, map_width);
    const axis_taps down = taps_along(place.height, place.scale, place.top, place.photo_height, map_height);
    const auto width = static_cast<std::size_t>(place.width);
    // Written whole before it is read; a kept block serves the three channels of a guide.
    const plane_buffer<float> rows = plane_alloc_unset<float>(static_cast<std::size_t>(map_height) * width);
    if (!rows) throw std::bad_alloc();
    parallel_for(static_cast<std::size_t>(map_height), RESAMPLE_ROWS, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                float v = 0.0f;
                for (std::size_t t = across.first[x]; t < across.first[x + 1]; ++t)
                    v += across.weight[t] * value(across.index[t], static_cast<int>(y));
                rows[y * width + x] = v;
            }
    });
    parallel_for(static_cast<std::size_t>(place.height), RESAMPLE_ROWS, [&](std::size_t begin, std::size_t end) {
        std::vector<float> to(width);
        for (std::size_t y = begin; y < end; ++y) {
            std::fill(to.begin(), to.end(), 0.0f);
            for (std::size_t t = down.first[y]; t < down.first[y + 1]; ++t) {
                const float* from = rows.get() + static_cast<std::size_t>(down.index[t]) * width;
                for (std::size_t x = 0; x < width; ++x) to[x] += down.weight[t] * from[x];
            }
            row(y, to.data());
        }
    });
}

// `map` resampled to the working picture at `place`.
std::vector<float> resampled(const depth_map& map, const picture_placement& place)
{
    const auto stride = static_cast<std::size_t>(map.width), width = static_cast<std::size_t>(place.width);
    std::vector<float> out;
    resize_on_huge_pages(out, static_cast<std::size_t>(place.height) * width);
    resample(
        map.width, map.height, place,
        [&](int x, int y) { return map.values[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)]; },
        [&](std::size_t y, const float* values) { std::copy_n(values, width, out.data() + y * width); });
    return out;
}

// The map a depth or mask setting names, checked against the photo's shape; `carried` is the
// photo's own map of that kind, `coded` the one its file carries, decoded only here.
depth_map named_map(const std::string& name, const char* what, const photo& source,
                    const std::optional<depth_map>& carried, const embedded_depth* coded = nullptr)
{
    depth_map map;
    if (name == EMBEDDED_DEPTH) {
        if (carried)
            map = *carried;
        else if (coded)
            map = decode_embedded_depth(*coded);
        else
            throw user_error("The photo carries no " + std::string(what) + " of its own; choose a " + what + " file.");
    } else {
        map = read_depth_map(name, what);
    }
    const double photo_shape = static_cast<double>(source.pixels.width) / source.pixels.height;
    const double map_shape = static_cast<double>(map.width) / map.height;
    if (std::abs(map_shape / photo_shape - 1.0) > SHAPE_TOLERANCE)
        throw user_error("The " + std::string(what) + " is " + size_text(map.width, map.height) + " pixels and the photo " +
                         size_text(source.pixels.width, source.pixels.height) +
                         ": their shapes differ by more than 1 %, so it cannot belong to this photo.");
    return map;
}

// How sharp a region keeps a point that lies `outside` pixels beyond its edge (0 or less:
// inside): 1 inside, 0 beyond the feather, smooth between.
float kept_sharp(double outside, double feather)
{
    if (outside <= 0.0) return 1.0f;
    if (outside >= feather) return 0.0f;
    const double t = outside / feather;
    return static_cast<float>(1.0 - t * t * (3.0 - 2.0 * t));
}

// Distance beyond the ellipse's edge of the point (dx, dy) from its centre, measured along the
// ray from the centre (0 or less inside); the ellipse is turned clockwise on the picture by the
// angle of cosine c and sine s.
double beyond_ellipse(const std::vector<double>& e, double c, double s, double dx, double dy)
{
    const double x = dx * c + dy * s;
    const double y = -dx * s + dy * c;
    const double rho = std::hypot(x / e[2], y / e[3]);
    if (rho <= 1.0) return rho - 1.0;
    return std::hypot(x, y) * (1.0 - 1.0 / rho);
}

// The largest sharpness of the regions at every working pixel: the mask's (decoded and
// resampled once while it is kept in `masks`), the ellipse's and the band's; none when no
// region is set.
std::vector<float> regions_kept(const focus_settings& focus, const picture_placement& place, const photo& source,
                                depth_cache& masks)
{
    std::vector<float> kept;
    if (!focus.mask.empty()) {
        const std::shared_ptr<const depth_map> mask = masks.map(focus.mask, focus.mask != EMBEDDED_DEPTH, [&] {
            return named_map(focus.mask, "focus mask", source, source.mask);
        });
        kept = masks.depths(mask, place, 0.0, [&] { return resampled(*mask, place); });
    }
    if (focus.ellipse.empty() && focus.band.empty()) return kept;
    if (kept.empty()) kept.assign(static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height), 0.0f);
    const std::vector<double>& e = focus.ellipse;
    const double turn = (e.size() > 4 ? e[4] : 0.0) * std::numbers::pi / 180.0;
    const double cos_turn = std::cos(turn), sin_turn = std::sin(turn);
    const std::vector<double>& b = focus.band;
    // The band's rows are turned about the photo's centre.
    const double centre_x = place.photo_width / 2.0, centre_y = place.photo_height / 2.0;
    const double band_middle = b.empty() ? 0.0 : (b[0] + b[1]) / 2 - centre_y;
    const double band_half = b.empty() ? 0.0 : std::abs(b[1] - b[0]) / 2;
    const double band_turn = (b.size() > 3 ? b[3] : 0.0) * std::numbers::pi / 180.0;
    const double cos_band = std::cos(band_turn), sin_band = std::sin(band_turn);
    for (int y = 0; y < place.height; ++y) {
        const double v = photo_coordinate(y + 0.5, place.scale, place.top, place.photo_height);
        for (int x = 0; x < place.width; ++x) {
            const double u = photo_coordinate(x + 0.5, place.scale, place.left, place.photo_width);
            float& k = kept[static_cast<std::size_t>(y) * static_cast<std::size_t>(place.width) + static_cast<std::size_t>(x)];
            if (!e.empty())
                k = std::max(k, kept_sharp(beyond_ellipse(e, cos_turn, sin_turn, u - e[0], v - e[1]), e.size() > 5 ? e[5] : 0.0));
            if (!b.empty()) {
                const double across = (v - centre_y) * cos_band - (u - centre_x) * sin_band;
                k = std::max(k, kept_sharp(std::abs(across - band_middle) - band_half, b.size() > 2 ? b[2] : 0.0));
            }
        }
    }
    return kept;
}

// The photo's colour at (x, y), 0..255 a channel whatever its bits.
std::array<double, 3> photo_colour(const pixel_buffer& pixels, int x, int y)
{
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) + static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(pixels.channels);
    std::array<double, 3> colour{};
    for (std::size_t c = 0; c < 3; ++c)
        colour[c] = pixels.bits == 8 ? pixels.samples8[at + c] : pixels.samples16[at + c] / 257.0;
    return colour;
}

// The value at which the weights of smaller and of larger values are each at most half.
double weighted_median(std::vector<std::pair<double, double>> votes)
{
    std::sort(votes.begin(), votes.end());
    double total = 0.0;
    for (const auto& vote : votes) total += vote.second;
    double below = 0.0;
    for (const auto& [value, weight] : votes) {
        below += weight;
        if (below >= total / 2) return value;
    }
    return votes.back().first;
}

// Whether a map's edges are ramps rather than steps: where its value changes by EDGE_STEP or
// more across five pixels, mostly less than SHARP_PART of that change lies across the three
// middle ones. A sharp step counts half its positions so, a smooth slope none.
bool blurred(const depth_map& map)
{
    std::size_t edges = 0, soft = 0;
    for (int y = 0; y < map.height; ++y)
        for (int x = 2; x + 2 < map.width; ++x) {
            const float* v = map.values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + x;
            const float across = std::fabs(v[2] - v[-2]);
            if (across < EDGE_STEP) continue;
            ++edges;
            if (std::fabs(v[1] - v[-1]) < SHARP_PART * across) ++soft;
        }
    return 3 * soft > 2 * edges;
}

// The photo resampled to the working picture as the maps are, 8-bit RGB.
std::vector<std::uint8_t> working_guide(const picture_placement& place, const photo& source)
{
    const pixel_buffer& pixels = source.pixels;
    const auto width = static_cast<std::size_t>(place.width);
    std::vector<std::uint8_t> guide;
    resize_on_huge_pages(guide, 3 * width * static_cast<std::size_t>(place.height));
    for (std::size_t c = 0; c < 3; ++c)
        resample(
            pixels.width, pixels.height, place, [&](int x, int y) { return static_cast<float>(photo_colour(pixels, x, y)[c]); },
            [&](std::size_t y, const float* values) {
                std::uint8_t* to = guide.data() + 3 * y * width + c;
                for (std::size_t x = 0; x < width; ++x)
                    to[3 * x] = static_cast<std::uint8_t>(std::lround(std::clamp(values[x], 0.0f, 255.0f)));
            });
    return guide;
}

double oriented(const focus_settings& focus, double d)
{
    return focus.invert ? 1.0 - d : d;
}

// A number in a message, as short as it reads: 0.085, 2, 1.8.
std::string number_text(double value)
{
    char written[32];
    std::snprintf(written, sizeof written, "%g", value);
    return written;
}

// A lens setting that must be above 0 or, where `zero_means` says what 0 stands for, 0.
double positive_setting(const settings_texts& texts, setting id, const char* unit, const char* zero_means)
{
    const double value = real_setting(texts, id);
    if (value > 0.0 || (zero_means && value == 0.0)) return value;
    std::string name = setting_info(id).caption;
    name = name.substr(0, name.find(" ("));
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    throw setting_value_error(id, "The " + name + " (" + setting_option(setting_info(id)) + ") must be above 0" +
                                      unit + (zero_means ? std::string(", or 0 for ") + zero_means : std::string()) +
                                      ", not " + texts[id] + ".");
}

// The nearest and farthest distances of the map: the settings', else the map's own.
std::pair<double, double> map_distances(const focus_settings& focus, const depth_map& map)
{
    if (focus.near > 0.0) return {focus.near, focus.far};
    if (map.near > 0.0 && map.far > map.near) return {map.near, map.far};
    throw user_error("The lens needs the depth map's distances, which its file does not give: give --depth-near and "
                     "--depth-far in metres.");
}

// The distance, in metres, of depth d (1 nearest) between `near` and `far`: even in 1 / z.
double distance_of(double d, double near, double far)
{
    return 1.0 / (std::clamp(d, 0.0, 1.0) / near + (1.0 - std::clamp(d, 0.0, 1.0)) / far);
}

// A setting of off, auto or a strength: 0, `automatic`, or the strength, above 0 up to `most`.
double strength_setting(const settings_texts& texts, setting id, double automatic, double most, const char* what)
{
    const std::string text(trim_blanks(texts[id]));
    if (text == "off") return 0.0;
    if (text == "auto") return automatic;
    const std::string refused = "The " + std::string(what) + " must be off, auto or a strength above 0 up to " +
                                std::to_string(static_cast<int>(most)) + ", not " + texts[id] + ".";
    double strength = 0.0;
    try {
        strength = str_to_float(text);
    } catch (const conversion_error&) {
        throw setting_conversion_error(id, refused);
    }
    if (!(strength > 0.0 && strength <= most)) throw setting_value_error(id, refused);
    return strength;
}

// The signed radius of depth d (1 nearest) by the radius and the depth of field.
std::function<double(double)> depth_blur(const focus_settings& focus, double radius)
{
    return [focus = focus.focus, half_band = focus.depth_of_field / 2, radius](double d) {
        const double from_focus = focus - d;
        return std::copysign(radius * std::max(0.0, std::abs(from_focus) - half_band), from_focus);
    };
}

// The signed radius of depth d by the thin lens: half its circle of confusion, in working pixels.
std::function<double(double)> lens_blur(const focus_settings& focus, const depth_map& map, const picture_placement& place)
{
    const lens_settings& lens = focus.lens;
    const std::pair<double, double> distances = map_distances(focus, map);
    const double near = distances.first, far = distances.second;
    const double f = lens.focal_length / 1000.0;
    const double s = lens.focus_distance > 0.0 ? lens.focus_distance : distance_of(focus.focus, near, far);
    if (!(s > f))
        throw setting_value_error(setting::focus, "The focus depth " + number_text(focus.focus) + " lies at " +
                                                      number_text(s) + " m, within the focal length (--focal-length " +
                                                      number_text(lens.focal_length) +
                                                      " mm), where no lens focuses: focus farther, or give --focus-distance.");
    const double pixels_per_mm = std::max(place.photo_width, place.photo_height) * place.scale / lens.sensor_width;
    // The circle's diameter at z is f^2 / (N (s - f)) |z - s| / z metres on the sensor.
    const double half_circle = f * f / (lens.f_number * (s - f)) * 1000.0 * pixels_per_mm / 2.0;
    return [=](double d) {
        const double z = distance_of(d, near, far);
        return half_circle * (z - s) / z;
    };
}

// The depth map `focus` names, decoded once while it is kept in `maps`.
std::shared_ptr<const depth_map> depth_map_of(const focus_settings& focus, const photo& source, depth_cache& maps)
{
    return maps.map(focus.depth, focus.depth != EMBEDDED_DEPTH, [&] {
        return named_map(focus.depth, "depth map", source, source.depth, source.carried_depth.get());
    });
}

// The depth map's values resampled to the working picture at `place` and snapped to the
// photo's edges as `focus.refine` says.
std::vector<float> working_depths(const depth_map& map, const focus_settings& focus, const picture_placement& place,
                                  const photo& source)
{
    std::vector<float> depths = resampled(map, place);
    const bool coarse = map.width < source.pixels.width;
    const double strength = focus.refine == REFINE_AUTO ? (coarse || blurred(map) ? 1.0 : 0.0) : focus.refine;
    if (strength > 0.0) {
        // A coarse map's ramps span about its pixel; a blurred one's, its blur.
        const double working_per_map = place.scale * source.pixels.width / map.width;
        const double reach = coarse ? REFINE_REACH * working_per_map : FULL_SIZE_REFINE_REACH * place.scale;
        const int window = static_cast<int>(std::clamp(std::round(reach * strength), 2.0, static_cast<double>(MAX_REFINE_RADIUS)));
        refine_depth(&depths, place.width, place.height, working_guide(place, source), window);
    }
    return depths;
}

} // namespace

double matting_strength(const focus_settings& focus)
{
    if (focus.matting == MATTING_AUTO) return focus.depth.empty() ? 0.0 : 1.0;
    return focus.matting;
}

bool focus_source_set(const settings_texts& texts)
{
    for (const setting id : {setting::depth, setting::mask, setting::focus_ellipse, setting::focus_band})
        if (!trim_blanks(texts[id]).empty()) return true;
    return false;
}

focus_settings read_focus_settings(const settings_texts& texts)
{
    focus_settings focus;
    focus.depth = trim_blanks(texts[setting::depth]);
    focus.invert = flag_setting(texts, setting::depth_invert);
    focus.focus = real_setting(texts, setting::focus);
    focus.depth_of_field = real_setting(texts, setting::depth_of_field);
    focus.mask = trim_blanks(texts[setting::mask]);
    focus.ellipse = region_numbers(texts, setting::focus_ellipse, 4, 6, 5);
    if (!focus.ellipse.empty() && !(focus.ellipse[2] > 0.0 && focus.ellipse[3] > 0.0))
        throw settings_error("The focus ellipse's radii must be above 0, not " + texts[setting::focus_ellipse] + ".");
    focus.band = region_numbers(texts, setting::focus_band, 2, 4, 2);
    focus.near = positive_setting(texts, setting::depth_near, " m", "the map's own");
    focus.far = positive_setting(texts, setting::depth_far, " m", "the map's own");
    if ((focus.near > 0.0 || focus.far > 0.0) && !(focus.far > focus.near))
        throw setting_value_error(setting::depth_far, "The farthest distance (--depth-far) must be beyond the nearest "
                                                      "(--depth-near), not " + texts[setting::depth_far] + " m beside " +
                                                      texts[setting::depth_near] + " m.");
    lens_settings& lens = focus.lens;
    lens.focal_length = positive_setting(texts, setting::focal_length, " mm", "no lens");
    lens.f_number = positive_setting(texts, setting::f_number, "", nullptr);
    lens.focus_distance = positive_setting(texts, setting::focus_distance, " m", "the focus depth's distance");
    lens.sensor_width = positive_setting(texts, setting::sensor_width, " mm", nullptr);
    if (lens.focal_length > 0.0 && lens.focus_distance > 0.0 && !(lens.focus_distance > lens.focal_length / 1000.0))
        throw setting_value_error(setting::focus_distance,
                                  "The focus distance (--focus-distance) must be farther than the focal length, " +
                                      number_text(lens.focal_length / 1000.0) + " m, not " +
                                      texts[setting::focus_distance] + " m: no lens focuses closer.");
    focus.refine = strength_setting(texts, setting::depth_refine, REFINE_AUTO, MAX_REFINE, "depth refinement (--depth-refine)");
    focus.matting = strength_setting(texts, setting::depth_matting, MATTING_AUTO, EDGE_MATTING_MAX, "soft edges (--depth-matting)");
    return focus;
}

void check_lens_has_depth(const focus_settings& focus)
{
    if (focus.lens.focal_length > 0.0 && focus.depth.empty())
        throw user_error("The lens (--focal-length) blurs each pixel by its distance, so it needs a depth map: give "
                         "--depth, or 0 as the focal length for the radius alone.");
}

std::vector<float> focus_radii(const focus_settings& focus, double radius, const picture_placement& place,
                               const photo& source, depth_cache* cache, depth_cache* mask_cache)
{
    depth_cache fresh, fresh_masks;
    depth_cache& maps = cache ? *cache : fresh;
    try {
        std::vector<float> radii;
        if (!focus.depth.empty()) {
            const std::shared_ptr<const depth_map> map = depth_map_of(focus, source, maps);
            radii = maps.depths(map, place, focus.refine, [&] { return working_depths(*map, focus, place, source); });
            const std::function<double(double)> blur = focus.lens.focal_length > 0.0 ? lens_blur(focus, *map, place)
                                                                                       : depth_blur(focus, radius);
            float widest = 0.0f;
            for (float& r : radii) {
                r = static_cast<float>(blur(oriented(focus, r)));
                // The resampling's rounding must not blur a flat area at the focus: there a
                // pixel's radius is 0 exactly, and the layered blur leaves it untouched.
                if (std::abs(r) < UNBLURRED) r = 0.0f;
                widest = std::max(widest, std::abs(r));
            }
            // Beyond the layered blur's reach a lens's own settings are to blame, not the map.
            if (focus.lens.focal_length > 0.0 && !(widest <= LAYERED_MAX_RADIUS))
                throw setting_value_error(setting::sensor_width,
                                          "The lens blurs the depth map by up to " + number_text(std::round(widest)) +
                                              " pixels, more than " + number_text(LAYERED_MAX_RADIUS) +
                                              ": check the sensor width (--sensor-width), the focal length "
                                              "(--focal-length) and the f-number (--f-number).");
        } else {
            check_lens_has_depth(focus);
            radii.assign(static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height),
                         static_cast<float>(radius));
        }
        const std::vector<float> kept = regions_kept(focus, place, source, mask_cache ? *mask_cache : fresh_masks);
        for (std::size_t i = 0; i < kept.size(); ++i) radii[i] *= 1.0f - kept[i];
        return radii;
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("the blur radius of every pixel of " + size_text(place.width, place.height));
    }
}

double depth_at(const focus_settings& focus, const photo& source, int x, int y, depth_cache* cache)
{
    if (focus.depth.empty()) throw user_error("Choose a depth map first: focusing on a point takes that point's depth.");
    depth_cache fresh;
    const std::shared_ptr<const depth_map> kept_map = depth_map_of(focus, source, cache ? *cache : fresh);
    const depth_map& map = *kept_map;
    const pixel_buffer& pixels = source.pixels;
    const double map_per_photo_x = static_cast<double>(map.width) / pixels.width;
    const double map_per_photo_y = static_cast<double>(map.height) / pixels.height;
    const int column = std::clamp(static_cast<int>(std::floor(x * map_per_photo_x)), 0, map.width - 1);
    const int row = std::clamp(static_cast<int>(std::floor(y * map_per_photo_y)), 0, map.height - 1);
    // The neighbourhood covers a few photo pixels or one map pixel, whichever is wider.
    const int reach = static_cast<int>(std::ceil(std::max(1.0, CLICK_REACH * map_per_photo_x)));
    const std::array<double, 3> clicked = photo_colour(pixels, std::clamp(x, 0, pixels.width - 1), std::clamp(y, 0, pixels.height - 1));
    std::vector<std::pair<double, double>> votes;  // depth, weight
    for (int v = std::max(0, row - reach); v <= std::min(map.height - 1, row + reach); ++v)
        for (int u = std::max(0, column - reach); u <= std::min(map.width - 1, column + reach); ++u) {
            const int px = std::min(pixels.width - 1, static_cast<int>((u + 0.5) / map_per_photo_x));
            const int py = std::min(pixels.height - 1, static_cast<int>((v + 0.5) / map_per_photo_y));
            const std::array<double, 3> colour = photo_colour(pixels, px, py);
            const double difference = std::hypot(colour[0] - clicked[0], colour[1] - clicked[1], colour[2] - clicked[2]);
            const double apart = std::hypot(u - column, v - row) / (reach + 1);
            const double weight = std::exp(-0.5 * (difference * difference / (CLICK_COLOUR_SPREAD * CLICK_COLOUR_SPREAD) + apart * apart));
            votes.emplace_back(map.values[static_cast<std::size_t>(v) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(u)],
                               weight);
        }
    return oriented(focus, weighted_median(votes));
}
