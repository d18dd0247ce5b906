#include "effect_preview.h"
#include "session_fixture.h"
#include "test_files.h"

#include <cmath>
#include <cstdint>
#include <vector>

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

// The whole of what `session` shows.
shown_part whole(const picture_session& session)
{
    return {0, 0, session.state().working.display_width, session.state().working.display_height};
}

// `part` of `picture`.
rgb8_image crop(const rgb8_image& picture, const shown_part& part)
{
    rgb8_image out{part.width, part.height, {}};
    for (int y = part.y; y < part.y + part.height; ++y)
        for (int x = part.x; x < part.x + part.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels.push_back(picture.pixels[static_cast<std::size_t>((y * picture.width + x) * 3 + c)]);
    return out;
}

// Blocks of 4 x 4 pixels in colours of a hash: a texture that any blur changes everywhere.
rgb8_image texture(int width, int height)
{
    rgb8_image picture{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t h = static_cast<std::uint32_t>(x / 4) * 73856093u ^ static_cast<std::uint32_t>(y / 4) * 19349663u;
            for (int c = 0; c < 3; ++c) picture.pixels.push_back(static_cast<std::uint8_t>(h * 2654435761u >> (8 * c + 5)));
        }
    return picture;
}

// A photo's own focus mask: sharp within a disc about (cx, cy), blurred beyond.
depth_map disc_mask(int width, int height, double cx, double cy, double r)
{
    depth_map mask{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mask.values.push_back(std::hypot(x - cx, y - cy) < r ? 1.0f : 0.0f);
    return mask;
}

// The sources of focus that the tests preview: regions and the photo's own mask.
struct focus_case {
    const char* name;
    settings_texts texts;
    bool with_mask;
};

std::vector<focus_case> focus_cases()
{
    return {
        {"ellipse", with({{setting::radius, "8"}, {setting::focus_ellipse, "150,110,60,40,20,15"}}), false},
        {"band", with({{setting::radius, "8"}, {setting::focus_band, "90,140,20,10"}}), false},
        {"mask", with({{setting::radius, "8"}, {setting::mask, "embedded"}}), true},
        {"band and cat's eye, framed by the whole photo",
         with({{setting::radius, "8"}, {setting::focus_band, "90,140,20,10"}, {setting::cats_eye, "1"}}), false},
        {"ellipse, boost and linear light",
         with({{setting::radius, "8"}, {setting::focus_ellipse, "150,110,60,40"}, {setting::boost, "40"},
               {setting::linear, "1"}}),
         false},
    };
}

// `picture` opened at `fft_size`, with the mask of focus_case when it asks for one.
picture_session opened_for(const rgb8_image& picture, const char* fft_size, const focus_case& c)
{
    picture_session session = opened(picture, fft_size);
    if (c.with_mask) session.set_made_mask(disc_mask(picture.width, picture.height, 150, 110, 50));
    return session;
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
        const rgb8_image preview = effect_preview(session, texts, whole(session));
        EXPECT_TRUE(same_pixels(preview, apply_once(session, texts))) << c.width << " x " << c.height;
    }
}

// A larger picture is reduced with its radius, so the preview looks like the result reduced.
TEST(EffectPreview, LargePictureLooksLikeTheResultReduced)
{
    const rgb8_image photo = test_picture(1024, 1024);
    picture_session session = opened(photo, "1024");
    const settings_texts texts = with({{setting::radius, "16"}});
    const rgb8_image preview = effect_preview(session, texts, whole(session));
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
    const picture_session small = opened(test_picture(60, 40));
    const picture_session large = opened(test_picture(600, 40), "1024");
    EXPECT_THROW(effect_preview(small, with({{setting::radius, "abc"}}), whole(small)), conversion_error);
    EXPECT_THROW(effect_preview(large, with({{setting::radius, "abc"}}), whole(large)), conversion_error);
    EXPECT_THROW(effect_preview(small, with({{setting::gamma, "300"}}), whole(small)), imaging_error);
    EXPECT_THROW(effect_preview(small, with({{setting::swirl, "1"}, {setting::focus_ellipse, "30,20,10,10"}}), whole(small)),
                 imaging_error);
    EXPECT_THROW(effect_preview(small, with({{setting::focus_ellipse, "30,20,0,10"}}), whole(small)), settings_error);
}

// With a source of focus the whole picture at its own size is previewed as Apply gives it.
TEST(EffectPreview, SourceOfFocusOnTheWholeGivesTheRunsResult)
{
    const rgb8_image photo = test_picture(300, 220);
    for (const focus_case& c : focus_cases()) {
        picture_session session = opened_for(photo, "512", c);
        const rgb8_image preview = effect_preview(session, c.texts, whole(session));
        const rgb8_image result = apply_once(session, c.texts);
        EXPECT_TRUE(same_pixels(preview, result)) << c.name << ": " << mean_abs_error(preview, result);
    }
}

// A part is shaped by the whole photo's sources of focus: the preview of a part, whole or
// reduced, is that part of Apply's result.
TEST(EffectPreview, SourceOfFocusOnAPartGivesThatPartOfTheResult)
{
    const rgb8_image photo = texture(300, 220);
    const shown_part part{90, 60, 150, 110};
    // Where the blur reaches beyond the part, the preview sees the part mirrored instead; the
    // layers' extensions under nearer pixels carry a little of that farther in.
    const shown_part within{16, 16, part.width - 32, part.height - 32};
    for (const focus_case& c : focus_cases()) {
        // The grain is drawn by each pixel's place in the working picture: a part gets other
        // grain of the same strength.
        settings_texts texts = c.texts;
        texts[setting::grain] = "off";
        picture_session session = opened_for(photo, "512", c);
        const rgb8_image preview = effect_preview(session, texts, part);
        const rgb8_image result = crop(apply_once(session, texts), part);
        ASSERT_EQ(preview.width, part.width);
        const double off = mean_abs_error(preview, result);
        const double off_within = mean_abs_error(crop(preview, within), crop(result, within));
        EXPECT_LT(off_within, 2.0) << c.name;
        EXPECT_LT(off, 4.0) << c.name;
        // Far nearer the result than the part unblurred, or blurred all over, is.
        EXPECT_LT(off * 4.0, mean_abs_error(crop(photo, part), result)) << c.name;
        picture_session plain = opened(photo, "512");
        const rgb8_image blurred = crop(apply_once(plain, with({{setting::radius, "8"}})), part);
        EXPECT_LT(off * 4.0, mean_abs_error(blurred, result)) << c.name;
    }

    // At full resolution a part larger than the preview is reduced with its radii.
    const rgb8_image large = texture(1100, 760);
    const settings_texts texts =
        with({{setting::radius, "16"}, {setting::focus_ellipse, "550,380,240,160,20,60"}, {setting::grain, "off"}});
    picture_session session = opened(large, "Full resolution");
    const shown_part big_part{40, 30, 1024, 700};
    const rgb8_image preview = effect_preview(session, texts, big_part);
    ASSERT_EQ(preview.width, 512);
    ASSERT_EQ(preview.height, 350);
    const rgb8_image result = every_nth(crop(apply_once(session, texts), big_part), 2);
    const double off = mean_abs_error(preview, result);
    EXPECT_LT(off, 4.0);
    EXPECT_LT(off * 4.0, mean_abs_error(every_nth(crop(large, big_part), 2), result));
}
