/*
 * Checks what happens between a file on disk and a session ready to run: which decoder the bytes
 * go to, what a refusal says, and what state the session is in afterwards. Files are generated in
 * memory, and mostly written to a scratch folder and opened by path. The failing cases compare the
 * session before and after the attempt; the others go on to apply a run or look at the decoded
 * pixels. The content of a file decides its format, so several files carry a misleading name on
 * purpose.
 */
#include "fix_fft.h"
#include "jpeg_fixtures.h"
#include "refused_blocks.h"
#include "robust_fixture.h"
#include "session_fixture.h"
#include "test_files.h"
#include "working_pictures.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>

namespace {

std::vector<std::uint8_t> jpeg_of(int width, int height, const encoding& how = {})
{
    return libjpeg_file(gradient_picture(width, height).pixels, width, height, how);
}

// The header ends with a single newline after the maximum of 255, and the pixel bytes follow as
// they are, three to a pixel. An extra byte in between would shift every sample.
std::vector<std::uint8_t> ppm_file_of(const rgb8_image& picture)
{
    std::vector<std::uint8_t> file =
        bytes_of("P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n");
    file.insert(file.end(), picture.pixels.begin(), picture.pixels.end());
    return file;
}

// One attempt to open and the refusal it should meet. The FFT size is kept as text, so that input
// which is no number can be tried too.
struct failing_open {
    std::string what;
    std::string path;
    std::string fft_size;
    std::string message;             // empty: any refusal of the content, naming the file
    std::size_t refused_block = 0;   // bytes of a block the engine is refused; 0 for none
};

// Opening is all or nothing: whichever step refuses, the session is as it was, with or
// without a picture already open.
TEST(OpeningThatFails, LeavesTheSessionAsItWas)
{
    const scratch_folder folder;
    const std::string small = folder.path("small.jpg");
    // This file is a good one, so the cases that use it can fail only through the FFT size or the
    // refused block.
    put_file(small, jpeg_of(64, 48));
    std::vector<failing_open> cases = {
        {"a missing file", folder.path("missing.jpg"), "512",
         "Cannot open file \"" + folder.path("missing.jpg") + "\". No such file or directory"},
        {"a refused FFT size", small, "300", "The FFT size must be 256, 512, 1024, 2048, 4096 or Full resolution, not 300."},
        {"an FFT size that is no integer", small, "5x", "''5x'' is not a valid integer value"},
        {"no memory for the FFT table", small, "4096", "Not enough memory for the FFT tables of size 4096.",
         4096 * sizeof(float)},
    };
    // Bytes that start as another format's go to that format's decoder, whose refusal they get.
    for (const damaged_file& file : damaged_files()) {
        const std::string path = folder.path(file.name + ".jpg");
        put_file(path, file.bytes);
        // Bytes that no format claims count as JPEG here, as they do when a photo is read. The
        // exact message is expected only of JPEG files that have one listed; the others leave it
        // empty and are checked against a pattern.
        const bool jpeg = sniff_format(file.bytes.data(), file.bytes.size()).value_or(picture_format::jpeg) ==
                          picture_format::jpeg;
        const std::string named = "Cannot open file \"" + path + "\" as a photo. ";
        cases.push_back({file.name, path, "512", jpeg && !file.message.empty() ? named + file.message : std::string()});
    }

    picture_session none;
    picture_session open = opened(test_picture(300, 200), "512");
    // Both sessions go through all the cases in turn, so each attempt also starts from what the
    // failed ones before it left.
    for (picture_session* session : {&none, &open})
        for (const failing_open& c : cases) {
            const std::string report = failed_open(*session, [&] {
                std::optional<refused_blocks> refusal;
                // The block of 4096 * 4 = 16384 bytes is refused for this one call: the object
                // goes when the lambda is left, also by an exception, and cannot disturb the next
                // case.
                if (c.refused_block != 0) refusal.emplace(c.refused_block);
                session->open(c.path, c.fft_size);
            });
            const std::string what = c.what + (session == &none ? ", no picture yet" : ", a picture open");
            const std::string named = "Cannot open file \"" + c.path + "\" as a photo. ";
            if (c.message.empty()) {
                // The pattern covers only what follows the file's name. The start is capped at the
                // report's length, because substr throws when it lies past the end, and a short
                // report should fail with its text shown.
                EXPECT_TRUE(std::regex_match(report.substr(std::min(named.size(), report.size())),
                                             std::regex("(JPEG error #[0-9]+: .+|(PNG|TIFF|HEIF|PPM) error: .+) \\| as before")))
                    << what << ": " << report;
                // The pattern above skipped this part without looking at it, so it is checked
                // here.
                EXPECT_TRUE(report.starts_with(named)) << what << ": " << report;
            } else {
                EXPECT_EQ(report, c.message + " | as before") << what;
            }
        }
}

TEST(OpeningAnUnusualFile, PreparesAndRuns)
{
    encoding turned;
    // The block asks for a quarter turn, so the stored 300 x 40 is expected as a source of 40 x
    // 300.
    turned.app1_blocks = {exif_block(6, false)};
    encoding subsampled_411;
    subsampled_411.luma_h_sampling = 4;
    subsampled_411.luma_v_sampling = 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        // The source size is that of the upright photo. The display size is the photo reduced to
        // fit 256: 40 x 300 becomes 40 * 256 / 300 = 34.1, so 34, by 256. A side of 1 in 2000
        // would come to 0.128 and is kept at 1, and 17 x 9 is not enlarged.
        int source_width, source_height, display_width, display_height;
    } cases[] = {
        {"1 x 1", jpeg_of(1, 1), 1, 1, 1, 1},
        {"17 x 9 in 4:1:1", jpeg_of(17, 9, subsampled_411), 17, 9, 17, 9},
        // A side that reduction would take to nothing keeps a pixel.
        {"1 x 300", jpeg_of(1, 300), 1, 300, 1, 256},
        {"1 x 2000", jpeg_of(1, 2000), 1, 2000, 1, 256},
        {"2000 x 1", jpeg_of(2000, 1), 2000, 1, 256, 1},
        {"300 x 40 to be turned clockwise", jpeg_of(300, 40, turned), 40, 300, 34, 256},
    };
    for (const auto& c : cases) {
        picture_session session;
        open_picture(session, c.file, "256");
        const picture_state& state = session.state();
        EXPECT_EQ(state.source.pixels.width, c.source_width) << c.name;
        EXPECT_EQ(state.source.pixels.height, c.source_height) << c.name;
        EXPECT_EQ(state.working.display_width, c.display_width) << c.name;
        EXPECT_EQ(state.working.display_height, c.display_height) << c.name;
        EXPECT_NO_THROW(apply_once(session)) << c.name;
        // The run must use the size asked for, even for a picture of a single pixel.
        EXPECT_EQ(FFT_SIZE_, 256u) << c.name;
        std::vector<std::string> warnings;
        // Encoding comes after the run, so it is the result of that run which has to be savable.
        EXPECT_FALSE(session.encoded_result(picture_format::jpeg, with({}), warnings).empty()) << c.name;
    }
}

