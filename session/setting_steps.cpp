/*
 * Works out the text a spin control moves to: the current text, or the default if it does not
 * convert, becomes a number, snaps to the step's grid, moves by whole steps and is written with
 * the step's decimals.
 */
#include "setting_steps.h"

#include "contract.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#define IMG_MODULE "setting_steps"

namespace {

int decimals_of(double step)
{
    // A step of 0.05 becomes 0.5, then 5, so two decimals; six at most.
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

const std::optional<setting_range>& steps_of(setting id)
{
    return setting_info(id).range;
}

std::string stepped_text(setting id, const std::string& text, int count)
{
    const std::optional<setting_range>& steps = steps_of(id);
    IMG_REQUIRE(steps.has_value());
    double value = 0.0;
    try {
        value = value_of(id, text);
    } catch (const conversion_error&) {
        value = value_of(id, setting_info(id).default_text);
    }
    // A value between two steps goes to the next one in the direction of the step.
    const double position = value / steps->step;
    // The 1e-9 holds a value that is already on the grid: 0.3 / 0.1 is just below 3, and a bare
    // floor would step back to 0.3.
    const double grid = count > 0 ? std::floor(position + 1e-9) : std::ceil(position - 1e-9);
    double next = (grid + count) * steps->step;
    if (value >= steps->lowest && value <= steps->highest) next = std::clamp(next, steps->lowest, steps->highest);
    // Negative zero would read "-0" in an entry.
    if (next == 0.0) next = 0.0;
    char written[64];
    std::snprintf(written, sizeof written, "%.*f", decimals_of(steps->step), next);
    return written;
}
