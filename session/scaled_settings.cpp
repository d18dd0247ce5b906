/*
 * Rewrites the radius text for a picture of another length and leaves the other settings alone.
 */
#include "scaled_settings.h"

#include "contract.h"

#include <cstdio>

#define IMG_MODULE "scaled_settings"

settings_texts settings_at_size(const settings_texts& texts, std::int32_t from_length, std::int32_t to_length)
{
    IMG_REQUIRE(from_length > 0 && to_length > 0);
    if (from_length == to_length) return texts;
    settings_texts scaled = texts;
    char radius[40];
    // Seventeen significant digits keep the double exact; 20 taken from 512 to 1024 becomes 40.
    std::snprintf(radius, sizeof radius, "%.17g",
                  real_setting(texts, setting::radius) * static_cast<double>(to_length) / static_cast<double>(from_length));
    scaled[setting::radius] = radius;
    return scaled;
}
