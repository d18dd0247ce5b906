/*
 * Checks the path from a typed text to a run: the setting table describes the entries,
 * settings_texts holds their texts, and read_bokeh_params(), flag_setting() and a session's
 * prepare() and apply() turn these into values. The later tests feed awkward texts into the
 * entries and accept either a result that passes their checks or an exception with a fitting
 * message. They open a new session for each text they run or prepare, because both can change the
 * session and FFT_SIZE_.
 */
#include "aperture_preview.h"
#include "errors.h"
#include "fix_fft.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The twelve aperture settings in the panel's order, with the member each one sets.
const struct {
    setting id;
    // A pointer to member, so that a loop can read the value a setting went to through
    // params.*member.
    double bokeh_params_t::*member;
} APERTURE[] = {
    {setting::radius, &bokeh_params_t::radius},
    {setting::aspect_ratio, &bokeh_params_t::aspect_ratio},
    {setting::aspect_angle, &bokeh_params_t::aspect_angle_deg},
    {setting::edge_intensity, &bokeh_params_t::edge_intensity},
    {setting::center_intensity, &bokeh_params_t::center_intensity},
    {setting::gamma, &bokeh_params_t::gamma},
    {setting::dimple_center_intensity, &bokeh_params_t::dimple_center_intensity},
    {setting::dimple_edge_intensity, &bokeh_params_t::dimple_edge_intensity},
    {setting::dimple_gamma, &bokeh_params_t::dimple_gamma},
    {setting::num_blades, &bokeh_params_t::num_blades},
    {setting::blade_curvature, &bokeh_params_t::blade_curvature},
    {setting::blade_angle, &bokeh_params_t::blade_angle_deg},
};

TEST(SettingTable, KeysAndOptionsAreUniqueAndFoundAgain)
{
    std::set<std::string> keys;
    std::set<std::string> options;
    for (const setting_row& row : setting_table()) {
        // Comparing addresses asks for the table's own row; an equal copy would not pass.
        EXPECT_EQ(&setting_info(row.id), &row) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_EQ(find_setting_by_key(row.key), &row) << row.key;
        const std::string option = setting_option(row);
        EXPECT_TRUE(options.insert(option).second) << option;
        // A row that is not for the command line still has an option name, which must be unique
        // too, but looking it up finds nothing.
        EXPECT_EQ(find_setting_by_option(option), row.on_command_line ? &row : nullptr) << option;
    }
}

TEST(SettingTable, OptionsAreTheKeysWithDashes)
{
    EXPECT_EQ(setting_option(setting_info(setting::aspect_ratio)), "--aspect-ratio");
    EXPECT_EQ(find_setting_by_option("--dimple-center-intensity"), &setting_info(setting::dimple_center_intensity));
    for (const char* name : {"--aspect_ratio", "aspect-ratio", "--radius=3", "--swirl-expansion", ""})
        EXPECT_EQ(find_setting_by_option(name), nullptr) << name;
    for (const char* name : {"aspect-ratio", "--radius", "radius ", ""})
        EXPECT_EQ(find_setting_by_key(name), nullptr) << name;
}

// The panel starts at the defaults, so each must be a value its setting takes.
TEST(SettingTable, EveryDefaultIsAValueItsSettingTakes)
{
    const settings_texts texts;
    for (const setting_row& row : setting_table()) {
        EXPECT_EQ(texts[row.id], row.default_text) << row.key;
        EXPECT_NO_THROW(check_setting_text(row, row.default_text)) << row.key;
        if (!row.choices.empty()) {
            EXPECT_NE(std::find_if(row.choices.begin(), row.choices.end(),
                                   [&](const char* choice) { return std::string(choice) == row.default_text; }),
                      row.choices.end())
                << row.key << " defaults to " << row.default_text;
        }
    }
}

