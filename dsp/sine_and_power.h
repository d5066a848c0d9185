// The mathematics functions of the signal path. Every caller goes through
// these, so the supplier of each is chosen in one place.
//
// They are the project's own, not the C library's: the C libraries of the
// two deliverables round some results differently in the last bit, and the
// output must be identical on both. Both functions use only IEEE double
// additions, subtractions and multiplications in source order (no fused
// operations, no x87) and integer operations, so they give the same bits on
// every SSE2 or NEON machine (dsp/pair.h).
//
// sine: within 1 unit in the last place of the true sine for every double
// (the worst measured is 0.69 units below pi/4, where the plain polynomial
// sum is kept, and 0.54 above; 99% of results are the nearest double); NaN
// and infinities give NaN, -0.0 gives -0.0.
// power: C99 Annex F special cases, otherwise the nearest double (half-way
// cases to even) except, rarely, when the exact value lies within about
// 2^-80 relative of half-way between two doubles, and then by less than one
// unit.
#pragma once

#include <cstdint>
#include <cstring>

#include "math_constants.h"
#include "pair.h"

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
// The leading sine coefficient split into two 26-bit halves, for its exact
// product with r^3.
inline constexpr double kSin0High = kSin[0] * kSplitter - (kSin[0] * kSplitter - kSin[0]);
inline constexpr double kSin0Low = kSin[0] - kSin0High;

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
// chosen by masks, so there is no branch. Lanes set in unreduced (arguments
// below pi/4, taken as they are) get the plain sum r + r^3 S(r^2), which
// sineBelowQuarterPi repeats.
[[gnu::always_inline]] inline Pair sineOfReduced(Pair rh, Pair rl, PairBits quadrant, Pair signBit,
                                                 Pair unreduced) noexcept {
    const Pair z = rh * rh;
    // r^2 exactly as z + zLow (Dekker's product).
    const Pair big = kSplitter * rh;
    const Pair rhHigh = big - (big - rh);
    const Pair rhLow = rh - rhHigh;
    const Pair zLow = ((rhHigh * rhHigh - z) + (2.0 * rhHigh) * rhLow) + rhLow * rhLow;

    // sin r = r + r^3 S0 + r^5 S'(r^2). The second term is up to 0.11
    // of the result, so r^3 is taken as t + tLow and r + t S0 with its exact
    // rounding error: only the small rest is rounded more than once.
    const Pair bigZ = kSplitter * z;
    const Pair zHigh = bigZ - (bigZ - z);
    const Pair zSmall = z - zHigh;
    const Pair t = rh * z;
    const Pair tLow =
        ((((rhHigh * zHigh - t) + rhHigh * zSmall) + rhLow * zHigh) + rhLow * zSmall) + rh * zLow;
    const Pair leading = t * kSin[0];
    const Pair bigT = kSplitter * t;
    const Pair tHigh = bigT - (bigT - t);
    const Pair tSmall = t - tHigh;
    const Pair leadingError =
        (((tHigh * kSin0High - leading) + tHigh * kSin0Low) + tSmall * kSin0High) +
        tSmall * kSin0Low;
    const Pair s = rh + leading;
    const Pair sError = leading - (s - rh);  // exact: |rh| > |leading|
    const Pair sinRest =
        z * (kSin[1] + z * (kSin[2] + z * (kSin[3] + z * (kSin[4] + z * kSin[5]))));
    // cos r = 1 - r^2/2 + r^4 C(r^2): 1 - r^2/2 with its rounding error.
    const Pair halfZ = 0.5 * z;
    const Pair one = 1.0 - halfZ;
    const Pair oneError = (1.0 - one) - halfZ;
    // sin(rh + rl) = sin rh + rl cos rh, cos(rh + rl) = cos rh - rl sin rh.
    const Pair refined =
        s + (sError + (leadingError + (rl * one + (tLow * kSin[0] + t * sinRest))));
    const Pair plain = rh + (rl + t * (kSin[0] + sinRest));
    const Pair sinValue = select(unreduced, plain, refined);

    const Pair cosTail =
        kCos[0] + z * (kCos[1] + z * (kCos[2] + z * (kCos[3] + z * (kCos[4] + z * kCos[5]))));
    const Pair cosValue = one + (oneError + ((z * z) * cosTail - (0.5 * zLow + s * rl)));

    const PairBits oneBit = broadcastBits(1);
    const PairBits useCos = subtract(zeroBits(), bitAnd(quadrant, oneBit));
    const PairBits flip =
        bitXor(shiftLeft<62>(bitAnd(quadrant, broadcastBits(2))), toBits(signBit));
    const PairBits chosen =
        bitOr(bitAndNot(useCos, toBits(sinValue)), bitAnd(useCos, toBits(cosValue)));
    return toPair(bitXor(chosen, flip));
}

