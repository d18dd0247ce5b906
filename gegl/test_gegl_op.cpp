/*
 * Runs one blur operation through the gegl command line and through the project's own command line
 * program, then compares the saved pictures and the error texts. The fixture writes the input
 * pictures and builds the gegl call, which two of the tests use as a child process. The third test
 * loads the module into its own process instead and holds the operation's properties against the
 * settings table, so that names, captions, help and defaults cannot drift apart.
 */
#include "buffer_run.h"
#include "host_fixtures.h"
#include "photo_file.h"
#include "settings.h"

#include <gegl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

// marvane:bokeh in GEGL: its properties are the settings table's, and through the gegl command
// line it gives marvane-cli --fft-size full --linear's pixels.

namespace {

// GEGL's own folder of modules, then ours: GEGL_PATH takes the place of the default.
std::string module_path()
{
    // GEGL's folder must stay in the path, since the calls also need its own operations, such as
    // gegl:load.
    return std::string(GEGL_PLUGINS_DIR) + ":" + MARVANE_GEGL_MODULE_DIR;
}

class GeglOperation : public testing::Test {
protected:
    void SetUp() override
    {
        if (!program_installed("gegl"))
            GTEST_SKIP() << "skipped: the gegl command line is not installed (Debian: gegl)";
        write_png(folder_.path("in.png"), night_scene());
        write_png(folder_.path("ramp.png"), grey_ramp());
    }

    // The input through marvane:bokeh with `properties`.
    command_result gegl(const std::string& properties, const std::string& output) const
    {
        // `properties` stands outside the quotes so that the shell splits it into words: "radius=6
        // blades=6" arrives as two properties, and the brackets of an aux=[ ... ] chain as words
        // of their own. A path inside it must therefore hold no spaces.
        return run_command("GEGL_PATH='" + module_path() + "' gegl '" + folder_.path("in.png") + "' -o '" + output +
                               "' -- marvane:bokeh " + properties,
                           folder_);
    }

    scratch_folder folder_;
};

TEST_F(GeglOperation, SamePixelsAsTheCliInLinearLight)
{
    const std::string ramp = folder_.path("ramp.png");
    // A case words the same settings twice, as GEGL properties and as command line options; a
    // change to one side needs the same change to the other.
    const struct {
        const char* name;
        std::string properties;
        std::string options;
    } cases[] = {
        {"the default aperture", "", ""},
        {"curved blades", "radius=6 blades=6 blade-curvature=0.3 blade-angle=15",
         "--radius 6 --blades 6 --blade-curvature 0.3 --blade-angle 15"},
        {"boosted highlights", "radius=5 threshold=200 boost=6 clarify=true",
         "--radius 5 --threshold 200 --boost 6 --clarify"},
        {"a depth map on the auxiliary input", "radius=8 focus=0.8 aux=[ gegl:load path=" + ramp + " ]",
         "--radius 8 --focus 0.8 --depth " + ramp},
        {"a focus mask on the auxiliary input", "radius=7 aux-is-mask=true aux=[ gegl:load path=" + ramp + " ]",
         "--radius 7 --mask " + ramp},
    };
    for (const auto& c : cases) {
        const command_result through_gegl = gegl(c.properties, folder_.path("gegl.png"));
        // A failed command ends the whole test: the cases share gegl.png and cli.png, so going on
        // could compare pictures left by the case before.
        ASSERT_EQ(through_gegl.exit_code, 0) << c.name << ": " << through_gegl.errors;
        const command_result through_cli =
            run_command(std::string("'") + MARVANE_CLI_PATH + "' '" + folder_.path("in.png") + "' -o '" +
                            folder_.path("cli.png") + "' --fft-size full --linear --bits 16 " + c.options,
                        folder_);
        ASSERT_EQ(through_cli.exit_code, 0) << c.name << ": " << through_cli.errors;
        // The bound leaves room for small differences between the two routes' conversions.
        EXPECT_LE(largest_colour_difference(read_photo(folder_.path("gegl.png")).pixels,
                                            read_photo(folder_.path("cli.png")).pixels),
                  1.0)
            << c.name;
    }
}

TEST_F(GeglOperation, RefusedSettingPassesThePictureWithTheCliMessage)
{
    const command_result refused = gegl("radius=0", folder_.path("out.png"));
    const command_result cli = run_command(std::string("'") + MARVANE_CLI_PATH + "' '" + folder_.path("in.png") +
                                               "' -o '" + folder_.path("cli.png") + "' --radius 0",
                                           folder_);
    // Cuts out what lies between the first ": " and the end of the line. In "x: bad\n" the
    // separator is at 1 and the newline at 6, so 3 characters are taken from position 3, "bad".
    const std::string message =
        cli.errors.substr(cli.errors.find(": ") + 2, cli.errors.find('\n') - cli.errors.find(": ") - 2);
    EXPECT_NE(refused.errors.find("marvane:bokeh: " + message), std::string::npos) << refused.errors << cli.errors;
    EXPECT_EQ(largest_colour_difference(read_photo(folder_.path("out.png")).pixels, night_scene()), 0.0);
}

TEST_F(GeglOperation, PropertiesAreTheSettingsTable)
{
    // Must come before gegl_init, which loads the modules from this path.
    setenv("GEGL_PATH", module_path().c_str(), 1);
    gegl_init(nullptr, nullptr);
    ASSERT_TRUE(gegl_has_operation("marvane:bokeh"));
    guint count = 0;
    GParamSpec** specs = gegl_operation_list_properties("marvane:bokeh", &count);
    const settings_texts defaults;
    std::size_t settings_seen = 0;
    for (const setting_row& row : setting_table()) {
        // The linear setting has no property of its own; the pixel test above gives --linear to
        // the other program instead.
        if (!read_by_buffer_runs(row) || row.id == setting::linear) continue;
        std::string name = row.key;
        // GObject names use dashes where the table's keys have underscores: blade_curvature is
        // looked up as blade-curvature.
        std::replace(name.begin(), name.end(), '_', '-');
        const auto found =
            std::find_if(specs, specs + count, [&](GParamSpec* s) { return name == g_param_spec_get_name(s); });
        ASSERT_NE(found, specs + count) << name;
        ++settings_seen;
        EXPECT_EQ(std::string(g_param_spec_get_nick(*found)), row.caption) << name;
        // rfind from position 0 tests for a prefix, so the blurb may go on after the table's help
        // text.
        EXPECT_EQ(std::string(g_param_spec_get_blurb(*found)).rfind(row.help, 0), 0u) << name;
        const GValue* fallback = g_param_spec_get_default_value(*found);
        // Defaults are compared for real numbers and flags; settings of another kind have just
        // their name, caption and help checked.
        if (row.kind == setting_kind::real) {
            EXPECT_EQ(g_value_get_double(fallback), real_setting(defaults, row.id)) << name;
        } else if (row.kind == setting_kind::flag) {
            EXPECT_EQ(g_value_get_boolean(fallback) != FALSE, flag_setting(defaults, row.id)) << name;
        }
    }
    // The one extra property is aux-is-mask, so a property added without a row in the table fails
    // here.
    EXPECT_EQ(count, settings_seen + 1) << "the settings and the auxiliary input's role, nothing else";
    // Frees the array alone; the specs in it belong to the operation's class.
    g_free(specs);
    gegl_exit();
}

} // namespace
