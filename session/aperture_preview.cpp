#include "aperture_preview.h"

#include <cstddef>

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height)
{
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int centre = width / 2;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const double v = bokeh_intensity(&params, j - centre, i - centre);
            const std::int64_t g = v > -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : 0;
            grey[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>(g & 255);
        }
    return grey;
}
