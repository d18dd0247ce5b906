#include "textconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The single-character decimal separator of the user's numeric locale, if any.
char locale_decimal_separator()
{
    static const char separator = [] {
        char found = '.';
        if (locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
            const char* radix = nl_langinfo_l(RADIXCHAR, user);
            if (radix && radix[0] != '\0' && radix[1] == '\0') found = radix[0];
            freelocale(user);
        }
        return found;
    }();
    return separator;
}

// Rewrites a real-number text into the plain "C" form strtod reads, or returns false
// when it is not one: sign, digits with at most one separator (at least one digit),
// optional exponent with sign and digits.
bool normalise_real(std::string_view text, std::string& plain)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    bool digits = false, separator = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            digits = true;
            plain += c;
        } else if ((c == '.' || c == locale_decimal_separator()) && !separator) {
            separator = true;
            plain += '.';
        } else {
            break;
        }
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        const std::size_t exponent_start = i;
        for (; i < text.size() && is_digit(text[i]); ++i) plain += text[i];
        if (i == exponent_start) return false;
    }
    return i == text.size();
}

} // namespace

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

double str_to_float(const std::string& text)
{
    std::string plain;
    if (normalise_real(trim_blanks(text), plain)) {
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        errno = 0;
        const double value = strtod_l(plain.c_str(), nullptr, c_locale);
        // Overflow is refused; an underflow to zero or a denormal is an ordinary small value.
        if (std::isfinite(value)) return value;
    }
    throw conversion_error("'" + text + "' is not a valid floating point value");
}

std::int32_t str_to_int(const std::string& text)
{
    const std::string_view digits = trim_blanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    std::int64_t magnitude = 0;
    const std::size_t first_digit = i;
    for (; i < digits.size() && is_digit(digits[i]) && magnitude <= 2147483648LL; ++i)
        magnitude = magnitude * 10 + (digits[i] - '0');
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (i == first_digit || i != digits.size() || value > 2147483647LL || value < -2147483648LL)
        throw conversion_error("''" + text + "'' is not a valid integer value");
    return static_cast<std::int32_t>(value);
}
