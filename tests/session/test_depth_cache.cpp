#include "depth_fixtures.h"
#include "focus_map.h"
#include "png_fixtures.h"
#include "rgb_pictures.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// A 64 x 48 grey binary PPM whose columns left of `edge` are `left` and the others `right`:
// every such file has the same size, so only its modification time tells a change.
bytes two_depths_ppm(int edge, std::uint8_t left, std::uint8_t right)
{
    const std::string header = "P6\n64 48\n255\n";
    bytes file(header.begin(), header.end());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) file.insert(file.end(), 3, x < edge ? left : right);
    return file;
}

// A 64 x 48 photo, red left of column 32 and blue from it on: a map's edge elsewhere moves
// toward it when the map is refined.
rgb8_image red_and_blue()
{
    rgb8_image halves = uniform_picture(64, 48, 200, 30, 30);
    for (std::size_t i = 0; i < halves.pixels.size(); i += 3)
        if (i / 3 % 64 >= 32) halves.pixels[i] = 20, halves.pixels[i + 2] = 220;
    return halves;
}

// The grid of `place` at half its scale.
picture_placement halved(picture_placement place)
{
    place.width /= 2;
    place.height /= 2;
    place.scale /= 2;
    return place;
}

// What a session that keeps nothing gives: the map (or mask, `as`) read afresh from `file`.
std::vector<float> afresh(const picture_session& session, settings_texts texts, const std::string& file,
                          const picture_placement& place, setting as = setting::depth)
{
    texts[as] = file;
    return focus_radii(read_focus_settings(texts), 10, place, session.state().source);
}

} // namespace

// The session keeps the depth map it read, and its refined depths on each grid, while the file
// and the settings shaping them stay: every step gives what reading the map afresh gives, except
// where the file changed behind an unchanged size and time, where the kept map shows it was not
// read again. A new time, refinement or grid is taken up.
TEST(DepthCache, TakesUpAChangedFileOrSettingAndReadsNothingElseAgain)
{
    scratch_folder folder;
    const std::string map = folder.path("map.ppm"), first = folder.path("first.ppm"), second = folder.path("second.ppm");
    put_file(first, two_depths_ppm(20, 220, 40));
    put_file(second, two_depths_ppm(44, 40, 220));
    put_file(map, two_depths_ppm(20, 220, 40));
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(map);
    const picture_session session = opened(red_and_blue(), "Full resolution");
    const picture_placement whole = session.placement();
    const picture_placement half = halved(whole);
    const struct {
        const char* what;
        std::vector<std::pair<setting, const char*>> texts;
        const char* content;        // the file's content from this step on: first or second; null: as it was
        int newer_by;               // seconds its time moves on from when it was written
        const char* want;           // the file whose map the step shows
        const picture_placement* place;
        bool changed;               // the radii differ from the step before
    } steps[] = {
        {"read", {}, nullptr, 0, "first", &whole, true},
        {"another focus", {{setting::focus, "0.2"}}, nullptr, 0, "first", &whole, true},
        {"rewritten, same size and time", {{setting::focus, "0.2"}}, "second", 0, "first", &whole, false},
        {"a newer time", {{setting::focus, "0.2"}}, nullptr, 2, "second", &whole, true},
        {"refined", {{setting::focus, "0.2"}, {setting::depth_refine, "3"}}, nullptr, 2, "second", &whole, true},
        {"another grid", {{setting::focus, "0.2"}, {setting::depth_refine, "3"}}, nullptr, 2, "second", &half, true},
        {"the first grid again", {{setting::focus, "0.2"}, {setting::depth_refine, "3"}}, nullptr, 2, "second", &whole, true},
        {"inverted", {{setting::focus, "0.2"}, {setting::depth_refine, "3"}, {setting::depth_invert, "true"}}, nullptr, 2,
         "second", &whole, true},
    };
    std::vector<float> before;
    for (const auto& step : steps) {
        if (step.content) put_file(map, std::string(step.content) == "first" ? two_depths_ppm(20, 220, 40) : two_depths_ppm(44, 40, 220));
        std::filesystem::last_write_time(map, written + std::chrono::seconds(step.newer_by));
        settings_texts texts = with({{setting::radius, "10"}});
        for (const auto& [id, text] : step.texts) texts[id] = text;
        texts[setting::depth] = map;
        const std::vector<float> radii = session.focus_radii(read_focus_settings(texts), 10, *step.place);
        EXPECT_EQ(radii, afresh(session, texts, std::string(step.want) == "first" ? first : second, *step.place)) << step.what;
        EXPECT_EQ(radii != before, step.changed) << step.what;
        before = radii;
    }
}

