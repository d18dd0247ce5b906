#include "effect_preview.h"

#include "errors.h"
#include "focus_map.h"
#include "picture_session.h"
#include "scaled_settings.h"

#include <algorithm>
#include <cstdint>
#include <string>

rgb8_image effect_preview(const rgb8_image& part, const settings_texts& texts)
{
    // The maps and regions of focus belong to the whole photo, not to a part of it.
    if (focus_source_set(texts)) throw user_error("The live preview shows no depth map, mask or focus region.");
    const int longer = std::max(part.width, part.height);
    const int size = longer <= 256 ? 256 : 512;
    const settings_texts run = longer > size ? settings_at_size(texts, longer, size) : texts;
    // Its own session: the FFT size it sets is given back to the opened picture's at its next run.
    picture_session quick;
    quick.commit(quick.take(photo_of(part), std::string(), std::to_string(size)));
    quick.apply(run, {});
    return quick.display_pixels();
}
