#include "aperture.h"

#include "errors.h"

#include <cmath>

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
        r = divide(r * R, Rb);
    }

    if (r > R) return 0.0;

    const double disk = divide(params->edge_intensity - params->center_intensity, std::pow(R, params->gamma)) *
                            std::pow(r, params->gamma) +
                        params->center_intensity;
    const double dimple =
        divide(params->dimple_center_intensity - params->dimple_edge_intensity, std::pow(R, params->dimple_gamma)) *
            std::pow(R - r, params->dimple_gamma) +
        params->dimple_edge_intensity;
    const double t = disk + dimple;
    return t >= 0.0 ? t : 0.0;
}
