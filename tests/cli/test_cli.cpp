#include "fix_fft.h"
#include "jpeg.h"
#include "picture.h"
#include "pnm.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct cli_result {
    int exit_code;
    std::string errors;
};

// Runs marvane-cli with the arguments (each single-quoted for the shell).
cli_result run_cli(std::initializer_list<std::string> arguments, const fs::path& folder)
{
    std::string command = "'" MARVANE_CLI_PATH "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    const fs::path errors = folder / "stderr.txt";
    command += " 2>'" + errors.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("marvane-cli-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        picture_.width = 90;
        picture_.height = 60;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x)
                picture_.pixels.insert(picture_.pixels.end(), {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4),
                                                               static_cast<std::uint8_t>((x * y) % 256)});
        jpeg_write(path("in.jpg"), picture_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    // What the engine itself gives for the file and settings, as the window would show it.
    rgb8_image engine_result(const panel_texts& texts, int runs) const
    {
        picture_state state;
        load_source(state, jpeg_read(path("in.jpg")));
        EXPECT_TRUE(prepare_picture(state, texts.fft_size));
        state.image_loaded = true;
        for (int r = 0; r < runs; ++r) apply_bokeh(state, texts, [] {});
        return display_pixels(state);
    }

    fs::path folder_;
    rgb8_image picture_;
};

} // namespace

TEST_F(CommandLine, WritesExactlyWhatTheEngineShows)
{
    panel_texts texts;
    texts.fft_size = "256";
    texts.radius = "6";
    texts.num_blades = "6";
    texts.boost = "2";
    texts.threshold = "200";
    const cli_result r = run_cli({path("in.jpg"), "-o", path("out.ppm"), "--fft-size", "256", "--radius", "6", "--blades=6",
                                  "--boost", "2", "--threshold", "200", "--runs", "2"},
                                 folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const rgb8_image written = ppm_file_read(path("out.ppm"));
    const rgb8_image want = engine_result(texts, 2);
    EXPECT_EQ(written.width, 90);
    EXPECT_EQ(written.height, 60);
    EXPECT_TRUE(written.pixels == want.pixels);
}

TEST_F(CommandLine, NoRunsWritesThePreparedPictureAndJpegOutputDecodes)
{
    ASSERT_EQ(run_cli({path("in.jpg"), "-o", path("prepared.ppm"), "--runs", "0"}, folder_).exit_code, 0);
    EXPECT_TRUE(ppm_file_read(path("prepared.ppm")).pixels == jpeg_read(path("in.jpg")).pixels);
    ASSERT_EQ(run_cli({path("in.jpg"), "-o", path("out.JPEG"), "--swirl"}, folder_).exit_code, 0);
    EXPECT_EQ(jpeg_read(path("out.JPEG")).width, 90);
}

TEST_F(CommandLine, PreviewAloneWritesTheApertureOnly)
{
    const cli_result r = run_cli({"--preview", path("shape.ppm")}, folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const rgb8_image shape = ppm_file_read(path("shape.ppm"));
    ASSERT_EQ(shape.width, 137);
    ASSERT_EQ(shape.height, 142);
    const auto grey_at = [&](int x, int y) { return shape.pixels[static_cast<std::size_t>((y * 137 + x) * 3)]; };
    EXPECT_EQ(grey_at(68, 68), 128);
    EXPECT_EQ(grey_at(78, 68), 95);
    EXPECT_EQ(grey_at(68 + 21, 68), 0);
}

TEST_F(CommandLine, ErrorsExitWithAMessageAndWriteNothing)
{
    std::ofstream(path("fake.jpg"), std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
    const struct {
        std::initializer_list<std::string> arguments;
        int exit_code;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: marvane-cli"},
        {{path("in.jpg")}, 2, "no OUTPUT"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{path("in.jpg"), "-o", path("out.png")}, 2, "OUTPUT must end in .jpg, .jpeg or .ppm"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--radius"}, 2, "--radius needs a value"},
        {{path("missing.jpg"), "-o", path("out.ppm")}, 1, "Cannot open file"},
        {{path("fake.jpg"), "-o", path("out.ppm")}, 1, "JPEG error #"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--gamma", "abc"}, 1, "'abc' is not a valid floating point value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--iterations", "x"}, 1, "''x'' is not a valid integer value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--fft-size", "300"}, 1, "The FFT size must be"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--radius", "0"}, 1, "cannot be evaluated"},
        {{path("in.jpg"), "-o", path("no-such-folder/out.ppm")}, 1, "Cannot create file"},
    };
    for (const auto& c : cases) {
        const cli_result r = run_cli(c.arguments, folder_);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << "wanted '" << c.message << "' in: " << r.errors;
        EXPECT_FALSE(fs::exists(path("out.ppm")));
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) files += entry.path().filename() != "stderr.txt";
    EXPECT_EQ(files, 2u) << "only the input files remain";
}

TEST_F(CommandLine, HelpAndVersion)
{
    EXPECT_EQ(run_cli({"--help"}, folder_).exit_code, 0);
    EXPECT_EQ(run_cli({"--version"}, folder_).exit_code, 0);
}
