/*
 * Checks how pixels get their blur radius from a depth map, a mask, an ellipse, a band or a lens,
 * and what a run does with those radii. Tests of the numbers mostly call focus_radii on a
 * session's placement and source; tests of refusals and stopping go through apply and compare the
 * shown pixels before and after. With a depth map a radius is positive behind the focus, negative
 * in front of it and 0 where sharp, and a higher depth is nearer. Many expected values rest on the
 * ramp map, which stores four times the column number.
 */
#include "depth_fixtures.h"
#include "errors.h"
#include "focus_map.h"
#include "png_fixtures.h"
#include "radius_map.h"
#include "rgb_pictures.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bytes flat_png(int width, int height, std::uint16_t grey)
{
    return libpng_file(std::vector<std::uint16_t>(std::size_t(width) * std::size_t(height), grey), width, height,
                       {.colour = png_colour::grey});
}

// A 64 x 48 photo, red on its left half and blue on its right.
rgb8_image red_and_blue()
{
    rgb8_image halves = uniform_picture(64, 48, 200, 30, 30);
    // i walks the samples three at a time, so i / 3 is the pixel and % 64 its column; the 64 must
    // stay equal to the width above. The right half becomes 20, 30, 220, its green left as it was.
    for (std::size_t i = 0; i < halves.pixels.size(); i += 3)
        if (i / 3 % 64 >= 32) halves.pixels[i] = 20, halves.pixels[i + 2] = 220;
    return halves;
}

// A depth map of 200 left of column `edge` and 60 from it on.
bytes two_depths_png(int width, int height, int edge)
{
    std::vector<std::uint16_t> depth(std::size_t(width) * std::size_t(height));
    // Counts row by row, so i % width is the column: with an edge of 35, columns 0 to 34 get 200
    // and column 35 is the first with 60.
    for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = int(i % std::size_t(width)) < edge ? 200 : 60;
    return libpng_file(depth, width, height, {.colour = png_colour::grey});
}

// Writes the maps and photos that the tests share and opens sessions on them. GoogleTest builds a
// new fixture object for each test and calls SetUp before its body, so a test may add files of its
// own through path() or overwrite these without preparing anything for the next one.
class Focus : public testing::Test {
protected:
    void SetUp() override
    {
        put_file(path("ramp.png"), depth_ramp_png(64, 48));
        // A square map for a 4:3 photo, for the tests that need a map refused for its shape.
        put_file(path("square.png"), depth_ramp_png(64, 64));
        put_file(path("empty.png"), {});
        put_file(path("mid.png"), flat_png(64, 48, 128));
        std::vector<std::uint16_t> reddish(64 * 48 * 3, 7);
        // Equal samples are grey even in an RGB file, so this one makes the map coloured: sample
        // 300 is the red of pixel 100. One such pixel among 3072 must be enough for a refusal.
        reddish[300] = 40;
        put_file(path("colour.png"), libpng_file(reddish, 64, 48));
        // GDepth's RangeInverse stores 0 at the near distance: d = 1 - 4 x / 255.
        put_file(path("gdepth.jpg"), photo_with_blocks(gdepth_blocks(depth_ramp_png(64, 48))));
        // Near 1 and far 5 are the numbers that linear_z in the lens test is worked out from.
        put_file(path("gdepth-linear.jpg"),
                 photo_with_blocks(gdepth_blocks(depth_ramp_png(64, 48), {.format = "RangeLinear", .near = "1", .far = "5"})));
        // The two ends of the depth range: with --depth-near 1 and --depth-far 10 the lens test
        // takes far.png as 10 m and near.png as 1 m at every pixel.
        put_file(path("far.png"), flat_png(64, 48, 0));
        put_file(path("near.png"), flat_png(64, 48, 65535));
    }

    std::string path(const std::string& name) const { return folder_.path(name); }

    // A 64 x 48 photo opened at `size`, from a file when `file` is given.
    picture_session session_at(const char* size, const std::string& file = {}) const
    {
        // An empty name gives the test picture from memory; otherwise the photo has to be opened
        // from its file, since that is where an embedded depth map comes from.
        if (file.empty()) return opened(test_picture(64, 48), size);
        picture_session session;
        session.open(path(file), size);
        return session;
    }

    scratch_folder folder_;
};

} // namespace

