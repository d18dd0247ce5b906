#define IMG_MODULE "ppmimage"

#include "contract.h"
#include "ppmimage.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Results that leave the sample range stick at its ends instead of wrapping round.
std::int16_t saturate(std::int64_t v)
{
    constexpr std::int64_t lo = std::numeric_limits<std::int16_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(v < lo ? lo : v > hi ? hi : v);
}

struct rgb_planes {
    std::int16_t* plane[3];

    explicit rgb_planes(ppm_image_t* image)
        : plane{image->red.get(), image->green.get(), image->blue.get()}
    {
    }

    bool bright(std::size_t i, std::int16_t threshold) const
    {
        return plane[0][i] >= threshold || plane[1][i] >= threshold || plane[2][i] >= threshold;
    }

    // The end pixel `c` of a bright run hands its excess over the dark pixel `dark`
    // to the bright pixel `keep`, then copies `dark`; the channel sum of the three stays.
    void hand_over(std::size_t keep, std::size_t c, std::size_t dark)
    {
        for (std::int16_t* p : plane) {
            p[keep] = saturate(std::int64_t{p[keep]} + p[c] - p[dark]);
            p[c] = p[dark];
        }
    }

    // One step through the centre c between a and b; true when a rule applied. A rule
    // always turns the bright c into a copy of a dark pixel, so it always changes a sample
    // and never makes a pixel bright: the passes cannot go on changing forever.
    bool step(std::size_t a, std::size_t c, std::size_t b, std::int16_t threshold)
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

// True when the pass changed something.
bool clarify_pass(ppm_image_t* image, std::int16_t threshold)
{
    rgb_planes planes(image);
    const auto w = static_cast<std::size_t>(image->width);
    bool changed = false;
    odd_then_even(image->height - 1, [&](std::int32_t y) {
        odd_then_even(image->width - 1, [&](std::int32_t x) {
            const std::size_t c = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            if (planes.step(c - 1, c, c + 1, threshold)) changed = true;
            if (planes.step(c - w, c, c + w, threshold)) changed = true;
        });
    });
    return changed;
}

}

void ppm_boost_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t boost)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    rgb_planes planes(image);
    const std::size_t n = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    for (std::size_t i = 0; i < n; ++i) {
        if (!planes.bright(i, threshold)) continue;
        for (std::int16_t* p : planes.plane) p[i] = saturate(std::int64_t{p[i]} * boost);
    }
}

int ppm_clarify_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t iterations)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    int passes = 0;
    bool changed = false;
    do {
        ++passes;
        changed = clarify_pass(image, threshold);
    } while (passes < iterations && changed);
    return passes;
}
