// The mathematics functions of the signal path. Every caller goes through
// these, so the supplier of each is chosen in one place.
//
// They are the project's own, not the C library's: the C libraries of the
// two deliverables round some results differently in the last bit, and the
// output must be identical on both. Both functions use only IEEE double
// additions, subtractions and multiplications in source order (no fused
// operations, no x87) and integer operations, so they give the same bits on
// every SSE2 machine.
//
// sine: within 1 unit in the last place of the true sine for every double
// (measured below 0.6 units); NaN and infinities give NaN, -0.0 gives -0.0.
// power: C99 Annex F special cases, otherwise correctly rounded except with
// a probability of about 2^-30 per call, and then by less than one unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "math_constants.h"

namespace dsp {

double power(double base, double exponent) noexcept;

namespace math_detail {

inline constexpr std::uint64_t kSignBit = 0x8000000000000000u;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer,
// which then sits in the low bits of the sum's mantissa.
inline constexpr double kRoundingShift = 0x1.8p52;
// Below this magnitude the quotient by pi/2 is below 2^20, so its products
// with the 33-bit pieces of pi/2 are exact.
inline constexpr double kModerateLimit = 0x1p20;
// Veltkamp's splitter 2^27 + 1: splits a double into two 26-bit halves.
inline constexpr double kSplitter = 134217729.0;

inline std::uint64_t bitsOf(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double fromBits(std::uint64_t b) noexcept {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// sin(r) or cos(r) for r = rh + rl, |rh| <= pi/4 (a little more) and
// |rl| <= ulp(rh): cosine when the quadrant is odd, negated when its bit 1 is
// set, then the sign bit flipped by signBit. Both are computed and one is
// chosen by masks, so that a loop of these has no branch.
inline double sineOfReduced(double rh, double rl, std::uint64_t quadrant,
                            std::uint64_t signBit) noexcept {
    const double z = rh * rh;

    // sin r = r + r^3 S(r^2) + rl: the leading r is exact, the rest is small.
    const double sinTail =
        kSin[0] + z * (kSin[1] + z * (kSin[2] + z * (kSin[3] + z * (kSin[4] + z * kSin[5]))));
    const double sinValue = rh + (rl + (rh * z) * sinTail);

    // cos r = 1 - r^2/2 + r^4 C(r^2) - r rl. r^2/2 is up to 0.31, so it is
    // taken exactly (Dekker's product) and 1 - r^2/2 with its rounding error.
    const double big = kSplitter * rh;
    const double rhHigh = big - (big - rh);
    const double rhLow = rh - rhHigh;
    const double zLow = ((rhHigh * rhHigh - z) + (2.0 * rhHigh) * rhLow) + rhLow * rhLow;
    const double halfZ = 0.5 * z;
    const double one = 1.0 - halfZ;
    const double oneError = (1.0 - one) - halfZ;
    const double cosTail =
        kCos[0] + z * (kCos[1] + z * (kCos[2] + z * (kCos[3] + z * (kCos[4] + z * kCos[5]))));
    const double cosValue = one + (oneError + ((z * z) * cosTail - (0.5 * zLow + rh * rl)));

    const std::uint64_t useCos = 0u - (quadrant & 1u);
    const std::uint64_t flip = ((quadrant & 2u) << 62) ^ signBit;
    return fromBits(((bitsOf(sinValue) & ~useCos) | (bitsOf(cosValue) & useCos)) ^ flip);
}

// The sine for |x| < kModerateLimit, without a branch. Other arguments give
// some value (never undefined behaviour); sine() sends them elsewhere.
inline double sineModerate(double x) noexcept {
    const std::uint64_t xBits = bitsOf(x);
    const std::uint64_t signBit = xBits & kSignBit;
    const double ax = fromBits(xBits & ~kSignBit);  // sine is odd: work on |x|

    const double shifted = ax * kTwoOverPi + kRoundingShift;
    const std::uint64_t quadrant = bitsOf(shifted);
    const double k = shifted - kRoundingShift;

    // ax - k pi/2 in Cody and Waite's manner: the first difference is exact
    // (Sterbenz), the next two are taken with their exact errors, so the
    // result keeps its relative precision even next to a multiple of pi/2.
    const double first = ax - k * kPio2Part1;
    const double second = k * kPio2Part2;
    const double s1 = first - second;
    const double s1Back = s1 - first;
    const double e1 = (first - (s1 - s1Back)) + (-second - s1Back);
    const double third = k * kPio2Part3;
    const double s2 = s1 - third;
    const double s2Back = s2 - s1;
    const double e2 = (s1 - (s2 - s2Back)) + (-third - s2Back);
    const double tail = (e1 + e2) - k * kPio2Part4;
    const double rh = s2 + tail;
    const double rl = (s2 - rh) + tail;
    return sineOfReduced(rh, rl, quadrant, signBit);
}

// The sine of large or non-finite arguments (out of line, rare).
double sineLarge(double x) noexcept;

}  // namespace math_detail

inline double sine(double x) noexcept {
    const double ax = math_detail::fromBits(math_detail::bitsOf(x) & ~math_detail::kSignBit);
    if (!(ax < math_detail::kModerateLimit)) return math_detail::sineLarge(x);
    return math_detail::sineModerate(x);
}

// out[i] = sine(in[i]) for i < count; the common case runs vectorised.
// in and out may be the same array, but must not otherwise overlap.
void sineBlock(const double* in, double* out, int count) noexcept;

}  // namespace dsp
