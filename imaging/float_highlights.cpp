/*
 * Brightens or thins the bright pixels of a planar float picture, handing on only its three colour
 * planes so that alpha stays as it is. The uniform boost and the thinning pass those planes to
 * highlight_runs with a small arithmetic rule, while the blur-dependent boost works out each
 * pixel's gain here from that pixel's own samples and radius.
 */
#include "contract.h"
#include "float_picture.h"
#include "highlight_runs.h"
#include "parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#define IMG_MODULE "float_picture"

namespace {

std::array<float*, 3> colour_planes(float_picture* picture)
{
    return {float_picture_channel(picture, 0), float_picture_channel(picture, 1), float_picture_channel(picture, 2)};
}

} // namespace

void float_boost_highlights(float_picture* picture, float threshold, float boost)
{
    highlight_runs::boost(colour_planes(picture), float_picture_plane_size(picture), threshold,
                          [boost](float v) { return v * boost; });
}

void float_boost_blurred_highlights(float_picture* picture, const float* coc, float threshold, float boost)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC && coc);
    const std::array<float*, 3> plane = colour_planes(picture);
    const float knee_start = threshold * (1.0f - HIGHLIGHT_KNEE), knee_width = threshold * HIGHLIGHT_KNEE;
    parallel_for(float_picture_plane_size(picture), std::size_t{1} << 14, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float spread = std::min(1.0f, std::fabs(coc[i]) / BOOSTED_BLUR_RADIUS);
            const float brightest = std::max({plane[0][i], plane[1][i], plane[2][i]});
            if (spread == 0.0f || brightest <= knee_start) continue;
            // A threshold of 0 leaves no knee to divide by, so every pixel that gets here counts
            // as fully bright.
            const float t = knee_width > 0.0f ? std::min(1.0f, (brightest - knee_start) / knee_width) : 1.0f;
            // With threshold 200, brightest 175 and radius 2, t is 0.5, the smooth step 0.5 and
            // spread 0.5, so share is 0.25 and a boost of 3 gives gain 1.5.
            const float share = t * t * (3.0f - 2.0f * t) * spread;
            // At full share the boost is used as given, since 1 + (boost - 1) can round to another
            // value.
            const float gain = share == 1.0f ? boost : 1.0f + (boost - 1.0f) * share;
            for (float* p : plane) p[i] *= gain;
        }
    });
}

int float_clarify_highlights(float_picture* picture, float threshold, std::int32_t iterations)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    return highlight_runs::clarify(colour_planes(picture), picture->width, picture->height, threshold, iterations,
                                   [](float keep, float c, float dark) { return keep + c - dark; });
}
