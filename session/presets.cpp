/*
 * Keeps each look as settings-file text and turns one into a full set of settings. A caller takes
 * a row from the table, by listing it or by name, and with_preset parses that row's text over the
 * defaults and the values carried from the current picture. The table has static storage, so the
 * spans and references handed out stay valid.
 */
#include "presets.h"

#include "errors.h"
#include "settings_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

// The apertures of scripts/gallery; the disk's dimple is off (centre 0) where a profile
// should read flat.
constexpr std::array<preset, 11> PRESETS{{
    {"Round", ""},
    {"Rim-Bright", "center_intensity = 20\ngamma = 6\ndimple_center_intensity = 0\n"},
    {"Soap Bubble", "center_intensity = 0\ngamma = 16\ndimple_center_intensity = 50\ndimple_gamma = 0\n"},
    {"5 Blades", "blades = 5\ncenter_intensity = 200\ndimple_center_intensity = 0\n"},
    {"5 Curved Blades", "blades = 5\nblade_curvature = 0.6\ncenter_intensity = 200\ndimple_center_intensity = 0\n"},
    {"6 Blades", "blades = 6\ncenter_intensity = 200\ndimple_center_intensity = 0\n"},
    {"6 Curved Blades", "blades = 6\nblade_curvature = 0.5\ncenter_intensity = 200\ndimple_center_intensity = 0\n"},
    {"Cat's Eye", "aspect_ratio = 0.45\naspect_angle = 30\ncenter_intensity = 200\ndimple_center_intensity = 0\n"},
    {"Donut (Mirror Lens)", "edge_intensity = 200\ngamma = 0\ndimple_center_intensity = -400\n"
                            "dimple_edge_intensity = 0\ndimple_gamma = 3\n"},
    {"Night Lights", "radius = 16\ncenter_intensity = 40\ngamma = 5\ndimple_center_intensity = 0\n"
                     "threshold = 235\nboost = 8\nclarify = true\n"},
    {"Swirl", "radius = 14\ncenter_intensity = 90\ngamma = 4\ndimple_center_intensity = 0\n"
              "swirl = true\nswirl_a = -6\nswirl_b = 3\n"},
}};

} // namespace

std::span<const preset> builtin_presets()
{
    return PRESETS;
}

const preset& preset_named(std::string_view name)
{
    // Passing both ends of both ranges makes the lengths count, so "Swir" does not match "Swirl".
    // Only A to Z are folded, whatever the locale.
    const auto same = [&](const preset& look) {
        const std::string_view candidate = look.name;
        return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(a) == lower(b);
        });
    };
    const auto found = std::find_if(PRESETS.begin(), PRESETS.end(), same);
    if (found != PRESETS.end()) return *found;
    std::string names;
    for (const preset& look : PRESETS) names += std::string(names.empty() ? "" : ", ") + look.name;
    throw settings_error("There is no preset \"" + std::string(name) + "\"; the presets are " + names + ".");
}

settings_texts with_preset(const settings_texts& current, const preset& look)
{
    // Starts from a fresh set instead of a copy of `current`, so nothing of an earlier look
    // lingers.
    settings_texts texts;
    texts[setting::radius] = current[setting::radius];
    texts[setting::fft_size] = current[setting::fft_size];
    // Depth maps, masks, regions and the lens belong to the picture too.
    for (const setting_row& row : setting_table())
        if (std::string_view(row.group) == setting_info(setting::depth).group ||
            std::string_view(row.group) == setting_info(setting::focal_length).group)
            texts[row.id] = current[row.id];
    // Parsed last so that the look's own lines win: Night Lights puts its radius of 16 over the
    // one carried above, while Donut (Mirror Lens) names no radius and keeps the current one.
    parse_settings(look.settings, look.name, texts);
    return texts;
}
