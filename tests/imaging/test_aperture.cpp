/*
 * Checks the brightness that bokeh_intensity gives at an offset from an aperture's centre, by
 * tables of expected values and of expected failures. Each table row starts from a fresh
 * default_aperture(), lets its function change the fields it needs and evaluates one point. The
 * first table holds finite results, the next two hold settings that must throw imaging_error, and
 * the last test sweeps a grid for results that are negative or not a number. Together the tables
 * mark where zero, a finite value and an error meet.
 */
#include "aperture.h"
#include "default_aperture.h"
#include "errors.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

TEST(BokehIntensity, KnownPoints)
{
    // The values are the sum of two profiles, one rising toward the rim and one falling. At (10,
    // 0), half the default radius of 20, they give 64 + 191/8 and 64/8, together 95.875. Aspect 4
    // doubles one half-axis and halves the other: turned by 45 degrees, (28, -28) lies 39.6 along
    // the long one and so gets the 249.2988 of (14, 14), which is 19.8 from the centre.
    const struct {
        const char* change;
        // A plain function pointer, so a row's lambda must not capture anything.
        void (*apply)(bokeh_params_t&);
        double x, y, want;
    } cases[] = {
        {"defaults", [](bokeh_params_t&) {}, 0, 0, 128},
        {"defaults", [](bokeh_params_t&) {}, 10, 0, 95.875},
        {"defaults", [](bokeh_params_t&) {}, 20, 0, 255},
        {"defaults", [](bokeh_params_t&) {}, 0, -20, 255},
        {"defaults", [](bokeh_params_t&) {}, 21, 0, 0},
        {"defaults", [](bokeh_params_t&) {}, 14, 14, 249.2988},
        {"defaults", [](bokeh_params_t&) {}, 15, 15, 0},
        {"aspect 4", [](bokeh_params_t& p) { p.aspect_ratio = 4; }, 40, 0, 255},
        {"aspect 4", [](bokeh_params_t& p) { p.aspect_ratio = 4; }, 0, 10, 255},
        {"aspect 4", [](bokeh_params_t& p) { p.aspect_ratio = 4; }, 41, 0, 0},
        {"aspect 4", [](bokeh_params_t& p) { p.aspect_ratio = 4; }, 0, 11, 0},
        {"aspect 4 at 45", [](bokeh_params_t& p) { p.aspect_ratio = 4; p.aspect_angle_deg = 45; }, 28, -28, 249.2988},
        {"aspect 4 at 45", [](bokeh_params_t& p) { p.aspect_ratio = 4; p.aspect_angle_deg = 45; }, 28, 28, 0},
        {"6 blades", [](bokeh_params_t& p) { p.num_blades = 6; }, 17, 0, 181.5139},
        {"6 blades", [](bokeh_params_t& p) { p.num_blades = 6; }, 0, 17, 244.5923},
        {"6 blades", [](bokeh_params_t& p) { p.num_blades = 6; }, 0, 18, 0},
        {"6 blades curvature 1", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_curvature = 1; }, 0, 18, 203.303},
        {"6 blades curvature 0.5", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_curvature = 0.5; }, 0, 18.5, 250.1213},
        {"6 blades at 30", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_angle_deg = 30; }, 18, 0, 0},
        {"6 blades at 30", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_angle_deg = 30; }, 0, 18, 203.303},
        {"1.01 blades", [](bokeh_params_t& p) { p.num_blades = 1.01; }, 19, 5, 245.0611},
        {"edge 300", [](bokeh_params_t& p) { p.edge_intensity = 300; }, 20, 0, 300},
        {"gamma 0", [](bokeh_params_t& p) { p.gamma = 0; }, 0, 0, 319},
        {"radius 20.5", [](bokeh_params_t& p) { p.radius = 20.5; }, 20, 0, 241.3634},
        {"radius 0, flat profiles", [](bokeh_params_t& p) { p.radius = 0; p.gamma = 0; p.dimple_gamma = 0; }, 0, 0, 319},
        {"radius 0, flat profiles", [](bokeh_params_t& p) { p.radius = 0; p.gamma = 0; p.dimple_gamma = 0; }, 1, 0, 0},
        {"negative radius", [](bokeh_params_t& p) { p.radius = -5; }, 0, 0, 0},
        {"negative radius, gamma 1000", [](bokeh_params_t& p) { p.radius = -5; p.gamma = 1000; }, 0, 0, 0},
        // Steep profiles that stay within double's range: 10.6^300 is about 4e307.
        {"gamma 300, radius 1", [](bokeh_params_t& p) { p.radius = 1; p.gamma = 300; }, 0, 0, 128},
        {"gamma 300, radius 1", [](bokeh_params_t& p) { p.radius = 1; p.gamma = 300; }, 0.5, 0, 72},
        {"gamma 300, radius 1", [](bokeh_params_t& p) { p.radius = 1; p.gamma = 300; }, 1, 0, 255},
        {"gamma 300, radius 10.6", [](bokeh_params_t& p) { p.radius = 10.6; p.gamma = 300; }, 0, 0, 128},
        {"gamma 300, radius 10.6", [](bokeh_params_t& p) { p.radius = 10.6; p.gamma = 300; }, 10.6, 0, 255},
        // Negative exponents are finite away from the point where their base is 0.
        {"gamma -1", [](bokeh_params_t& p) { p.gamma = -1; }, 10, 0, 454},
        {"dimple gamma -1", [](bokeh_params_t& p) { p.dimple_gamma = -1; }, 10, 0, 215.875},
    };
    for (const auto& c : cases) {
        bokeh_params_t p = default_aperture();
        c.apply(p);
        // The expected values are rounded to four decimals, hence a tolerance of half a unit in
        // the last one.
        EXPECT_NEAR(bokeh_intensity(&p, c.x, c.y), c.want, 0.00005) << c.change << " at (" << c.x << ", " << c.y << ")";
    }
}

