/*
 * Checks that a radius chosen on a reduced working picture is scaled for another size, and that
 * exporting uses that scaling on the full photo. The export is compared byte for byte with a
 * second session that is opened at full resolution and given the scaled radius by hand. The
 * working picture must survive both a finished export and one that its observer stops.
 */
#include "photo_file.h"
#include "scaled_settings.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SettingsAtSize, ScalesTheRadiusAndNothingElse)
{
    const settings_texts texts = with({{setting::radius, "20"},
                                       {setting::iterations, "5"},
                                       {setting::focus_ellipse, "300,200,50,40"},
                                       {setting::swirl_a, "-4"}});
    // The radius grows by to / from: 20 * 3000 / 512 = 117.1875, and 600 to 300 halves it to 10.
    const struct {
        std::int32_t from, to;
        double radius;
    } cases[] = {{512, 3000, 117.1875}, {512, 512, 20}, {600, 300, 10}, {256, 6000, 468.75}};
    for (const auto& c : cases) {
        settings_texts scaled = settings_at_size(texts, c.from, c.to);
        EXPECT_DOUBLE_EQ(real_setting(scaled, setting::radius), c.radius) << c.from << " to " << c.to;
        // Putting the original text back leaves the other settings as the sole possible difference
        // in the comparison.
        scaled[setting::radius] = texts[setting::radius];
        EXPECT_TRUE(scaled == texts) << c.from << " to " << c.to;
    }
    // Unscaled, a radius is not even read; scaled, it must read.
    EXPECT_NO_THROW(settings_at_size(with({{setting::radius, "x"}}), 512, 512));
    EXPECT_THROW(settings_at_size(with({{setting::radius, "x"}}), 512, 1024), conversion_error);
}

// The export is the run at full resolution with the radius scaled from the working size, in
// the photo's size, and leaves the working picture as it was.
TEST(ExportFullResolution, RunsThePhotoAtItsOwnSizeWithTheScaledRadius)
{
    const rgb8_image picture = test_picture(600, 400);
    picture_session session = opened(picture, "256");
    const settings_texts texts = with({{setting::radius, "4"}});
    const rgb8_image shown_before = session.display_pixels();
    std::vector<run_stage> stages;
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> file = session.full_resolution_result(
        picture_format::ppm, texts, [&](run_stage stage) { stages.push_back(stage); }, {}, warnings);
    const photo exported = decode_photo(file.data(), file.size());
    EXPECT_EQ(exported.pixels.width, 600);
    EXPECT_EQ(exported.pixels.height, 400);
    // The observer must hear as many stages as a floating run has.
    EXPECT_EQ(stages.size(), run_stages(run_kind::floating).size());
    EXPECT_TRUE(same_pixels(session.display_pixels(), shown_before));

    picture_session full = opened(picture, "Full resolution");
    // 600 / 256 = 2.34375, and 4 * 2.34375 = 9.375.
    full.apply(with({{setting::radius, "9.375"}}), {});
    std::vector<std::string> full_warnings;
    EXPECT_EQ(full.encoded_result(picture_format::ppm, texts, full_warnings), file);
}

TEST(ExportFullResolution, RefusesWithoutAPictureAndStopsWhereTheObserverThrows)
{
    std::vector<std::string> warnings;
    EXPECT_THROW(picture_session().full_resolution_result(picture_format::png, {}, {}, {}, warnings), no_picture_error);
    picture_session session = opened(test_picture(100, 80), "256");
    const rgb8_image shown_before = session.display_pixels();
    // A local type that no other code can throw, so catching it proves that the observer's own
    // exception came through unchanged.
    struct stopped {};
    EXPECT_THROW(session.full_resolution_result(
                     picture_format::png, {}, [](run_stage) { throw stopped{}; }, {}, warnings),
                 stopped);
    EXPECT_TRUE(same_pixels(session.display_pixels(), shown_before));
}
