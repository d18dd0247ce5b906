/*
 * Checks mask painting from the single stroke up: the coverage of dabs and lines, strokes laid
 * over a base mask, undo and redo, snapping to the edges of a photo, and last the mask's way to
 * and from PNG files and byte levels. Strokes go either straight to stroke_coverage, which gives
 * one value per pixel, or into a mask_painting, whose result is read back through mask(). The
 * expected numbers are worked out by hand for small pictures. Within a painting test each stroke
 * builds on those before it, so their order is part of the expected values.
 */
#include "errors.h"
#include "mask_painting.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The sides differ, so that swapped x and y would show, and both are even, so that the file test
// can halve them without changing the shape.
constexpr int W = 12;
constexpr int H = 10;

// Planes are stored row by row: (7, 5) in a plane 12 wide is element 5 * 12 + 7 = 67. A plane of
// another width must be read with that width, or the wrong pixel is taken; nothing checks the
// bounds.
float at(const std::vector<float>& plane, int x, int y, int width = W)
{
    return plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

// A stroke of one point, with snapping off, so that it needs no photo.
mask_stroke dab(mask_brush_kind kind, double size, double hardness, double x, double y)
{
    return {{kind, size, hardness, false}, {{x, y}}};
}

depth_map flat_mask(int width, int height, float value)
{
    return {width, height, std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value)};
}

// A photo of `width` x `height` whose columns left of `edge` are dark grey and the others light
// orange, of `bits` per sample.
pixel_buffer two_colours(int width, int height, int edge, int bits)
{
    pixel_buffer pixels{width, height, 3, bits, {}, {}};
    const int top = bits == 16 ? 65535 : 255;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const int level : x < edge ? std::vector<int>{60, 60, 60} : std::vector<int>{230, 170, 90}) {
                // At 16 bits the factor is 65535 / 255 = 257 exactly, so 60 becomes 15420 and 230
                // becomes 59110. Multiplying before dividing loses nothing, and both depths show
                // the same colours.
                const int sample = level * top / 255;
                // Only the vector that belongs to the depth is filled; the other stays empty.
                if (bits == 16)
                    pixels.samples16.push_back(static_cast<std::uint16_t>(sample));
                else
                    pixels.samples8.push_back(static_cast<std::uint8_t>(sample));
            }
    return pixels;
}

} // namespace

