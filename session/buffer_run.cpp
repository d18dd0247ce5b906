/*
 * Blurs pixels held in memory by wrapping them and their maps in a photo, running a temporary
 * picture_session on it and reading the result back.
 */
#include "buffer_run.h"

#include "focus_map.h"
#include "picture_session.h"

#include <string_view>
#include <utility>

bool read_by_buffer_runs(const setting_row& row)
{
    // Output options are recognised by quality's group, so a setting added to that group is left
    // out too.
    return row.id != setting::fft_size && std::string_view(row.group) != setting_info(setting::quality).group;
}

pixel_buffer blur_buffer(pixel_buffer pixels, const settings_texts& texts, const buffer_maps& maps,
                         const progress_observer& progress)
{
    const int bits = pixels.bits;
    photo handed;
    handed.pixels = std::move(pixels);
    handed.depth = maps.depth;
    handed.mask = maps.mask;
    settings_texts run_texts = texts;
    run_texts[setting::fft_size] = working_size_text(0);
    // Without a map in memory, the caller's own text for that setting stands.
    if (maps.depth) run_texts[setting::depth] = EMBEDDED_DEPTH;
    if (maps.mask) run_texts[setting::mask] = EMBEDDED_DEPTH;
    picture_session session;
    session.commit(session.take(std::move(handed), std::string(), run_texts[setting::fft_size]));
    session.apply(run_texts, {}, progress);
    return session.result_pixels(bits);
}
