#include "edge_matting.h"
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr std::array<float, 3> NEAR_COLOUR{200, 40, 30}, FAR_COLOUR{30, 180, 60};
constexpr float NEAR_RADIUS = 0.0f, FAR_RADIUS = 10.0f;

// A picture of the near colour where `near` holds and the far colour elsewhere, each pixel the
// mean over 8 x 8 points of it (its coverage), and the map of the side at each pixel's centre.
struct edge_scene {
    float_picture picture;
    std::vector<float> coc, coverage;
};

edge_scene scene_of(std::int32_t w, std::int32_t h, const std::function<bool(double, double)>& near)
{
    edge_scene s;
    float_picture_alloc(&s.picture, w, h, 3);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            int inside = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) inside += near(x + (i + 0.5) / 8 - 0.5, y + (j + 0.5) / 8 - 0.5);
            const float a = static_cast<float>(inside) / 64.0f;
            const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            for (int c = 0; c < 3; ++c)
                float_picture_channel(&s.picture, c)[p] = a * NEAR_COLOUR[static_cast<std::size_t>(c)] + (1 - a) * FAR_COLOUR[static_cast<std::size_t>(c)];
            s.coc.push_back(near(x, y) ? NEAR_RADIUS : FAR_RADIUS);
            s.coverage.push_back(a);
        }
    return s;
}

} // namespace

// Along a straight edge and a round one, crossing the tiles the band is made in, the coverage
// comes back from the colours within a few percent and the two colours within a few levels,
// the sides' radii are the map's two, and only pixels near the step are in the band.
TEST(EdgeMatting, FindsTheCoverageAndColoursOfAnEdge)
{
    struct row {
        const char* name;
        std::function<bool(double, double)> near;
    };
    for (const row& r : {row{"slanted", [](double x, double y) { return x < 90.3 + 0.37 * y; }},
                         row{"round", [](double x, double y) { return std::hypot(x - 100, y - 60) < 41.6; }}}) {
        const edge_scene s = scene_of(220, 130, r.near);
        const edge_matte matte = edge_matting(s.picture, s.coc.data(), 1.0);
        ASSERT_EQ(matte.row_start.size(), 131u);
        std::size_t mixed = 0;
        for (std::int32_t y = 0; y < 130; ++y)
            for (std::size_t k = matte.row_start[static_cast<std::size_t>(y)]; k < matte.row_start[static_cast<std::size_t>(y) + 1]; ++k) {
                const edge_matte_pixel& m = matte.pixels[k];
                const std::size_t p = static_cast<std::size_t>(y) * 220 + static_cast<std::size_t>(m.x);
                EXPECT_EQ(edge_matte_at(matte, m.x, y), &m);
                EXPECT_EQ(m.near, NEAR_RADIUS);
                EXPECT_EQ(m.far, FAR_RADIUS);
                // Within the reach, 2 pixels, of a step of the map.
                bool step = false;
                for (std::int32_t v = std::max(0, y - 3); v <= std::min(129, y + 3); ++v)
                    for (std::int32_t u = std::max(0, m.x - 3); u <= std::min(219, m.x + 3); ++u)
                        step = step || s.coc[static_cast<std::size_t>(v) * 220 + static_cast<std::size_t>(u)] != s.coc[p];
                EXPECT_TRUE(step) << r.name << " at " << m.x << "," << y;
                EXPECT_NEAR(m.alpha, s.coverage[p], 0.06) << r.name << " at " << m.x << "," << y;
                if (s.coverage[p] < 0.1f || s.coverage[p] > 0.9f) continue;
                ++mixed;
                for (std::size_t c = 0; c < 3; ++c) {
                    EXPECT_NEAR(m.fore[c], NEAR_COLOUR[c], 12.0f) << r.name << " at " << m.x << "," << y;
                    EXPECT_NEAR(m.back[c], FAR_COLOUR[c], 12.0f) << r.name << " at " << m.x << "," << y;
                }
            }
        EXPECT_GT(mixed, 100u) << r.name;
        for (std::int32_t y = 0; y < 130; ++y)
            for (std::int32_t x = 0; x < 220; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * 220 + static_cast<std::size_t>(x);
                if (s.coverage[p] > 0.02f && s.coverage[p] < 0.98f) {
                    EXPECT_TRUE(edge_matte_at(matte, x, y)) << r.name << " at " << x << "," << y;
                }
            }
    }
}

// A map without steps has no band, nor one whose steps are smaller than a depth edge, nor the
// meeting of three depths, where no pixel lies between two sides; the band is the same on any
// number of threads.
TEST(EdgeMatting, NoBandWithoutAnEdgeBetweenTwoSides)
{
    const edge_scene s = scene_of(200, 110, [](double x, double) { return x < 100.5; });
    std::vector<float> ramp(s.coc.size()), three = s.coc;
    for (std::size_t p = 0; p < ramp.size(); ++p) ramp[p] = static_cast<float>(p % 200) * EDGE_MATTING_STEP * 0.9f;
    for (std::size_t p = 0; p < three.size(); ++p)
        if (p / 200 >= 55) three[p] = p % 200 <= 100 ? -8.0f : 5.0f;
    EXPECT_TRUE(edge_matting(s.picture, ramp.data(), 1.0).pixels.empty());
    const std::vector<float> flat(s.coc.size(), 4.0f);
    EXPECT_TRUE(edge_matting(s.picture, flat.data(), 3.0).pixels.empty());
    const edge_matte meeting = edge_matting(s.picture, three.data(), 1.0);
    EXPECT_FALSE(meeting.pixels.empty());
    for (std::int32_t y = 53; y < 57; ++y)
        for (std::int32_t x = 99; x < 103; ++x) EXPECT_FALSE(edge_matte_at(meeting, x, y)) << x << "," << y;

    // Of more tiles than a thread takes at a time.
    const edge_scene wide = scene_of(640, 300, [](double x, double y) { return std::hypot(x - 320, y - 150) < 130.4; });
    const int threads = parallel_thread_count();
    parallel_set_thread_count(1);
    const edge_matte one = edge_matting(wide.picture, wide.coc.data(), 2.0);
    parallel_set_thread_count(4);
    const edge_matte four = edge_matting(wide.picture, wide.coc.data(), 2.0);
    parallel_set_thread_count(threads);
    ASSERT_EQ(one.pixels.size(), four.pixels.size());
    EXPECT_EQ(one.row_start, four.row_start);
    for (std::size_t k = 0; k < one.pixels.size(); ++k) {
        EXPECT_EQ(one.pixels[k].x, four.pixels[k].x);
        EXPECT_EQ(one.pixels[k].alpha, four.pixels[k].alpha);
    }
}
