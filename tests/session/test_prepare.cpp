/*
 * Checks how a picture is opened, fitted into a square working picture and named for saving. A
 * session takes a photo in two steps, take() building the prepared picture and commit() putting it
 * in place, while prepare() works again from the photo already held. The size in use is also kept
 * in FFT_SIZE_, which is read without a session, so it reflects the last one that set it. A size's
 * text is accepted, refused as a number, or raises a conversion_error.
 */
#include "errors.h"
#include "fix_fft.h"
#include "robust_fixture.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

TEST(PreparePicture, WorkingSizeAndDisplaySize)
{
    // The longer side is brought down to the size and the other follows in proportion: 3000 x 2000
    // at 512 gives 2000 * 512 / 3000 = 341.3, shown as 341. A picture that fits, such as 300 x
    // 200, is not enlarged.
    const struct { int width, height; const char* fft_size; int display_width, display_height; } cases[] = {
        {300, 200, "512", 300, 200},
        {3000, 2000, "512", 512, 341},
        {512, 512, "512", 512, 512},
        {1024, 100, "256", 256, 25},
        {100, 1024, "256", 25, 256},
    };
    for (const auto& c : cases) {
        const picture_session session = opened(test_picture(c.width, c.height), c.fft_size);
        const picture_state& state = session.state();
        const int size = std::atoi(c.fft_size);
        EXPECT_EQ(FFT_SIZE_, static_cast<std::uint32_t>(size));
        EXPECT_EQ(session.fft_size(), static_cast<std::uint32_t>(size));
        ASSERT_TRUE(square_picture(state.working));
        EXPECT_EQ(working_width(state.working), size);
        EXPECT_EQ(working_height(state.working), size);
        EXPECT_EQ(state.working.display_width, c.display_width) << c.width << " x " << c.height;
        EXPECT_EQ(state.working.display_height, c.display_height) << c.width << " x " << c.height;
    }
}

TEST(PreparePicture, APictureThatFitsIsShownUnchanged)
{
    const rgb8_image picture = test_picture(300, 200);
    EXPECT_TRUE(same_pixels(opened(picture, "512").display_pixels(), picture));
}

// What the window would show comes from the prepared picture before it is put in place;
// until then nothing has changed.
TEST(PreparePicture, TakingChangesNothingUntilCommitted)
{
    picture_session session = opened(test_picture(300, 200), "512");
    const std::string before = describe(session.state());
    // The session still holds the 300 x 200 picture here; the new one lives in `prepared` until
    // commit() moves it in.
    prepared_picture prepared = session.take(photo_of(test_picture(1000, 700)), "/photos/tree.jpeg", "256");
    const rgb8_image shown = display_pixels(prepared.working);
    EXPECT_EQ(describe(session.state()), before);
    EXPECT_EQ(session.proposed_save_name(), "picture_marvane.jpg");

    session.commit(std::move(prepared));
    EXPECT_TRUE(same_pixels(session.display_pixels(), shown));
    EXPECT_EQ(FFT_SIZE_, 256u);
    EXPECT_EQ(session.state().source.pixels.width, 1000);
    EXPECT_EQ(session.proposed_save_name(), "/photos/tree_marvane.jpeg");
}

// Preparing again keeps the opened picture and its name; only the working picture and
// the FFT size follow the new size.
TEST(PreparePicture, AgainAtAnotherSizeKeepsTheOpenedPicture)
{
    const rgb8_image picture = test_picture(700, 300);
    picture_session session = opened(picture, "256");
    const picture_state& state = session.state();
    ASSERT_TRUE(session.prepare("1024"));
    EXPECT_EQ(state.source.pixels.samples8, picture.pixels);
    EXPECT_EQ(state.opened_path, "picture.jpg");
    EXPECT_EQ(working_width(state.working), 1024);
    // At 256 the picture had been reduced to fit, so 700 across shows that the new working picture
    // is made from the opened one, not from the reduced one.
    EXPECT_EQ(state.working.display_width, 700);
    EXPECT_EQ(FFT_SIZE_, 1024u);
    ASSERT_TRUE(session.prepare("256"));
    EXPECT_TRUE(same_pixels(session.display_pixels(), opened(picture, "256").display_pixels()));
}