TEST(MaskBrush, CoverageOfDabsAndLinesMatchesTheRimAndCore)
{
    // Hand-computed: a pixel's centre is (x + 0.5, y + 0.5); coverage is
    // clamp((radius - distance) / max(1, radius * (1 - hardness))).
    const struct {
        const char* what;
        // The brush size is a diameter. A hard dab of size 6 at x = 5.0 has radius 3; pixel 7 has
        // its centre at 7.5, 2.5 away, which gives (3 - 2.5) / 1 = 0.5. At size 8 and hardness 0.5
        // the ramp is 2 wide, so 3 pixels out gives (4 - 3) / 2 = 0.5. For a line the distance is
        // that to the nearest point of its segments, which makes the ends round.
        mask_stroke stroke;
        int x, y;
        float want;
    } cases[] = {
        {"hard dab, centre", dab(mask_brush_kind::keep_sharp, 6, 1, 5.5, 5.5), 5, 5, 1.0f},
        {"hard dab, 2 px out", dab(mask_brush_kind::keep_sharp, 6, 1, 5.5, 5.5), 7, 5, 1.0f},
        {"hard dab, on the rim", dab(mask_brush_kind::keep_sharp, 6, 1, 5.5, 5.5), 8, 5, 0.0f},
        {"hard dab, diagonal 2.83 px", dab(mask_brush_kind::keep_sharp, 6, 1, 5.5, 5.5), 7, 7, 3.0f - std::sqrt(8.0f)},
        {"hard dab off a pixel's centre", dab(mask_brush_kind::keep_sharp, 6, 1, 5.0, 5.5), 7, 5, 0.5f},
        {"soft dab, centre", dab(mask_brush_kind::blur, 8, 0, 5.5, 5.5), 5, 5, 1.0f},
        {"soft dab, 2 px out", dab(mask_brush_kind::blur, 8, 0, 5.5, 5.5), 7, 5, 0.5f},
        {"soft dab, 3 px out", dab(mask_brush_kind::blur, 8, 0, 5.5, 5.5), 8, 5, 0.25f},
        {"soft dab, rim", dab(mask_brush_kind::blur, 8, 0, 5.5, 5.5), 9, 5, 0.0f},
        {"soft dab, diagonal", dab(mask_brush_kind::blur, 8, 0, 5.5, 5.5), 6, 6, (4.0f - std::sqrt(2.0f)) / 4.0f},
        {"half-hard dab, in the core", dab(mask_brush_kind::erase, 8, 0.5, 5.5, 5.5), 7, 5, 1.0f},
        {"half-hard dab, ramp", dab(mask_brush_kind::erase, 8, 0.5, 5.5, 5.5), 8, 5, 0.5f},
        {"line, on it", {{mask_brush_kind::keep_sharp, 3, 1, false}, {{2.5, 5.5}, {8.5, 5.5}}}, 5, 5, 1.0f},
        {"line, beside it", {{mask_brush_kind::keep_sharp, 3, 1, false}, {{2.5, 5.5}, {8.5, 5.5}}}, 5, 6, 0.5f},
        {"line, round end", {{mask_brush_kind::keep_sharp, 3, 1, false}, {{2.5, 5.5}, {8.5, 5.5}}}, 1, 4,
         1.5f - std::sqrt(2.0f)},
        {"line, past the end", {{mask_brush_kind::keep_sharp, 3, 1, false}, {{2.5, 5.5}, {8.5, 5.5}}}, 0, 5, 0.0f},
        {"bent line, second leg", {{mask_brush_kind::keep_sharp, 3, 1, false}, {{2.5, 2.5}, {8.5, 2.5}, {8.5, 8.5}}},
         9, 6, 0.5f},
        {"a brush one pixel wide", dab(mask_brush_kind::keep_sharp, 1, 1, 5.5, 5.5), 5, 5, 0.5f},
        {"a dab beyond the photo reaches in", dab(mask_brush_kind::keep_sharp, 6, 1, -1.0, 5.5), 0, 5, 1.0f},
    };
    for (const auto& c : cases) {
        const std::vector<float> coverage = stroke_coverage(c.stroke, W, H, nullptr);
        EXPECT_NEAR(at(coverage, c.x, c.y), c.want, 1e-5f) << c.what;
    }
    // Nothing beyond the reach of a dab far outside.
    const std::vector<float> outside = stroke_coverage(dab(mask_brush_kind::keep_sharp, 6, 1, -20, -20), W, H, nullptr);
    // An exact comparison holds here, because the clamp gives a true zero and not just a small
    // number.
    EXPECT_EQ(std::count(outside.begin(), outside.end(), 0.0f), W * H);
}

