#include "float_blur.h"

#include "contract.h"

#include <algorithm>
#include <utility>
#include <vector>

#define IMG_MODULE "float_blur"

void float_blur(float_picture* picture, const bokeh_params_t* params, const progress_observer& progress)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    const std::int32_t width = picture->width, height = picture->height;
    const blur_kernel kernel = blur_kernel_sample(params, std::max(width, height) / 2);
    convolution_plan plan;
    convolution_prepare(&plan, kernel, convolution_area{width, height, 0, 0, width, height});

    // Written aside, so that a cancelled or failed blur leaves the picture as it was.
    float_picture result;
    float_picture_alloc_unset(&result, width, height, picture->channels);
    const float* alpha = picture->channels == 4 ? float_picture_channel(picture, 3) : nullptr;
    std::vector<convolution_plane> planes;
    for (int c = 0; c < picture->channels; ++c)
        planes.push_back({float_picture_channel(picture, c), c < 3 ? alpha : nullptr, float_picture_channel(&result, c)});
    convolution_run(&plan, planes, progress);
    if (alpha) {
        float* const colour[3] = {float_picture_channel(&result, 0), float_picture_channel(&result, 1),
                                  float_picture_channel(&result, 2)};
        convolution_unpremultiply(colour, float_picture_channel(&result, 3), float_picture_plane_size(&result));
    }
    *picture = std::move(result);
}
