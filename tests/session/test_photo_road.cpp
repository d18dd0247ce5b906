#include "colour.h"
#include "float_blur.h"
#include "icc_profiles.h"
#include "metadata_fixtures.h"
#include "photo_fixtures.h"
#include "session_fixture.h"
#include "test_files.h"
#include "working_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <numeric>

namespace {

// The bytes the session saves in `format`, with the settings' defaults but for `changes`.
std::vector<std::uint8_t> saved(const picture_session& session, picture_format format,
                                std::initializer_list<std::pair<setting, const char*>> changes = {})
{
    std::vector<std::string> warnings;
    std::vector<std::uint8_t> file = session.encoded_result(format, with(changes), warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return file;
}

picture_session opened_file(const std::vector<std::uint8_t>& bytes, const char* fft_size)
{
    const scratch_folder folder;
    const std::string path = folder.path("photo");
    put_file(path, bytes);
    picture_session session;
    session.open(path, fft_size);
    return session;
}

// The linear light of every colour sample of a floating-point picture of 0..255, summed.
double linear_light_sum(const float_picture& picture)
{
    const tone_curves srgb({});
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        const float* plane = float_picture_channel(&picture, c);
        for (std::size_t i = 0; i < float_picture_plane_size(&picture); ++i)
            sum += srgb.to_linear(c, plane[i] / 255.0f);
    }
    return sum;
}

} // namespace

// A camera's photo to be turned upright comes out upright in every format, at every working
// size, with its colour profile and its metadata set upright and to the saved size.
TEST(PhotoRoad, ACameraPhotoComesOutUprightWithItsProfileAndMetadata)
{
    const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
    const std::vector<std::uint8_t> camera = camera_jpeg(Exiv2::littleEndian, profile);
    for (const char* size : {"256", "Full resolution"}) {
        picture_session session = opened_file(camera, size);
        ASSERT_TRUE(session.open_warnings().empty()) << session.open_warnings().front();
        apply_once(session);
        const struct {
            picture_format format;
            const char* bits;
            const char* what;
        } outputs[] = {{picture_format::jpeg, "8", "JPEG"},
                       {picture_format::png, "8", "PNG"},
                       {picture_format::png, "16", "16-bit PNG"},
                       {picture_format::tiff, "16", "16-bit TIFF"}};
        for (const auto& output : outputs) {
            const std::string what = std::string(output.what) + " at " + size;
            const std::vector<std::uint8_t> file = saved(session, output.format, {{setting::bits, output.bits}});
            const photo read = decode_photo(file.data(), file.size());
            EXPECT_EQ(read.pixels.width, 48) << what;
            EXPECT_EQ(read.pixels.height, 64) << what;
            EXPECT_EQ(read.pixels.bits, std::atoi(output.bits)) << what;
            EXPECT_EQ(read.icc_profile, profile) << what;
            expect_photo_metadata_kept(exiv2_read(file), what);
        }
        const std::vector<std::uint8_t> stripped = saved(session, picture_format::jpeg, {{setting::strip_metadata, "true"}});
        const exiv2_view none = exiv2_read(stripped);
        EXPECT_TRUE(none.exif.empty() && none.xmp.empty() && none.iptc.empty()) << size;
        EXPECT_EQ(decode_photo(stripped.data(), stripped.size()).icc_profile, profile) << size;
    }
}

// The square sizes keep eight bits: their 16-bit output is the 8-bit one times 257, exactly.
TEST(PhotoRoad, SixteenBitsFromTheSquarePathAreItsEightBitsScaled)
{
    picture_session session = opened(test_picture(90, 60));
    apply_once(session);
    const std::vector<std::uint8_t> eight = saved(session, picture_format::ppm);
    const std::vector<std::uint8_t> sixteen = saved(session, picture_format::ppm, {{setting::bits, "16"}});
    const photo narrow = decode_photo(eight.data(), eight.size());
    const photo wide = decode_photo(sixteen.data(), sixteen.size());
    ASSERT_EQ(wide.pixels.samples16.size(), narrow.pixels.samples8.size());
    for (std::size_t i = 0; i < narrow.pixels.samples8.size(); ++i)
        ASSERT_EQ(wide.pixels.samples16[i], narrow.pixels.samples8[i] * 257) << "sample " << i;
}

// At full resolution the photo keeps its own size, its depth and its alpha.
TEST(PhotoRoad, FullResolutionKeepsTheSizeDepthAndAlphaOfThePhoto)
{
    const std::vector<std::uint8_t> png = encode_photo(picture_format::png, gradient_pixels(300, 170, 4, 16), {}, {.bits = 16});
    picture_session session = opened_file(png, "full");
    EXPECT_EQ(session.next_run_kind(settings_texts{}), run_kind::floating);
    apply_once(session, with({{setting::radius, "7"}}));
    const std::vector<std::uint8_t> file = saved(session, picture_format::png, {{setting::bits, "16"}});
    const photo read = decode_photo(file.data(), file.size());
    EXPECT_EQ(read.pixels.width, 300);
    EXPECT_EQ(read.pixels.height, 170);
    EXPECT_EQ(read.pixels.channels, 4);
    EXPECT_EQ(read.pixels.bits, 16);
    EXPECT_EQ(session.display_pixels().width, 300);
}