// The planes of the first run at a large size are made while the photo is read; they change
// nothing in what the run gives.
TEST(OpeningAFile, MakesTheFirstRunsPlanesMeanwhile)
{
    const std::vector<std::uint8_t> file = jpeg_of(300, 200);
    const struct {
        const char* size;
        std::int32_t edge;  // 0: no planes
    } cases[] = {{"1024", 1024}, {"2048", 2048}, {"256", 0}, {"Full resolution", 0}};
    for (const auto& c : cases) {
        picture_session session;
        open_picture(session, file, c.size);
        // An edge of 0 means that no planes were made, as at 256 and at full resolution.
        EXPECT_EQ(session.state().planes.kernel_plane.width, c.edge) << c.size;
        EXPECT_EQ(session.state().planes.channel_planes[0].height, c.edge) << c.size;
    }
    picture_session read;
    open_picture(read, file, "1024");
    // This session starts from the pixels the first one decoded, so a difference between the
    // results cannot come from the JPEG decoding.
    picture_session taken = opened(rgb8_of(read.state().source.pixels), "1024");
    EXPECT_TRUE(same_pixels(apply_once(read), apply_once(taken)));
}

TEST(ReadPhoto, ReadsAPpmWhateverItsName)
{
    const scratch_folder folder;
    const rgb8_image picture = test_picture(5, 3);
    // One name that misleads, one that fits and one without an extension: all must give the same
    // pixels.
    for (const char* name : {"photo.jpg", "photo.ppm", "photo"}) {
        put_file(folder.path(name), ppm_file_of(picture));
        EXPECT_EQ(read_photo(folder.path(name)).pixels.samples8, picture.pixels) << name;
    }
}

TEST(ReadPhoto, ReadsWhatNoFormatClaimsAsJpeg)
{
    const scratch_folder folder;
    const std::string jpeg = folder.path("photo.ppm");
    // A JPEG under a PPM name, the reverse of the test above.
    put_file(jpeg, jpeg_of(40, 30));
    const photo read = read_photo(jpeg);
    EXPECT_EQ(read.pixels.width, 40);
    EXPECT_EQ(read.pixels.height, 30);

    // The grey file is complete, with 15 bytes for 5 x 3 pixels, but P5 is not claimed as PPM, so
    // it falls to the JPEG decoder, which names its first two bytes. The other two start with P6
    // and get the PPM decoder's refusal: one has no sizes after it, the other holds 3 of the 45
    // bytes it needs.
    const struct {
        const char* name;
        std::string content;
        std::string message;  // a pattern
    } refused[] = {
        {"grey.ppm", "P5\n5 3\n255\n" + std::string(15, 'x'), "JPEG error #53: Not a JPEG file: starts with 0x50 0x35"},
        {"notes.ppm", "P6 is a paper size", "PPM error: .*"},
        {"cut.jpg", "P6\n5 3\n255\nxyz", "PPM error: .*"},
    };
    for (const auto& c : refused) {
        put_file(folder.path(c.name), bytes_of(c.content));
        // The folder's path is matched by a wildcard, since only the file's own name is known
        // beforehand.
        const std::string message = message_of([&] { read_photo(folder.path(c.name)); });
        // Every refusal names the file.
        EXPECT_TRUE(std::regex_match(message, std::regex("Cannot open file \".*/" + std::string(c.name) + "\" as a photo. " + c.message)))
            << c.name << ": " << message;
    }
}

} // namespace
