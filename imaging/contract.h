#pragma once

// Always-on contract checks between the engine's modules (unaffected by NDEBUG).
// A failed check reports "Assertion failed: EXPR, file MODULE, line N" and aborts.

// Called with the formatted report before the process aborts; the desktop program
// installs one that shows an error box. The report always goes to standard error too.
using contract_reporter = void (*)(const char* message);
void set_contract_reporter(contract_reporter reporter) noexcept;

[[noreturn]] void contract_failed(const char* expr, const char* module, int line) noexcept;

// Each source file defines IMG_MODULE as its module name before using the check.
#define IMG_REQUIRE(expr) \
    ((expr) ? static_cast<void>(0) : contract_failed(#expr, IMG_MODULE, __LINE__))
