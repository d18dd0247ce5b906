#include "aperture_reach.h"

#include <algorithm>
#include <cmath>

// Without blades r = hypot(xr / s, yr * s) for the turned offset (xr, yr) and s the root
// of the aspect ratio, so r >= min(s, 1/s) * |(x, y)| up to a few roundings, and r > R
// returns +0 before any division. With 3 or more blades, a curvature in 0..1 and a blade
// angle of -180 or more, the angle w within a blade stays in [-1e-14, 2 pi / N), so
// cos(w - pi / N) >= 0.49, E / R lies in [cos(pi / N), 1 + 1e-13] and Rb / R in [0.49, 1 + 1e-13]:
// neither division can meet a zero and r * R / Rb is at least r * (1 - 1e-12). The margin
// of 0.1 % and two elements covers every rounding by orders of magnitude.
double bokeh_provable_reach(const bokeh_params_t* params)
{
    const bokeh_params_t& p = *params;
    const double R = p.radius;
    if (!(std::isfinite(R) && R > 0.0 && std::isfinite(p.aspect_ratio) && p.aspect_ratio > 0.0 &&
          std::isfinite(p.aspect_angle_deg)))
        return -1.0;
    if (p.num_blades > 1.01 &&
        !(std::isfinite(p.num_blades) && p.num_blades >= 3.0 && p.blade_curvature >= 0.0 && p.blade_curvature <= 1.0 &&
          std::isfinite(p.blade_angle_deg) && p.blade_angle_deg >= -180.0))
        return -1.0;
    const double s = std::sqrt(p.aspect_ratio);
    return std::ceil(R * std::max(s, 1.0 / s) * 1.001 + 2.0);
}