TEST_F(Focus, EachSourceGivesItsRadiusAtThePixel)
{
    const std::string ramp = path("ramp.png");
    // A depth map gives radius * (focus - depth), the focus being 0.5 unless set: column 10 gives
    // 10 * (0.5 - 40 / 255) = 3.43. Depth of field takes half its width off either side, so 0.2
    // brings column 50 from -2.84 to -1.84. The ellipse and band count from pixel centres: x = 44
    // lies 12 from 32.5, 2 beyond the radius of 10 and so halfway through a feather of 4, which
    // gives 5. At size 256 the photo keeps its own size, with margins of (256 - 64) / 2 = 96 and
    // (256 - 48) / 2 = 104.
    const struct {
        const char* what;
        std::vector<std::pair<setting, std::string>> texts;
        const char* size;
        std::string file;
        int x, y;  // a pixel of the working picture
        float want;
    } cases[] = {
        {"far of the focus", {{setting::depth, ramp}}, "Full resolution", {}, 10, 20, 10 * (0.5f - 40 / 255.f)},
        {"near of it", {{setting::depth, ramp}}, "Full resolution", {}, 50, 20, -10 * (200 / 255.f - 0.5f)},
        {"depth of field", {{setting::depth, ramp}, {setting::depth_of_field, "0.2"}}, "Full resolution", {}, 50, 20,
         -10 * (200 / 255.f - 0.5f - 0.1f)},
        {"within it", {{setting::depth, ramp}, {setting::depth_of_field, "0.8"}}, "Full resolution", {}, 50, 20, 0},
        {"inverted", {{setting::depth, ramp}, {setting::depth_invert, "true"}}, "Full resolution", {}, 10, 20,
         -10 * (0.5f - 40 / 255.f)},
        {"centred in the square", {{setting::depth, ramp}}, "256", {}, 96 + 10, 104 + 20, 10 * (0.5f - 40 / 255.f)},
        {"mask", {{setting::mask, ramp}}, "Full resolution", {}, 10, 20, 10 * (1 - 40 / 255.f)},
        {"inside the ellipse", {{setting::focus_ellipse, "32.5,24.5,10,10"}}, "Full resolution", {}, 32, 24, 0},
        {"outside it", {{setting::focus_ellipse, "32.5,24.5,10,10"}}, "Full resolution", {}, 43, 24, 10},
        {"halfway across the feather", {{setting::focus_ellipse, "32.5,24.5,10,10,0,4"}}, "Full resolution", {}, 44, 24, 5},
        {"turned upright", {{setting::focus_ellipse, "32.5,24.5,20,5,90"}}, "Full resolution", {}, 32, 40, 0},
        {"turned, across", {{setting::focus_ellipse, "32.5,24.5,20,5,90"}}, "Full resolution", {}, 45, 24, 10},
        {"inside the band", {{setting::focus_band, "10,20"}}, "Full resolution", {}, 5, 15, 0},
        {"below it", {{setting::focus_band, "10,20"}}, "Full resolution", {}, 5, 30, 10},
        {"band feather", {{setting::focus_band, "10.5,20.5,4"}}, "Full resolution", {}, 5, 22, 5},
        // Turned upright about the centre (32, 24), the rows 10 to 20 become the columns 36 to 46.
        {"turned band", {{setting::focus_band, "10,20,0,90"}}, "Full resolution", {}, 40, 5, 0},
        {"beside the turned band", {{setting::focus_band, "10,20,0,90"}}, "Full resolution", {}, 30, 5, 10},
        {"band kept over depth", {{setting::depth, ramp}, {setting::focus_band, "10,20"}}, "Full resolution", {}, 10, 15, 0},
        {"depth beside the band", {{setting::depth, ramp}, {setting::focus_band, "10,20"}}, "Full resolution", {}, 10, 30,
         10 * (0.5f - 40 / 255.f)},
        {"embedded GDepth", {{setting::depth, EMBEDDED_DEPTH}}, "Full resolution", "gdepth.jpg", 10, 20,
         -10 * (0.5f - 40 / 255.f)},
    };
    for (const auto& c : cases) {
        const picture_session session = session_at(c.size, c.file);
        settings_texts texts = with({{setting::radius, "10"}});
        // Assigned over the common radius, so a row may replace it as well as add to it.
        for (const auto& [id, text] : c.texts) texts[id] = text;
        const picture_placement place = session.placement();
        const std::vector<float> radii = focus_radii(read_focus_settings(texts), 10, place, session.state().source);
        // Has to stop the test on a wrong size, because the next line indexes the radii without a
        // check.
        ASSERT_EQ(radii.size(), std::size_t(place.width) * std::size_t(place.height)) << c.what;
        // Rows are as long as the placement is wide, not the photo: the centred row reads 124 *
        // 256 + 106.
        EXPECT_NEAR(radii[std::size_t(c.y) * std::size_t(place.width) + std::size_t(c.x)], c.want, 1e-3) << c.what;
    }
}

