#pragma once

#include "errors.h"

#include <cstdint>
#include <string>
#include <string_view>

// `text` without the spaces and tabs around it.
std::string_view trim_blanks(std::string_view text);

// Real number: optional sign, digits with a full stop or the locale's decimal
// separator, optional exponent; surrounding blanks allowed. Anything else, or a
// value outside the finite double range, throws
// conversion_error("'TEXT' is not a valid floating point value").
double str_to_float(const std::string& text);

// Decimal integer with optional sign, surrounding blanks allowed, within 32 bits;
// otherwise throws conversion_error("''TEXT'' is not a valid integer value").
std::int32_t str_to_int(const std::string& text);
