/*
 * Tests the blur command from the panel's texts to the displayed pixels. A picture is opened,
 * which prepares a square working image and sets the global FFT_SIZE_; each run then reads the
 * texts, blurs the working image in place and reports progress through a callback. The state
 * outlives a run, so the tests look at what is left behind as well: the planes, the working size,
 * the global size and the picture after a failure.
 */
#include "errors.h"
#include "road_fixture.h"
#include "textconv.h"

#include <string>

namespace {

// The state keeps the blurred picture, so a second call with it blurs the result of the first.
rgb8_image apply_once(picture_state& state, const panel_texts& texts)
{
    apply_bokeh(state, texts, no_progress);
    return display_pixels(state);
}

// A picture whose bright block needs many clarify passes.
rgb8_image bright_block_picture()
{
    rgb8_image picture = uniform_picture(64, 64, 10, 10, 10);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            for (int c = 0; c < 3; ++c) picture.pixels[static_cast<std::size_t>((y * 64 + x) * 3 + c)] = 255;
    return picture;
}

} // namespace

TEST(ApplyBokeh, WithoutAPictureSaysSoAndChangesNothing)
{
    picture_state state;
    // The size is global and may hold anything from an earlier test, so it is set to a known value
    // before checking that the refused run leaves it alone.
    FFT_SIZE_ = 512;
    try {
        apply_bokeh(state, panel_texts{}, no_progress);
        FAIL() << "ran without a picture";
    } catch (const imaging_error& e) {
        EXPECT_STREQ(e.what(), "Must load image file first.");
    }
    EXPECT_EQ(FFT_SIZE_, 512u);
    // A magic of 0 shows that the run stopped before it allocated the kernel plane.
    EXPECT_EQ(state.kernel_plane.magic, 0u);
}

TEST(ApplyBokeh, UniformGreyKeepsItsGrey)
{
    // The picture does not fill the 512 square, yet its border must keep the grey too, so the area
    // around it may not darken the blur.
    picture_state state = opened(uniform_picture(300, 200, 128, 64, 200), "512");
    const rgb8_image after = apply_once(state, panel_texts{});
    EXPECT_TRUE(same_pixels(after, uniform_picture(300, 200, 128, 64, 200)));
}

TEST(ApplyBokeh, ReportsElevenStagesAndKeepsThePlanesAtTheRunsSize)
{
    picture_state state = opened(test_picture(200, 150));
    int advances = 0;
    // The callback is called once per finished stage, and a progress display can rely on the total
    // of 11.
    apply_bokeh(state, panel_texts{}, [&] { ++advances; });
    EXPECT_EQ(advances, 11);
    EXPECT_EQ(state.channel_planes[2].width, 256);
    EXPECT_EQ(state.kernel_plane.height, 256);
}

TEST(ApplyBokeh, SecondRunBlursTheFirstAndPreparingAgainStartsOver)
{
    picture_state state = opened(test_picture(200, 150));
    const rgb8_image first = apply_once(state, panel_texts{});
    const rgb8_image second = apply_once(state, panel_texts{});
    EXPECT_FALSE(same_pixels(first, second));
    // Preparing builds the working image from the stored source again, which discards both blurs.
    ASSERT_TRUE(prepare_picture(state, "256"));
    EXPECT_TRUE(same_pixels(apply_once(state, panel_texts{}), first));
}

TEST(ApplyBokeh, PassLimitIsTheSmallerOfWholeRadiusAndIterations)
{
    const auto clarified = [](const char* radius, const char* iterations) {
        picture_state state = opened(bright_block_picture());
        panel_texts texts;
        // Clarify belongs to the highlight stage, which a boost of zero skips, so a boost is
        // needed for the passes to run at all.
        texts.boost = "1";
        texts.clarify = true;
        texts.radius = radius;
        texts.iterations = iterations;
        return apply_once(state, texts);
    };
    // Runs that share a radius share the aperture, so only the clarify passes differ.
    EXPECT_TRUE(same_pixels(clarified("3.9", "5"), clarified("3.9", "3"))) << "radius 3.9 limits to 3 passes";
    EXPECT_FALSE(same_pixels(clarified("3.9", "3"), clarified("3.9", "2"))) << "the block needs more than 2 passes";
}

