#include "effect_preview.h"

#include "contract.h"
#include "focus_map.h"
#include "scaled_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#define IMG_MODULE "effect_preview"

namespace {

// The pixels of `part` of `picture`.
rgb8_image part_of(const rgb8_image& picture, const shown_part& part)
{
    IMG_REQUIRE(part.x >= 0 && part.y >= 0 && part.width > 0 && part.height > 0);
    IMG_REQUIRE(part.x + part.width <= picture.width && part.y + part.height <= picture.height);
    rgb8_image pixels{part.width, part.height, {}};
    pixels.pixels.reserve(3 * static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height));
    for (int y = part.y; y < part.y + part.height; ++y) {
        const auto row = picture.pixels.begin() + 3 * (static_cast<std::ptrdiff_t>(y) * picture.width + part.x);
        pixels.pixels.insert(pixels.pixels.end(), row, row + 3 * part.width);
    }
    return pixels;
}

} // namespace

rgb8_image effect_preview(const picture_session& session, const settings_texts& texts, const shown_part& part)
{
    const rgb8_image pixels = part_of(session.display_pixels(), part);
    const int longer = std::max(part.width, part.height);
    const int size = longer <= 256 ? 256 : 512;
    const settings_texts run = longer > size ? settings_at_size(texts, longer, size) : texts;
    // Its own session: the FFT size it sets is given back to the opened picture's at its next run.
    picture_session quick;
    quick.commit(quick.take(photo_of(pixels), std::string(), std::to_string(size)));
    if (!focus_source_set(texts)) {
        quick.apply(run, {});
        return quick.display_pixels();
    }
    // The maps and regions of focus, and the cat's-eye's frame, belong to the whole photo: the
    // part's working picture takes the radii the opened one has there, beyond the part too, at
    // the part's reduction.
    picture_placement grid = quick.placement();
    grid.left -= part.x;
    grid.top -= part.y;
    const picture_placement place = session.placement_over_shown(grid);
    const std::vector<float> radii = session.focus_radii(read_focus_settings(run), real_setting(run, setting::radius), place);
    quick.apply_with_radii(run, radii, place, {});
    return quick.display_pixels();
}
