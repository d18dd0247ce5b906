/*
 * Runs the same pictures and settings through the engine's LITERAL_RUN and through the runs of
 * every_fast_run, and demands identical results. The first test compares the working samples after
 * a series of applies in one session; the second compares the picture shown right after opening,
 * before any apply.
 */
#include "engine_runs.h"
#include "session_fixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Opens the picture and applies each setting in turn, keeping the planes between runs,
// and returns every working image the runs leave.
std::vector<std::vector<std::int16_t>> runs_of(const rgb8_image& picture, const std::vector<settings_texts>& settings,
                                               const engine_run& run)
{
    // Declared before the session and alive until the function returns, so the opening and the
    // applies all happen while this run is selected.
    const using_run engine(run);
    picture_session session = opened(picture, "256");
    std::vector<std::vector<std::int16_t>> results;
    for (const settings_texts& texts : settings) {
        session.apply(texts, {});
        const ppm_image_t& work = std::get<ppm_image_t>(session.state().working.work_image);
        std::vector<std::int16_t> samples;
        for (int channel = 0; channel < 3; ++channel) {
            const std::int16_t* plane = ppm_channel(&work, channel);
            // The plane is read as width * height samples in a row, so it must have no padding
            // between its rows.
            samples.insert(samples.end(), plane, plane + work.width * work.height);
        }
        results.push_back(samples);
    }
    return results;
}

} // namespace

TEST(FastPipeline, EveryPathGivesTheWrittenPipelinesPicture)
{
    const settings_texts swirl_boost_clarify = with(
        {{setting::swirl, "true"}, {setting::boost, "3"}, {setting::threshold, "240"}, {setting::clarify, "true"}});
    const settings_texts blades = with({{setting::num_blades, "6"},
                                        {setting::blade_curvature, "0.4"},
                                        {setting::radius, "9"},
                                        {setting::aspect_ratio, "1.4"},
                                        {setting::aspect_angle, "25"}});
    // The second and third runs reuse the planes of the same size; the last changes size.
    const std::vector<settings_texts> settings{settings_texts{}, blades, settings_texts{}, swirl_boost_clarify};
    const rgb8_image picture = test_picture(301, 207);
    const auto want = runs_of(picture, settings, LITERAL_RUN);
    for (const engine_run& run : every_fast_run()) {
        const auto got = runs_of(picture, settings, run);
        // Stops here on a difference in count, since the loop below indexes got by want's size.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(got[i] == want[i]) << "run " << i << ", " << run.name();
    }
}

TEST(FastPipeline, PreparingALargePictureMatchesTheWrittenRoad)
{
    // Both sides exceed 512, so opening has to reduce the picture, which is the step compared
    // here.
    const rgb8_image picture = test_picture(1201, 793);
    const auto prepared = [&](const engine_run& run) {
        // The lambda's result is built before engine is destroyed, so display_pixels also runs
        // under the chosen engine.
        const using_run engine(run);
        return opened(picture, "512").display_pixels();
    };
    const rgb8_image want = prepared(LITERAL_RUN);
    for (const engine_run& run : every_fast_run()) EXPECT_TRUE(same_pixels(prepared(run), want)) << run.name();
}