// The sine of both lanes for |x| < kModerateLimit. Other arguments give some
// value; the callers send them to sineLarge.
[[gnu::always_inline]] inline Pair sineModerate(Pair x) noexcept {
    const Pair signMask = broadcast(-0.0);
    const Pair signBit = bitAnd(x, signMask);
    const Pair ax = bitAndNot(signMask, x);  // sine is odd: work on |x|

    const Pair shifted = ax * kTwoOverPi + kRoundingShift;
    const PairBits quadrant = toBits(shifted);
    const Pair k = shifted - kRoundingShift;

    // ax - k pi/2 in Cody and Waite's manner: the first difference is exact
    // (Sterbenz), the next two are taken with their exact errors, so the
    // result keeps its relative precision even next to a multiple of pi/2.
    const Pair first = ax - k * kPio2Part1;
    const Pair second = k * kPio2Part2;
    const Pair s1 = first - second;
    const Pair s1Back = s1 - first;
    const Pair e1 = (first - (s1 - s1Back)) + (-second - s1Back);
    const Pair third = k * kPio2Part3;
    const Pair s2 = s1 - third;
    const Pair s2Back = s2 - s1;
    const Pair e2 = (s1 - (s2 - s2Back)) + (-third - s2Back);
    const Pair tail = (e1 + e2) - k * kPio2Part4;
    const Pair rh = s2 + tail;
    const Pair rl = (s2 - rh) + tail;
    return sineOfReduced(rh, rl, quadrant, signBit, equal(k, zeroPair()));
}

// The sine of large or non-finite arguments (out of line, rare).
double sineLarge(double x) noexcept;

}  // namespace math_detail

inline double sine(double x) noexcept {
    const double ax = math_detail::fromBits(math_detail::bitsOf(x) & ~math_detail::kSignBit);
    if (!(ax < math_detail::kModerateLimit)) return math_detail::sineLarge(x);
    return lane0(math_detail::sineModerate(inLane0(x)));
}

// The sines of both lanes, the same bits as sine() of each: for callers that
// hold two arguments in a register (a left and a right channel, say).
[[gnu::always_inline]] inline Pair sinePair(Pair x) noexcept {
    const Pair ax = bitAndNot(broadcast(-0.0), x);
    Pair result = math_detail::sineModerate(x);
    if (anyLane(notLessThan(ax, broadcast(math_detail::kModerateLimit)))) {
        alignas(16) double lanes[2];
        alignas(16) double values[2];
        storeAligned(lanes, x);
        storeAligned(values, result);
        for (int i = 0; i < 2; ++i)
            if (!(math_detail::fromBits(math_detail::bitsOf(lanes[i]) & ~math_detail::kSignBit) <
                  math_detail::kModerateLimit))
                values[i] = math_detail::sineLarge(lanes[i]);
        result = loadAligned(values);
    }
    return result;
}

// The sines of both lanes when both are below pi/4 in magnitude (the usual
// filter tap): the same bits as sine() of each, without the reduction, which
// leaves such arguments as they are.
[[gnu::always_inline]] inline Pair sineBelowQuarterPi(Pair x) noexcept {
    using namespace math_detail;
    const Pair signMask = broadcast(-0.0);
    const Pair ax = bitAndNot(signMask, x);
    const Pair z = ax * ax;
    const Pair sinRest =
        z * (kSin[1] + z * (kSin[2] + z * (kSin[3] + z * (kSin[4] + z * kSin[5]))));
    // The reduced argument's low part is +0 here, and adding it changes no
    // bit (a -0 product meets ax >= +0 either way), so it is left out: a
    // one-frame block waits for every step of this chain.
    const Pair plain = ax + (ax * z) * (kSin[0] + sinRest);
    return bitXor(plain, bitAnd(signMask, x));
}

// out[i] = sine(in[i]) for i < count, two at a time. in and out may be the
// same array, but must not otherwise overlap.
void sineBlock(const double* in, double* out, int count) noexcept;

}  // namespace dsp
