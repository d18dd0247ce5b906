/*
 * Runs marvane-cli as a child process through the shell and judges it from outside: by its exit
 * code, its two output streams and the files it leaves. run_cli does this for the tests here, and
 * the CommandLine fixture gives each test a fresh folder with a small JPEG as the photo. What the
 * program should produce is worked out in this process: picture_session gives the blurred picture,
 * the decoders the untouched one, and the setting and preset tables the texts. Exact pixel
 * comparisons go through PPM, which stores its samples without loss.
 */
#include "jpeg.h"
#include "photo_file.h"
#include "png_fixtures.h"
#include "pnm.h"
#include "presets.h"
#include "rgb8_files.h"
#include "session_fixture.h"
#include "settings_file.h"
#include "test_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct cli_result {
    // The exit status of the shell's command, or -1 when WIFEXITED finds no normal exit; no test
    // wants -1.
    int exit_code;
    std::string errors;
    std::string output;
};

// A file that is missing or cannot be opened reads as an empty string, so a test that searches it
// fails on the search and not here.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs marvane-cli with the arguments (each single-quoted for the shell), its standard input
// read from `input` when one is named.
cli_result run_cli(const std::vector<std::string>& arguments, const fs::path& folder, const std::string& input = "")
{
    std::string command = "'" MARVANE_CLI_PATH "'";
    // Inside single quotes the shell leaves braces, blanks and backslashes alone, so {dir}/{stem}
    // arrives as written. An argument must not hold a single quote itself, as that would end the
    // quoting.
    for (const std::string& a : arguments) command += " '" + a + "'";
    if (!input.empty()) command += " <'" + input + "'";
    // Both streams go to files in the test's folder because std::system returns a status alone.
    // They are removed again before the return, so a listing of the folder shows just what the
    // tests and the program put there.
    const fs::path errors = folder / "stderr.txt";
    const fs::path output = folder / "stdout.txt";
    command += " 2>'" + errors.string() + "' >'" + output.string() + "'";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code, so it has to be unpacked. The texts are
    // read here, while the two files still exist.
    cli_result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(errors), contents(output)};
    fs::remove(errors);
    fs::remove(output);
    return result;
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's folder;
        // remove_all clears what a broken run with the same id may have left.
        folder_ = fs::temp_directory_path() / ("marvane-cli-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // A 90 x 60 picture with red rising to 178 along x and green to 236 along y, both within a
        // byte. x * y goes past 255, so blue wraps at 256 and gives the blur fine detail to
        // change.
        picture_.width = 90;
        picture_.height = 60;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x)
                picture_.pixels.insert(picture_.pixels.end(), {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4),
                                                               static_cast<std::uint8_t>((x * y) % 256)});
        // JPEG loses detail, so the file need not decode to picture_ exactly. Tests that need the
        // photo's pixels read them back from in.jpg.
        jpeg_write(path("in.jpg"), picture_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    // What the session itself gives for the file and settings, as the window would show it.
    rgb8_image session_result(const settings_texts& texts, int runs) const
    {
        picture_session session;
        session.open(path("in.jpg"), texts[setting::fft_size]);
        for (int r = 0; r < runs; ++r) session.apply(texts, {});
        return session.display_pixels();
    }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the program starts.
    void write_text(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }

    fs::path folder_;
    rgb8_image picture_;
};

} // namespace

