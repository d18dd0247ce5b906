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
// otherwise throws conversion_error(integer_refusal(TEXT)).
std::int32_t str_to_int(const std::string& text);

// Why str_to_int refuses `text`: "''TEXT'' is not a valid integer value", the panel's
// words; with `single_quotes` the text is quoted once, as the command line says it.
std::string integer_refusal(const std::string& text, bool single_quotes = false);

// At most `longest` bytes of `text` (whole UTF-8 characters) with "..." after a cut, control
// characters and bytes that are no UTF-8 written as \xNN: a user's text safe to quote.
std::string quoted_excerpt(std::string_view text, std::size_t longest = 40);
