/*
 * Opens JPEG files held in memory that lie at the edges of what can be opened. Damaged ones must
 * throw jpeg_error and leave the description of the state unchanged; odd but valid ones must open
 * at FFT size 256 and then go through one run. A picture_state passes from open_picture() to
 * apply_bokeh().
 */
#include "jpeg.h"
#include "jpeg_fixtures.h"
#include "road_fixture.h"
#include "robust_fixture.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> jpeg_of(int width, int height, const encoding& how = {})
{
    return libjpeg_file(gradient_picture(width, height).pixels, width, height, how);
}

// A refused file changes nothing, whether a picture is open or not: the message comes from
// the codec before the state is touched.
TEST(OpeningADamagedFile, LeavesTheStateAsItWas)
{
    picture_state with_picture = opened(test_picture(300, 200), "512");
    picture_state without_picture;
    // Neither state is rebuilt between files, so a change made by one file would also show at the
    // files after it.
    for (picture_state* state : {&with_picture, &without_picture}) {
        const std::string before = describe(*state);
        for (const damaged_file& file : damaged_files()) {
            EXPECT_THROW(open_picture(*state, file.bytes, "512"), jpeg_error) << file.name;
            EXPECT_EQ(describe(*state), before) << file.name;
        }
    }
}

TEST(OpeningAnUnusualFile, PreparesAndRuns)
{
    encoding turned;
    turned.app1_blocks = {exif_block(6, false)};
    encoding subsampled_411;
    subsampled_411.luma_h_sampling = 4;
    subsampled_411.luma_v_sampling = 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        // The longer side is fitted to 256 and the other shrinks with it: 1 x 2000 gives 1 * 256 /
        // 2000 = 0.128, cut to 0, and 40 x 300 gives 34.13, cut to 34. A picture that already
        // fits, such as 17 x 9, keeps its size.
        int source_width, source_height, display_width, display_height;
    } cases[] = {
        {"1 x 1", jpeg_of(1, 1), 1, 1, 1, 1},
        {"17 x 9 in 4:1:1", jpeg_of(17, 9, subsampled_411), 17, 9, 17, 9},
        {"1 x 2000", jpeg_of(1, 2000), 1, 2000, 0, 256},
        {"2000 x 1", jpeg_of(2000, 1), 2000, 1, 256, 0},
        {"300 x 40 to be turned clockwise", jpeg_of(300, 40, turned), 40, 300, 34, 256},
    };
    for (const auto& c : cases) {
        picture_state state;
        open_picture(state, c.file, "256");
        EXPECT_EQ(state.source_image.width, c.source_width) << c.name;
        EXPECT_EQ(state.source_image.height, c.source_height) << c.name;
        EXPECT_EQ(state.display_width, c.display_width) << c.name;
        EXPECT_EQ(state.display_height, c.display_height) << c.name;
        // The two thin pictures arrive here with a display side of 0, and the run has to cope with
        // that.
        EXPECT_NO_THROW(apply_bokeh(state, panel_texts{}, no_progress)) << c.name;
        EXPECT_EQ(FFT_SIZE_, 256u) << c.name;
    }
}

} // namespace