// The photo's own map is kept until another photo is opened, which brings its own.
TEST(DepthCache, AnotherPhotoBringsItsOwnMap)
{
    scratch_folder folder;
    const std::string ramp = folder.path("ramp.jpg"), flat = folder.path("flat.jpg");
    put_file(ramp, photo_with_blocks(gdepth_blocks(depth_ramp_png(64, 48))));
    put_file(flat, photo_with_blocks(gdepth_blocks(
                       libpng_file(std::vector<std::uint16_t>(64 * 48, 30), 64, 48, {.colour = png_colour::grey}))));
    const settings_texts texts = with({{setting::radius, "10"}, {setting::depth, EMBEDDED_DEPTH}});
    const focus_settings focus = read_focus_settings(texts);
    picture_session session;
    std::vector<float> before;
    for (const std::string& file : {ramp, flat, ramp}) {
        session.open(file, "Full resolution");
        const std::vector<float> radii = session.focus_radii(focus, 10, session.placement());
        EXPECT_EQ(radii, focus_radii(focus, 10, session.placement(), session.state().source)) << file;
        EXPECT_NE(radii, before) << file;
        before = radii;
    }
}

// The focus mask is kept as the depth map is, beside it: a mask file rewritten behind an
// unchanged size and time still shows the mask read first, a newer time or another grid is
// taken up, a depth map beside it leaves it kept, and a mask made in the program replaces it.
TEST(DepthCache, KeepsTheFocusMaskBesideTheDepthMap)
{
    scratch_folder folder;
    const std::string mask = folder.path("mask.ppm"), first = folder.path("first.ppm"), second = folder.path("second.ppm");
    const std::string depth = folder.path("depth.ppm");
    put_file(first, two_depths_ppm(20, 220, 40));
    put_file(second, two_depths_ppm(44, 40, 220));
    put_file(mask, two_depths_ppm(20, 220, 40));
    put_file(depth, two_depths_ppm(32, 250, 0));
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(mask);
    picture_session session = opened(red_and_blue(), "Full resolution");
    const picture_placement whole = session.placement();
    const picture_placement half = halved(whole);
    const struct {
        const char* what;
        const char* content;  // the file's content from this step on: first or second; null: as it was
        int newer_by;         // seconds its time moves on from when it was written
        const char* want;     // the file whose mask the step shows
        const picture_placement* place;
        bool with_depth;
    } steps[] = {
        {"read", nullptr, 0, "first", &whole, false},
        {"rewritten, same size and time", "second", 0, "first", &whole, false},
        {"beside a depth map", nullptr, 0, "first", &whole, true},
        {"a newer time", nullptr, 2, "second", &whole, true},
        {"another grid", nullptr, 2, "second", &half, false},
    };
    for (const auto& step : steps) {
        if (step.content) put_file(mask, std::string(step.content) == "first" ? two_depths_ppm(20, 220, 40) : two_depths_ppm(44, 40, 220));
        std::filesystem::last_write_time(mask, written + std::chrono::seconds(step.newer_by));
        settings_texts texts = with({{setting::radius, "10"}});
        if (step.with_depth) texts[setting::depth] = depth;
        texts[setting::mask] = mask;
        const std::vector<float> radii = session.focus_radii(read_focus_settings(texts), 10, *step.place);
        EXPECT_EQ(radii, afresh(session, texts, std::string(step.want) == "first" ? first : second, *step.place, setting::mask))
            << step.what;
    }
    const focus_settings made = read_focus_settings(with({{setting::radius, "10"}, {setting::mask, EMBEDDED_DEPTH}}));
    std::vector<float> before;
    for (const float level : {0.2f, 0.9f}) {
        session.set_made_mask(depth_map{64, 48, std::vector<float>(64 * 48, level)});
        const std::vector<float> radii = session.focus_radii(made, 10, whole);
        EXPECT_EQ(radii, focus_radii(made, 10, whole, session.state().source)) << level;
        EXPECT_NE(radii, before) << level;
        before = radii;
    }
}
