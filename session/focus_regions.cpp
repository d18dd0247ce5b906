/*
 * Converts the focus ellipse and band between their settings' texts and the numbers that the panel
 * and the picture show. Reading goes through read_focus_settings, so a text refused there is
 * refused here too; writing rounds, bounds and shortens the numbers before joining them. Nothing
 * is stored here: each call works from its arguments alone.
 */
#include "focus_regions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// fmod keeps the sign, so one correction is enough: 270 becomes -90, and -180 becomes 180, the end
// that is kept.
double within_half_turn(double degrees)
{
    double turned = std::fmod(degrees, 360.0);
    if (turned > 180.0) turned -= 360.0;
    if (turned <= -180.0) turned += 360.0;
    return turned;
}

// The numbers joined by commas, those after the first `kept` left out while they end in zeros.
std::string joined(std::vector<double> numbers, std::size_t kept)
{
    while (numbers.size() > kept && region_number_text(numbers.back()) == "0") numbers.pop_back();
    std::string text;
    for (const double n : numbers) text += (text.empty() ? "" : ",") + region_number_text(n);
    return text;
}

// The focus settings of `texts` with every setting but `region` at its default.
focus_settings region_settings(const settings_texts& texts, setting region)
{
    // The other settings stay at their defaults, so a bad text elsewhere cannot make this region
    // throw.
    settings_texts only;
    only[region] = texts[region];
    return read_focus_settings(only);
}

} // namespace

std::string region_number_text(double value)
{
    // Adding 0.0 turns a negative zero into a plain one, so -0.04 reads 0.
    const double rounded = std::round(value * 10.0) / 10.0 + 0.0;
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, 1).ptr;
    std::string text(digits, end);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text == "-0" ? "0" : text;
}

std::optional<ellipse_region> ellipse_of(const settings_texts& texts)
{
    const std::vector<double> e = region_settings(texts, setting::focus_ellipse).ellipse;
    if (e.empty()) return std::nullopt;
    return ellipse_region{e[0], e[1], e[2], e[3], e.size() > 4 ? e[4] : 0.0, e.size() > 5 ? e[5] : 0.0};
}

std::optional<band_region> band_of(const settings_texts& texts)
{
    const std::vector<double> b = region_settings(texts, setting::focus_band).band;
    if (b.empty()) return std::nullopt;
    // The text gives the feather before the angle, the struct after it: 100,300,20 becomes middle
    // 200, width 200, angle 0, feather 20.
    return band_region{(b[0] + b[1]) / 2, std::abs(b[1] - b[0]), b.size() > 3 ? b[3] : 0.0, b.size() > 2 ? b[2] : 0.0};
}

std::string ellipse_text(const ellipse_region& e)
{
    return joined({e.cx, e.cy, std::max(e.rx, 0.1), std::max(e.ry, 0.1), within_half_turn(e.angle), std::max(e.feather, 0.0)}, 4);
}

std::string band_text(const band_region& b)
{
    const double half = std::abs(b.width) / 2;
    return joined({b.middle - half, b.middle + half, std::max(b.feather, 0.0), within_half_turn(b.angle)}, 2);
}

ellipse_region starting_ellipse(int width, int height)
{
    return {width / 2.0, height / 2.0, width / 4.0, height / 4.0, 0.0, std::min(width, height) / 10.0};
}

band_region starting_band(int width, int height)
{
    return {height / 2.0, height / 5.0, 0.0, std::min(width, height) / 10.0};
}

shown_regions regions_of(const settings_texts& texts)
{
    shown_regions shown;
    // Each text is tried on its own, so a refused ellipse still leaves the band shown.
    try {
        shown.ellipse = ellipse_of(texts);
    } catch (const user_error&) {
    }
    try {
        shown.band = band_of(texts);
    } catch (const user_error&) {
    }
    return shown;
}
