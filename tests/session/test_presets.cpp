/*
 * Runs the built-in presets through a session and checks how one is laid over settings already in
 * use. with_preset() turns the current texts and a preset into a full set of texts, which
 * apply_once() then runs on a small picture; the second test compares the texts without running
 * them.
 */
#include "presets.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>

TEST(Presets, EveryBuiltInPresetReadsAndRuns)
{
    std::set<std::string> names;
    for (const preset& look : builtin_presets()) {
        // insert() reports false for a name already seen, which would make a lookup by name
        // ambiguous.
        EXPECT_TRUE(names.insert(look.name).second) << look.name;
        settings_texts texts;
        ASSERT_NO_THROW(texts = with_preset({}, look)) << look.name;
        picture_session session = opened(test_picture(120, 80));
        EXPECT_NO_THROW(apply_once(session, texts)) << look.name;
    }
    EXPECT_EQ(builtin_presets().size(), 11u);
}

// A preset is a whole look: what it does not name returns to its default, except what
// belongs to the picture.
TEST(Presets, KeepTheWorkingSizeTheFocusAndTheRadiusUnlessTheyNameIt)
{
    // Radius, boost, blades and swirl differ from their defaults here, so a kept value and a reset
    // one can be told apart: under 6 Blades, boost 3 comes back as 0 while radius 7 stays.
    const settings_texts current = with({{setting::radius, "7"}, {setting::fft_size, "1024"}, {setting::boost, "3"},
                                         {setting::num_blades, "9"}, {setting::swirl, "true"},
                                         {setting::depth, "depth.png"}, {setting::focus, "0.8"}});
    const struct {
        const char* name;
        const char* radius;
        const char* blades;
        const char* boost;
        const char* swirl;
    } cases[] = {
        {"6 Blades", "7", "6", "0", "false"},
        {"Night Lights", "16", "0", "8", "false"},
        {"Round", "7", "0", "0", "false"},
        {"Swirl", "14", "0", "0", "true"},
    };
    for (const auto& c : cases) {
        // begin() and end() come from separate calls, so builtin_presets() must hand out the same
        // container each time.
        const auto found = std::find_if(builtin_presets().begin(), builtin_presets().end(),
                                        [&](const preset& p) { return std::string(p.name) == c.name; });
        ASSERT_NE(found, builtin_presets().end()) << c.name;
        const settings_texts texts = with_preset(current, *found);
        EXPECT_EQ(texts[setting::fft_size], "1024") << c.name;
        EXPECT_EQ(texts[setting::radius], c.radius) << c.name;
        EXPECT_EQ(texts[setting::num_blades], c.blades) << c.name;
        EXPECT_EQ(texts[setting::boost], c.boost) << c.name;
        EXPECT_EQ(texts[setting::swirl], c.swirl) << c.name;
        EXPECT_EQ(texts[setting::depth], "depth.png") << c.name;
        EXPECT_EQ(texts[setting::focus], "0.8") << c.name;
    }
}
