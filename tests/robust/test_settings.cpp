/*
 * Puts awkward texts into one panel entry at a time and checks that the outcome is a result or a
 * readable message. entries() pairs a member of panel_texts with its own edge values and with a
 * context function that sets the other entries; the tests add the shared texts to those values and
 * try them one by one. Exceptions of other types than the ones caught fail the test. FFT_SIZE_ is
 * shared by the whole process, so the full runs and the size test check it after failures as well.
 */
#include "errors.h"
#include "road_fixture.h"
#include "textconv.h"

#include <gtest/gtest.h>

namespace {

// What a user may type into any entry: nothing, blanks, words, numbers beyond double's range,
// signed zero, the names C's conversions accept, other notations, and a 400-digit number.
std::vector<std::string> texts_for_every_entry()
{
    // The 400 nines are about 1e400, above the largest double of about 1.8e308. The last text is
    // 1e-401, below the smallest double, as 1e-400 is.
    return {"",     "   ",  "abc",  "1e400", "-1e400", "1e-400", "-0",  "nan",  "NaN",   "inf",
            "-inf", "1e",   "+",    "-",     ".",      "0x1A",   "1,5", "1 2",  " 12 ", "\t7",
            "12abc", "١٢",  std::string(400, '9'), "-" + std::string(400, '9'), "0." + std::string(400, '0') + "1"};
}

// One panel entry under test. `text` is a pointer to member, so a single loop can write to
// whichever string of panel_texts the row names.
struct entry {
    const char* name;
    std::string panel_texts::*text;
    std::vector<std::string> edge_values;
    // The other settings under which the entry is read at all.
    void (*context)(panel_texts&);
};

// Also serves as a mark: EveryApertureEntry compares `context` with this function to choose its
// rows.
void defaults(panel_texts&) {}
void boosting(panel_texts& t) { t.boost = "2"; t.clarify = true; t.threshold = "200"; }
void swirling(panel_texts& t) { t.swirl = true; }

std::vector<entry> entries()
{
    // A double can hold all of these, unlike 1e400 among the shared texts, so they aim at the
    // arithmetic behind the conversion. They include the largest finite double and the smallest
    // one above 0.
    const std::vector<std::string> huge = {"1e300", "-1e300", "1.7976931348623157e308", "4.9e-324", "1e-300", "-1e-300"};
    // Works on its own copy of the list, so each row gets a separate vector. The threshold, boost,
    // iterations and swirl expansion rows go without it and try the ends of the 32-bit range
    // instead, the threshold those of the 16-bit range too.
    const auto with_huge = [&huge](std::vector<std::string> values) {
        values.insert(values.end(), huge.begin(), huge.end());
        return values;
    };
    // For the radius, 2147483648 and -2147483649 lie one beyond the ends of a 32-bit int. Swirl A
    // has a second row with the swirl off, because its text is converted even then.
    return {
        {"radius", &panel_texts::radius, with_huge({"1e9", "-1e9", "0.5", "2147483648", "-2147483649"}), defaults},
        {"radius while clarifying", &panel_texts::radius, with_huge({"1e9", "2147483647"}), boosting},
        {"aspect ratio", &panel_texts::aspect_ratio, with_huge({"0", "1e9", "1e-9"}), defaults},
        {"aspect angle", &panel_texts::aspect_angle, with_huge({"360", "-720", "1e18"}), defaults},
        {"edge intensity", &panel_texts::edge_intensity, with_huge({"0", "-255", "1e9"}), defaults},
        {"centre intensity", &panel_texts::center_intensity, with_huge({"0", "-255", "1e9"}), defaults},
        {"gamma", &panel_texts::gamma, with_huge({"-50", "50", "0", "1000"}), defaults},
        {"dimple edge intensity", &panel_texts::dimple_edge_intensity, with_huge({"-1e9", "1e9"}), defaults},
        {"dimple centre intensity", &panel_texts::dimple_center_intensity, with_huge({"-1e9", "1e9"}), defaults},
        {"dimple gamma", &panel_texts::dimple_gamma, with_huge({"-50", "50", "0", "1000"}), defaults},
        {"blades", &panel_texts::num_blades, with_huge({"1.01", "1.0100001", "2", "3", "1e9"}), defaults},
        {"blade curvature", &panel_texts::blade_curvature, with_huge({"-1e9", "1e9", "1"}), defaults},
        {"blade angle", &panel_texts::blade_angle, with_huge({"1e18", "-1e18"}), defaults},
        {"threshold", &panel_texts::threshold, {"-32768", "-32769", "32767", "32768", "2147483647", "-2147483648", "0"}, boosting},
        {"boost", &panel_texts::boost, {"1000000", "-1000000", "2147483647", "-2147483648", "-1"}, boosting},
        {"iterations", &panel_texts::iterations, {"2147483647", "-2147483648", "0", "-1"}, boosting},
        {"swirl A", &panel_texts::swirl_a, with_huge({"700", "-700", "2"}), swirling},
        {"swirl B", &panel_texts::swirl_b, with_huge({"700", "-700", "-4"}), swirling},
        {"swirl A with the swirl off", &panel_texts::swirl_a, with_huge({}), defaults},
        {"swirl expansion", &panel_texts::swirl_expansion, {"0", "1", "3", "4", "8", "-2", "2147483647", "-2147483648"}, swirling},
    };
}

// The conversion message names the text as typed.
bool is_conversion_message_for(const std::string& message, const std::string& text)
{
    // A floating point message quotes the text once and an integer message twice: 'abc' against
    // ''abc''. Either form will do for any entry. The whole message is compared, so a 400-digit
    // text must come back uncut.
    return message == "'" + text + "' is not a valid floating point value" ||
           message == "''" + text + "'' is not a valid integer value";
}

// Every entry, whatever its text, ends in a result or a message; the run leaves the chosen
// FFT size and a working picture of that size that holds samples 0 to 255.
TEST(EverySettingsEntry, GivesTheConversionMessageOrASoundRun)
{
    for (const entry& e : entries()) {
        std::vector<std::string> values = texts_for_every_entry();
        values.insert(values.end(), e.edge_values.begin(), e.edge_values.end());
        for (const std::string& value : values) {
            // Opened anew for each value, so that no run starts from what another one left.
            picture_state state = opened(test_picture(64, 48), "256");
            panel_texts texts;
            // The context goes in before the value, so that the value wins where both write the
            // same entry: in the boost row it replaces the "2" set by boosting().
            e.context(texts);
            texts.*e.text = value;
            const std::string what = std::string(e.name) + " '" + value + "'";
            try {
                apply_bokeh(state, texts, no_progress);
                const rgb8_image shown = display_pixels(state);
                EXPECT_EQ(shown.width, 64) << what;
                EXPECT_EQ(shown.height, 48) << what;
                for (int channel = 0; channel < 3; ++channel) {
                    // The whole 256 x 256 plane is scanned, including the part outside the 64 x 48
                    // picture. Samples are 16-bit, so a value below 0 or above 255 would be stored
                    // as it is and show here.
                    const std::int16_t* samples = ppm_channel(&state.work_image, channel);
                    const auto [low, high] = std::minmax_element(samples, samples + 256 * 256);
                    EXPECT_GE(*low, 0) << what;
                    EXPECT_LE(*high, 255) << what;
                }
            } catch (const conversion_error& error) {
                EXPECT_TRUE(is_conversion_message_for(error.what(), value)) << what << ": " << error.what();
            } catch (const imaging_error& error) {
                // The wording depends on the setting, so the message is only required not to be
                // empty.
                EXPECT_STRNE(error.what(), "") << what;
            }
            // Reached after a result and after either kind of message, so a run that ends early
            // must give back the size and the picture too.
            EXPECT_EQ(FFT_SIZE_, 256u) << what;
            EXPECT_EQ(state.work_image.width, 256) << what;
            EXPECT_EQ(state.work_image.height, 256) << what;
        }
    }
}

TEST(EveryApertureEntry, GivesTheConversionMessageOrAPreview)
{
    for (const entry& e : entries()) {
        // Keeps the rows that need no special context. Swirl A is left out by name, because its
        // row with the swirl off also uses defaults().
        if (e.context != defaults || e.text == &panel_texts::swirl_a) continue;
        std::vector<std::string> values = texts_for_every_entry();
        values.insert(values.end(), e.edge_values.begin(), e.edge_values.end());
        for (const std::string& value : values) {
            panel_texts texts;
            texts.*e.text = value;
            const std::string what = std::string(e.name) + " '" + value + "'";
            try {
                // The preview has one element per pixel. The cast makes the product a std::size_t,
                // the type that size() returns.
                EXPECT_EQ(aperture_preview(read_bokeh_params(texts), PREVIEW_WIDTH, PREVIEW_HEIGHT).size(),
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
        picture_state state = opened(test_picture(64, 48), "256");
        const std::string before = std::to_string(FFT_SIZE_);
        try {
            // There are three outcomes: true when the new size is in use, and then the working
            // picture must have that width; false for a number that is refused; an exception for a
            // text that is no whole number. The last two must leave the 256 of the opening in
            // place.
            if (prepare_picture(state, value)) {
                EXPECT_EQ(state.work_image.width, static_cast<std::int32_t>(FFT_SIZE_)) << value;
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
