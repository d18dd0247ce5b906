#include "setting_steps.h"

#include "contract.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#define IMG_MODULE "setting_steps"

namespace {

using enum setting;

struct steps_row {
    setting id;
    setting_steps steps;
};

// Ranges that cover what photographs need; the extremes (a dimple of -400 for a mirror
// lens, a gamma of 16 for a soap bubble) are typed.
constexpr std::array<steps_row, 19> STEPS{{
    {radius, {1, 100, 1}},
    {aspect_ratio, {0.1, 4, 0.05}},
    {aspect_angle, {-180, 180, 5}},
    {edge_intensity, {0, 255, 5}},
    {center_intensity, {0, 255, 5}},
    {gamma, {0, 20, 0.5}},
    {dimple_edge_intensity, {0, 255, 5}},
    {dimple_center_intensity, {0, 255, 5}},
    {dimple_gamma, {0, 20, 0.5}},
    {num_blades, {0, 12, 1}},
    {blade_curvature, {0, 1, 0.05}},
    {blade_angle, {-180, 180, 5}},
    {threshold, {0, 255, 1}},
    {boost, {0, 50, 1}},
    {iterations, {0, 50, 1}},
    {swirl_a, {-20, 20, 0.5}},
    {swirl_b, {-20, 20, 0.5}},
    {focus, {0, 1, 0.05}},
    {depth_of_field, {0, 1, 0.05}},
}};

int decimals_of(double step)
{
    int decimals = 0;
    for (double scaled = step; decimals < 6 && std::abs(scaled - std::round(scaled)) > 1e-9; scaled *= 10) ++decimals;
    return decimals;
}

double value_of(setting id, const std::string& text)
{
    settings_texts probe;
    probe[id] = text;
    return setting_info(id).kind == setting_kind::real ? real_setting(probe, id) : integer_setting(probe, id);
}

} // namespace

std::optional<setting_steps> steps_of(setting id)
{
    const auto found = std::find_if(STEPS.begin(), STEPS.end(), [id](const steps_row& row) { return row.id == id; });
    if (found == STEPS.end()) return std::nullopt;
    return found->steps;
}

std::string stepped_text(setting id, const std::string& text, int count)
{
    const std::optional<setting_steps> steps = steps_of(id);
    IMG_REQUIRE(steps.has_value());
    double value = 0.0;
    try {
        value = value_of(id, text);
    } catch (const conversion_error&) {
        value = value_of(id, setting_info(id).default_text);
    }
    // A value between two steps goes to the next one in the direction of the step.
    const double position = value / steps->step;
    const double grid = count > 0 ? std::floor(position + 1e-9) : std::ceil(position - 1e-9);
    double next = (grid + count) * steps->step;
    if (value >= steps->lowest && value <= steps->highest) next = std::clamp(next, steps->lowest, steps->highest);
    // Negative zero would read "-0" in an entry.
    if (next == 0.0) next = 0.0;
    char written[64];
    std::snprintf(written, sizeof written, "%.*f", decimals_of(steps->step), next);
    return written;
}
