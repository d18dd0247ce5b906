#include "aperture_preview.h"

#include "aperture_reach.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height)
{
    return aperture_preview(params, width, height, 1.0);
}

std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height, double scale,
                                           double zoom)
{
    const auto columns = static_cast<int>(std::lround(width * scale));
    const auto rows = static_cast<int>(std::lround(height * scale));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    // The width's centre serves both axes: on the 137 x 142 preview the aperture sits above the middle.
    const int centre = width / 2;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const double v = bokeh_intensity(&params, (j / scale - centre) * zoom, (i / scale - centre) * zoom);
            const std::int64_t g = v > -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : 0;
            // Intensities above 255 wrap, as the panel has always drawn them: 256 shows black.
            grey[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>(g & 255);
        }
    return grey;
}

double aperture_preview_zoom(const bokeh_params_t& params, int width, int height)
{
    // The centre sits at width / 2 on both axes; a pixel of margin keeps the rim in view.
    const int room = std::min(width / 2, height - width / 2 - 1) - 1;
    const double reach = bokeh_provable_reach(&params);
    if (room <= 0 || reach <= room) return 1.0;
    return reach / room;
}
