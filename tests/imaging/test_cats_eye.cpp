#include "default_aperture.h"
#include "engine_runs.h"
#include "float_pictures.h"
#include "float_blur.h"
#include "layered_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 160, HEIGHT = 120;
constexpr double RADIUS = 10.0;
// The frame's centre and half-diagonal.
constexpr double CX = 80.0, CY = 60.0, HALF_DIAGONAL = 100.0;
// A light near the top left corner, one in the middle.
constexpr int CORNER_X = 22, CORNER_Y = 18, MIDDLE_X = 80, MIDDLE_Y = 60;

bokeh_params_t flat_disc()
{
    bokeh_params_t disc = default_aperture();
    disc.radius = RADIUS;
    disc.center_intensity = disc.edge_intensity = 255;
    disc.gamma = 0;
    disc.dimple_center_intensity = disc.dimple_edge_intensity = 0;
    return disc;
}

cats_eye_t full_cats_eye()
{
    return {1.0, CX, CY, HALF_DIAGONAL, false};
}

// Two point lights of 1000 on black.
float_picture two_lights()
{
    float_picture picture;
    float_picture_alloc(&picture, WIDTH, HEIGHT, 3);
    for (int c = 0; c < 3; ++c)
        for (const auto& [x, y] : {std::pair{CORNER_X, CORNER_Y}, std::pair{MIDDLE_X, MIDDLE_Y}})
            float_picture_channel(&picture, c)[y * WIDTH + x] = 1000.0f;
    return picture;
}

// The light of channel 0 within 16 pixels of (x, y): its sum and its centroid from (x, y).
struct spot {
    double energy = 0.0, dx = 0.0, dy = 0.0;
};
spot spot_at(const float_picture& picture, int x, int y)
{
    spot s;
    const float* v = float_picture_channel(&picture, 0);
    for (int j = y - 16; j <= y + 16; ++j)
        for (int i = x - 16; i <= x + 16; ++i) {
            const double w = v[j * WIDTH + i];
            s.energy += w;
            s.dx += w * (i - x);
            s.dy += w * (j - y);
        }
    s.dx /= s.energy;
    s.dy /= s.energy;
    return s;
}

// The direct sum: the light's disc as the flat aperture clipped by a disc of its radius moved
// toward the frame's centre by RADIUS * (C - P) / D, each pixel's share taken over 16 x 16
// points, scaled to `energy`. Side `side` -1 turns it half a turn.
std::vector<double> clipped_disc(int x, int y, double side, double energy)
{
    const double ox = side * RADIUS * (CX - x) / HALF_DIAGONAL, oy = side * RADIUS * (CY - y) / HALF_DIAGONAL;
    std::vector<double> disc(33 * 33);
    double sum = 0.0;
    for (int j = -16; j <= 16; ++j)
        for (int i = -16; i <= 16; ++i) {
            double lit = 0.0;
            for (int b = 0; b < 16; ++b)
                for (int a = 0; a < 16; ++a) {
                    const double u = i + (a + 0.5) / 16 - 0.5, v = j + (b + 0.5) / 16 - 0.5;
                    lit += (std::hypot(u, v) <= RADIUS && std::hypot(u - ox, v - oy) <= RADIUS) ? 1.0 : 0.0;
                }
            disc[std::size_t((j + 16) * 33 + i + 16)] = lit;
            sum += lit;
        }
    for (double& d : disc) d *= energy / sum;
    return disc;
}

// The part of the light that lies elsewhere than in the direct sum of the same energy: half the
// summed absolute difference over the energy.
double misplaced(const float_picture& picture, int x, int y, double side)
{
    const double energy = spot_at(picture, x, y).energy;
    const std::vector<double> want = clipped_disc(x, y, side, energy);
    const float* v = float_picture_channel(&picture, 0);
    double off = 0.0;
    for (int j = -16; j <= 16; ++j)
        for (int i = -16; i <= 16; ++i) off += std::fabs(v[(y + j) * WIDTH + x + i] - want[std::size_t((j + 16) * 33 + i + 16)]);
    return off / (2 * energy);
}

