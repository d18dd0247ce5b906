/*
 * Breaks contract checks in child processes that must die, and matches their stderr against a
 * pattern.
 */
#include "contract.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#define IMG_MODULE "probe"

namespace {
void show_report(const char* message)
{
    std::fprintf(stderr, "shown: %s\n", message);
}
} // namespace

TEST(ContractDeathTest, ReportsExpressionModuleAndLine)
{
    // The check must stay on the very next line, or the expected number is wrong.
    const int line = __LINE__ + 1;
    EXPECT_DEATH(IMG_REQUIRE(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3, file probe, line " + std::to_string(line) + "\n");
}

TEST(ContractDeathTest, CallsTheInstalledReporterBeforeAborting)
{
    EXPECT_DEATH(
        {
            set_contract_reporter(show_report);
            IMG_REQUIRE(false);
        },
        "shown: Assertion failed: false, file probe, line [0-9]+");
}
