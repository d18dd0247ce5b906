/*
 * Drives picture_session through whole blur runs and checks the pixels, the stages reported, the
 * messages and what is left behind. A test opens a picture, applies settings texts, directly or
 * through apply_once(), and looks at the session afterwards. A run replaces the working picture,
 * so the next run starts from its result until prepare() makes a new one. FFT_SIZE_ and its table
 * Sinewave belong to the process, not to the session: a swirl run doubles the size while it works
 * and has to put back the chosen one however it ends.
 */
#include "errors.h"
#include "fix_fft.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A picture whose bright block needs many clarify passes.
rgb8_image bright_block_picture()
{
    rgb8_image picture = uniform_picture(64, 64, 10, 10, 10);
    // Channels are interleaved, so channel c of pixel (x, y) is at (y * 64 + x) * 3 + c: pixel
    // (20, 20) begins at 1300 * 3 = 3900.
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            for (int c = 0; c < 3; ++c) picture.pixels[static_cast<std::size_t>((y * 64 + x) * 3 + c)] = 255;
    return picture;
}

std::vector<run_stage> every_stage()
{
    // The two iterators come from separate calls, so run_stages() must refer to one stored list
    // and not build a new one each time.
    return {run_stages(run_kind::square).begin(), run_stages(run_kind::square).end()};
}

// FFT_SIZE_ is `size` and Sinewave holds the table built for it, bit for bit.
bool fft_size_with_its_table(std::uint32_t size)
{
    fix_fft_table_t want;
    // Builds a second table from scratch to compare with. A size put back without its table fails
    // at the comparison, and a missing table fails before it is read.
    if (FFT_SIZE_ != size || !Sinewave || !fix_fft_init(&want, size)) return false;
    return std::memcmp(Sinewave.get(), want.sine.get(), size * sizeof(float)) == 0;
}

} // namespace

// Without a picture the texts of the first reading are still read, in the panel's order;
// the rest are not, and nothing changes.
TEST(ApplyBokeh, WithoutAPictureSaysSoAfterTheFirstReading)
{
    // Iterations, swirl B and boost belong to the first reading, so their bad texts win over the
    // missing picture. Gamma and threshold come later, so theirs are never reached.
    const struct {
        const char* what;
        settings_texts texts;
        std::string message;
    } cases[] = {
        {"the defaults", {}, "Must load image file first."},
        {"bad iterations", with({{setting::iterations, "x"}}), "''x'' is not a valid integer value"},
        {"bad swirl B", with({{setting::swirl_b, "?"}}), "'?' is not a valid floating point value"},
        {"bad boost", with({{setting::boost, "b"}}), "''b'' is not a valid integer value"},
        {"bad gamma, read later", with({{setting::gamma, "abc"}}), "Must load image file first."},
        {"bad threshold, read later", with({{setting::boost, "2"}, {setting::threshold, "t"}}),
         "Must load image file first."},
    };
    for (const auto& c : cases) {
        picture_session session;
        // Without a picture no opening has set a size, so the test sets one itself and can tell
        // whether the run changed it.
        ASSERT_TRUE(fix_fft_use_size(512));
        EXPECT_EQ(message_of([&] { session.apply(c.texts, {}); }), c.message) << c.what;
        EXPECT_EQ(FFT_SIZE_, 512u) << c.what;
        // A magic of 0 shows that no kernel plane has been made.
        EXPECT_EQ(session.state().planes.kernel_plane.magic, 0u) << c.what;
    }
    // The texts above do not show which type was thrown, so the type is checked here.
    EXPECT_THROW(picture_session().apply({}, {}), no_picture_error);
}

TEST(ApplyBokeh, UniformGreyKeepsItsGrey)
{
    // The picture covers only part of the 512 x 512 square. It keeps its colour only if the
    // aperture's weights add up to 1 and nothing darker from outside mixes in at the edges.
    picture_session session = opened(uniform_picture(300, 200, 128, 64, 200), "512");
    EXPECT_TRUE(same_pixels(apply_once(session), uniform_picture(300, 200, 128, 64, 200)));
}

TEST(ApplyBokeh, ReportsEveryStageInOrderAndKeepsThePlanesAtTheRunsSize)
{
    picture_session session = opened(test_picture(200, 150));
    std::vector<run_stage> reported;
    session.apply({}, [&](run_stage finished) { reported.push_back(finished); });
    EXPECT_EQ(reported, every_stage());
    // The planes stay in the session after the run. opened() is called without a size here, which
    // gives 256.
    EXPECT_EQ(session.state().planes.channel_planes[0].width, 256);
    EXPECT_EQ(session.state().planes.kernel_plane.height, 256);
}