TEST_F(Focus, ClickingTakesThePointsDepth)
{
    const picture_session session = session_at("256");
    // The ramp rises by 4 from one column to the next, so the tolerance of 4.5 lets the click land
    // one column off and no more.
    EXPECT_NEAR(session.depth_at(with({{setting::depth, path("ramp.png").c_str()}}), 10, 5), 40 / 255.0, 4.5 / 255.0);

    // A red subject on the left, blue on the right, and a map whose edge lies 3 pixels right of
    // the photo's, as a coarse map's does: a click takes the depth of the clicked colour.
    put_file(path("edge.png"), two_depths_png(64, 48, 35));
    const picture_session split = opened(red_and_blue());
    const settings_texts texts = with({{setting::depth, path("edge.png").c_str()}});
    // Columns 32 and 33 are blue but lie on the map's side of 200. They must still give 60, the
    // depth of the blue side, while 29 and 31 keep the red side's 200.
    const struct { int x; double want; } clicks[] = {{29, 200}, {31, 200}, {32, 60}, {33, 60}, {40, 60}};
    for (const auto& c : clicks) EXPECT_NEAR(split.depth_at(texts, c.x, 20), c.want / 255, 1e-6) << "at " << c.x;
    // Empty settings name no depth map, so there is no depth to take and the user is told what to
    // do first.
    EXPECT_EQ(message_of([&] { session.depth_at({}, 10, 5); }),
              "Choose a depth map first: focusing on a point takes that point's depth.");
}

// A map of a quarter of the photo's size whose edge lies 4 pixels right of the photo's comes
// out as a ramp across both, and so does a map of the photo's size whose edge is a ramp;
// refined, each side takes its own depth up to the photo's edge. A sharp map of the photo's
// size is refined only when asked.
TEST_F(Focus, CoarseAndBlurredMapsAreSnappedToThePhotosEdges)
{
    // A map column covers four photo columns, so the edge at 9 falls at photo column 36.
    put_file(path("coarse.png"), two_depths_png(16, 12, 9));
    std::vector<std::uint16_t> ramp(64 * 48);
    // Falls by 20 a column from 200 at column 29 to 60 at column 36; the clamp keeps both sides
    // flat.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint16_t>(std::clamp(200 - 20 * (int(i % 64) - 29), 60, 200));
    put_file(path("soft.png"), libpng_file(ramp, 64, 48, {.colour = png_colour::grey}));
    put_file(path("sharp.png"), two_depths_png(64, 48, 35));
    const picture_session session = opened(red_and_blue(), "Full resolution");
    // The radii of the two depths at the default focus of 0.5: about -2.84 for 200 and 2.65 for
    // 60.
    const float near = 10 * (0.5f - 200 / 255.f), far = 10 * (0.5f - 60 / 255.f);
    const struct {
        const char* map;
        const char* refine;
        bool snapped;
    } cases[] = {{"coarse.png", "auto", true}, {"coarse.png", "1", true}, {"coarse.png", "off", false},
                 {"soft.png", "auto", true},   {"sharp.png", "auto", false}, {"sharp.png", "2", true}};
    for (const auto& c : cases) {
        const settings_texts texts =
            with({{setting::radius, "10"}, {setting::depth, path(c.map).c_str()}, {setting::depth_refine, c.refine}});
        const std::vector<float> radii = focus_radii(read_focus_settings(texts), 10, session.placement(), session.state().source);
        // Columns of row 20 on both sides of the photo's edge at 32, and all left of where the
        // unrefined maps reach their far depth.
        for (int x : {26, 29, 31, 32, 34}) {
            const float got = radii[std::size_t(20) * 64 + std::size_t(x)];
            if (c.snapped) {
                EXPECT_NEAR(got, x < 32 ? near : far, 0.05) << c.map << ", " << c.refine << " at " << x;
            } else if (x >= 32) {
                // Without refinement columns 32 and 34 still carry nearer depths, so their radii
                // stay away from the far one. The columns left of 32 are not checked, since there
                // the unrefined maps already have the near depth and would prove nothing.
                EXPECT_GT(std::fabs(got - far), 0.5) << c.map << ", " << c.refine << " at " << x;
            }
        }
    }
}

