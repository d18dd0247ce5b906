/*
 * Tests how a loaded picture is fitted into the square working image, which size texts are
 * accepted, and which file name is proposed for saving. Loading stores the source only; preparing
 * reads the size, sets FFT_SIZE_ and builds the working image, and it must do all of this or
 * nothing.
 */
#include "road_fixture.h"
#include "textconv.h"

TEST(PreparePicture, WorkingSizeAndDisplaySize)
{
    // The longer side is reduced to the FFT size and the other follows in proportion, without the
    // fraction: 2000 * 512 / 3000 = 341.3 gives 341. A picture that already fits is not enlarged.
    const struct { int width, height; const char* fft_size; int display_width, display_height; } cases[] = {
        {300, 200, "512", 300, 200},
        {3000, 2000, "512", 512, 341},
        {512, 512, "512", 512, 512},
        {1024, 100, "256", 256, 25},
        {100, 1024, "256", 25, 256},
    };
    for (const auto& c : cases) {
        const picture_state state = opened(test_picture(c.width, c.height), c.fft_size);
        const int size = std::atoi(c.fft_size);
        EXPECT_EQ(FFT_SIZE_, static_cast<std::uint32_t>(size));
        EXPECT_EQ(state.work_image.width, size);
        EXPECT_EQ(state.work_image.height, size);
        EXPECT_EQ(state.display_width, c.display_width) << c.width << " x " << c.height;
        EXPECT_EQ(state.display_height, c.display_height) << c.width << " x " << c.height;
    }
}

TEST(PreparePicture, APictureThatFitsIsShownUnchanged)
{
    const rgb8_image picture = test_picture(300, 200);
    const picture_state state = opened(picture, "512");
    EXPECT_TRUE(same_pixels(display_pixels(state), picture));
}

TEST(PreparePicture, RefusedOrUnreadableSizesChangeNothing)
{
    picture_state state = opened(test_picture(300, 200), "512");
    const rgb8_image before = display_pixels(state);
    load_source(state, test_picture(64, 64));  // a new source only shows once it is prepared

    // A whole number that is not on offer is refused with false, while text that is no whole
    // number throws; either way the earlier picture and size must stay.
    EXPECT_FALSE(prepare_picture(state, "300"));
    EXPECT_FALSE(prepare_picture(state, "0"));
    EXPECT_THROW(prepare_picture(state, "abc"), conversion_error);
    EXPECT_THROW(prepare_picture(state, ""), conversion_error);
    EXPECT_EQ(FFT_SIZE_, 512u);
    EXPECT_EQ(state.work_image.width, 512);
    EXPECT_TRUE(same_pixels(display_pixels(state), before));
}

TEST(ReadFftSize, AcceptsExactlyTheComboItems)
{
    for (const char* text : {"256", "512", "1024", "2048", "4096", " 1024 "}) EXPECT_TRUE(read_fft_size(text)) << text;
    // 1, 10 and 102 are beginnings of 1024, so matching part of an item would let them through;
    // 128 and 8192 are the powers of two just outside the range.
    for (const char* text : {"1", "10", "102", "128", "8192", "-512", "0"}) EXPECT_FALSE(read_fft_size(text)) << text;
    EXPECT_THROW(read_fft_size("1024.0"), conversion_error);
}

TEST(ProposedSaveName, InsertsBeforeTheFirstJpOfTheFileName)
{
    // The search ignores case and starts after the last slash, so the folder set.jpg is passed
    // over. In a.jp.jpg the first match wins, and a name without a match is returned unchanged.
    const struct { const char* opened, *want; } cases[] = {
        {"/photos/Beach.JPG", "/photos/Beach_marvane.JPG"},
        {"tree.jpeg", "tree_marvane.jpeg"},
        {"photo.JPEG", "photo_marvane.JPEG"},
        {"/set.jpg/IMG_1.JPG", "/set.jpg/IMG_1_marvane.JPG"},
        {"scan.bmp", "scan.bmp"},
        {"a.jp.jpg", "a_marvane.jp.jpg"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(proposed_save_name(c.opened), c.want) << c.opened;
}