// Radius 0 throws with the default exponents, while KnownPoints expects 319 at its centre once
// both are 0; with six blades even those flat profiles must throw. Only the exception's type is
// checked here, not its message.
TEST(BokehIntensity, ImpossibleAperturesAreErrors)
{
    const struct {
        const char* change;
        void (*apply)(bokeh_params_t&);
    } cases[] = {
        {"radius 0", [](bokeh_params_t& p) { p.radius = 0; }},
        {"radius 0 with blades", [](bokeh_params_t& p) { p.radius = 0; p.gamma = 0; p.dimple_gamma = 0; p.num_blades = 6; }},
        {"aspect ratio 0", [](bokeh_params_t& p) { p.aspect_ratio = 0; }},
        {"negative aspect ratio", [](bokeh_params_t& p) { p.aspect_ratio = -1; }},
    };
    for (const auto& c : cases) {
        bokeh_params_t p = default_aperture();
        c.apply(p);
        EXPECT_THROW(bokeh_intensity(&p, 0, 0), imaging_error) << c.change;
    }
}

TEST(BokehIntensity, OverflowsAreEvaluationErrors)
{
    // A double ends near 1.8e308: 10.7^300 is about 6.5e308, and two rim values of 1e308 fit
    // singly but not added. With gamma -1 the centre raises 0 to a negative power, and the three
    // rows vary the sign of edge minus centre; a difference of 0 times infinity is not a number,
    // and must be reported as an overflow too.
    const struct {
        const char* change;
        void (*apply)(bokeh_params_t&);
        double x, y;
    } cases[] = {
        {"gamma 300, radius 20", [](bokeh_params_t& p) { p.gamma = 300; }, 0, 0},
        {"gamma 300, radius 20", [](bokeh_params_t& p) { p.gamma = 300; }, 20, 0},
        {"gamma 300, radius 10.7", [](bokeh_params_t& p) { p.radius = 10.7; p.gamma = 300; }, 0, 0},
        {"gamma 1000, radius 20", [](bokeh_params_t& p) { p.gamma = 1000; }, 10, 0},
        {"dimple gamma 400", [](bokeh_params_t& p) { p.dimple_gamma = 400; }, 5, 0},
        {"gamma -1, edge above centre", [](bokeh_params_t& p) { p.gamma = -1; }, 0, 0},
        {"gamma -1, edge below centre", [](bokeh_params_t& p) { p.gamma = -1; p.edge_intensity = 10; }, 0, 0},
        {"gamma -1, edge equal to centre", [](bokeh_params_t& p) { p.gamma = -1; p.edge_intensity = 64; }, 0, 0},
        {"dimple gamma -1 on the rim", [](bokeh_params_t& p) { p.dimple_gamma = -1; }, 20, 0},
        {"profiles summing beyond double",
         [](bokeh_params_t& p) { p.edge_intensity = p.dimple_edge_intensity = 1e308; }, 20, 0},
        {"radius 1e308", [](bokeh_params_t& p) { p.radius = 1e308; }, 0, 0},
        {"aspect angle 1e308", [](bokeh_params_t& p) { p.aspect_angle_deg = 1e308; }, 0, 0},
        {"6 blades, curvature 1e308", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_curvature = 1e308; }, 0, 10},
        {"6 blades at 1e308 degrees", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_angle_deg = 1e308; }, 0, 10},
    };
    for (const auto& c : cases) {
        bokeh_params_t p = default_aperture();
        c.apply(p);
        // Stays empty if nothing is thrown, so a call that returns normally fails the prefix check
        // below.
        std::string message;
        try {
            bokeh_intensity(&p, c.x, c.y);
        } catch (const imaging_error& e) {
            message = e.what();
        }
        // Searching backwards from position 0 can match only at the start, so the message may go
        // on after this prefix.
        EXPECT_EQ(message.rfind("The aperture cannot be evaluated: a value overflows", 0), 0u)
            << c.change << " at (" << c.x << ", " << c.y << "): '" << message << "'";
    }
}

TEST(BokehIntensity, NeverNegativeNorNotANumber)
{
    bokeh_params_t p = default_aperture();
    p.num_blades = 1.5;  // below 2 the boundary distance turns negative
    // The fraction matters: pow of a negative base is NaN for 2.5 but finite for a whole exponent
    // such as 3.
    p.gamma = 2.5;
    // The grid runs 5 pixels past the radius of 20, to cover the inside, the rim and the outside.
    for (int y = -25; y <= 25; ++y)
        for (int x = -25; x <= 25; ++x) {
            const double v = bokeh_intensity(&p, x, y);
            // Any comparison with NaN is false, so this one condition rejects both negative and
            // NaN results.
            ASSERT_TRUE(v >= 0.0) << "at (" << x << ", " << y << ")";
        }
}