// The soft edges split the pixels along a depth map's step by the photo's colours, so along a
// soft edge of the photo a map's step gives another result with them than without;
// auto leaves a run without a depth map as it is, and a strength splits a mask's edge too.
TEST_F(Focus, SoftEdgesAlongTheStepsOfTheRadii)
{
    // This map's step lies in the middle of the photo's soft edge, between its two mixed columns.
    put_file(path("edge.png"), two_depths_png(64, 48, 32));
    // The photo's edge, between columns 30 and 33, is soft: two columns mix its sides.
    rgb8_image photo = red_and_blue();
    // Both mixed columns are computed from columns 30 and 33, which are left alone, so changing
    // the picture in place does not feed one mix into the other. Red goes 200, 140, 80, 20 across
    // columns 30 to 33: (2 * 200 + 20) / 3 = 140 and (200 + 2 * 20) / 3 = 80.
    for (std::size_t i = 0; i < photo.pixels.size(); i += 3)
        if (const std::size_t x = i / 3 % 64; x == 31 || x == 32)
            for (std::size_t c = 0; c < 3; ++c)
                photo.pixels[i + c] = static_cast<std::uint8_t>(x == 31 ? (2 * photo.pixels[i + c - 3] + photo.pixels[i + c + 6]) / 3
                                                                        : (photo.pixels[i + c - 6] + 2 * photo.pixels[i + c + 3]) / 3);
    // Opens a new session for every call, so two results can differ through their settings alone
    // and not through what an earlier run left behind.
    const auto run = [&](std::vector<std::pair<setting, std::string>> texts) {
        picture_session session = opened(photo, "Full resolution");
        settings_texts settings = with({{setting::radius, "8"}});
        for (const auto& [id, text] : texts) settings[id] = text;
        session.apply(settings, {});
        return session.display_pixels().pixels;
    };
    const std::string edge = path("edge.png");
    EXPECT_NE(run({{setting::depth, edge}}), run({{setting::depth, edge}, {setting::depth_matting, "off"}}));
    // With a depth map, leaving the setting out must equal a strength of 1.
    EXPECT_EQ(run({{setting::depth, edge}}), run({{setting::depth, edge}, {setting::depth_matting, "1"}}));
    const std::pair<setting, std::string> mask{setting::mask, edge};
    // With a mask alone, leaving it out must equal off; the next line shows that a strength given
    // outright does act on a mask.
    EXPECT_EQ(run({mask}), run({mask, {setting::depth_matting, "off"}}));
    EXPECT_NE(run({mask, {setting::depth_matting, "2"}}), run({mask, {setting::depth_matting, "off"}}));
}