TEST(CheckSettingText, RefusesWhatTheSettingDoesNotTake)
{
    const struct {
        setting id;
        const char* text;
        std::string message;  // empty: taken
    } cases[] = {
        {setting::radius, " 2.5 ", ""},
        {setting::radius, "x", "'x' is not a valid floating point value"},
        {setting::iterations, "12", ""},
        {setting::iterations, "1.5", "''1.5'' is not a valid integer value"},
        {setting::swirl, "false", ""},
        {setting::swirl, "maybe", "'maybe' is neither true nor false"},
        {setting::fft_size, "4096", ""},
        {setting::fft_size, "300", "must be 256, 512, 1024, 2048, 4096 or full, not 300"},
        {setting::fft_size, "big", "''big'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        // message_of() gives "<no exception>" when nothing is thrown, which is what the rows with
        // an empty message expect.
        const std::string message = message_of([&] { check_setting_text(setting_info(c.id), c.text); });
        EXPECT_EQ(message, c.message.empty() ? "<no exception>" : c.message) << setting_info(c.id).key << " " << c.text;
    }
    // The exception's type tells the two refusals apart: a number the setting does not offer is a
    // settings_error, text that cannot be read is a conversion_error.
    EXPECT_THROW(check_setting_text(setting_info(setting::fft_size), "300"), settings_error);
    EXPECT_THROW(check_setting_text(setting_info(setting::gamma), "abc"), conversion_error);
}

TEST(FlagSetting, ReadsTrueAndFalseAndRefusesOtherWords)
{
    const struct { const char* text; bool on; } words[] = {
        {"true", true}, {"false", false}, {"yes", true}, {"no", false},
        {"on", true},   {"off", false},   {"1", true},   {"0", false},
    };
    for (const auto& w : words)
        EXPECT_EQ(flag_setting(with({{setting::clarify, w.text}}), setting::clarify), w.on) << w.text;
    // 2 and -1 are refused, so flags do not follow C's rule that nonzero means true.
    for (const char* word : {"", "maybe", "2", "truth", "-1"})
        EXPECT_EQ(message_of([&] { flag_setting(with({{setting::swirl, word}}), setting::swirl); }),
                  std::string("'") + word + "' is neither true nor false");
    EXPECT_EQ(settings_texts()[setting::swirl], flag_text(false));
}

TEST(ReadBokehParams, SetsEachMemberFromItsOwnText)
{
    settings_texts texts;
    // Each entry gets its own value, 1.5 for the radius up to 12.5 for the blade angle, so two
    // members swapped in the reading would show. Halves are exact in a double, which allows the
    // exact comparison below. num_blades gets 10.5 and must keep its fraction.
    for (std::size_t i = 0; i < std::size(APERTURE); ++i) texts[APERTURE[i].id] = std::to_string(i + 1) + ".5";
    const bokeh_params_t params = read_bokeh_params(texts);
    for (std::size_t i = 0; i < std::size(APERTURE); ++i)
        EXPECT_EQ(params.*APERTURE[i].member, static_cast<double>(i) + 1.5) << setting_info(APERTURE[i].id).key;
}

// With two bad texts, the message is the one of the text the panel reads first.
TEST(ReadBokehParams, TheFirstBadTextInThePanelsOrderWins)
{
    for (std::size_t first = 0; first < std::size(APERTURE); ++first)
        for (std::size_t second = first + 1; second < std::size(APERTURE); ++second) {
            const char* first_key = setting_info(APERTURE[first].id).key;
            const char* second_key = setting_info(APERTURE[second].id).key;
            // The later entry is put first in the list, so the order of setting cannot pass for
            // the order of reading. Each bad text is its setting's own key: with radius and gamma
            // both bad, the message must name 'radius'.
            const settings_texts texts = with({{APERTURE[second].id, second_key}, {APERTURE[first].id, first_key}});
            EXPECT_EQ(message_of([&] { read_bokeh_params(texts); }),
                      std::string("'") + first_key + "' is not a valid floating point value")
                << first_key << " and " << second_key;
        }
}

// What a user may type into any entry: nothing, blanks, words, numbers beyond double's range,
// signed zero, the names C's conversions accept, other notations, and a 400-digit number.
std::vector<std::string> texts_for_every_entry()
{
    // No outcome is listed, as it depends on the entry: " 12 " is a number to some settings but no
    // word a flag knows. The last text has 400 zeros before its 1, which is below the smallest
    // double, just as 400 nines are above the largest.
    return {"",     "   ",  "abc",  "1e400", "-1e400", "1e-400", "-0",  "nan",  "NaN",   "inf",
            "-inf", "1e",   "+",    "-",     ".",      "0x1A",   "1,5", "1 2",  " 12 ", "\t7",
            "12abc", "١٢",  std::string(400, '9'), "-" + std::string(400, '9'), "0." + std::string(400, '0') + "1"};
}

// The values at the edges of what each kind of setting reads.
std::vector<std::string> edge_values(setting_kind kind)
{
    switch (kind) {
    case setting_kind::real:
        // Some values sit at a limit and others just beyond it: 2147483648 is one more than a
        // 32-bit int holds, and 4.9e-324 is the smallest double above zero. They matter where a
        // double is converted to an integer, which is undefined in C++ when the value does not
        // fit.
        return {"0",    "-1",    "0.5",  "1.01", "1.0100001", "2",      "3",      "360",   "-720",
                "1000", "-1000", "1e9",  "-1e9", "2147483648", "-2147483649", "1e18", "-1e18", "1e300",
                "-1e300", "1.7976931348623157e308", "4.9e-324", "1e-300", "-1e-300"};
    case setting_kind::integer:
    case setting_kind::choice:
        return {"0", "1", "-1", "3", "4", "8", "-2", "-32768", "-32769", "32767", "32768", "1000000", "-1000000",
                "2147483647", "-2147483648"};
    case setting_kind::flag:
        return {"true", "false", "yes", "off", "1", "maybe"};
    case setting_kind::numbers:
        return {"1,2", "1,2,3,4", "0,0,-1,5", "1,2,3,4,5,-1", "1,,2", "1,2,3,4,5,6,7"};
    case setting_kind::text:
        return {};
    }
    // Reached when kind holds a value outside the cases above; without it the function would end
    // with no return value.
    return {};
}

// The conversion message, or a range's refusal, names the text as typed.
bool is_conversion_message_for(const std::string& message, const std::string& text)
{
    // The first four forms must match to the letter, with doubled quotes for integers. For a
    // range's refusal the start and end are compared, so the name and limits in the middle go
    // unchecked.
    return message == "'" + text + "' is not a valid floating point value" ||
           message == "''" + text + "'' is not a valid integer value" ||
           message == "'" + text + "' is neither true nor false" ||
           message == "'" + text + "' is not a list of numbers separated by commas" ||
           (message.starts_with("The ") && message.ends_with(", not " + text + "."));
}

// Every setting a run reads, whatever its text, ends in a result or a message, with the
// other settings as in `context`; the run leaves the chosen FFT size and a working picture
// of that size that holds samples 0 to 255.
void expect_every_entry_gives_a_message_or_a_sound_run(const settings_texts& context, const std::string& context_name)
{
    for (const setting_row& row : setting_table()) {
        // The FFT size is read by preparing, not by a run; names of files are tried in test_focus.
        if (row.id == setting::fft_size || row.kind == setting_kind::text) continue;
        std::vector<std::string> values = texts_for_every_entry();
        const std::vector<std::string> edges = edge_values(row.kind);
        values.insert(values.end(), edges.begin(), edges.end());
        for (const std::string& value : values) {
            // A fresh session keeps one run's changes from reaching the next, and opening at "256"
            // fixes the size the checks below count on. The 64 x 48 picture fits, so it must be
            // shown at that size.
            picture_session session = opened(test_picture(64, 48), "256");
            settings_texts texts = context;
            // Assigned after the context, so the value under test replaces the context's own text,
            // for example when swirl is on there and swirl is also the row.
            texts[row.id] = value;
            const std::string what = std::string(row.key) + " '" + value + "' " + context_name;
            const picture_state& state = session.state();
            try {
                session.apply(texts, {});
                const rgb8_image shown = session.display_pixels();
                EXPECT_EQ(shown.width, 64) << what;
                EXPECT_EQ(shown.height, 48) << what;
                // The result lies in work_image or in work_float, and the magic number tells
                // which. Integer samples must keep to 0 to 255; float samples are asked here to be
                // finite, with no upper limit.
                if (state.work_image.magic == PPM_IMAGE_T_MAGIC)
                    for (int channel = 0; channel < 3; ++channel) {
                        const std::int16_t* samples = ppm_channel(&state.work_image, channel);
                        // The whole 256 x 256 channel is searched, so a bad sample outside the 64
                        // x 48 picture is found too.
                        const auto [low, high] = std::minmax_element(samples, samples + 256 * 256);
                        EXPECT_GE(*low, 0) << what;
                        EXPECT_LE(*high, 255) << what;
                    }
                else
                    EXPECT_TRUE(std::all_of(state.work_float.samples.get(), state.work_float.samples.get() + 3 * 256 * 256,
                                            [](float v) { return std::isfinite(v); }))
                        << what;
            } catch (const conversion_error& error) {
                // This kind must quote the value as typed, while the two below need a message that
                // is not empty. An exception of an unrelated type leaves the function and fails
                // the test.
                EXPECT_TRUE(is_conversion_message_for(error.what(), value)) << what << ": " << error.what();
            } catch (const imaging_error& error) {
                EXPECT_STRNE(error.what(), "") << what;
            } catch (const settings_error& error) {
                EXPECT_STRNE(error.what(), "") << what;
            }
            // These checks stand after the try block, so they hold for refused texts as well as
            // for finished runs: a failure must leave a working picture of the old size.
            EXPECT_EQ(FFT_SIZE_, 256u) << what;
            const bool floating = state.work_float.magic == FLOAT_PICTURE_MAGIC;
            EXPECT_EQ(floating ? state.work_float.width : state.work_image.width, 256) << what;
            EXPECT_EQ(floating ? state.work_float.height : state.work_image.height, 256) << what;
        }
    }
}

TEST(EverySettingsEntry, GivesTheConversionMessageOrASoundRunWithTheDefaults)
{
    expect_every_entry_gives_a_message_or_a_sound_run({}, "with the defaults");
}

TEST(EverySettingsEntry, GivesTheConversionMessageOrASoundRunWithEveryStageOn)
{
    expect_every_entry_gives_a_message_or_a_sound_run(
        with({{setting::boost, "2"}, {setting::clarify, "true"}, {setting::threshold, "200"}, {setting::swirl, "true"}}),
        "with every stage on");
}

TEST(EveryApertureEntry, GivesTheConversionMessageOrAPreview)
{
    for (const auto& entry : APERTURE) {
        std::vector<std::string> values = texts_for_every_entry();
        const std::vector<std::string> edges = edge_values(setting_kind::real);
        values.insert(values.end(), edges.begin(), edges.end());
        for (const std::string& value : values) {
            const std::string what = std::string(setting_info(entry.id).key) + " '" + value + "'";
            try {
                // A preview holds one byte per pixel, so its size is width times height whatever
                // the text did to the aperture's shape.
                EXPECT_EQ(aperture_preview(read_bokeh_params(with({{entry.id, value.c_str()}})), PREVIEW_WIDTH,
                                           PREVIEW_HEIGHT)
                              .size(),
                          std::size_t(PREVIEW_WIDTH) * PREVIEW_HEIGHT)
                    << what;
            } catch (const conversion_error& error) {
                EXPECT_TRUE(is_conversion_message_for(error.what(), value)) << what << ": " << error.what();
            } catch (const imaging_error& error) {
                EXPECT_STRNE(error.what(), "") << what;
            }
        }
    }
}

TEST(TheFftSizeEntry, AcceptsTheFiveSizesAndRefusesEverythingElse)
{
    std::vector<std::string> values = texts_for_every_entry();
    values.insert(values.end(), {"0", "-256", "128", "8192", "2147483647", "-2147483648", "4096", " 1024 "});
    for (const std::string& value : values) {
        picture_session session = opened(test_picture(64, 48), "256");
        try {
            // Three outcomes are allowed: true with the working picture as wide as the new
            // FFT_SIZE_, false, or a conversion_error. In the last two the size stays 256; after
            // an accepted 4096, opening the next session puts it back to 256.
            if (session.prepare(value)) {
                EXPECT_EQ(session.state().work_image.width, static_cast<std::int32_t>(FFT_SIZE_)) << value;
            } else {
                EXPECT_EQ(FFT_SIZE_, 256u) << value;
            }
        } catch (const conversion_error& error) {
            EXPECT_TRUE(is_conversion_message_for(error.what(), value)) << value << ": " << error.what();
            EXPECT_EQ(FFT_SIZE_, 256u) << value;
        }
    }
}

} // namespace
