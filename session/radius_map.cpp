/*
 * Samples the blur radii of the shown window on a reduced grid, through the session's own
 * focus_radii, and turns a refusal into text for the caller to show.
 */
#include "radius_map.h"

#include "errors.h"
#include "focus_map.h"

#include <algorithm>
#include <cmath>

radius_map shown_radius_map(const picture_session& session, const settings_texts& texts, int longest)
{
    // Checked before the try, so this error reaches the caller whatever the handler below catches.
    if (!session.image_loaded()) throw no_picture_error();
    radius_map map;
    try {
        map.radius = real_setting(texts, setting::radius);
        const focus_settings focus = read_focus_settings(texts);
        map.focused = focus.any();
        const working_picture& working = session.state().working;
        const int shown_width = working.display_width, shown_height = working.display_height;
        // Capped at 1, so a small window is not enlarged. A 1200 x 800 window with `longest` 300
        // gives 0.25, a 300 x 200 grid and scale 0.25.
        const double reduction = std::min(1.0, static_cast<double>(longest) / std::max(shown_width, shown_height));
        picture_placement grid;
        grid.width = std::max(1, static_cast<int>(std::lround(shown_width * reduction)));
        grid.height = std::max(1, static_cast<int>(std::lround(shown_height * reduction)));
        grid.scale = static_cast<double>(grid.width) / shown_width;
        const picture_placement place = session.placement_over_shown(grid);
        map.radii = focus.any() ? session.focus_radii(focus, map.radius, place)
                                : std::vector<float>(static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height),
                                                     static_cast<float>(map.radius));
        map.width = place.width;
        map.height = place.height;
    } catch (const user_error& refused) {
        // Clears what was filled in before the throw.
        map = radius_map{};
        map.refused = refused.what();
    }
    return map;
}
