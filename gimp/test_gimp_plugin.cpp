#include "host_fixtures.h"
#include "photo_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The plug-in in GIMP without a display, driven by a Script-Fu batch as a script would: it
// blurs the layer as marvane-cli blurs the file, with a preset and a depth map from another
// layer or a mask from a channel, and refuses a setting with the program's message.

namespace fs = std::filesystem;

namespace {

// GIMP's console program, which needs no display.
constexpr const char* GIMP_CONSOLE = "gimp-console-2.10";

class GimpPlugIn : public testing::Test {
protected:
    void SetUp() override
    {
        if (!program_installed(GIMP_CONSOLE)) GTEST_SKIP() << "skipped: GIMP 2.10 is not installed (Debian: gimp)";
        write_png(folder_.path("in.png"), night_scene());
        write_png(folder_.path("ramp.png"), grey_ramp());
        // A GIMP folder of its own that finds only the plug-ins the batch needs: starting takes
        // seconds instead of the query of every plug-in installed.
        const fs::path plug_ins = folder_.path("gimp/plug-ins");
        fs::create_directories(plug_ins);
        fs::create_directory_symlink(MARVANE_GIMP_PLUG_IN_DIR, plug_ins / "marvane-bokeh");
        for (const char* needed : {"script-fu", "file-png"})
            fs::create_directory_symlink(fs::path(GIMP_PLUG_INS_DIR) / needed, plug_ins / needed);
        put_file(folder_.path("gimp/gimprc"), bytes_of("(plug-in-path \"${gimp_dir}/plug-ins\")\n"));
    }

    // Runs each Script-Fu command in one GIMP, then quits.
    command_result gimp_batch(const std::vector<std::string>& commands) const
    {
        std::string line = "cd '" + folder_.root() + "' && GIMP2_DIRECTORY='" + folder_.path("gimp") + "' HOME='" +
            folder_.root() + "' " + GIMP_CONSOLE + " -i -d -f";
        for (const std::string& c : commands) line += " -b '" + c + "'";
        return run_command(line + " -b '(gimp-quit 0)'", folder_);
    }

    command_result cli(const std::string& output, const std::string& options) const
    {
        return run_command(std::string("'") + MARVANE_CLI_PATH + "' '" + folder_.path("in.png") + "' -o '" +
                               folder_.path(output) + "' --fft-size full --bits 16 " + options,
                           folder_);
    }

    scratch_folder folder_;
};

// Loads in.png, adds ramp.png as a second layer `ramp` over it and the picture's red as a channel
// `mask`, blurs the first layer with the plug-in's arguments and saves it as `output`.
std::string blur_and_save(const std::string& arguments, const std::string& output)
{
    return "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
           " (layer (car (gimp-image-get-active-layer image)))"
           " (ramp (car (gimp-file-load-layer RUN-NONINTERACTIVE image \"ramp.png\")))"
           " (inserted (gimp-image-insert-layer image ramp 0 -1))"
           " (mask (car (gimp-channel-new-from-component image RED-CHANNEL \"mask\"))))"
           " (gimp-image-insert-channel image mask 0 0)"
           " (plug-in-marvane-bokeh RUN-NONINTERACTIVE image layer " +
        arguments + ") (gimp-file-save RUN-NONINTERACTIVE image layer \"" + output + "\" \"" + output + "\"))";
}

TEST_F(GimpPlugIn, BlursTheLayerAsTheCliBlursTheFile)
{
    const command_result batch = gimp_batch({
        blur_and_save("\"\" \"radius = 5\\nblades = 6\\nblade_curvature = 0.3\" -1 0", "settings.png"),
        blur_and_save("\"Night Lights\" \"radius = 4\" ramp 0", "preset-depth.png"),
        blur_and_save("\"\" \"radius = 6\" mask 1", "channel-mask.png"),
        blur_and_save("\"\" \"radius = 0\" -1 0", "refused.png"),
    });
    ASSERT_EQ(batch.exit_code, 0) << batch.errors;
    ASSERT_EQ(cli("settings-cli.png", "--radius 5 --blades 6 --blade-curvature 0.3").exit_code, 0);
    ASSERT_EQ(
        cli("preset-depth-cli.png", "--preset 'Night Lights' --radius 4 --depth '" + folder_.path("ramp.png") + "'")
            .exit_code,
        0);
    ASSERT_EQ(cli("channel-mask-cli.png", "--radius 6 --mask '" + folder_.path("ramp.png") + "'").exit_code, 0);
    for (const char* name : {"settings", "preset-depth", "channel-mask"}) {
        const pixel_buffer blurred = read_photo(folder_.path(std::string(name) + ".png")).pixels;
        EXPECT_GT(largest_colour_difference(blurred, night_scene()), 20.0) << name;
        EXPECT_LE(largest_colour_difference(blurred, read_photo(folder_.path(std::string(name) + "-cli.png")).pixels),
                  1.0)
            << name;
    }
    EXPECT_NE(batch.errors.find("The radius must be above 0, not 0"), std::string::npos) << batch.errors;
    EXPECT_FALSE(fs::exists(folder_.path("refused.png")));
}

} // namespace
