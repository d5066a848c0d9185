#include "parameters.h"

#include <algorithm>
#include <cfloat>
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
    const char* c = text;
    while (*c == ' ') ++c;
    bool negative = false;
    if (*c == '+' || *c == '-') negative = *c++ == '-';
    // Up to 15 significant digits, which a double holds exactly; the rest
    // can only move the value by less than the range's resolution.
    double digits = 0.0;
    int significant = 0;
    int scale = 0;  // the value is digits * 10^scale
    bool anyDigit = false;
    for (; *c >= '0' && *c <= '9'; ++c, anyDigit = true) {
        if (significant < 15) {
            digits = digits * 10.0 + (*c - '0');
            if (digits > 0.0) ++significant;
        } else {
            ++scale;
        }
    }
    if (*c == '.')
        for (++c; *c >= '0' && *c <= '9'; ++c, anyDigit = true) {
            if (significant >= 15) continue;
            digits = digits * 10.0 + (*c - '0');
            if (digits > 0.0) ++significant;
            --scale;
        }
    while (*c == ' ') ++c;
    if (!anyDigit || *c != '\0') return false;

    // Exact powers of ten up to 10^22: one division or multiplication gives
    // the nearest double. Beyond that the value is far outside any range.
    constexpr int kExactPowers = 22;
    double number = digits;
    if (scale < -kExactPowers || scale > kExactPowers) {
        number = digits == 0.0 ? 0.0 : scale > 0 ? HUGE_VAL : 0.0;
    } else {
        double power = 1.0;
        for (int k = 0; k < (scale < 0 ? -scale : scale); ++k) power *= 10.0;
        number = scale < 0 ? digits / power : digits * power;
    }
    // Display texts are cut, not rounded: the float read is the first one
    // not nearer to zero than the number, so a text shown for a value reads
    // back as a value that shows the same text.
    float read = number > static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(number);
    if (static_cast<double>(read) < number && read < FLT_MAX) {
        std::uint32_t bits;
        std::memcpy(&bits, &read, sizeof bits);
        ++bits;  // the next float up: magnitudes order as their bits do
        std::memcpy(&read, &bits, sizeof read);
    }
    if (negative) read = -read;
    double held = read;
    holdToRange(kParameters[index], held);
    value = static_cast<float>(held);
    return true;
}

}  // namespace core