TEST_F(Focus, BadMapsAndValuesAreRefusedAndChangeNothing)
{
    const struct {
        setting id;
        // Holds its own copy: path() returns a temporary, which a const char* would outlive.
        std::string text;
        std::string message;  // a part of it
    } cases[] = {
        {setting::depth, path("missing.png"), "Cannot open file"},
        {setting::depth, path("empty.png"), "as a depth map. The file is empty"},
        {setting::depth, path("square.png"), "The depth map is 64 x 64 pixels and the photo 64 x 48: their shapes differ"},
        {setting::depth, path("colour.png"), "must be a grey picture"},
        {setting::depth, EMBEDDED_DEPTH, "The photo carries no depth map of its own"},
        {setting::mask, path("square.png"), "The focus mask is 64 x 64 pixels"},
        {setting::mask, path("empty.png"), "as a focus mask. The file is empty"},
        {setting::focus, "1.5", "The focus depth must be 0 to 1, not 1.5."},
        {setting::depth_of_field, "-0.1", "The depth of field must be 0 to 1"},
        {setting::focus_ellipse, "1,2,3", "The focus ellipse takes CX,CY,RX,RY[,DEG[,F]], not 1,2,3."},
        {setting::focus_ellipse, "1,2,0,3", "radii must be above 0"},
        {setting::focus_band, "1,2,-3", "The focus band's feather must be 0 or more"},
        {setting::depth_refine, "0", "The depth refinement (--depth-refine) must be off, auto or a strength above 0 up to 10, not 0."},
        {setting::depth_refine, "12", "The depth refinement (--depth-refine) must be off, auto or a strength above 0 up to 10, not 12."},
        {setting::depth_refine, "x", "The depth refinement (--depth-refine) must be off, auto or a strength above 0 up to 10, not x."},
        {setting::grain, "x", "The grain (--grain) must be auto, off or an amount from 0 to 4, not x."},
        {setting::depth_matting, "0", "The soft edges (--depth-matting) must be off, auto or a strength above 0 up to 10, not 0."},
        {setting::swirl, "true", "The swirl cannot be combined with a depth map"},
        {setting::cats_eye, "1.5", "The cat's eye must be 0 to 1, not 1.5."},
    };
    for (const auto& c : cases) {
        picture_session session = session_at("256");
        const rgb8_image before = session.display_pixels();
        // The band gives the rows a source of focus, which the swirl row needs for its clash. A
        // row that sets the band itself replaces this one.
        settings_texts texts = with({{setting::focus_band, "10,20"}});
        texts[c.id] = c.text;
        const std::string message = message_of([&] { session.apply(texts, {}); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // A run with a source of focus would leave the square form, so this shows that the refusal
        // came before the working picture was replaced.
        EXPECT_TRUE(square_picture(session.state().working)) << c.message;
        EXPECT_TRUE(session.display_pixels().pixels == before.pixels) << c.message;
    }
}

// The map a photo's file carries is decoded by the run that uses it, not on opening: damage in its
// coded picture shows then, and the photo opens without a word.
TEST_F(Focus, AnEmbeddedMapIsDecodedOnlyByTheRunThatUsesIt)
{
    // A PNG's signature and IHDR chunk take 33 bytes, so the first 60 still hold the map's size
    // while its pixel data is cut off.
    put_file(path("cut.jpg"), photo_with_blocks(gdepth_blocks(first_bytes(depth_ramp_png(64, 48), 60))));
    picture_session session = session_at("256", "cut.jpg");
    EXPECT_TRUE(session.open_warnings().empty());
    // The photo must report its map as present even though decoding it will fail.
    EXPECT_TRUE(session.has_embedded_depth());
    const rgb8_image before = session.display_pixels();
    const std::string message = message_of([&] { session.apply(with({{setting::depth, EMBEDDED_DEPTH}}), {}); });
    // Compares just the start of the message, leaving the PNG decoder's own wording free.
    EXPECT_TRUE(message.starts_with("The photo's depth map cannot be used: PNG error")) << message;
    EXPECT_TRUE(session.display_pixels().pixels == before.pixels);
}

// Sharp everywhere, the picture comes back, its bright points too: the highlight boost only
// boosts what is blurred.
TEST_F(Focus, ADepthAtTheFocusGivesThePictureBackAtEverySize)
{
    // Covers both the square and the full resolution picture, with and without boost; the
    // threshold of 200 gives the boost bright points to act on.
    for (const char* size : {"256", "Full resolution"})
        for (const char* boost : {"0", "3"}) {
            picture_session session = session_at(size);
            const rgb8_image before = session.display_pixels();
            std::size_t layers = 0;
            // The map is 128 throughout and 128 / 255 = 0.50196078, so the defocus is 0 but for
            // rounding.
            session.apply(with({{setting::depth, path("mid.png").c_str()},
                                {setting::focus, "0.50196078"},
                                {setting::threshold, "200"},
                                {setting::boost, boost}}),
                          {}, [&](std::size_t, std::size_t total) { layers = total; });
            // One depth makes one layer. As layers starts at 0, this also proves that the progress
            // callback was called.
            EXPECT_EQ(layers, 1u) << size;
            EXPECT_TRUE(session.display_pixels().pixels == before.pixels) << size << ", boost " << boost;
        }
}

TEST_F(Focus, EveryLayerReportsAndStoppingKeepsThePicture)
{
    picture_session session = session_at("Full resolution");
    const settings_texts texts = with({{setting::depth, path("ramp.png").c_str()}, {setting::linear, "true"}});
    std::vector<std::size_t> done;
    EXPECT_THROW(session.apply(texts, {},
                               [&](std::size_t step, std::size_t total) {
                                   // Recorded before the throw, so the step that stops the run
                                   // counts among those reported.
                                   done.push_back(step);
                                   if (step == total / 2) throw std::runtime_error("stopped");
                               }),
                 std::runtime_error);
    // At least five reports must have come by the halfway step, which a run reporting just its
    // start and end would not reach.
    EXPECT_GT(done.size(), 4u);
    // Builds the same test picture that session_at opened; at full resolution the session shows it
    // unreduced, so the two can be compared directly.
    const rgb8_image picture = test_picture(64, 48);
    EXPECT_TRUE(session.display_pixels().pixels == picture.pixels);
}

TEST_F(Focus, WithoutASourceTheFocusSettingsChangeNothing)
{
    // None of these settings is a source of focus by itself. The focal length is accepted here
    // without a depth map, whereas the lens test below, which adds a band, expects it to be
    // refused.
    const settings_texts focus_only =
        with({{setting::focus, "0.9"}, {setting::depth_of_field, "0.3"}, {setting::depth_invert, "true"},
              {setting::focal_length, "85"}, {setting::f_number, "1.4"}, {setting::sensor_width, "23.5"},
              {setting::depth_near, "1"}, {setting::depth_far, "9"}, {setting::cats_eye, "0"}});
    picture_session plain = session_at("256");
    picture_session focused = session_at("256");
    EXPECT_EQ(focused.next_run_kind(focus_only), run_kind::square);
    EXPECT_TRUE(apply_once(focused, focus_only).pixels == apply_once(plain).pixels);
}

// Half the thin lens's circle of confusion, c = f^2 / (N (s - f)) |z - s| / z, written out by
// hand for each case in metres and turned into pixels of a 64-pixel-wide photo.
TEST_F(Focus, ALensBlursEachPixelByItsDistance)
{
    const std::string far = path("far.png"), near = path("near.png");
    // A full-frame sensor is 36 mm wide, so the 64-pixel photo has about 1.78 pixels to the
    // millimetre; this holds for the rows that set no sensor width.
    const double px_per_mm_full_frame = 64 / 36.0;
    // GDepth's RangeInverse at column 10 (stored 40 / 255): z = far near / (far - dn (far - near)).
    const double inverse_z = 4 * 0.5 / (4 - 40 / 255.0 * 3.5);
    const double linear_z = 1 + 40 / 255.0 * 4;  // RangeLinear: z = near + dn (far - near)
    // First row by numbers: 0.085^2 / (1.8 * 1.915) = 0.002096, times 8 / 10 is 0.001677 m or
    // 1.677 mm, which is 2.98 pixels across and a radius of 1.49. A point in front of the focus
    // gets a minus sign. Without a focus distance the focus depth 0.5 is taken halfway between 1 /
    // 10 and 1 / 1, so the focus lies at 1 / 0.55 = 1.82 m.
    const struct {
        const char* what;
        std::vector<std::pair<setting, std::string>> texts;
        std::string file;
        double want;  // pixels
    } cases[] = {
        {"85 mm f/1.8 at 2 m, 10 m behind", {{setting::depth, far}, {setting::focal_length, "85"}, {setting::f_number, "1.8"},
                                              {setting::focus_distance, "2"}},
         {}, 0.085 * 0.085 / (1.8 * (2 - 0.085)) * (10 - 2) / 10 * 1000 * px_per_mm_full_frame / 2},
        {"85 mm f/1.8 at 2 m, 1 m in front", {{setting::depth, near}, {setting::focal_length, "85"}, {setting::f_number, "1.8"},
                                               {setting::focus_distance, "2"}},
         {}, -0.085 * 0.085 / (1.8 * (2 - 0.085)) * (2 - 1) / 1 * 1000 * px_per_mm_full_frame / 2},
        {"at the focus depth's distance", {{setting::depth, far}, {setting::focal_length, "50"}, {setting::f_number, "4"},
                                            {setting::sensor_width, "23.5"}},
         {}, 0.05 * 0.05 / (4 * (1 / 0.55 - 0.05)) * (10 - 1 / 0.55) / 10 * 1000 * (64 / 23.5) / 2},
        {"inverted map", {{setting::depth, near}, {setting::depth_invert, "true"}, {setting::focal_length, "85"},
                           {setting::f_number, "1.8"}, {setting::focus_distance, "2"}},
         {}, 0.085 * 0.085 / (1.8 * (2 - 0.085)) * (10 - 2) / 10 * 1000 * px_per_mm_full_frame / 2},
        {"GDepth RangeInverse", {{setting::depth, EMBEDDED_DEPTH}, {setting::focal_length, "35"}, {setting::f_number, "2"},
                                  {setting::focus_distance, "1"}},
         "gdepth.jpg", 0.035 * 0.035 / (2 * (1 - 0.035)) * (inverse_z - 1) / inverse_z * 1000 * px_per_mm_full_frame / 2},
        {"GDepth RangeLinear", {{setting::depth, EMBEDDED_DEPTH}, {setting::focal_length, "35"}, {setting::f_number, "2"},
                                 {setting::focus_distance, "3"}},
         "gdepth-linear.jpg", -0.035 * 0.035 / (2 * (3 - 0.035)) * (3 - linear_z) / linear_z * 1000 * px_per_mm_full_frame / 2},
    };
    for (const auto& c : cases) {
        // Rows with a file set near and far to 0 below, which leaves the distances to the photo's
        // own GDepth range.
        const picture_session session = session_at("Full resolution", c.file);
        // Unrefined: RangeLinear's disparities bend like a blurred map's edges.
        settings_texts texts = with({{setting::depth_near, c.file.empty() ? "1" : "0"},
                                     {setting::depth_far, c.file.empty() ? "10" : "0"},
                                     {setting::depth_refine, "off"}});
        for (const auto& [id, text] : c.texts) texts[id] = text;
        const picture_placement place = session.placement();
        // The 10 passed here appears in none of the expected values: with a lens the blur follows
        // from the optics instead of the radius setting.
        const std::vector<float> radii = focus_radii(read_focus_settings(texts), 10, place, session.state().source);
        // Column 10 is the one that inverse_z and linear_z were worked out for. The tolerance is
        // relative, since the expected radii differ in size.
        EXPECT_NEAR(radii[std::size_t(20) * std::size_t(place.width) + 10], c.want, 1e-4 * std::fabs(c.want)) << c.what;
    }

    // At a working size the photo's width is the working picture's share of it.
    picture_session reduced = opened(test_picture(512, 384), "256");
    const settings_texts lens = with({{setting::depth, far.c_str()}, {setting::depth_near, "1"}, {setting::depth_far, "10"},
                                      {setting::focal_length, "85"}, {setting::f_number, "1.8"}, {setting::focus_distance, "2"},
                                      {setting::depth_refine, "off"}});
    const picture_placement place = reduced.placement();
    const std::vector<float> radii = focus_radii(read_focus_settings(lens), 10, place, reduced.state().source);
    // The reduced photo fills rows 32 to 223 of the square, so row and column 128 lie well inside
    // it.
    EXPECT_NEAR(radii[std::size_t(128) * 256 + 128], 0.085 * 0.085 / (1.8 * 1.915) * 0.8 * 1000 * (256 / 36.0) / 2, 1e-3);
}

TEST_F(Focus, ImpossibleLensesAreRefusedNamingTheOption)
{
    const std::string ramp = path("ramp.png");
    // The f-number and sensor width are refused even though their rows give no focal length. In
    // the row with focus 1 the focus falls on the nearest distance, 0.01 m, which is closer than
    // the 0.05 m of a 50 mm lens.
    const struct {
        std::vector<std::pair<setting, std::string>> texts;
        std::string message;  // a part of it
    } cases[] = {
        {{{setting::focal_length, "-5"}}, "The focal length (--focal-length) must be above 0 mm, or 0 for no lens, not -5."},
        {{{setting::f_number, "0"}}, "The f-number (--f-number) must be above 0, not 0."},
        {{{setting::sensor_width, "-1"}}, "The sensor width (--sensor-width) must be above 0 mm, not -1."},
        {{{setting::focal_length, "85"}, {setting::focus_distance, "0.08"}},
         "The focus distance (--focus-distance) must be farther than the focal length, 0.085 m, not 0.08 m"},
        {{{setting::depth_near, "2"}, {setting::depth_far, "1"}}, "The farthest distance (--depth-far) must be beyond"},
        {{{setting::depth_near, "2"}}, "The farthest distance (--depth-far) must be beyond"},
        {{{setting::focal_length, "50"}}, "so it needs a depth map: give --depth"},
        {{{setting::focal_length, "50"}, {setting::depth, ramp}}, "give --depth-near and --depth-far in metres"},
        {{{setting::focal_length, "50"}, {setting::depth, ramp}, {setting::depth_near, "0.01"}, {setting::depth_far, "10"},
          {setting::focus, "1"}},
         "The focus depth 1 lies at 0.01 m, within the focal length (--focal-length 50 mm)"},
        {{{setting::focal_length, "50"}, {setting::depth, ramp}, {setting::depth_near, "1"}, {setting::depth_far, "10"},
          {setting::sensor_width, "0.0001"}},
         "more than 65536: check the sensor width (--sensor-width)"},
    };
    for (const auto& c : cases) {
        picture_session session = session_at("256");
        const rgb8_image before = session.display_pixels();
        // With the band there is already a source of focus, so the row with a focal length alone
        // shows that a lens needs a depth map and not just any source.
        settings_texts texts = with({{setting::focus_band, "10,20"}});
        for (const auto& [id, text] : c.texts) texts[id] = text;
        const std::string message = message_of([&] { session.apply(texts, {}); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(session.display_pixels().pixels == before.pixels) << c.message;
    }
}

TEST_F(Focus, TheCatsEyeTakesTheFloatingRunAndNotTheSwirl)
{
    picture_session session = session_at("256");
    // No source of focus is set, so the cat's eye alone must move the run from square to floating.
    EXPECT_EQ(session.next_run_kind(with({{setting::cats_eye, "0.5"}})), run_kind::floating);
    const rgb8_image before = session.display_pixels();
    const std::string message = message_of([&] { session.apply(with({{setting::cats_eye, "0.5"}, {setting::swirl, "true"}}), {}); });
    EXPECT_NE(message.find("The swirl cannot be combined with the cat's eye"), std::string::npos) << message;
    EXPECT_TRUE(session.display_pixels().pixels == before.pixels);
}

// See the Depth's map covers the shown window, whatever the working size, on a grid reduced
// to the longest side asked for; a map a run would refuse gives the run's message.
TEST_F(Focus, TheRadiusMapCoversTheShownPicture)
{
    const std::string ramp = path("ramp.png");
    // In the reduced row the tent's centre falls midway between photo columns 10 and 11, where the
    // ramp stands at 4 * 10.5 = 42, so the radius is 10 * (0.5 - 42 / 255) = 3.35. The last row
    // has no source and expects the plain radius of 10.
    const struct {
        const char* what;
        const char* size;
        int longest;
        std::vector<std::pair<setting, std::string>> texts;
        int x, y;  // a pixel of the grid
        float want;
    } cases[] = {
        // The 64 x 48 photo fills 256 x 192 of the square of 256: a grid of 64 is the photo's pixels.
        {"inside the ellipse", "256", 64, {{setting::focus_ellipse, "32.5,24.5,10,10"}}, 32, 24, 0},
        {"outside it", "256", 64, {{setting::focus_ellipse, "32.5,24.5,10,10"}}, 43, 24, 10},
        {"halfway across its feather", "Full resolution", 64, {{setting::focus_ellipse, "32.5,24.5,10,10,0,4"}}, 44, 24, 5},
        // Two photo pixels a grid pixel: the grid's column 5 averages the photo's 9 to 12 (a tent).
        {"the depth, reduced", "Full resolution", 32, {{setting::depth, ramp}}, 5, 10, 10 * (0.5f - 42 / 255.f)},
        {"no source", "256", 64, {}, 3, 3, 10},
    };
    for (const auto& c : cases) {
        const picture_session session = session_at(c.size);
        // Refinement is off so that the reduced ramp keeps the averaged depth worked out in the
        // table.
        settings_texts texts = with({{setting::radius, "10"}, {setting::depth_refine, "off"}});
        for (const auto& [id, text] : c.texts) texts[id] = text;
        const radius_map map = shown_radius_map(session, texts, c.longest);
        // Checked first, because a refused map has no size or radii to read.
        ASSERT_EQ(map.refused, "") << c.what;
        ASSERT_EQ(map.width, c.longest) << c.what;
        ASSERT_EQ(map.height, c.longest * 3 / 4) << c.what;
        // False just for the row without a source, where the map still has radii but nothing is
        // focused.
        EXPECT_EQ(map.focused, !c.texts.empty()) << c.what;
        EXPECT_NEAR(map.radii[std::size_t(c.y) * std::size_t(map.width) + std::size_t(c.x)], c.want, 0.05) << c.what;
    }
    // A refusal does not throw here: the message comes back in refused, with a width of 0 and no
    // radii, so a caller must look at it before using the map.
    const radius_map refused = shown_radius_map(session_at("256"), with({{setting::depth, path("square.png").c_str()}}), 64);
    EXPECT_NE(refused.refused.find("their shapes differ by more than 1 %"), std::string::npos) << refused.refused;
    EXPECT_EQ(refused.width, 0);
    EXPECT_TRUE(refused.radii.empty());
}

// A lens stopped down gives layers blurred by a few thousandths of a pixel, which are points for
// the cat's eye too, as without it: the run ends, close to the one without the cat's eye.
TEST_F(Focus, TheCatsEyeOfABlurBelowAPixelIsAPoint)
{
    picture_session clipped = session_at("Full resolution"), round = session_at("Full resolution");
    // The largest radius is near the 1 m end: 0.085^2 / (8 * 1.915) is 0.47 mm or 0.84 pixels
    // across, so 0.42 of a pixel. Grain is off so that noise cannot add to the difference between
    // the runs.
    const settings_texts texts = with({{setting::depth, path("ramp.png").c_str()}, {setting::focal_length, "85"}, {setting::f_number, "8"},
                                       {setting::focus_distance, "2"}, {setting::depth_near, "1"}, {setting::depth_far, "9"},
                                       {setting::grain, "off"}});
    settings_texts with_cats_eye = texts;
    with_cats_eye[setting::cats_eye] = "0.4";
    const rgb8_image a = apply_once(clipped, with_cats_eye), b = apply_once(round, texts);
    // The sizes must agree before the loop indexes both pictures with one counter; a sample may
    // then differ by at most 2 of 255.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < a.pixels.size(); ++i) ASSERT_NEAR(a.pixels[i], b.pixels[i], 2) << i;
}
