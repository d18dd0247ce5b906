#include "aperture_preview.h"

#include <cmath>
#include <cstddef>

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height)
{
    return aperture_preview(params, width, height, 1.0);
}

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height, double scale)
{
    const auto columns = static_cast<int>(std::lround(width * scale));
    const auto rows = static_cast<int>(std::lround(height * scale));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    // The width's centre serves both axes: on the 137 x 142 preview the aperture sits above the middle.
    const int centre = width / 2;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const double v = bokeh_intensity(&params, j / scale - centre, i / scale - centre);
            const std::int64_t g = v > -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : 0;
            // Intensities above 255 wrap, as the panel has always drawn them: 256 shows black.
            grey[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>(g & 255);
        }
    return grey;
}