TEST(ApplyBokeh, SwirlRunReportsEveryStageAtTwiceTheSizeAndCanRunAgain)
{
    picture_session session = opened(test_picture(200, 150));
    const settings_texts swirl = with({{setting::swirl, "true"}});
    std::vector<run_stage> reported;
    session.apply(swirl, [&](run_stage finished) {
        reported.push_back(finished);
        // The doubled size can be seen only from inside the run, because it is back at 256 when
        // apply() returns.
        if (finished == run_stage::kernel) {
            EXPECT_EQ(FFT_SIZE_, 512u) << "the run's edge is twice the chosen size";
        }
    });
    EXPECT_EQ(reported, every_stage());
    EXPECT_EQ(FFT_SIZE_, 256u);
    // The planes keep the run's 512 while the working picture is back at 256. The two runs at the
    // end therefore start from planes of their own size and then from planes of another size.
    EXPECT_EQ(session.state().planes.channel_planes[0].width, 512);
    EXPECT_EQ(working_width(session.state().working), 256);
    EXPECT_EQ(working_height(session.state().working), 256);
    EXPECT_NO_THROW(session.apply(swirl, {}));
    EXPECT_NO_THROW(session.apply({}, {}));
}

// The swirl's run size holds the table of its own size, and whether the run completes or ends
// at any of its stages, the chosen size comes back with its own table.
TEST(ApplyBokeh, SwirlRunGivesBackTheChosenSizeWithItsTable)
{
    picture_session session = opened(test_picture(64, 48));
    const settings_texts swirl = with({{setting::swirl, "true"}});
    session.apply(swirl, [&](run_stage finished) {
        if (finished == run_stage::kernel) {
            EXPECT_TRUE(fft_size_with_its_table(512));
        }
    });
    EXPECT_TRUE(fft_size_with_its_table(256));
    // Throwing from the observer cuts the run short at each stage in turn. The session is the same
    // throughout, so each run also starts from what the one cut short before it left.
    for (const run_stage stop : every_stage()) {
        EXPECT_THROW(session.apply(swirl,
                                   [&](run_stage finished) {
                                       if (finished == stop) throw user_error("stopped");
                                   }),
                     user_error);
        EXPECT_TRUE(fft_size_with_its_table(256)) << "stopped after " << run_stage_name(stop);
    }
}

