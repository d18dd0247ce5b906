// Scales and thins the bright pixels of a picture. Both entry points check the record, then hand
// its three planes to highlight_runs along with a lambda that does the arithmetic on one sample.
// That arithmetic is 64-bit and returns through saturate.
#define IMG_MODULE "ppmimage"

#include "contract.h"
#include "highlight_runs.h"
#include "ppmimage.h"

#include <array>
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

std::array<std::int16_t*, 3> rgb_planes(ppm_image_t* image)
{
    return {image->red.get(), image->green.get(), image->blue.get()};
}

} // namespace

void ppm_boost_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t boost)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    // Widened before multiplying, since a 50000 x 50000 picture has 2.5 billion samples per plane,
    // beyond 32 bits.
    const std::size_t n = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    // A sample of 20000 with boost 3 gives 60000 and is stored as 32767.
    highlight_runs::boost(rgb_planes(image), n, threshold,
                          [boost](std::int16_t v) { return saturate(std::int64_t{v} * boost); });
}

int ppm_clarify_highlights(ppm_image_t* image, std::int16_t threshold, std::int32_t iterations)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    // The channel sum of the three pixels stays, within the sample range.
    return highlight_runs::clarify(rgb_planes(image), image->width, image->height, threshold, iterations,
                                   [](std::int16_t keep, std::int16_t c, std::int16_t dark) {
                                       // With keep 30000, c 10000 and dark 2000 the result 38000
                                       // is stored as 32767, so at saturation the sum is no longer
                                       // kept.
                                       return saturate(std::int64_t{keep} + c - dark);
                                   });
}