TEST(PreparePicture, RefusedOrUnreadableSizesChangeNothing)
{
    picture_session session = opened(test_picture(300, 200), "512");
    const std::string before = describe(session.state());

    // A number outside the accepted sizes returns false, while text that is no number, including
    // none at all, throws.
    EXPECT_FALSE(session.prepare("300"));
    EXPECT_FALSE(session.prepare("0"));
    EXPECT_FALSE(session.prepare_again("8192"));
    EXPECT_EQ(message_of([&] { session.prepare("abc"); }), "''abc'' is not a valid integer value");
    EXPECT_THROW(session.prepare(""), conversion_error);
    EXPECT_EQ(describe(session.state()), before);
}

TEST(PreparePicture, WithoutAPictureSaysSo)
{
    picture_session session;
    EXPECT_THROW(session.prepare("512"), no_picture_error);
    EXPECT_THROW(session.prepare_again("512"), no_picture_error);
    EXPECT_FALSE(session.image_loaded());
}

// Before any picture the size in use is the one last chosen, the panel's default at first.
TEST(FftSizeInUse, IsTheChosenOneUntilAPictureIsOpened)
{
    picture_session session;
    EXPECT_EQ(session.fft_size(), 512u);
    session.choose_fft_size(2048);
    EXPECT_EQ(session.fft_size(), 2048u);
    // The size given to take() wins over the 2048 chosen before.
    session.commit(session.take(photo_of(test_picture(40, 30)), "a.jpg", "256"));
    EXPECT_EQ(session.fft_size(), 256u);
}

TEST(FftSizeInUseDeathTest, CannotBeChosenWithAPictureOpen)
{
    // The threadsafe style starts the test program anew for the death test instead of going on in
    // a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    picture_session session = opened(test_picture(40, 30));
    // The pattern quotes the condition itself, so renaming the member or rewording the check means
    // changing it here too.
    EXPECT_DEATH(session.choose_fft_size(1024), "Assertion failed: !state_.image_loaded");
}

TEST(ReadFftSize, AcceptsExactlyTheComboItems)
{
    for (const char* text : {"256", "512", "1024", "2048", "4096", " 1024 "}) EXPECT_TRUE(read_fft_size(text)) << text;
    // 1, 10 and 102 are beginnings of 1024, so they show that a partial match is not enough.
    for (const char* text : {"1", "10", "102", "128", "8192", "-512", "0"}) EXPECT_FALSE(read_fft_size(text)) << text;
    EXPECT_THROW(read_fft_size("1024.0"), conversion_error);
    EXPECT_EQ(fft_size_refused_message("300"), "The FFT size must be 256, 512, 1024, 2048, 4096 or Full resolution, not 300.");
    for (const char* text : {"full", "Full resolution", " FULL ", "full Resolution\t"})
        EXPECT_TRUE(names_full_resolution(text)) << text;
    for (const char* text : {"fullres", "full size", "512", ""}) EXPECT_FALSE(names_full_resolution(text)) << text;
    // Typed letter by letter, the text is on its way until it is all there.
    for (const char* text : {"F", "fu", "Full ", "FULL R", "full resolutio", "Full resolution"})
        EXPECT_TRUE(begins_full_resolution(text)) << text;
    // Empty and blank texts do not count as a beginning, and one letter after the complete name is
    // already too many.
    for (const char* text : {"", " ", "Fx", "full resolutions", "5"}) EXPECT_FALSE(begins_full_resolution(text)) << text;
}

TEST(ProposedSaveName, InsertsBeforeTheFirstJpOfTheFileName)
{
    // The mark goes in front of the dot, and the folders are left out of the search, so the .jpg
    // in /set.jpg/ stays as it is. Without a match, as in scan.bmp, the name comes back unchanged.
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
    EXPECT_EQ(picture_session().proposed_save_name(), "") << "before any file";
}
