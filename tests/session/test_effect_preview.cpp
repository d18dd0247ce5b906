#include "effect_preview.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>


namespace {

// Every `factor`-th pixel of `picture`, to compare with a picture reduced by `factor`.
rgb8_image every_nth(const rgb8_image& picture, int factor)
{
    rgb8_image out{picture.width / factor, picture.height / factor, {}};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels.push_back(picture.pixels[static_cast<std::size_t>(((y * factor) * picture.width + x * factor) * 3 + c)]);
    return out;
}

} // namespace

// A small picture is previewed at the size it is run at: the preview is the run's result.
TEST(EffectPreview, SmallPictureGivesExactlyTheRunsResult)
{
    const struct {
        int width, height;
        const char* fft_size;
    } cases[] = {{200, 150, "256"}, {300, 200, "512"}, {512, 100, "512"}};
    for (const auto& c : cases) {
        const rgb8_image photo = test_picture(c.width, c.height);
        picture_session session = opened(photo, c.fft_size);
        const settings_texts texts = with({{setting::radius, "6"}, {setting::num_blades, "6"}});
        EXPECT_TRUE(same_pixels(effect_preview(photo, texts), apply_once(session, texts)))
            << c.width << " x " << c.height;
    }
}

// A larger picture is reduced with its radius, so the preview looks like the result reduced.
TEST(EffectPreview, LargePictureLooksLikeTheResultReduced)
{
    const rgb8_image photo = test_picture(1024, 1024);
    picture_session session = opened(photo, "1024");
    const settings_texts texts = with({{setting::radius, "16"}});
    const rgb8_image preview = effect_preview(photo, texts);
    ASSERT_EQ(preview.width, 512);
    ASSERT_EQ(preview.height, 512);
    const rgb8_image reduced_result = every_nth(apply_once(session, texts), 2);
    const rgb8_image unblurred = every_nth(photo, 2);
    const double off = mean_abs_error(preview, reduced_result);
    EXPECT_LT(off, 4.0);
    // Far nearer the result than the picture itself is.
    EXPECT_LT(off * 4.0, mean_abs_error(unblurred, reduced_result));
}

TEST(EffectPreview, RefusesWhatARunRefuses)
{
    EXPECT_THROW(effect_preview(test_picture(60, 40), with({{setting::radius, "abc"}})), conversion_error);
    EXPECT_THROW(effect_preview(test_picture(600, 40), with({{setting::radius, "abc"}})), conversion_error);
    EXPECT_THROW(effect_preview(test_picture(60, 40), with({{setting::gamma, "300"}})), imaging_error);
}
