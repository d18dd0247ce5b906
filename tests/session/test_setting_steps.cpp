/*
 * Checks how a count of steps turns a setting's text into the next text. stepped_text() moves
 * along a grid, stops at the ends of the setting's range and starts from the default when the text
 * is no number; its results must be accepted by check_setting_text().
 */
#include "setting_steps.h"

#include <gtest/gtest.h>

TEST(SettingSteps, StepOnTheGridWithinTheRange)
{
    const struct {
        setting id;
        const char* text;
        int count;
        // The wanted text carries the decimals of the step: two steps of 0.05 down from 1.0 give
        // 0.90, and one of 0.5 up from -0.5 gives 0.0, with no minus sign.
        const char* want;
    } cases[] = {
        {setting::radius, "20", 1, "21"},
        {setting::radius, "20", -3, "17"},
        {setting::radius, "20.4", 1, "21"},     // to the next step up
        {setting::radius, "20.4", -1, "20"},    // and down
        {setting::radius, "1", -1, "1"},        // the range's end holds
        {setting::radius, "100", 10, "100"},
        {setting::radius, "300", 1, "301"},     // a value typed beyond the range steps freely
        {setting::radius, "300", -1, "299"},
        {setting::radius, "abc", 1, "21"},      // no number: from the default
        {setting::aspect_ratio, "1.0", 1, "1.05"},
        {setting::aspect_ratio, "1.0", -2, "0.90"},
        {setting::blade_curvature, "0.0", 1, "0.05"},
        {setting::blade_curvature, "1", 1, "1.00"},
        {setting::gamma, "3", 1, "3.5"},
        {setting::aspect_angle, "0", -1, "-5"},
        {setting::aspect_angle, "5", -1, "0"},
        {setting::swirl_a, "-4", 1, "-3.5"},
        {setting::swirl_a, "-0.5", 1, "0.0"},
        {setting::threshold, "255", 1, "255"},
        {setting::threshold, "200", -10, "190"},
        {setting::boost, "x", 1, "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepped_text(c.id, c.text, c.count), c.want)
            << setting_info(c.id).key << " from " << c.text << " by " << c.count;
}

// Every stepped text is one the setting reads.
TEST(SettingSteps, SteppedTextsReadBack)
{
    for (const setting_row& row : setting_table()) {
        if (!steps_of(row.id)) continue;
        // Counts of 1000 try the ends of the range, single steps the grid beside the default.
        for (const int count : {-1000, -1, 1, 1000}) {
            const std::string text = stepped_text(row.id, row.default_text, count);
            EXPECT_NO_THROW(check_setting_text(row, text)) << row.key << ": " << text;
        }
    }
}
