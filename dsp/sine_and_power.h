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

// The most powers one call of powers() takes.
inline constexpr int kPowerBatch = 8;
// results[i] = power(bases[i], exponent) bit for bit, for 0 <= count <=
// kPowerBatch (more are taken as kPowerBatch), on the base lanes (two at a
// time): independent powers cost less together than one after another.
// Writes results[0 .. count) only. The wide lanes' batches are in
// engine_parts.h, and dsp::powersOn (filter_engine.h) chooses among them.
void powers(const double* bases, double exponent, double* results, int count) noexcept;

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

// The operations the sine takes of a vector of doubles, so that one
// definition of it serves Pair and the engine's wide vectors (AVX2 and
// AVX-512, dsp/filter_engine.cpp, which has the same members): every lane
// does the same operations in the same order on all of them.
struct PairLanes {
    using V = Pair;
    using Bits = PairBits;
    using Mask = Pair;  // all ones in a lane where true
    static constexpr int kWidth = 2;

    [[gnu::always_inline]] static V splat(double v) noexcept { return broadcast(v); }
    [[gnu::always_inline]] static Bits splatBits(std::int64_t v) noexcept {
        return broadcastBits(v);
    }
    [[gnu::always_inline]] static Bits toBits(V v) noexcept { return dsp::toBits(v); }
    [[gnu::always_inline]] static V toVector(Bits b) noexcept { return toPair(b); }
    [[gnu::always_inline]] static V load(const double* p) noexcept { return loadAligned(p); }
    [[gnu::always_inline]] static void put(double* p, V v) noexcept { storeAligned(p, v); }
    [[gnu::always_inline]] static V bitAnd(V a, V b) noexcept { return dsp::bitAnd(a, b); }
    [[gnu::always_inline]] static V bitAndNot(V a, V b) noexcept { return dsp::bitAndNot(a, b); }
    [[gnu::always_inline]] static V bitXor(V a, V b) noexcept { return dsp::bitXor(a, b); }
    [[gnu::always_inline]] static Bits bitAnd(Bits a, Bits b) noexcept { return dsp::bitAnd(a, b); }
    [[gnu::always_inline]] static Bits bitAndNot(Bits a, Bits b) noexcept {
        return dsp::bitAndNot(a, b);
    }
    [[gnu::always_inline]] static Bits bitOr(Bits a, Bits b) noexcept { return dsp::bitOr(a, b); }
    [[gnu::always_inline]] static Bits bitXor(Bits a, Bits b) noexcept { return dsp::bitXor(a, b); }
    [[gnu::always_inline]] static Bits subtract(Bits a, Bits b) noexcept {
        return dsp::subtract(a, b);
    }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftLeft(Bits a) noexcept {
        return dsp::shiftLeft<kBits>(a);
    }
    [[gnu::always_inline]] static V equal(V a, V b) noexcept { return dsp::equal(a, b); }
    [[gnu::always_inline]] static V notLessThan(V a, V b) noexcept {
        return dsp::notLessThan(a, b);
    }
    [[gnu::always_inline]] static V select(V mask, V ifSet, V ifClear) noexcept {
        return dsp::select(mask, ifSet, ifClear);
    }
    [[gnu::always_inline]] static bool any(V mask) noexcept { return anyLane(mask); }

    // What power takes besides (dsp/power_lanes.h).
    [[gnu::always_inline]] static V loadUnaligned(const double* p) noexcept {
        return dsp::loadUnaligned(p);
    }
    [[gnu::always_inline]] static void putUnaligned(double* p, V v) noexcept {
        dsp::storeUnaligned(p, v);
    }
    // The first `lanes` (here 1) of a vector, the others +0 when loaded.
    [[gnu::always_inline]] static V loadFirst(const double* p, int) noexcept { return inLane0(*p); }
    [[gnu::always_inline]] static void putFirst(double* p, V v, int) noexcept { *p = lane0(v); }
    [[gnu::always_inline]] static V magnitude(V v) noexcept {
        return dsp::bitAndNot(broadcast(-0.0), v);
    }
    [[gnu::always_inline]] static Bits add(Bits a, Bits b) noexcept { return dsp::add(a, b); }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftRight(Bits a) noexcept {
        return dsp::shiftRight<kBits>(a);
    }
    // table[kStride * index] in each lane.
    template <int kStride>
    [[gnu::always_inline]] static V lookup(const double* table, Bits index) noexcept {
        static_assert(kStride == 1 || kStride == 2);
        constexpr int kShift = kStride == 2 ? 1 : 0;
        return loadIndexed(table, dsp::shiftLeft<kShift>(index));
    }
    // Comparisons as C's operators make them (a NaN fails < and <=).
    [[gnu::always_inline]] static Mask isEqual(V a, V b) noexcept { return dsp::equal(a, b); }
    [[gnu::always_inline]] static Mask isLess(V a, V b) noexcept { return dsp::lessThan(a, b); }
    [[gnu::always_inline]] static Mask isNotLess(V a, V b) noexcept {
        return dsp::notLessThan(a, b);
    }
    [[gnu::always_inline]] static Mask isNotLessEqual(V a, V b) noexcept {
        return dsp::notLessEqual(a, b);
    }
    [[gnu::always_inline]] static Mask both(Mask a, Mask b) noexcept { return dsp::bitAnd(a, b); }
    [[gnu::always_inline]] static Mask either(Mask a, Mask b) noexcept { return dsp::bitOr(a, b); }
    // A bit for each lane set in the mask, lane 0 the lowest.
    [[gnu::always_inline]] static unsigned laneBits(Mask m) noexcept { return dsp::laneBits(m); }
    // The lanes of `fail` join `undecided`, and the evaluation goes on for
    // the others.
    [[gnu::always_inline]] static bool giveUp(Mask& undecided, Mask fail) noexcept {
        undecided = dsp::bitOr(undecided, fail);
        return false;
    }
};