// Kernels that move toward the centre with the place squeeze a flat field by the Jacobian of
// their centroids' shift, amount * RADIUS / (2 HALF_DIAGONAL) along each axis, and the blur
// divides it back: a light then keeps its energy within that much (less near the centre, where
// the clip is thinner than a pixel).
void expect_energy_kept(const spot& light, double side, const char* what)
{
    const double squeeze = std::pow(1.0 - side * RADIUS / (2 * HALF_DIAGONAL), 2);
    EXPECT_GT(light.energy, 1000.0 * std::min(1.0, squeeze) - 10.0) << what << ", side " << side;
    EXPECT_LT(light.energy, 1000.0 * std::max(1.0, squeeze) + 10.0) << what << ", side " << side;
}

} // namespace

// The intersection of two discs of one radius is symmetric about the midpoint of their centres:
// a corner light's disc moves toward the frame's centre by half the clip's offset.
TEST(CatsEye, ACornerLightIsClippedOnTheSideAwayFromTheCentre)
{
    const bokeh_params_t disc = flat_disc();
    float_picture picture = two_lights();
    float_blur(&picture, &disc, {}, full_cats_eye());
    const spot corner = spot_at(picture, CORNER_X, CORNER_Y);
    expect_energy_kept(corner, 1.0, "corner");
    EXPECT_NEAR(corner.dx, RADIUS * (CX - CORNER_X) / HALF_DIAGONAL / 2, 0.35);
    EXPECT_NEAR(corner.dy, RADIUS * (CY - CORNER_Y) / HALF_DIAGONAL / 2, 0.35);
    const float* v = float_picture_channel(&picture, 0);
    // Along the diagonal through the centre: dark just inside the rim away from it, lit toward it.
    EXPECT_LT(v[(CORNER_Y - 6) * WIDTH + CORNER_X - 6], 0.01f);
    EXPECT_GT(v[(CORNER_Y + 6) * WIDTH + CORNER_X + 6], 1.0f);
    EXPECT_LT(misplaced(picture, CORNER_X, CORNER_Y, 1.0), 0.06);

    const spot middle = spot_at(picture, MIDDLE_X, MIDDLE_Y);
    expect_energy_kept(middle, 1.0, "middle");
    EXPECT_NEAR(middle.dx, 0.0, 0.35);
    EXPECT_NEAR(middle.dy, 0.0, 0.35);
    EXPECT_LT(misplaced(picture, MIDDLE_X, MIDDLE_Y, 1.0), 0.06);
}

// Layered, behind the focus the clip lies as in the whole-frame blur; in front of it the
// aperture is turned half a turn, and the clip with it.
TEST(CatsEye, LayersClipTheirApertureAndTurnItInFront)
{
    const bokeh_params_t disc = flat_disc();
    for (const double side : {1.0, -1.0}) {
        float_picture picture = two_lights();
        // Two layers, so that the lights' layer is not the only one: a band across the bottom in focus.
        std::vector<float> coc(std::size_t(WIDTH) * HEIGHT, static_cast<float>(side * RADIUS));
        for (std::size_t i = std::size_t(100) * WIDTH; i < coc.size(); ++i) coc[i] = 0.0f;
        layered_blur(&picture, coc.data(), &disc, {}, {}, full_cats_eye());
        const spot corner = spot_at(picture, CORNER_X, CORNER_Y);
        expect_energy_kept(corner, side, "corner");
        EXPECT_NEAR(corner.dx, side * RADIUS * (CX - CORNER_X) / HALF_DIAGONAL / 2, 0.35) << side;
        EXPECT_NEAR(corner.dy, side * RADIUS * (CY - CORNER_Y) / HALF_DIAGONAL / 2, 0.35) << side;
        EXPECT_LT(misplaced(picture, CORNER_X, CORNER_Y, side), 0.06) << side;
        const spot middle = spot_at(picture, MIDDLE_X, MIDDLE_Y);
        EXPECT_NEAR(middle.dx, 0.0, 0.35) << side;
        EXPECT_NEAR(middle.dy, 0.0, 0.35) << side;
    }
}

// Blocks are added in turns that never meet, so the sums do not depend on the threads.
TEST(CatsEye, SameBitsOnEveryPathAndThreadCount)
{
    const bokeh_params_t disc = flat_disc();
    const float_picture source = random_float_picture(WIDTH, HEIGHT, 4, 5);
    float_picture first;
    for (const engine_run& run : every_fast_run()) {
        const using_run using_it(run);
        float_picture picture;
        float_picture_copy(&picture, &source);
        float_blur(&picture, &disc, {}, full_cats_eye());
        if (first.magic != FLOAT_PICTURE_MAGIC)
            first = std::move(picture);
        else
            EXPECT_TRUE(same_samples(picture, first)) << run.name();
    }
}
