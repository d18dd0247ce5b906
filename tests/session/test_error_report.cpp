/*
 * Throws failures of several kinds, catches them with a catch-all and hands the live exception to
 * report_of, whose text and plain flag must match the table.
 */
#include "error_report.h"
#include "errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

TEST(ReportOf, ShowsEachErrorAsTheUserReadsIt)
{
    const struct {
        const char* what;
        std::function<void()> raise;
        std::string text;
        // True just for the missing picture; running out of memory, a bad text and unknown
        // exceptions must all give false.
        bool plain;
    } cases[] = {
        {"no picture", [] { throw no_picture_error(); }, "Must load image file first.", true},
        {"the standard library out of memory", [] { throw std::bad_alloc(); }, "Not enough memory for this operation.",
         false},
        {"the engine out of memory", [] { throw out_of_memory_error("the FFT planes"); },
         "Not enough memory for the FFT planes.", false},
        {"a text that does not convert", [] { throw conversion_error("'x' is not a valid floating point value"); },
         "'x' is not a valid floating point value", false},
        {"another exception", [] { throw std::runtime_error("the disk is on fire"); }, "the disk is on fire", false},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // ADD_FAILURE does not throw, so a lambda that returns is reported and the loop goes
            // on to the next row.
            ADD_FAILURE() << c.what << " raised nothing";
        } catch (...) {
            const error_report report = report_of(std::current_exception());
            EXPECT_EQ(report.text, c.text) << c.what;
            EXPECT_EQ(report.plain, c.plain) << c.what;
        }
    }
}