TEST(MaskPainting, BrushesPaintOverTheBaseAndTheEraserGivesItBack)
{
    mask_painting painting(W, H);
    EXPECT_FALSE(painting.any());
    painting.set_base(flat_mask(W, H, 0.25f));
    // The soft dab covers (7, 5) by half: halfway from the base to sharp, then a hard blur over it.
    ASSERT_TRUE(painting.paint(dab(mask_brush_kind::keep_sharp, 8, 0, 5.5, 5.5), nullptr));
    // 0.25 + 0.5 * (1 - 0.25) = 0.625: the paint moves the value by its coverage towards 1, which
    // stands for sharp.
    EXPECT_NEAR(at(painting.mask().values, 7, 5), 0.625f, 1e-6f);
    EXPECT_NEAR(at(painting.mask().values, 5, 5), 1.0f, 1e-6f);
    // The centre of the corner pixel is about 7.1 from the dab, beyond its radius of 4, so the
    // base stays.
    EXPECT_NEAR(at(painting.mask().values, 0, 0), 0.25f, 1e-6f);
    ASSERT_TRUE(painting.paint(dab(mask_brush_kind::blur, 6, 1, 7.5, 5.5), nullptr));
    // Full coverage by the blur brush gives 0 whatever lay beneath, so the earlier sharp paint has
    // no part in it.
    EXPECT_NEAR(at(painting.mask().values, 7, 5), 0.0f, 1e-6f);
    // Half an erase takes half the paint away: half the base shows again.
    ASSERT_TRUE(painting.paint(dab(mask_brush_kind::erase, 8, 0, 9.5, 5.5), nullptr));
    // The eraser's centre is 2 pixels away at radius 4, so it covers the pixel by half. The paint
    // there was full and of value 0; half of it remains, giving 0.5 * 0 + 0.5 * 0.25 = 0.125.
    EXPECT_NEAR(at(painting.mask().values, 7, 5), 0.125f, 1e-6f);
    // With a radius of 20 and the farthest pixel centre about 7.1 away, the eraser covers the
    // whole mask fully and no paint is left.
    ASSERT_TRUE(painting.paint(dab(mask_brush_kind::erase, 40, 1, 6, 5), nullptr));
    for (const float m : painting.mask().values) EXPECT_NEAR(m, 0.25f, 1e-6f);
    // A new base shows under the paint; painting refines it.
    ASSERT_TRUE(painting.paint(dab(mask_brush_kind::blur, 4, 1, 2.5, 2.5), nullptr));
    painting.set_base(flat_mask(W, H, 0.75f));
    // The paint covers this pixel fully, so the change of base from 0.25 to 0.75 does not show
    // here, while the unpainted pixel below takes the new value.
    EXPECT_NEAR(at(painting.mask().values, 2, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(at(painting.mask().values, 10, 8), 0.75f, 1e-6f);
    // A stroke that touches no pixel is reported as false.
    EXPECT_FALSE(painting.paint(dab(mask_brush_kind::keep_sharp, 4, 1, -30, 2), nullptr));
}

TEST(MaskPainting, UndoAndRedoGoOverStrokesAndLoadedMasks)
{
    mask_painting painting(W, H);
    const depth_map unpainted = painting.mask();
    painting.paint(dab(mask_brush_kind::keep_sharp, 6, 1, 3.5, 3.5), nullptr);
    const depth_map first = painting.mask();
    painting.paint({{mask_brush_kind::keep_sharp, 3, 0.5, false}, {{1, 8}, {11, 8}}}, nullptr);
    const depth_map second = painting.mask();
    // The two states must differ, or the comparisons after undo and redo would prove nothing.
    ASSERT_NE(first.values, second.values);
    // Loading a mask counts as one step like a stroke, so the first undo below brings back the
    // second stroke's mask.
    painting.load(flat_mask(W, H, 0.5f));
    EXPECT_EQ(painting.mask().values, flat_mask(W, H, 0.5f).values);

    ASSERT_TRUE(painting.undo());
    EXPECT_EQ(painting.mask().values, second.values);
    ASSERT_TRUE(painting.undo());
    EXPECT_EQ(painting.mask().values, first.values);
    ASSERT_TRUE(painting.redo());
    EXPECT_EQ(painting.mask().values, second.values);
    // Of the three steps only the two strokes are in force at this point. These two undos take
    // them away, and the next one finds nothing left.
    ASSERT_TRUE(painting.undo());
    ASSERT_TRUE(painting.undo());
    EXPECT_EQ(painting.mask().values, unpainted.values);
    EXPECT_FALSE(painting.undo());
    // A new stroke after undoing drops what could be redone.
    ASSERT_TRUE(painting.can_redo());
    painting.paint(dab(mask_brush_kind::blur, 6, 1, 3.5, 3.5), nullptr);
    EXPECT_FALSE(painting.can_redo());
    EXPECT_FALSE(painting.redo());

    // Beyond the budget the oldest steps go, the newest stays.
    mask_painting tight(W, H, 1);
    tight.paint(dab(mask_brush_kind::keep_sharp, 6, 1, 3.5, 3.5), nullptr);
    const depth_map kept = tight.mask();
    tight.paint(dab(mask_brush_kind::keep_sharp, 6, 1, 8.5, 6.5), nullptr);
    // Two strokes were painted but only one can be undone: the step back to the empty mask was
    // dropped, the one back to the first stroke was kept.
    EXPECT_TRUE(tight.undo());
    EXPECT_EQ(tight.mask().values, kept.values);
    EXPECT_FALSE(tight.undo());
}

TEST(MaskPainting, SnappedStrokesKeepToTheirSideOfAnEdge)
{
    // A stroke down column 15 of a photo whose colour changes at column 20; the brush reaches
    // 10 pixels, well across the edge. Snapped, it stops there; unsnapped it does not.
    constexpr int width = 40, height = 24, edge = 20;
    // The two lines mirror each other about the edge. Pixel 22 has its centre 7 from the line at
    // 15.5, as pixel 17 has from the line at 24.5, so the far pixel is well within the brush's
    // radius of 10 and only the edge can keep paint off it.
    for (const int bits : {8, 16})
        for (const auto& [line, near_side, far_side] : {std::tuple{15.5, 17, 22}, std::tuple{24.5, 22, 17}}) {
            const pixel_buffer photo = two_colours(width, height, edge, bits);
            mask_stroke stroke{{mask_brush_kind::keep_sharp, 20, 1, true}, {{line, 2.0}, {line, 22.0}}};
            const std::vector<float> snapped = stroke_coverage(stroke, width, height, &photo);
            // The same stroke and photo are used again, so that the snap flag alone accounts for
            // the difference.
            stroke.brush.snap = false;
            const std::vector<float> plain = stroke_coverage(stroke, width, height, &photo);
            const std::string what = std::to_string(bits) + " bits, line at " + std::to_string(line);
            // These rows lie between the ends of the line at 2 and 22, so the rounded ends have no
            // influence.
            for (const int y : {4, 12, 20}) {
                EXPECT_GT(at(snapped, near_side, y, width), 0.9f) << what;
                EXPECT_GT(at(snapped, static_cast<int>(line), y, width), 0.9f) << what;
                EXPECT_LT(at(snapped, far_side, y, width), 0.02f) << what;
                EXPECT_GT(at(plain, far_side, y, width), 0.9f) << what;
            }
            // Never beyond what the brush itself covers.
            for (std::size_t i = 0; i < snapped.size(); ++i) ASSERT_LE(snapped[i], plain[i] + 1e-6f) << what;
        }
}

TEST(MaskFiles, SixteenBitPngComesBackAndOtherSizesAreBroughtToThePhoto)
{
    scratch_folder folder;
    depth_map ramp{W, H, {}};
    // Dividing by the count less one, 119, makes the ramp run from 0 to exactly 1, so both ends of
    // the range are tried.
    for (int i = 0; i < W * H; ++i) ramp.values.push_back(static_cast<float>(i) / (W * H - 1));
    put_file(folder.path("mask.png"), mask_png16(ramp));
    const depth_map read = mask_from_file(folder.path("mask.png"), W, H);
    ASSERT_EQ(read.values.size(), ramp.values.size());
    // The tolerance is one step of a 16-bit sample, as the file cannot hold the floats more
    // finely.
    for (std::size_t i = 0; i < ramp.values.size(); ++i) EXPECT_NEAR(read.values[i], ramp.values[i], 1.0f / 65535);

    // Half the size, the same shape: each value spreads over four pixels; a flat mask stays flat.
    put_file(folder.path("half.png"), mask_png16(flat_mask(W / 2, H / 2, 0.4f)));
    for (const float v : mask_from_file(folder.path("half.png"), W, H).values) EXPECT_NEAR(v, 0.4f, 1e-4f);
    // 12 x 5 has another shape than 12 x 10, so it is refused with a user_error instead of being
    // stretched.
    put_file(folder.path("wide.png"), mask_png16(flat_mask(W, H / 2, 0.4f)));
    EXPECT_THROW(mask_from_file(folder.path("wide.png"), W, H), user_error);
    EXPECT_ANY_THROW(mask_from_file(folder.path("none.png"), W, H));
}

TEST(MaskFiles, LevelsAverageTheMaskDown)
{
    const depth_map quarters{4, 2, {0, 1, 0.5f, 0.5f, 0, 1, 1, 1}};
    // The left block holds 0, 1, 0, 1 and averages 0.5, or 127.5, which rounds up to 128. The
    // right one holds 0.5, 0.5, 1, 1 and averages 0.75, or 191.25, which gives 191. At the mask's
    // own size, below, the values are only scaled to bytes.
    EXPECT_EQ(mask_levels(quarters, 2, 1), (std::vector<std::uint8_t>{128, 191}));
    EXPECT_EQ(mask_levels(quarters, 4, 2), (std::vector<std::uint8_t>{0, 255, 128, 128, 0, 255, 255, 255}));
}