// sin(r) or cos(r) for r = rh + rl, |rh| <= pi/4 (a little more) and
// |rl| <= ulp(rh): cosine when the quadrant is odd, negated when its bit 1 is
// set, then the sign bit flipped by signBit. Both are computed and one is
// chosen by masks, so there is no branch. Lanes set in unreduced (arguments
// below pi/4, taken as they are) get the plain sum r + r^3 S(r^2), which
// sineBelowQuarterPi repeats.
template <class L>
[[gnu::always_inline]] inline typename L::V sineOfReduced(typename L::V rh, typename L::V rl,
                                                          typename L::Bits quadrant,
                                                          typename L::V signBit,
                                                          typename L::V unreduced) noexcept {
    using V = typename L::V;
    using Bits = typename L::Bits;
    const V z = rh * rh;
    // r^2 exactly as z + zLow (Dekker's product).
    const V big = kSplitter * rh;
    const V rhHigh = big - (big - rh);
    const V rhLow = rh - rhHigh;
    const V zLow = ((rhHigh * rhHigh - z) + (2.0 * rhHigh) * rhLow) + rhLow * rhLow;

    // sin r = r + r^3 S0 + r^5 S'(r^2). The second term is up to 0.11
    // of the result, so r^3 is taken as t + tLow and r + t S0 with its exact
    // rounding error: only the small rest is rounded more than once.
    const V bigZ = kSplitter * z;
    const V zHigh = bigZ - (bigZ - z);
    const V zSmall = z - zHigh;
    const V t = rh * z;
    const V tLow =
        ((((rhHigh * zHigh - t) + rhHigh * zSmall) + rhLow * zHigh) + rhLow * zSmall) + rh * zLow;
    const V leading = t * kSin[0];
    const V bigT = kSplitter * t;
    const V tHigh = bigT - (bigT - t);
    const V tSmall = t - tHigh;
    const V leadingError =
        (((tHigh * kSin0High - leading) + tHigh * kSin0Low) + tSmall * kSin0High) +
        tSmall * kSin0Low;
    const V s = rh + leading;
    const V sError = leading - (s - rh);  // exact: |rh| > |leading|
    const V sinRest = z * (kSin[1] + z * (kSin[2] + z * (kSin[3] + z * (kSin[4] + z * kSin[5]))));
    // cos r = 1 - r^2/2 + r^4 C(r^2): 1 - r^2/2 with its rounding error.
    const V halfZ = 0.5 * z;
    const V one = 1.0 - halfZ;
    const V oneError = (1.0 - one) - halfZ;
    // sin(rh + rl) = sin rh + rl cos rh, cos(rh + rl) = cos rh - rl sin rh.
    const V refined = s + (sError + (leadingError + (rl * one + (tLow * kSin[0] + t * sinRest))));
    const V plain = rh + (rl + t * (kSin[0] + sinRest));
    const V sinValue = L::select(unreduced, plain, refined);

    const V cosTail =
        kCos[0] + z * (kCos[1] + z * (kCos[2] + z * (kCos[3] + z * (kCos[4] + z * kCos[5]))));
    const V cosValue = one + (oneError + ((z * z) * cosTail - (0.5 * zLow + s * rl)));

    const Bits oneBit = L::splatBits(1);
    const Bits useCos = L::subtract(L::splatBits(0), L::bitAnd(quadrant, oneBit));
    const Bits flip = L::bitXor(L::template shiftLeft<62>(L::bitAnd(quadrant, L::splatBits(2))),
                                L::toBits(signBit));
    const Bits chosen =
        L::bitOr(L::bitAndNot(useCos, L::toBits(sinValue)), L::bitAnd(useCos, L::toBits(cosValue)));
    return L::toVector(L::bitXor(chosen, flip));
}