// In linear light a bright point spreads its light over the aperture and keeps all of it, also
// above what 8 bits hold; blurred as encoded values the same point loses most of its light.
TEST(PhotoRoad, LinearLightKeepsTheEnergyOfABoostedPoint)
{
    rgb8_image dark = uniform_picture(64, 64, 0, 0, 0);
    for (int c = 0; c < 3; ++c) dark.pixels[(32 * 64 + 32) * 3 + static_cast<std::size_t>(c)] = 255;
    const settings_texts boosted = with({{setting::radius, "6"}, {setting::boost, "20"}, {setting::threshold, "250"}});
    const double point = 3 * 20.0;  // three channels of linear light 1, boosted 20 times

    picture_session linear = opened(dark, "full");
    settings_texts in_linear_light = boosted;
    in_linear_light[setting::linear] = "true";
    apply_once(linear, in_linear_light);
    EXPECT_NEAR(linear_light_sum(std::get<float_picture>(linear.state().working.work_image)), point, point * 1e-3);

    picture_session encoded = opened(dark, "full");
    apply_once(encoded, boosted);
    EXPECT_LT(linear_light_sum(std::get<float_picture>(encoded.state().working.work_image)), point * 0.5);
}

// A plain linear-light blur reads the picture through the tone curves instead of converting a
// copy first: the result is the converted copy's blur bit for bit, with alpha and without.
TEST(PhotoRoad, LinearLightThroughTheBlurIsTheBlurOfTheConvertedCopy)
{
    const std::vector<std::uint8_t> profile = mixed_curves_profile();
    for (int channels : {3, 4}) {
        const pixel_buffer pixels = gradient_pixels(97, 61, channels, 16);
        picture_session session =
            opened_file(encode_photo(picture_format::png, pixels, profile, {.bits = 16}), "Full resolution");
        const settings_texts texts = with({{setting::linear, "true"}, {setting::radius, "6"}});
        apply_once(session, texts);

        const tone_curves curves(profile);
        float_picture want;
        float_from_pixels(&want, session.state().source.pixels);
        to_linear_light(&want, curves);
        const bokeh_params_t aperture = read_bokeh_params(texts);
        float_blur(&want, &aperture, {});
        from_linear_light(&want, curves);

        const float_picture& got = std::get<float_picture>(session.state().working.work_image);
        ASSERT_EQ(got.channels, channels);
        const std::size_t count = float_picture_plane_size(&want) * static_cast<std::size_t>(channels);
        EXPECT_TRUE(std::equal(got.samples.get(), got.samples.get() + count, want.samples.get())) << channels << " channels";
    }
}

// Saved in sRGB, a photo of a wide-gamut profile carries lcms2's sRGB profile, EXIF ColorSpace
// sRGB and the pixels shown converted by lcms2 to within a level, alpha untouched; kept, it
// carries its own profile and the pixels shown, exactly.
TEST(PhotoRoad, AnOutputInSrgbHoldsThePixelsConvertedFromTheirProfile)
{
    const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
    picture_session session = opened_file(
        encode_photo(picture_format::png, gradient_pixels(40, 30, 4, 16), profile, {.bits = 16}), "Full resolution");
    apply_once(session, with({{setting::radius, "3"}}));
    const struct {
        picture_format format;
        const char* bits;
        const char* what;
    } outputs[] = {{picture_format::png, "8", "PNG"},
                   {picture_format::png, "16", "16-bit PNG"},
                   {picture_format::tiff, "8", "TIFF"},
                   {picture_format::tiff, "16", "16-bit TIFF"}};
    for (const auto& output : outputs) {
        const pixel_buffer shown = session.result_pixels(std::atoi(output.bits));
        const std::vector<std::uint8_t> kept_file = saved(session, output.format, {{setting::bits, output.bits}});
        const photo kept = decode_photo(kept_file.data(), kept_file.size());
        EXPECT_EQ(kept.icc_profile, profile) << output.what;
        EXPECT_EQ(kept.pixels.samples8, shown.samples8) << output.what;
        EXPECT_EQ(kept.pixels.samples16, shown.samples16) << output.what;
        EXPECT_EQ(exif_value(exiv2_read(kept_file), "Exif.Photo.ColorSpace"), "<none>") << output.what;

        const std::vector<std::uint8_t> srgb_file =
            saved(session, output.format, {{setting::bits, output.bits}, {setting::output_profile, "srgb"}});
        const photo srgb = decode_photo(srgb_file.data(), srgb_file.size());
        EXPECT_EQ(srgb.icc_profile, srgb_profile()) << output.what;
        EXPECT_EQ(exif_value(exiv2_read(srgb_file), "Exif.Photo.ColorSpace"), "1") << output.what;
        const double top = shown.bits == 8 ? 255 : 65535;
        const auto sample = [](const pixel_buffer& pixels, std::size_t i) {
            return pixels.bits == 8 ? double(pixels.samples8[i]) : double(pixels.samples16[i]);
        };
        const std::size_t count = std::size_t(shown.width) * std::size_t(shown.height);
        std::vector<double> rgb;
        for (std::size_t p = 0; p < count; ++p)
            for (std::size_t c = 0; c < 3; ++c) rgb.push_back(sample(shown, p * 4 + c) / top);
        const std::vector<double> want = to_srgb_in_doubles(rgb, profile);
        double worst = 0, moved = 0;
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(sample(srgb.pixels, p * 4 + c) - want[p * 3 + c] * top));
                moved = std::max(moved, std::abs(sample(shown, p * 4 + c) - want[p * 3 + c] * top));
            }
            ASSERT_EQ(sample(srgb.pixels, p * 4 + 3), sample(shown, p * 4 + 3)) << output.what << " alpha of pixel " << p;
        }
        EXPECT_LE(worst, 1.0) << output.what;
        EXPECT_GT(moved, top / 50) << output.what << ": the profiles differ little for these pixels";
    }
}
