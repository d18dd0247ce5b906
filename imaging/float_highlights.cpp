#include "contract.h"
#include "float_picture.h"
#include "highlight_runs.h"

#include <array>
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

int float_clarify_highlights(float_picture* picture, float threshold, std::int32_t iterations)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    return highlight_runs::clarify(colour_planes(picture), picture->width, picture->height, threshold, iterations,
                                   [](float keep, float c, float dark) { return keep + c - dark; });
}