// The sine of every lane for |x| < kModerateLimit. Other arguments give some
// value; the callers send them to sineLarge.
template <class L>
[[gnu::always_inline]] inline typename L::V sineModerate(typename L::V x) noexcept {
    using V = typename L::V;
    const V signMask = L::splat(-0.0);
    const V signBit = L::bitAnd(x, signMask);
    const V ax = L::bitAndNot(signMask, x);  // sine is odd: work on |x|

    const V shifted = ax * kTwoOverPi + kRoundingShift;
    const typename L::Bits quadrant = L::toBits(shifted);
    const V k = shifted - kRoundingShift;

    // ax - k pi/2 in Cody and Waite's manner: the first difference is exact
    // (Sterbenz), the next two are taken with their exact errors, so the
    // result keeps its relative precision even next to a multiple of pi/2.
    const V first = ax - k * kPio2Part1;
    const V second = k * kPio2Part2;
    const V s1 = first - second;
    const V s1Back = s1 - first;
    const V e1 = (first - (s1 - s1Back)) + (-second - s1Back);
    const V third = k * kPio2Part3;
    const V s2 = s1 - third;
    const V s2Back = s2 - s1;
    const V e2 = (s1 - (s2 - s2Back)) + (-third - s2Back);
    const V tail = (e1 + e2) - k * kPio2Part4;
    const V rh = s2 + tail;
    const V rl = (s2 - rh) + tail;
    return sineOfReduced<L>(rh, rl, quadrant, signBit, L::equal(k, L::splat(0.0)));
}

// The sine of large or non-finite arguments (out of line, rare).
double sineLarge(double x) noexcept;

// power() by its careful path alone, for every argument: double-double
// logarithm and exponential (about 2^-100 relative) and exact arithmetic for
// exact ties. power() takes a quicker evaluation first and comes here only
// when that cannot decide the rounding, so both give the same bits.
double powerCareful(double base, double exponent) noexcept;

}  // namespace math_detail

inline double sine(double x) noexcept {
    const double ax = math_detail::fromBits(math_detail::bitsOf(x) & ~math_detail::kSignBit);
    if (!(ax < math_detail::kModerateLimit)) return math_detail::sineLarge(x);
    return lane0(math_detail::sineModerate<math_detail::PairLanes>(inLane0(x)));
}

// The sines of every lane, the same bits as sine() of each: the moderate
// reduction on all lanes, and the rare lane past it (large or not finite)
// through sineLarge, as sine() takes it.
template <class L>
[[gnu::always_inline]] inline typename L::V sineLanes(typename L::V x) noexcept {
    using V = typename L::V;
    const V ax = L::bitAndNot(L::splat(-0.0), x);
    V result = math_detail::sineModerate<L>(x);
    if (L::any(L::notLessThan(ax, L::splat(math_detail::kModerateLimit)))) {
        alignas(sizeof(V)) double lanes[L::kWidth];
        alignas(sizeof(V)) double values[L::kWidth];
        L::put(lanes, x);
        L::put(values, result);
        for (int i = 0; i < L::kWidth; ++i)
            if (!(math_detail::fromBits(math_detail::bitsOf(lanes[i]) & ~math_detail::kSignBit) <
                  math_detail::kModerateLimit))
                values[i] = math_detail::sineLarge(lanes[i]);
        result = L::load(values);
    }
    return result;
}

// For callers that hold two arguments in a register (a left and a right
// channel, say).
[[gnu::always_inline]] inline Pair sinePair(Pair x) noexcept {
    return sineLanes<math_detail::PairLanes>(x);
}

// The sines of every lane when all are below pi/4 in magnitude (the usual
// filter tap): the same bits as sine() of each, without the reduction, which
// leaves such arguments as they are.
template <class L>
[[gnu::always_inline]] inline typename L::V sineBelowQuarterPiLanes(typename L::V x) noexcept {
    using namespace math_detail;
    using V = typename L::V;
    const V signMask = L::splat(-0.0);
    const V ax = L::bitAndNot(signMask, x);
    const V z = ax * ax;
    const V sinRest = z * (kSin[1] + z * (kSin[2] + z * (kSin[3] + z * (kSin[4] + z * kSin[5]))));
    // The reduced argument's low part is +0 here, and adding it changes no
    // bit (a -0 product meets ax >= +0 either way), so it is left out: a
    // one-frame block waits for every step of this chain.
    const V plain = ax + (ax * z) * (kSin[0] + sinRest);
    return L::bitXor(plain, L::bitAnd(signMask, x));
}

[[gnu::always_inline]] inline Pair sineBelowQuarterPi(Pair x) noexcept {
    return sineBelowQuarterPiLanes<math_detail::PairLanes>(x);
}

// out[i] = sine(in[i]) for i < count, two at a time. in and out may be the
// same array, but must not otherwise overlap.
void sineBlock(const double* in, double* out, int count) noexcept;

}  // namespace dsp
