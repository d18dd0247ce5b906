/*
 * Compares the optimised ways of running the engine with the literal one, sample for sample. Each
 * picture goes through opening and blurring once under the literal run, which gives the expected
 * result, and once under each fast run. No tolerance is allowed, so a fast run may not differ even
 * by one rounding step.
 */
#include "paths_fixture.h"
#include "road_fixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Opens the picture and applies each setting in turn, keeping the planes between runs,
// and returns every working image the runs leave.
std::vector<std::vector<std::int16_t>> runs_of(const rgb8_image& picture, const std::vector<panel_texts>& settings,
                                               const engine_run& run)
{
    // Selected before the picture is opened, so that preparing and blurring both happen under this
    // run.
    const using_run engine(run);
    picture_state state = opened(picture, "256");
    std::vector<std::vector<std::int16_t>> results;
    for (const panel_texts& texts : settings) {
        apply_bokeh(state, texts, no_progress);
        std::vector<std::int16_t> samples;
        for (int channel = 0; channel < 3; ++channel) {
            const std::int16_t* plane = ppm_channel(&state.work_image, channel);
            // A channel is one unbroken block of width * height samples. At size 256 each result
            // holds 3 * 65536 = 196608 of them.
            samples.insert(samples.end(), plane, plane + state.work_image.width * state.work_image.height);
        }
        results.push_back(samples);
    }
    return results;
}

} // namespace

TEST(FastPipeline, EveryPathGivesTheWrittenPipelinesPicture)
{
    // Swirl, boost and clarify together take the run through the optional stages that the other
    // settings leave out.
    panel_texts swirl_boost_clarify;
    swirl_boost_clarify.swirl = true;
    swirl_boost_clarify.boost = "3";
    swirl_boost_clarify.threshold = "240";
    swirl_boost_clarify.clarify = true;
    panel_texts blades;
    blades.num_blades = "6";
    blades.blade_curvature = "0.4";
    blades.radius = "9";
    blades.aspect_ratio = "1.4";
    blades.aspect_angle = "25";
    // The second and third runs reuse the planes of the same size; the last changes size.
    const std::vector<panel_texts> settings{panel_texts{}, blades, panel_texts{}, swirl_boost_clarify};
    const rgb8_image picture = test_picture(301, 207);
    const auto want = runs_of(picture, settings, LITERAL_RUN);
    for (const engine_run& run : every_fast_run()) {
        const auto got = runs_of(picture, settings, run);
        // The loop below indexes both lists by the length of the expected one, so a length
        // mismatch has to stop the test here.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "run " << i << ", " << run.name();
    }
}

// The picture is larger than 512 in both directions and has odd sides, so it must be scaled down
// by a factor that is not a whole number.
TEST(FastPipeline, PreparingALargePictureMatchesTheWrittenRoad)
{
    const rgb8_image picture = test_picture(1201, 793);
    const auto prepared = [&](const engine_run& run) {
        const using_run engine(run);
        const picture_state state = opened(picture, "512");
        return display_pixels(state);
    };
    const rgb8_image want = prepared(LITERAL_RUN);
    for (const engine_run& run : every_fast_run()) EXPECT_TRUE(same_pixels(prepared(run), want)) << run.name();
}
