/*
 * Turns a failed check into one line of text, shown before the process dies.
 */
#include "contract.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<contract_reporter> installed_reporter{nullptr};
}

void set_contract_reporter(contract_reporter reporter) noexcept
{
    installed_reporter.store(reporter);
}

void contract_failed(const char* expr, const char* module, int line) noexcept
{
    // On the stack, so no allocation; snprintf cuts longer reports to 1023 characters.
    char message[1024];
    std::snprintf(message, sizeof message, "Assertion failed: %s, file %s, line %d", expr, module, line);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    // Loaded once, so a concurrent swap cannot null the tested pointer.
    if (const contract_reporter reporter = installed_reporter.load()) reporter(message);
    std::abort();
}
