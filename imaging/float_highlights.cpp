#include "contract.h"
#include "float_picture.h"

#include <cstddef>
#include <cstdint>

#define IMG_MODULE "float_picture"

namespace {

struct colour_planes {
    float* plane[3];

    explicit colour_planes(float_picture* picture)
        : plane{float_picture_channel(picture, 0), float_picture_channel(picture, 1), float_picture_channel(picture, 2)}
    {
    }

    bool bright(std::size_t i, float threshold) const
    {
        return plane[0][i] >= threshold || plane[1][i] >= threshold || plane[2][i] >= threshold;
    }

    // The end pixel `c` of a bright run hands its excess over the dark pixel `dark` to the
    // bright pixel `keep`, then copies `dark`.
    void hand_over(std::size_t keep, std::size_t c, std::size_t dark)
    {
        for (float* p : plane) {
            p[keep] = p[keep] + p[c] - p[dark];
            p[c] = p[dark];
        }
    }

    // One step through the centre c between a and b; true when a rule applied. A rule turns
    // the bright c into a copy of a dark pixel and never makes a pixel bright, so the passes end.
    bool step(std::size_t a, std::size_t c, std::size_t b, float threshold)
    {
        if (!bright(c, threshold)) return false;
        const bool a_bright = bright(a, threshold);
        const bool b_bright = bright(b, threshold);
        if (a_bright && !b_bright) {
            hand_over(a, c, b);
            return true;
        }
        if (!a_bright && b_bright) {
            hand_over(b, c, a);
            return true;
        }
        return false;
    }
};

// Centres 1, 3, 5, ... first, then 2, 4, 6, ..., all below `end`.
template <class Visit> void odd_then_even(std::int32_t end, Visit&& visit)
{
    for (std::int32_t first = 1; first <= 2; ++first)
        for (std::int32_t i = first; i < end; i += 2) visit(i);
}

// True when the pass changed something. Every visit sees the changes of those before it,
// so the pass runs in this one order.
bool clarify_pass(float_picture* picture, float threshold)
{
    colour_planes planes(picture);
    const auto w = static_cast<std::size_t>(picture->width);
    bool changed = false;
    odd_then_even(picture->height - 1, [&](std::int32_t y) {
        odd_then_even(picture->width - 1, [&](std::int32_t x) {
            const std::size_t c = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            if (planes.step(c - 1, c, c + 1, threshold)) changed = true;
            if (planes.step(c - w, c, c + w, threshold)) changed = true;
        });
    });
    return changed;
}

} // namespace

void float_boost_highlights(float_picture* picture, float threshold, float boost)
{
    colour_planes planes(picture);
    const std::size_t n = float_picture_plane_size(picture);
    for (std::size_t i = 0; i < n; ++i) {
        if (!planes.bright(i, threshold)) continue;
        for (float* p : planes.plane) p[i] *= boost;
    }
}

int float_clarify_highlights(float_picture* picture, float threshold, std::int32_t iterations)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    int passes = 0;
    bool changed = false;
    do {
        ++passes;
        changed = clarify_pass(picture, threshold);
    } while (passes < iterations && changed);
    return passes;
}
