#include "float_picture.h"

#include "contract.h"
#include "errors.h"

#include <algorithm>
#include <string>

#define IMG_MODULE "float_picture"

void float_picture_alloc(float_picture* picture, std::int32_t w, std::int32_t h, int channels)
{
    IMG_REQUIRE(w > 0 && h > 0);
    IMG_REQUIRE(channels == 3 || channels == 4);
    *picture = float_picture{};
    const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    plane_buffer<float> samples = plane_calloc<float>(plane * static_cast<std::size_t>(channels));
    if (!samples)
        throw out_of_memory_error("a floating-point picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                  " pixels");
    picture->width = w;
    picture->height = h;
    picture->channels = channels;
    picture->samples = std::move(samples);
    picture->magic = FLOAT_PICTURE_MAGIC;
}

void float_picture_copy(float_picture* picture, const float_picture* source)
{
    IMG_REQUIRE(source && source->magic == FLOAT_PICTURE_MAGIC);
    float_picture copy;
    float_picture_alloc(&copy, source->width, source->height, source->channels);
    std::copy_n(source->samples.get(), float_picture_plane_size(source) * static_cast<std::size_t>(source->channels),
                copy.samples.get());
    *picture = std::move(copy);
}

std::size_t float_picture_plane_size(const float_picture* picture)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    return static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
}

const float* float_picture_channel(const float_picture* picture, int channel)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    IMG_REQUIRE(channel >= 0 && channel < picture->channels);
    return picture->samples.get() + float_picture_plane_size(picture) * static_cast<std::size_t>(channel);
}

float* float_picture_channel(float_picture* picture, int channel)
{
    return const_cast<float*>(float_picture_channel(static_cast<const float_picture*>(picture), channel));
}