TEST(ApplyBokeh, BoostZeroSkipsTheHighlightStageEvenWithClarify)
{
    picture_state plain = opened(bright_block_picture());
    picture_state clarify = opened(bright_block_picture());
    panel_texts texts;
    texts.clarify = true;
    // This text is no number and would end the run with a conversion error if the skipped stage
    // still read it.
    texts.threshold = "not read";
    EXPECT_TRUE(same_pixels(apply_once(plain, panel_texts{}), apply_once(clarify, texts)));
}

TEST(ApplyBokeh, SwirlRunKeepsTheChosenSizeAndCanRunAgain)
{
    picture_state state = opened(test_picture(200, 150));
    panel_texts texts;
    texts.swirl = true;
    int advances = 0;
    apply_bokeh(state, texts, [&] {
        ++advances;
        // By the second report the run is under way at 2 * 256 = 512; the global size must be back
        // at 256 once it ends.
        if (advances == 2) {
            EXPECT_EQ(FFT_SIZE_, 512u) << "the run's edge is twice the chosen size";
        }
    });
    EXPECT_EQ(FFT_SIZE_, 256u);
    EXPECT_EQ(state.channel_planes[0].width, 512);
    EXPECT_EQ(state.work_image.width, 256);
    EXPECT_EQ(state.work_image.height, 256);
    // The planes are still 512 wide here. The swirl run can use them again, while the plain run
    // needs 256 and has to cope with planes of another size.
    EXPECT_NO_THROW(apply_bokeh(state, texts, no_progress));
    EXPECT_NO_THROW(apply_bokeh(state, panel_texts{}, no_progress));
}

TEST(ApplyBokeh, EveryEarlyEndRestoresTheFftSizeAndThePicture)
{
    // The cases fail at different points: on texts that are no numbers, even for a swirl that is
    // off, on values out of range, and in the last case only once the picture may already have
    // been altered. The lambdas capture nothing, so they convert to plain function pointers.
    const struct {
        const char* what;
        void (*change)(panel_texts&);
        bool picture_may_change;
    } cases[] = {
        {"invalid A with the swirl off", [](panel_texts& t) { t.swirl_a = "abc"; }, false},
        {"invalid B", [](panel_texts& t) { t.swirl_b = ""; }, false},
        {"invalid iterations", [](panel_texts& t) { t.iterations = "1.5"; }, false},
        {"invalid boost", [](panel_texts& t) { t.boost = "x"; }, false},
        {"invalid threshold with a boost", [](panel_texts& t) { t.boost = "2"; t.threshold = "?"; }, false},
        {"invalid aperture text", [](panel_texts& t) { t.blade_angle = "ten"; }, false},
        {"radius 0", [](panel_texts& t) { t.radius = "0"; }, false},
        {"negative radius: no light", [](panel_texts& t) { t.radius = "-5"; }, false},
        {"expansion 3", [](panel_texts& t) { t.swirl = true; t.swirl_expansion = "3"; }, false},
        {"A equal to B", [](panel_texts& t) { t.swirl = true; t.swirl_a = "2"; }, false},
        {"swirl that cannot be inverted", [](panel_texts& t) { t.swirl = true; t.swirl_a = "-1000"; t.swirl_b = "1000"; }, true},
    };
    for (const auto& c : cases) {
        picture_state state = opened(test_picture(200, 150));
        const rgb8_image before = display_pixels(state);
        panel_texts texts;
        c.change(texts);
        // The base class is named so that conversion errors and the engine's own errors both
        // match.
        EXPECT_THROW(apply_bokeh(state, texts, no_progress), std::runtime_error) << c.what;
        EXPECT_EQ(FFT_SIZE_, 256u) << c.what;
        EXPECT_EQ(state.work_image.width, 256) << c.what;
        if (!c.picture_may_change) {
            EXPECT_TRUE(same_pixels(display_pixels(state), before)) << c.what;
        }
        // A plain run on the same state shows that the failure left nothing behind that blocks
        // further work.
        EXPECT_NO_THROW(apply_bokeh(state, panel_texts{}, no_progress)) << "a run after: " << c.what;
    }
}

TEST(ApplyBokeh, ConversionMessagesNameTheText)
{
    picture_state state = opened(test_picture(64, 64));
    panel_texts texts;
    texts.gamma = "abc";
    try {
        apply_bokeh(state, texts, no_progress);
        // Reached only if the text was accepted, which must count as a failure too.
        FAIL();
    } catch (const conversion_error& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}
