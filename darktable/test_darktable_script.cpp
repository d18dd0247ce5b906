#include "host_fixtures.h"
#include "photo_file.h"
#include "photo_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The Lua script in darktable-cli, with a configuration folder of its own: each export is
// blurred with the chosen preset beside it, as marvane-cli blurs the exported file, metadata kept.

namespace fs = std::filesystem;

namespace {

TEST(DarktableScript, ExportIsBlurredBesideItWithThePreset)
{
    if (!program_installed("darktable-cli")) GTEST_SKIP() << "skipped: darktable is not installed (Debian: darktable)";
    const scratch_folder folder;
    write_png(folder.path("in.png"), night_scene());
    fs::create_directories(folder.path("config/lua"));
    fs::create_symlink(MARVANE_DARKTABLE_SCRIPT, folder.path("config/lua/marvane_bokeh.lua"));
    const command_result exported = run_command(
        "cd '" + folder.root() + "' && darktable-cli in.png out.jpg --core --configdir '" + folder.path("config") +
            "' --library :memory: --conf 'lua/marvane_bokeh/cli=" MARVANE_CLI_PATH "'"
            " --conf 'lua/marvane_bokeh/preset=Night Lights' --luacmd 'require \"marvane_bokeh\"' >/dev/null",
        folder);
    ASSERT_EQ(exported.exit_code, 0) << exported.errors;
    ASSERT_TRUE(fs::exists(folder.path("out_marvane.jpg"))) << exported.errors;

    const command_result want = run_command("'" MARVANE_CLI_PATH "' '" + folder.path("out.jpg") + "' -o '" +
                                                folder.path("want.jpg") + "' --fft-size full --preset 'Night Lights'",
                                            folder);
    ASSERT_EQ(want.exit_code, 0) << want.errors;
    // Pixels, not bytes: each save stamps its own time into the metadata.
    const photo blurred = read_photo(folder.path("out_marvane.jpg"));
    EXPECT_TRUE(same_pixels(blurred.pixels, read_photo(folder.path("want.jpg")).pixels));
    EXPECT_FALSE(blurred.metadata.exif.empty()) << "darktable's EXIF is kept";
    EXPECT_NE(blurred.metadata.xmp.find("darktable"), std::string::npos) << "and its XMP";
}

} // namespace
