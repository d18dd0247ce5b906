#include "aperture.h"

#include "errors.h"

#include <cmath>
#include <string>

namespace {

constexpr double APERTURE_PI = 3.14159265358979;

double degrees_to_radians(double degrees)
{
    return degrees * 2.0 * APERTURE_PI / 360.0;
}

// The aperture's divisions are tested rather than trapped: a zero divisor means the
// aperture cannot be evaluated (a zero radius, a zero boundary distance).
double divide(double numerator, double denominator)
{
    if (denominator == 0.0)
        throw imaging_error("The aperture cannot be evaluated: division by zero (is the radius 0?).");
    return numerator / denominator;
}

// The aperture was designed for arithmetic that stops on an overflow or a division by
// zero; here those give infinities, which a later division, comparison, power or product
// with zero can hide. So each value that may turn infinite is tested while it still shows.
[[noreturn]] void overflows(const char* hint)
{
    throw imaging_error(std::string("The aperture cannot be evaluated: a value overflows (") + hint + ").");
}

template <class... Values> bool any_infinite(Values... values)
{
    return (std::isinf(values) || ...);
}

constexpr const char* SHAPE_HINT = "is the radius, an angle or the curvature too large?";
constexpr const char* PROFILE_HINT = "is a gamma too large or below 0?";

} // namespace

double bokeh_intensity(const bokeh_params_t* params, double x, double y)
{
    const double R = params->radius;

    const double a = degrees_to_radians(params->aspect_angle_deg);
    const double xr = x * std::cos(a) - y * std::sin(a);
    const double yr = x * std::sin(a) + y * std::cos(a);

    if (!(params->aspect_ratio > 0.0))
        throw imaging_error("The aperture cannot be evaluated: the aspect ratio must be greater than 0.");
    const double s = std::sqrt(params->aspect_ratio);
    const double u = xr / s;
    const double v = yr * s;

    double r = std::hypot(u, v);
    const double theta = (u == 0.0 && v == 0.0) ? 0.0 : std::atan2(v, u);

    if (params->num_blades > 1.01) {
        const double N = params->num_blades;
        const double phi = theta + degrees_to_radians(params->blade_angle_deg) + 2.0 * APERTURE_PI;
        const double w = std::fmod(phi, APERTURE_PI / (N * 0.5));
        const double E = divide(R * std::cos(APERTURE_PI / N), std::cos(w - APERTURE_PI / N));
        const double Rb = R - (R - E) * (1.0 - params->blade_curvature);
        if (!std::isfinite(Rb)) overflows(SHAPE_HINT);
        r = divide(r * R, Rb);
    }

    // Up to here a NaN comes only from an infinity before it.
    if (!std::isfinite(r)) overflows(SHAPE_HINT);
    if (r > R) return 0.0;

    // A power of a negative distance (fewer than two blades, or blades on a negative radius)
    // gives a NaN without any infinity; t is then a NaN, which gives 0 like a t below 0.
    const double rim_distance = R - r;
    const double disk_divisor = std::pow(R, params->gamma);
    const double dimple_divisor = std::pow(R, params->dimple_gamma);
    const double disk_rise = params->edge_intensity - params->center_intensity;
    const double dimple_rise = params->dimple_center_intensity - params->dimple_edge_intensity;
    const double disk_slope = divide(disk_rise, disk_divisor);
    const double dimple_slope = divide(dimple_rise, dimple_divisor);
    const double disk_power = std::pow(r, params->gamma);
    const double dimple_power = std::pow(rim_distance, params->dimple_gamma);
    const double disk = disk_slope * disk_power + params->center_intensity;
    const double dimple = dimple_slope * dimple_power + params->dimple_edge_intensity;
    const double t = disk + dimple;
    if (any_infinite(rim_distance, disk_divisor, dimple_divisor, disk_rise, dimple_rise, disk_slope, dimple_slope,
                     disk_power, dimple_power, disk, dimple, t))
        overflows(PROFILE_HINT);
    return t >= 0.0 ? t : 0.0;
}
