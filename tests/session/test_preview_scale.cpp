#include "aperture_preview.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

// A finer preview for a high-density screen shows at every scale-th pixel exactly what the
// plain preview shows at the pixel it covers, so both screens show the same aperture.
TEST(AperturePreview, FinerDrawingAgreesWithThePlainOneOnItsGrid)
{
    const settings_texts apertures[] = {
        {},
        with({{setting::num_blades, "6"}, {setting::blade_curvature, "0.3"}, {setting::radius, "40"}}),
        with({{setting::aspect_ratio, "0.5"}, {setting::aspect_angle, "30"}, {setting::edge_intensity, "300"}}),
    };
    for (const settings_texts& texts : apertures)
        for (const int scale : {2, 3}) {
            const bokeh_params_t params = read_bokeh_params(texts);
            const std::vector<std::uint8_t> plain = aperture_preview(params, PREVIEW_WIDTH, PREVIEW_HEIGHT);
            const std::vector<std::uint8_t> fine = aperture_preview(params, PREVIEW_WIDTH, PREVIEW_HEIGHT, scale);
            ASSERT_EQ(fine.size(), plain.size() * static_cast<std::size_t>(scale * scale));
            const auto fine_width = static_cast<std::size_t>(PREVIEW_WIDTH * scale);
            for (std::size_t i = 0; i < static_cast<std::size_t>(PREVIEW_HEIGHT); ++i)
                for (std::size_t j = 0; j < static_cast<std::size_t>(PREVIEW_WIDTH); ++j)
                    ASSERT_EQ(fine[i * static_cast<std::size_t>(scale) * fine_width + j * static_cast<std::size_t>(scale)],
                              plain[i * static_cast<std::size_t>(PREVIEW_WIDTH) + j])
                        << "scale " << scale << " at " << j << ", " << i;
        }
}

// A large aperture is drawn smaller, so that its rim shows and the preview's edges are dark.
TEST(AperturePreview, LargeApertureIsZoomedToShowWhole)
{
    EXPECT_EQ(aperture_preview_zoom(read_bokeh_params(settings_texts{}), PREVIEW_WIDTH, PREVIEW_HEIGHT), 1.0);
    const bokeh_params_t params = read_bokeh_params(with({{setting::radius, "100"}}));
    const double zoom = aperture_preview_zoom(params, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    EXPECT_GT(zoom, 1.0);
    const std::vector<std::uint8_t> grey = aperture_preview(params, PREVIEW_WIDTH, PREVIEW_HEIGHT, 1.0, zoom);
    const auto at = [&](int x, int y) { return grey[static_cast<std::size_t>(y * PREVIEW_WIDTH + x)]; };
    const int centre = PREVIEW_WIDTH / 2;
    for (const int edge : {0, PREVIEW_WIDTH - 1}) {
        EXPECT_EQ(at(edge, centre), 0) << edge;
        EXPECT_EQ(at(centre, edge), 0) << edge;
    }
    EXPECT_EQ(at(0, PREVIEW_HEIGHT - 1), 0);
    EXPECT_GT(at(centre, centre), 0);
    // Unzoomed, the same aperture fills the whole preview.
    EXPECT_GT(aperture_preview(params, PREVIEW_WIDTH, PREVIEW_HEIGHT)[0], 0);
}
