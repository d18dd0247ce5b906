/*
 * Creates, copies and addresses planar float pictures whose channels lie in one block. Both
 * allocators go through make_picture, which marks the picture valid only once its samples are in
 * place, and the size, channel and copy functions require that mark before they use the
 * dimensions.
 */
#include "float_picture.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <string>

#define IMG_MODULE "float_picture"

namespace {

constexpr std::size_t COPY_GRAIN = std::size_t{1} << 18;

void make_picture(float_picture* picture, std::int32_t w, std::int32_t h, int channels, bool zeroed)
{
    IMG_REQUIRE(w > 0 && h > 0);
    IMG_REQUIRE(channels == 3 || channels == 4);
    *picture = float_picture{};
    // Each factor is widened before multiplying: 40000 x 30000 x 4 is 4.8 billion samples, too
    // many for 32 bits.
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels);
    plane_buffer<float> samples = zeroed ? plane_calloc<float>(count) : plane_alloc_unset<float>(count);
    // The picture was reset before the allocation, so a throw here leaves it empty.
    if (!samples)
        throw out_of_memory_error("a floating-point picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                  " pixels");
    picture->width = w;
    picture->height = h;
    picture->channels = channels;
    picture->samples = std::move(samples);
    picture->magic = FLOAT_PICTURE_MAGIC;
}

} // namespace

void float_picture_alloc(float_picture* picture, std::int32_t w, std::int32_t h, int channels)
{
    make_picture(picture, w, h, channels, true);
}

void float_picture_alloc_unset(float_picture* picture, std::int32_t w, std::int32_t h, int channels)
{
    make_picture(picture, w, h, channels, false);
}

void float_picture_copy(float_picture* picture, const float_picture* source)
{
    IMG_REQUIRE(source && source->magic == FLOAT_PICTURE_MAGIC);
    // Filled apart from the target and moved in last, so a failed allocation leaves the target
    // untouched and source may be the target itself, which allocating in place would have emptied.
    float_picture copy;
    float_picture_alloc_unset(&copy, source->width, source->height, source->channels);
    const float* from = source->samples.get();
    float* to = copy.samples.get();
    // The planes are contiguous, so all channels are copied as one run and a chunk may straddle
    // two of them.
    parallel_for(float_picture_plane_size(source) * static_cast<std::size_t>(source->channels), COPY_GRAIN,
                 [&](std::size_t begin, std::size_t end) { std::copy(from + begin, from + end, to + begin); });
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
    // In a 640 x 480 picture channel 2 starts at sample 614400.
    return picture->samples.get() + float_picture_plane_size(picture) * static_cast<std::size_t>(channel);
}

float* float_picture_channel(float_picture* picture, int channel)
{
    // Casting const away is sound because the caller's picture was not const.
    return const_cast<float*>(float_picture_channel(static_cast<const float_picture*>(picture), channel));
}
