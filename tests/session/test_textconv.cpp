/*
 * Pins which texts str_to_float and str_to_int accept and the exact message for those they refuse.
 * Each function has one table of good texts with their values and one of bad texts, each of which
 * must throw conversion_error.
 */
#include "textconv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

TEST(StrToFloat, AcceptsPlainRealNumbers)
{
    // Underflow is accepted and overflow is not: 1e-400 becomes 0, while 1e400 is among the
    // refused texts below.
    const struct { const char* text; double want; } cases[] = {
        {"20", 20.0}, {"1.0", 1.0}, {"-4", -4.0}, {"+2.5", 2.5}, {" 3 ", 3.0}, {".5", 0.5}, {"5.", 5.0},
        {"1e3", 1000.0}, {"2.5E-2", 0.025}, {"1e-400", 0.0}, {"1e9", 1e9}, {"1e300", 1e300}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(str_to_float(c.text), c.want) << c.text;
    // EXPECT_DOUBLE_EQ holds 0 and -0 equal, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(str_to_float("-0")));
}

TEST(StrToFloat, RefusesEverythingElseWithThePanelsMessage)
{
    // The C library's strtod would take nan, inf and 0x10, so these cases require a stricter rule
    // than its own.
    const char* cases[] = {"", " ", "abc", "1e400", "-1e400", "nan", "inf", "-inf", "1,0.5", "1..2", "1e", "e5",
                           "0x10", "3 4", "--1", "1.2.3"};
    for (const char* text : cases) {
        try {
            str_to_float(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const conversion_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + text + "' is not a valid floating point value");
        }
    }
    EXPECT_THROW(str_to_float(std::string(400, '9')), conversion_error) << "a 400-digit number overflows";
}

TEST(StrToInt, AcceptsDecimalIntegersWithin32Bits)
{
    // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
    // before the minus is applied.
    const struct { const char* text; std::int32_t want; } cases[] = {
        {"0", 0}, {"255", 255}, {"-32768", -32768}, {"+7", 7}, {" 5 ", 5}, {"-0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"0007", 7}};
    for (const auto& c : cases) EXPECT_EQ(str_to_int(c.text), c.want) << c.text;
}

TEST(StrToInt, RefusesEverythingElseWithThePanelsMessage)
{
    // 2147483648 and -2147483649 are one step beyond either end of the range.
    const std::string cases[] = {"", " ", "abc", "1.0", "2147483648", "-2147483649", "1e3", "0x10", "5 5", "-",
                                 std::string(400, '1')};
    for (const std::string& text : cases) {
        try {
            str_to_int(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const conversion_error& e) {
            // The integer message doubles the quotes around the text, unlike the one for reals.
            EXPECT_EQ(std::string(e.what()), "''" + text + "'' is not a valid integer value");
        }
    }
}