TEST_F(CommandLine, WritesExactlyWhatTheSessionShows)
{
    // These texts and the arguments below have to say the same, one by one; a setting left out of
    // both keeps its default. --blades=6 also tries the form with an equals sign.
    const settings_texts texts = with({{setting::fft_size, "256"}, {setting::radius, "6"}, {setting::num_blades, "6"},
                                       {setting::boost, "2"}, {setting::threshold, "200"}});
    const cli_result r = run_cli({path("in.jpg"), "-o", path("out.ppm"), "--fft-size", "256", "--radius", "6", "--blades=6",
                                  "--boost", "2", "--threshold", "200", "--runs", "2"},
                                 folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const rgb8_image written = ppm_file_read(path("out.ppm"));
    const rgb8_image want = session_result(texts, 2);
    EXPECT_EQ(written.width, 90);
    EXPECT_EQ(written.height, 60);
    EXPECT_TRUE(written.pixels == want.pixels);
}

// Without soft edges, which split the pixels along the step by the photo's colours.
TEST_F(CommandLine, DepthKeepsTheNearHalfAndBlursTheFarHalf)
{
    // Depth 255 in columns 0 to 44 and 0 in columns 45 to 89. --focus 1 puts the focus on the
    // bright end, so the left half must stay sharp.
    std::vector<std::uint16_t> near_left;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x) near_left.push_back(x < 45 ? 255 : 0);
    put_file(path("depth.png"), libpng_file(near_left, 90, 60, {.colour = png_colour::grey}));
    const cli_result r =
        run_cli({path("in.jpg"), "-o", path("out.ppm"), "--fft-size", "full", "--radius", "4", "--depth", path("depth.png"),
                 "--focus", "1", "--depth-matting", "off"},
                folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const rgb8_image written = ppm_file_read(path("out.ppm"));
    const rgb8_image photo = jpeg_read(path("in.jpg"));
    ASSERT_EQ(written.width, 90);
    ASSERT_EQ(written.height, 60);
    std::size_t near_changed = 0, far_changed = 0;
    // `at` counts samples, three per pixel, so at / 3 % 90 is the column. Sample 134 belongs to
    // pixel 44 and the near half, sample 135 to pixel 45 and the far half. The comparison adds 1
    // for a sample that differs.
    for (std::size_t at = 0; at < written.pixels.size(); ++at)
        (at / 3 % 90 < 45 ? near_changed : far_changed) += written.pixels[at] != photo.pixels[at];
    EXPECT_EQ(near_changed, 0u);
    EXPECT_GT(far_changed, 45u * 60u);
}

// --subject finds the subject in its rectangle (a square that stands out here), writes its
// mask at the photo's size with --save-mask, and keeps it sharp while the rest is blurred.
TEST_F(CommandLine, SubjectMakesTheMaskThatKeepsItSharp)
{
    rgb8_image scene = uniform_picture(90, 60, 30, 110, 160);
    // The square covers columns 30 to 59 and rows 20 to 39. Its green and blue are 90 + x, so
    // column 45 holds 135, and a sample that ends up in another column shows as a wrong number.
    for (int y = 20; y < 40; ++y)
        for (int x = 30; x < 60; ++x)
            for (int c = 0; c < 3; ++c)
                scene.pixels[static_cast<std::size_t>((y * 90 + x) * 3 + c)] = static_cast<std::uint8_t>(c == 0 ? 230 : 90 + x);
    put_file(path("scene.png"), encode_photo(picture_format::png, photo_of(scene).pixels, {}, {}));
    // Taken as left, top, width and height, 24,14,42,32 leaves 6 pixels of background around the
    // square on each side.
    const cli_result r = run_cli({path("scene.png"), "-o", path("out.ppm"), "--fft-size", "full", "--radius", "3",
                                  "--subject", "24,14,42,32", "--save-mask", path("mask.png")},
                                 folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const photo mask = read_photo(path("mask.png"));
    ASSERT_EQ(mask.pixels.width, 90);
    ASSERT_EQ(mask.pixels.height, 60);
    EXPECT_EQ(mask.pixels.samples8[(30 * 90 + 45) * 3], 255);
    EXPECT_EQ(mask.pixels.samples8[(5 * 90 + 5) * 3], 0);
    const rgb8_image written = ppm_file_read(path("out.ppm"));
    // Looks at row 30 from column 34 to 55, which is 4 pixels in from the sides of the square, so
    // what happens right at its border stays out of the exact comparison.
    for (int x = 34; x < 56; ++x) EXPECT_EQ(written.pixels[static_cast<std::size_t>((30 * 90 + x) * 3 + 1)], 90 + x) << x;
}

TEST_F(CommandLine, NoRunsWritesThePreparedPictureAndJpegOutputDecodes)
{
    // With --runs 0 the photo is opened and written without a blur, so it must equal the decoded
    // JPEG sample for sample.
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
    // Column 68 is the middle of 137, with 68 columns on either side. From there the grey falls to
    // 95 at 10 pixels and is 0 at 21, past the edge of the aperture.
    EXPECT_EQ(grey_at(68, 68), 128);
    EXPECT_EQ(grey_at(78, 68), 95);
    EXPECT_EQ(grey_at(68 + 21, 68), 0);
}

TEST_F(CommandLine, ErrorsExitWithAMessageAndWriteNothing)
{
    std::ofstream(path("fake.jpg"), std::ios::binary) << "GIF89a not really";
    // The faulty value is on the third line; the comment line counts, which is why the message
    // must say bad.txt:3.
    write_text("bad.txt", "# night lights\nradius = 8\ngamma = abc\n");
    write_text("unknown.txt", "frobnicate = 1\n");
    write_text("good.txt", "radius = 8\n");
    const struct {
        std::vector<std::string> arguments;
        // 2 goes with a command line wrong in its form or in the files it names for output, 1 with
        // a refused value, settings that do not fit together, or a file that cannot be read or
        // created.
        int exit_code;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: marvane-cli"},
        {{path("in.jpg")}, 2, "no OUTPUT"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{path("in.jpg"), "-o", path("out.gif")}, 2, "OUTPUT must end in .jpg, .jpeg, .png, .tif, .tiff, .heic, .heif, .avif or .ppm"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--radius"}, 2, "--radius needs a value"},
        {{path("missing.jpg"), "-o", path("out.ppm")}, 1, "Cannot open file"},
        {{path("fake.jpg"), "-o", path("out.ppm")}, 1, "JPEG error #"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--gamma", "abc"}, 1, "--gamma: 'abc' is not a valid floating point value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--iterations", "x"}, 1, "--iterations: 'x' is not a valid integer value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--fft-size", "300"}, 1,
         "--fft-size: must be 256, 512, 1024, 2048, 4096 or full, not 300"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--bits", "12"}, 1, "--bits: must be 8 or 16, not 12"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--runs", "abc"}, 1, "--runs: 'abc' is not a valid integer value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--runs", "-1"}, 1, "--runs: must be 0 or more, not -1"},
        {{path("in.jpg"), "-o", path("out.ppm"), "-j", "0"}, 1, "-j: must be 1 or more, not 0"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--format", "gif"}, 1, "--format: must be jpeg, png, tiff, heic, avif or ppm, not gif"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--format", "png"}, 2, "names another format than --format"},
        {{path("in.jpg"), "-o", "-"}, 2, "-o - needs --format"},
        {{path("in.jpg"), path("in.jpg"), "-o", path("out.ppm")}, 2, "several photos go to -o FOLDER/"},
        {{path("in.jpg"), "-o", path("{size}.ppm")}, 2, "unknown field {size}"},
        {{path("in.jpg"), "-o", path("in.jpg")}, 2, "would replace the photo"},
        {{path("in.jpg"), "-o", folder_.string() + "/./in.jpg"}, 2, "would replace the photo"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--settings", path("good.txt"), "--save-settings", path("good.txt")}, 2,
         "would replace the settings file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--mask", path("fake.jpg"), "--preview", path("fake.jpg")}, 2,
         "would replace the mask"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--preview", folder_.string() + "/../" + folder_.filename().string() + "/out.ppm"},
         2, "name the same file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--preview", path("p.gif")}, 2, "--preview must end in"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--radius", "0"}, 1, "The radius must be above 0, not 0: enter"},
        {{path("in.jpg"), "-o", path("no-such-folder/out.ppm")}, 1, "Cannot create file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--preview", path("no-such-folder/p.ppm")}, 1, "Cannot create file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--save-settings", path("no-such-folder/s.txt")}, 1, "Cannot create file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--preview", path("out.ppm")}, 2, "name the same file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--clarify=yes"}, 2, "--clarify takes no value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--settings", path("missing.txt")}, 1, "Cannot open file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--settings", path("bad.txt")}, 1,
         "bad.txt:3: gamma: 'abc' is not a valid floating point value"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--settings", path("unknown.txt")}, 1, "unknown.txt:1: unknown setting \"frobnicate\""},
        {{path("in.jpg"), "-o", path("out.ppm"), "--gamma", "abc", "--save-settings", path("s.txt")}, 1, "--gamma: 'abc'"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--depth", path("missing.png")}, 1, "Cannot open file"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--depth", "embedded"}, 1, "carries no depth map"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--focus-band", "1,2", "--swirl"}, 1, "swirl cannot be combined"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--save-mask", path("m.png")}, 1, "give --subject too"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--subject", "1,1,9,9", "--mask", path("m.png")}, 1, "give one of them"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--subject", "1,1,9"}, 1, "four numbers"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--mask", "embedded"}, 1, "carries no focus mask"},
        {{path("in.jpg"), "-o", path("out.ppm"), "--focal-length", "85"}, 1, "The lens (--focal-length) blurs each pixel by its distance"},
    };
    for (const auto& c : cases) {
        const cli_result r = run_cli(c.arguments, folder_);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << "wanted '" << c.message << "' in: " << r.errors;
        // Also holds for the cases where the picture itself was fine and the preview or settings
        // file could not be created: the program must not leave half of its outputs.
        EXPECT_FALSE(fs::exists(path("out.ppm")));
    }
    // The cases share one folder, so a file left by any of them shows up here. The listing comes
    // in no fixed order and is sorted before the comparison.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"bad.txt", "fake.jpg", "good.txt", "in.jpg", "unknown.txt"})) << "only the inputs remain";
}

