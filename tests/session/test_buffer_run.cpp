/*
 * Checks blur_buffer(), which blurs pixels in memory, against a session that opens a PNG file of
 * the same pixels. The settings are the same on both sides, but a depth map or mask goes to one as
 * a depth_map and to the other as a file path in the texts. The pixels must match, and refusals
 * must carry the expected messages.
 */
#include "buffer_run.h"
#include "depth_map.h"
#include "host_fixtures.h"
#include "photo_fixtures.h"
#include "picture_session.h"

#include <gtest/gtest.h>

#include <string>

// Pixels in memory blurred at their own size give what a file of them gives through the
// session at full resolution, with the maps in memory in place of files.

namespace {

// What the session makes of a PNG file of `pixels` at full resolution, maps named in `texts`.
pixel_buffer through_a_file(const pixel_buffer& pixels, settings_texts texts, const scratch_folder& folder)
{
    write_png(folder.path("photo.png"), pixels);
    // Makes the session run at the photo's own size, as blur_buffer() does. `texts` is a copy, so
    // the caller's settings do not change.
    texts[setting::fft_size] = "full";
    picture_session session;
    session.open(folder.path("photo.png"), texts[setting::fft_size]);
    session.apply(texts, {});
    // Asks for the bit depth of the input, so a 16-bit case is compared at 16 bits.
    return session.result_pixels(pixels.bits);
}

TEST(BufferRun, SameAsTheSessionOnAFileOfThePixels)
{
    const scratch_folder folder;
    write_png(folder.path("ramp.png"), grey_ramp());
    // Read from the very file that the session is given later, so both sides work from the same
    // map values.
    const depth_map ramp = read_depth_map(folder.path("ramp.png"));
    const struct {
        const char* name;
        pixel_buffer pixels;
        std::vector<std::pair<setting, std::string>> settings;
        bool depth, mask;
    } cases[] = {
        {"8-bit RGB", night_scene(), {{setting::radius, "5"}, {setting::num_blades, "6"}}, false, false},
        {"16-bit RGBA in linear light",
         gradient_pixels(61, 43, 4, 16),
         {{setting::radius, "4"}, {setting::linear, "true"}, {setting::threshold, "200"}, {setting::boost, "3"}},
         false,
         false},
        {"a depth map", night_scene(), {{setting::radius, "6"}, {setting::focus, "0.7"}}, true, false},
        {"a mask and a band", night_scene(), {{setting::radius, "6"}, {setting::focus_band, "10,20,4"}}, false, true},
    };
    for (const auto& c : cases) {
        settings_texts texts;
        for (const auto& [id, text] : c.settings) texts[id] = text;
        buffer_maps maps;
        // Copied before a path goes in: `texts` names no map file, since blur_buffer() gets its
        // maps through `maps`.
        settings_texts with_files = texts;
        if (c.depth) {
            maps.depth = ramp;
            with_files[setting::depth] = folder.path("ramp.png");
        }
        if (c.mask) {
            maps.mask = ramp;
            with_files[setting::mask] = folder.path("ramp.png");
        }
        const pixel_buffer got = blur_buffer(c.pixels, texts, maps);
        EXPECT_TRUE(same_pixels(got, through_a_file(c.pixels, with_files, folder))) << c.name;
        // Two results that both left the photo untouched would match as well. A mean difference
        // above 0.5 rules that out.
        EXPECT_GT(mean_abs_error(got, c.pixels), 0.5) << c.name << ": the blur shows";
    }
}

TEST(BufferRun, RefusesAsTheSessionDoes)
{
    settings_texts no_light;
    no_light[setting::radius] = "0";
    EXPECT_EQ(message_of([&] { blur_buffer(night_scene(), no_light); }),
              "The radius must be above 0, not 0: enter the blur's size in pixels, such as 20.");
    buffer_maps narrow;
    // 10 * 43 = 430 values, so the map is complete in itself. Its height matches the photo's and
    // only its width is wrong.
    narrow.mask = depth_map{10, 43, std::vector<float>(430, 0.5f)};
    EXPECT_NE(message_of([&] {
                  blur_buffer(night_scene(), settings_texts(), narrow);
              }).find("The focus mask is 10 x 43 pixels and the photo 61 x 43"),
              std::string::npos);
}

} // namespace
