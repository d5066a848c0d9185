#include "parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host_entry.h"

namespace core {

using entry::copyText;

void displayText(float value, char* text, std::size_t maxChars) noexcept {
    if (!text) return;
    const double v = value;
    if (std::isnan(v)) return copyText(text, "nan", maxChars);
    if (std::isinf(v)) return copyText(text, v < 0.0 ? "-inf" : "inf", maxChars);

    const bool negative = v < 0.0;
    const double magnitude = negative ? -v : v;
    // Exact powers of ten; a float's integer part needs at most 39 digits,
    // but only texts whose sign, integer digits and point fit are drawn.
    constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    std::size_t integerDigits = 1;
    while (integerDigits < 9 && magnitude >= kPowersOfTen[integerDigits]) ++integerDigits;

    const std::size_t prefix = (negative ? 1u : 0u) + integerDigits + 1u;  // sign, digits, point
    if (integerDigits >= 9 || prefix > maxChars)
        return copyText(text, negative ? "-huge" : "huge", maxChars);
    // Wider buffers than a parameter text get at most eight fraction digits.
    const std::size_t fractionDigits = std::min<std::size_t>(maxChars - prefix, 8);

    // All digits at once, from the exact value, cut towards zero. They stay
    // below 10^16, so double arithmetic splits them exactly; an integer of
    // 64 bits would need the x87 unit on i386.
    double digits = std::floor(magnitude * kPowersOfTen[fractionDigits]);
    auto nextDigit = [&digits]() {
        const double rest = std::floor(digits / 10.0);
        const int digit = static_cast<int>(digits - rest * 10.0);
        digits = rest;
        return static_cast<char>('0' + digit);
    };
    char reversed[24];
    std::size_t count = 0;
    for (std::size_t i = 0; i < fractionDigits; ++i) reversed[count++] = nextDigit();
    reversed[count++] = '.';
    for (std::size_t i = 0; i < integerDigits; ++i) reversed[count++] = nextDigit();
    if (negative) reversed[count++] = '-';

    for (std::size_t i = 0; i < count; ++i) text[i] = reversed[count - 1 - i];
    text[count] = '\0';
}

bool parseText(std::int32_t index, const char* text, float& value) noexcept {
    if (!isParameterIndex(index) || !text) return false;
    const char* first = text;
    const char* last = text + std::strlen(text);
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    // from_chars takes no '+', and reads "nan" and "inf", which no value
    // of a parameter is: both are refused here.
    if (first < last && *first == '+') ++first;
    if (first == last || !(*first == '-' || *first == '.' || (*first >= '0' && *first <= '9')))
        return false;
    float number = 0.0f;
    // Locale-free and correctly rounded; a number beyond float's range is
    // refused as out of range.
    const auto [end, error] = std::from_chars(first, last, number, std::chars_format::fixed);
    if (error != std::errc() || end != last || !std::isfinite(number)) return false;
    const Parameter& parameter = kParameters[index];
    value = std::clamp(number, parameter.minimum, parameter.maximum);
    return true;
}

}  // namespace core