TEST_F(CommandLine, FullResolutionWritesThePhotosSizeInTheFormatOfItsName)
{
    const struct {
        const char* name;
        const char* bits;
        int want_bits;
    } outputs[] = {{"full.tif", "16", 16}, {"full.png", "8", 8}, {"full.PPM", "16", 16}, {"full.jpeg", "16", 8}};
    for (const auto& output : outputs) {
        const cli_result r = run_cli({path("in.jpg"), "-o", path(output.name), "--fft-size", "full", "--linear", "--bits",
                                      output.bits, "--radius", "5"},
                                     folder_);
        ASSERT_EQ(r.exit_code, 0) << output.name << ": " << r.errors;
        const photo written = read_photo(path(output.name));
        EXPECT_EQ(written.pixels.width, 90) << output.name;
        EXPECT_EQ(written.pixels.height, 60) << output.name;
        EXPECT_EQ(written.pixels.bits, output.want_bits) << output.name;
    }
}

TEST_F(CommandLine, SettingsFileWithOptionsOverIt)
{
    // Puts the forms a settings file may take into one text: a comment line, an empty line, a
    // comment after a value, blanks before a name, no blanks around the equals sign, yes for a
    // flag and a CR before the line end.
    write_text("night.txt", "# night lights\n\nradius = 6   # small\n  blades=6\nclarify = yes\nboost = 2\r\nfft_size = 256\n");
    const cli_result r = run_cli({path("in.jpg"), "-o", path("out.ppm"), "--settings", path("night.txt"), "--radius", "8",
                                  "--no-clarify", "--save-settings", path("saved.txt")},
                                 folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    const settings_texts want = with({{setting::radius, "8"}, {setting::num_blades, "6"}, {setting::clarify, "false"},
                                      {setting::boost, "2"}, {setting::fft_size, "256"}});
    EXPECT_TRUE(same_pixels(ppm_file_read(path("out.ppm")), session_result(want, 1)));
    settings_texts saved;
    // Set to a value other than the wanted one on purpose: if gamma were missing from saved.txt,
    // reading would leave the 7 and the comparison would fail.
    saved[setting::gamma] = "7";
    read_settings_file(path("saved.txt"), saved);
    EXPECT_TRUE(saved == want) << "every setting is saved, and reads back as it was in effect";
}

TEST_F(CommandLine, PresetUnderTheOptionsOverTheSettingsFile)
{
    write_text("file.txt", "gamma = 7\nradius = 9\n");
    const cli_result r = run_cli({"--settings", path("file.txt"), "--preset", "6 BLADES", "--blade-angle", "10",
                                  "--save-settings", path("s.txt")},
                                 folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    settings_texts saved;
    read_settings_file(path("s.txt"), saved);
    // Builds the wanted settings in the program's order: file, then preset, then options. The full
    // size is named because it is the command line's default and not the window's.
    settings_texts from_file = with({{setting::gamma, "7"}, {setting::radius, "9"}, {setting::fft_size, "Full resolution"}});
    settings_texts want = with_preset(from_file, preset_named("6 Blades"));
    want[setting::blade_angle] = "10";
    EXPECT_TRUE(saved == want) << "the preset takes the file's place but for the radius; options override it";

    const cli_result listed = run_cli({"--presets"}, folder_);
    ASSERT_EQ(listed.exit_code, 0);
    std::string names;
    for (const preset& look : builtin_presets()) names += std::string(look.name) + "\n";
    EXPECT_EQ(listed.output, names);

    const cli_result unknown = run_cli({"--save-settings", path("t.txt"), "--preset", "Fisheye"}, folder_);
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.errors.find("There is no preset \"Fisheye\"; the presets are Round, Rim-Bright,"), std::string::npos)
        << unknown.errors;
}

TEST_F(CommandLine, SettingsAloneAreSavedWithoutAPicture)
{
    // The equals sign ties -6 to its option, so the leading dash cannot be taken for another
    // option.
    const cli_result r = run_cli({"--save-settings", path("s.txt"), "--swirl", "--swirl-a=-6"}, folder_);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    settings_texts saved;
    read_settings_file(path("s.txt"), saved);
    EXPECT_TRUE(saved == with({{setting::swirl, "true"}, {setting::swirl_a, "-6"}, {setting::fft_size, "Full resolution"}}))
        << "the size in effect is the photo's own";
    EXPECT_EQ(contents(path("s.txt")).find("bits ="), std::string::npos) << "bits named nowhere follow each photo";
    ASSERT_EQ(run_cli({"--save-settings", path("s16.txt"), "--bits", "16"}, folder_).exit_code, 0);
    EXPECT_NE(contents(path("s16.txt")).find("\nbits = 16\n"), std::string::npos);
}

// `text` with its runs of blanks and line ends as single spaces and, for a man page, its roff
// escapes and font changes undone: a description as written, however it was folded.
std::string flattened(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A font change is three characters long: i moves over two here and the loop adds the
        // third. Nothing goes to the result.
        if (text.compare(i, 3, "\\fB") == 0 || text.compare(i, 3, "\\fR") == 0) {
            i += 2;
        } else if (text.compare(i, 2, "\\-") == 0 || text.compare(i, 2, "\\e") == 0) {
            plain += text[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else if (text[i] == ' ' || text[i] == '\n') {
            // A blank is added only after something else, so blanks at the start vanish and a run
            // becomes one: "a", a line end and three blanks before "b" gives "a b".
            if (!plain.empty() && plain.back() != ' ') plain += ' ';
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST_F(CommandLine, HelpShowsEverySettingWithItsDefault)
{
    const cli_result help = run_cli({"--help"}, folder_);
    ASSERT_EQ(help.exit_code, 0);
    const std::string text = flattened(help.output);
    for (const setting_row& row : setting_table()) {
        if (!row.on_command_line) continue;
        const std::string option = setting_option(row);
        const std::size_t at = text.find(" " + option);
        ASSERT_NE(at, std::string::npos) << option;
        // Flags show as off, and the size and the bits have defaults of their own on the command
        // line, so their table text would be wrong here.
        const std::string fallback = row.kind == setting_kind::flag ? "default off"
                                     : row.id == setting::fft_size  ? "default full"
                                     : row.id == setting::bits      ? "default the photo's"
                                                                    : std::string("default ") + row.default_text;
        EXPECT_NE(text.find(fallback, at), std::string::npos) << option;
    }
    const cli_result version = run_cli({"--version"}, folder_);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output.rfind("marvane-cli ", 0), 0u);
}

// The command line keeps the photo's size and its depth unless asked otherwise; the desktop
// program's square default is for the window.
TEST_F(CommandLine, KeepsThePhotosSizeAndBitsByDefault)
{
    // The largest samples are 299 * 200 = 59800 and 199 * 300 = 59700, within 16 bits and far
    // above what 8 bits can hold.
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            samples.insert(samples.end(), {static_cast<std::uint16_t>(x * 200), static_cast<std::uint16_t>(y * 300), 1234});
    put_file(path("deep.png"), libpng_file(samples, 300, 200, {.bit_depth = 16}));
    const struct {
        std::vector<std::string> options;
        const char* output;
        // Wanted width and bits. The 16-bit photo keeps both unless --bits, --fft-size or the
        // format of the output lowers them: JPEG gives 8 bits, --fft-size 256 a width of 256.
        int width, bits;
    } cases[] = {
        {{}, "out.png", 300, 16},
        {{"--bits", "8"}, "out.png", 300, 8},
        {{}, "out.tif", 300, 16},
        {{}, "out.jpg", 300, 8},
        {{"--fft-size", "256"}, "out.png", 256, 16},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{path("deep.png"), "-o", path(c.output), "--radius", "3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const cli_result r = run_cli(arguments, folder_);
        ASSERT_EQ(r.exit_code, 0) << c.output << ": " << r.errors;
        const photo written = read_photo(path(c.output));
        EXPECT_EQ(written.pixels.width, c.width) << c.output;
        EXPECT_EQ(written.pixels.bits, c.bits) << c.output;
    }
}

TEST_F(CommandLine, PreviewIsWrittenInTheFormatOfItsName)
{
    ASSERT_EQ(run_cli({"--preview", path("shape.png")}, folder_).exit_code, 0);
    const photo shape = read_photo(path("shape.png"));
    // A PNG file starts with the byte 0x89 and then the letters PNG, while a PPM file has a digit
    // in second place, so one byte is enough to tell them apart.
    EXPECT_EQ(file_bytes(path("shape.png"))[1], 'P');
    EXPECT_EQ(shape.pixels.width, 137);
    EXPECT_EQ(shape.pixels.height, 142);
}

// Standard input and output carry the same bytes as files do.
TEST_F(CommandLine, ReadsStandardInputAndWritesStandardOutput)
{
    ASSERT_EQ(run_cli({path("in.jpg"), "-o", path("file.ppm"), "--radius", "4"}, folder_).exit_code, 0);
    // Standard output has no name whose ending could give the format, so --format has to. The
    // photo comes in through the shell's redirection.
    const cli_result piped = run_cli({"-", "-o", "-", "--format", "ppm", "--radius", "4"}, folder_, path("in.jpg"));
    ASSERT_EQ(piped.exit_code, 0) << piped.errors;
    EXPECT_TRUE(bytes_of(piped.output) == file_bytes(path("file.ppm")));
    const cli_result settings = run_cli({"--save-settings", "-", "--radius", "9"}, folder_);
    EXPECT_NE(settings.output.find("\nradius = 9\n"), std::string::npos) << settings.output;
}

// Each photo of a batch is the single form's result; one that fails is named and the others go on.
TEST_F(CommandLine, BlursManyPhotosIntoAFolderOrAPattern)
{
    // Both photos hold the same picture, so single.ppm serves as the wanted result for either.
    fs::create_directories(folder_ / "more");
    jpeg_write(path("more/second.jpg"), picture_);
    std::ofstream(path("broken.jpg"), std::ios::binary) << "not a picture";
    ASSERT_EQ(run_cli({path("in.jpg"), "-o", path("single.ppm"), "--radius", "4"}, folder_).exit_code, 0);

    const cli_result folder = run_cli({path("in.jpg"), path("broken.jpg"), path("more/second.jpg"), "-o", path("out") + "/",
                                       "--format", "ppm", "--radius", "4", "-j", "2"},
                                      folder_);
    // One failed photo makes the exit code 1 although the other two are written.
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_NE(folder.errors.find("marvane-cli: " + path("broken.jpg") + ": "), std::string::npos) << folder.errors;
    EXPECT_EQ(folder_entries(path("out")), (std::vector<std::string>{"in.ppm", "second.ppm"}));
    EXPECT_TRUE(file_bytes(path("out/in.ppm")) == file_bytes(path("single.ppm")));
    EXPECT_TRUE(file_bytes(path("out/second.ppm")) == file_bytes(path("single.ppm")));

    const cli_result pattern = run_cli({path("in.jpg"), path("more/second.jpg"), "-o", "{dir}/{stem}_bokeh.{ext}", "--radius",
                                        "4", "--runs", "0", "-j", "1"},
                                       folder_);
    EXPECT_EQ(pattern.exit_code, 0) << pattern.errors;
    EXPECT_TRUE(fs::exists(path("in_bokeh.jpg")));
    EXPECT_TRUE(fs::exists(path("more/second_bokeh.jpg")));

    // Two spellings of one photo would both be written to out/in.jpg, so the run is refused with
    // 2.
    const cli_result clash = run_cli({path("in.jpg"), path("more/../in.jpg"), "-o", path("out") + "/"}, folder_);
    EXPECT_EQ(clash.exit_code, 2);
    EXPECT_NE(clash.errors.find("name the same file"), std::string::npos) << clash.errors;
    const cli_result onto_itself = run_cli({path("in.jpg"), path("more/second.jpg"), "-o", "{dir}/{name}"}, folder_);
    EXPECT_EQ(onto_itself.exit_code, 2);
    EXPECT_NE(onto_itself.errors.find("would replace the photo"), std::string::npos) << onto_itself.errors;
}

// Every numeric setting's range reads in --help and the man page as its row gives it, and the
// setting takes what the row says: the range's ends, and the values just beyond them unless the
// row refuses them, with the message naming the range.
TEST_F(CommandLine, HelpManPageAndValidationAgreeWithEachRange)
{
    const std::string help = flattened(run_cli({"--help"}, folder_).output);
    const std::string man = flattened(contents(MARVANE_CLI_MAN_PATH));
    // %g writes a number without needless zeros, 0.5 as 0.5 and 8.0 as 8, the form in which help
    // and messages give it.
    const auto number = [](double value) {
        char written[32];
        std::snprintf(written, sizeof written, "%g", value);
        return std::string(written);
    };
    for (const setting_row& row : setting_table()) {
        if (!row.range || !row.on_command_line) continue;
        // Puts the whole entry together from the row, so a man page that was not brought up to
        // date with the table fails at the row concerned.
        const std::string entry = setting_option(row) + " " + row.value_name + " " + row.help + " (" +
                                  setting_values(row) + "; default " + row.default_text + ")";
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
        EXPECT_NE(man.find(entry), std::string::npos) << entry;
        const setting_range& range = *row.range;
        EXPECT_NE(entry.find(number(range.lowest) + " to " + number(range.highest)), std::string::npos) << entry;
        for (const double inside : {range.lowest, range.highest})
            EXPECT_NO_THROW(check_setting_text(row, number(inside))) << row.key << " " << inside;
        // One step outside either end. For a range from 1 to 10 in steps of 1 that is 0 and 11.
        for (const double beyond : {range.lowest - range.step, range.highest + range.step}) {
            const std::string text = number(beyond);
            // A row with `beyond` set accepts values outside its range, so there is no refusal to
            // check.
            if (range.beyond) {
                EXPECT_NO_THROW(check_setting_text(row, text)) << row.key << " " << text;
                continue;
            }
            try {
                check_setting_text(row, text);
                ADD_FAILURE() << row.key << " takes " << text;
            } catch (const conversion_error& refused) {
                // For 1 to 10 and the value 11 the message has to end in " must be 1 to 10, not
                // 11."; what comes before is left open.
                EXPECT_TRUE(std::string(refused.what()).ends_with(" must be " + number(range.lowest) + " to " +
                                                                  number(range.highest) + ", not " + text + "."))
                    << refused.what();
            }
        }
    }
}
