/*
 * Blurs a planar float picture by sampling the aperture into a kernel, planning a convolution for
 * the picture's size and running all channels through it together. With four channels, the colour
 * planes are weighted by alpha on the way in and divided by the blurred alpha at the end. The
 * in-place form runs the same path into a temporary picture and moves it back.
 */
#include "float_blur.h"

#include "contract.h"

#include <algorithm>
#include <utility>
#include <vector>

#define IMG_MODULE "float_blur"

void float_blur_into(const float_picture* source, float_picture* result, const bokeh_params_t* params,
                     const std::array<sample_map, 3>* colour_maps, const progress_observer& progress,
                     const cats_eye_t& cats_eye)
{
    IMG_REQUIRE(source && source->magic == FLOAT_PICTURE_MAGIC);
    // The result is emptied before the source is read, so sharing one record would lose the
    // picture.
    IMG_REQUIRE(result != source);
    *result = float_picture{};
    const std::int32_t width = source->width, height = source->height;
    const blur_kernel kernel = blur_kernel_sample(params, std::max(width, height) / 2);
    convolution_plan plan;
    convolution_prepare(&plan, kernel, convolution_area{width, height, 0, 0, width, height}, cats_eye, params);

    // Filled aside and moved out last, so an exception during the run leaves the result empty.
    float_picture blurred;
    float_picture_alloc_unset(&blurred, width, height, source->channels);
    const float* alpha = source->channels == 4 ? float_picture_channel(source, 3) : nullptr;
    std::vector<convolution_plane> planes;
    // The alpha plane itself goes through with neither a weight nor a colour map.
    for (int c = 0; c < source->channels; ++c)
        planes.push_back({float_picture_channel(source, c), c < 3 ? alpha : nullptr, float_picture_channel(&blurred, c),
                          c < 3 && colour_maps ? &(*colour_maps)[static_cast<std::size_t>(c)] : nullptr});
    convolution_run(&plan, planes, progress);
    // Needs the blurred alpha, so it has to follow the run.
    if (alpha) {
        float* const colour[3] = {float_picture_channel(&blurred, 0), float_picture_channel(&blurred, 1),
                                  float_picture_channel(&blurred, 2)};
        convolution_unpremultiply(colour, float_picture_channel(&blurred, 3), float_picture_plane_size(&blurred));
    }
    *result = std::move(blurred);
}

void float_blur(float_picture* picture, const bokeh_params_t* params, const progress_observer& progress,
                const cats_eye_t& cats_eye)
{
    // Written aside, so that a cancelled or failed blur leaves the picture as it was.
    float_picture result;
    float_blur_into(picture, &result, params, nullptr, progress, cats_eye);
    *picture = std::move(result);
}
