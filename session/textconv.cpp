/*
 * Reads numbers from user texts and prepares such texts for quoting in messages. Real numbers are
 * first rewritten into one plain form and then read under a fixed C locale, so the process locale
 * does not affect the result; integers are read digit by digit. Both number readers trim blanks,
 * insist on using up the whole text, and refuse by throwing conversion_error with the text as it
 * was given.
 */
#include "textconv.h"

#include <algorithm>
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
    // Worked out on the first call and kept, so a later change of the environment's locale is not
    // noticed. '.' stands when the locale cannot be opened.
    static const char separator = [] {
        char found = '.';
        if (locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
            const char* radix = nl_langinfo_l(RADIXCHAR, user);
            // Only a one-byte separator is taken, because normalise_real compares single chars.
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
            // A second separator also ends up here, and the rest then fails the final length test:
            // "1.2.3" stops at the second '.'.
            break;
        }
    }
    // Refuses "", "-" and ".", and also "inf" and "nan", which strtod would accept.
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        const std::size_t exponent_start = i;
        for (; i < text.size() && is_digit(text[i]); ++i) plain += text[i];
        // "1e" and "1e+" are refused, where strtod would stop early and return 1.
        if (i == exponent_start) return false;
    }
    return i == text.size();
}

// The bytes of the UTF-8 character `text` starts with; 0 when it starts with no whole one.
std::size_t utf8_length(std::string_view text)
{
    // Reads the first byte unchecked, so the caller must pass a text that is not empty.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                           : 0;
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
    return length;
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
    // Stopping once the magnitude passes 2147483648 keeps the 64-bit product from overflowing
    // however long the text is. "99999999999" stops after ten digits and is refused for the one
    // left over; "2147483649" is read whole and refused by the range test.
    for (; i < digits.size() && is_digit(digits[i]) && magnitude <= 2147483648LL; ++i)
        magnitude = magnitude * 10 + (digits[i] - '0');
    // The sign is applied in 64 bits, so "-2147483648" is accepted while "2147483648" is not.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (i == first_digit || i != digits.size() || value > 2147483647LL || value < -2147483648LL)
        throw conversion_error(integer_refusal(text));
    return static_cast<std::int32_t>(value);
}

std::string integer_refusal(const std::string& text, bool single_quotes)
{
    // The default is two apostrophes, not one double quote character.
    const char* quote = single_quotes ? "'" : "''";
    return quote + text + quote + " is not a valid integer value";
}

std::string quoted_excerpt(std::string_view text, std::size_t longest)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text.substr(i));
        // The limit counts bytes of the input, not of the output. A two-byte character starting at
        // offset 39 would reach 41, so with a limit of 40 the cut comes before it; a text of
        // exactly 40 bytes gets no "...". A byte with length 0 counts as one, which also keeps the
        // loop moving.
        if (i + std::max<std::size_t>(length, 1) > longest) return out + "...";
        if (length == 1 && byte >= 0x20 && byte != 0x7F) {
            out += text[i];
        } else if (length > 1) {
            out += text.substr(i, length);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            // Byte 0x1B is written as \x1B: the high half picks the first digit, the low half the
            // second.
            out += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
        }
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}