TEST(RunStages, HaveDistinctNames)
{
    std::set<std::string> names;
    for (const run_stage stage : run_stages(run_kind::square)) {
        const std::string name = run_stage_name(stage);
        EXPECT_FALSE(name.empty());
        // insert() gives false in `second` for a name that is already in the set.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

// A run whose reports drift from the list is a broken contract, not an error to show.
TEST(StageReporterDeathTest, RefusesAStageOutOfOrderOrMissing)
{
    // The engine has worker threads, and a plain fork copies only the calling thread. The
    // threadsafe style starts the test program afresh for the statement that is to die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const stage_observer observer;
    // Reports kernel first, though the list does not begin with it.
    EXPECT_DEATH(
        {
            stage_reporter stages(run_kind::square, observer);
            stages.done(run_stage::kernel);
        },
        "Assertion failed: .*file run_stages");
    // Skips highlights, so the stage after it is reported in its place.
    EXPECT_DEATH(
        {
            stage_reporter stages(run_kind::square, observer);
            for (const run_stage stage : run_stages(run_kind::square))
                if (stage != run_stage::highlights) stages.done(stage);
        },
        "Assertion failed: .*file run_stages");
    // Stops after one stage, so the others are still missing when finish() is called.
    EXPECT_DEATH(
        {
            stage_reporter stages(run_kind::square, observer);
            stages.done(run_stage::planes);
            stages.finish();
        },
        "Assertion failed: .*file run_stages");
}

TEST(ApplyBokeh, SecondRunBlursTheFirstAndPreparingAgainStartsOver)
{
    picture_session session = opened(test_picture(200, 150));
    const rgb8_image first = apply_once(session);
    const rgb8_image second = apply_once(session);
    EXPECT_FALSE(same_pixels(first, second));
    // Prepares from the opened picture again at the same size, which drops both blurs. The next
    // run must then match the first pixel for pixel, so a run has to be repeatable.
    ASSERT_TRUE(session.prepare("256"));
    EXPECT_TRUE(same_pixels(apply_once(session), first));
}

TEST(ApplyBokeh, PassLimitIsTheSmallerOfWholeRadiusAndIterations)
{
    // Each call opens a session of its own, so no result is blurred twice. The boost must not be
    // 0, because that would skip the highlight stage and with it the clarify passes.
    const auto clarified = [](const char* radius, const char* iterations) {
        picture_session session = opened(bright_block_picture());
        return apply_once(session, with({{setting::boost, "1"},
                                         {setting::clarify, "true"},
                                         {setting::radius, radius},
                                         {setting::iterations, iterations}}));
    };
    // Runs that share a radius share the aperture, so only the clarify passes differ.
    EXPECT_TRUE(same_pixels(clarified("3.9", "5"), clarified("3.9", "3"))) << "radius 3.9 limits to 3 passes";
    // With 3.9 cut to 3, the limits are min(3, 5) = 3 and min(3, 3) = 3 for the pair above, but
    // min(3, 2) = 2 here.
    EXPECT_FALSE(same_pixels(clarified("3.9", "3"), clarified("3.9", "2"))) << "the block needs more than 2 passes";
}

TEST(ApplyBokeh, BoostZeroSkipsTheHighlightStageEvenWithClarify)
{
    picture_session plain = opened(bright_block_picture());
    // The threshold's text is no number and would end the run with a conversion message if it were
    // read. Getting a picture at all shows that a boost of 0 leaves it alone.
    picture_session clarify = opened(bright_block_picture());
    EXPECT_TRUE(same_pixels(apply_once(plain),
                            apply_once(clarify, with({{setting::clarify, "true"}, {setting::threshold, "not read"}}))));
}

TEST(ApplyBokeh, EveryEarlyEndRestoresTheFftSizeAndThePicture)
{
    // An entry that is not named keeps its default: setting A to 2 is enough to make it equal to
    // B. An empty text is not taken as the default but refused like any other text that is no
    // number. The flag is refused even though the boost is 0.
    const struct {
        const char* what;
        settings_texts texts;
        std::string message;  // the start of it
    } cases[] = {
        {"invalid A with the swirl off", with({{setting::swirl_a, "abc"}}),
         "'abc' is not a valid floating point value"},
        {"invalid B", with({{setting::swirl_b, ""}}), "'' is not a valid floating point value"},
        {"invalid iterations", with({{setting::iterations, "1.5"}}), "''1.5'' is not a valid integer value"},
        {"invalid boost", with({{setting::boost, "x"}}), "''x'' is not a valid integer value"},
        {"invalid threshold with a boost", with({{setting::boost, "2"}, {setting::threshold, "?"}}),
         "''?'' is not a valid integer value"},
        {"invalid flag", with({{setting::clarify, "maybe"}}), "'maybe' is neither true nor false"},
        {"invalid aperture text", with({{setting::blade_angle, "ten"}}), "'ten' is not a valid floating point value"},
        {"radius 0", with({{setting::radius, "0"}}), "The radius must be above 0, not 0: enter the blur's size"},
        {"gamma that overflows", with({{setting::gamma, "300"}}), "The aperture cannot be evaluated"},
        {"negative radius", with({{setting::radius, "-5"}}), "The radius must be above 0, not -5: enter"},
        {"flat aspect", with({{setting::aspect_ratio, "0"}}), "The aspect ratio must be above 0, not 0: 1 is round"},
        {"dark aperture", with({{setting::edge_intensity, "0"}, {setting::center_intensity, "0"},
                                {setting::dimple_center_intensity, "0"}}),
         "The aperture lets no light through"},
        {"expansion 3", with({{setting::swirl, "true"}, {setting::swirl_expansion, "3"}}),
         "The swirl expansion must be 1, 2 or 4, not 3."},
        {"A equal to B", with({{setting::swirl, "true"}, {setting::swirl_a, "2"}}),
         "Swirl parameters A and B must differ."},
        {"swirl that cannot be inverted",
         with({{setting::swirl, "true"}, {setting::swirl_a, "-1000"}, {setting::swirl_b, "1000"}}),
         "The swirl profile could not be inverted"},
    };
    // Each case has a fresh session, so the picture it must keep is one that no run has touched.
    for (const auto& c : cases) {
        picture_session session = opened(test_picture(200, 150));
        const rgb8_image before = session.display_pixels();
        const std::string message = message_of([&] { session.apply(c.texts, {}); });
        EXPECT_NE(message, "<no exception>") << c.what;
        EXPECT_TRUE(message.starts_with(c.message)) << c.what << ": " << message;
        EXPECT_EQ(FFT_SIZE_, 256u) << c.what;
        EXPECT_EQ(working_width(session.state().working), 256) << c.what;
        EXPECT_TRUE(same_pixels(session.display_pixels(), before)) << c.what;
        // A plain run in the same session must still work, so an early end may not leave planes or
        // sizes half changed.
        EXPECT_NO_THROW(apply_once(session)) << "a run after: " << c.what;
    }
}

// A landscape photo fills the square's width: light at its right edge stays off its left edge.
TEST(ApplyBokeh, LightDoesNotWrapAroundALandscapePhoto)
{
    // At 512 wide the photo leaves no margin at its sides. A convolution by FFT is circular, so
    // without room added for the run the light at column 511 would spill over into column 0.
    rgb8_image picture = uniform_picture(512, 300, 20, 20, 20);
    for (int y = 0; y < 300; ++y)
        for (int x = 500; x < 512; ++x)
            for (int c = 0; c < 3; ++c) picture.pixels[static_cast<std::size_t>((y * 512 + x) * 3 + c)] = 255;
    picture_session session = opened(picture, "512");
    const rgb8_image shown = apply_once(session);
    // Exactly the background's 20 is expected, so spilled light fails the test as soon as it
    // amounts to one level. The index picks the first channel, and every seventh row is sampled.
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(shown.pixels[static_cast<std::size_t>((y * 512 + x) * 3)], 20) << x << ", " << y;
}
