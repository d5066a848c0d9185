// power's quick evaluation, written once over a lane type: one lane for
// dsp::power itself, two for the base lanes' batch (math_detail::PairLanes)
// and four or eight for the wide lanes' (wide_lanes.cpp). Every lane does
// the same operations in the same order on each, so a batch gives each
// lane the bits of power(). Internal to dsp/.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "math_constants.h"
#include "sine_and_power.h"

// Pair (SSE2's __m128d) carries GCC's may_alias, which a template argument
// drops: harmless here, where the lanes are only ever values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace dsp::math_detail {

// ---- Double-double steps: a value hi + lo with |lo| <= ulp(hi) / 2, per
// lane (T a double or a vector of them).

template <class T>
struct DoubleDouble {
    T hi;
    T lo;
};

// a + b exactly, when |a| >= |b| or a is zero.
template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> quickTwoSum(T a, T b) noexcept {
    const T s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly, whatever their magnitudes (Knuth).
template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> twoSum(T a, T b) noexcept {
    const T s = a + b;
    const T back = s - a;
    return {s, (a - (s - back)) + (b - back)};
}

template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> split(T a) noexcept {
    const T big = kSplitter * a;
    const T high = big - (big - a);
    return {high, a - high};
}

// a * b exactly (Dekker), barring overflow and underflow.
template <class T>
[[gnu::always_inline]] inline DoubleDouble<T> twoProduct(T a, T b) noexcept {
    const T p = a * b;
    const DoubleDouble<T> x = split(a);
    const DoubleDouble<T> y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// The table's 1/c split into two halves of 26 bits (Veltkamp), for exact
// products with them.
struct SplitInverse {
    double hi;
    double lo;
};
constexpr std::array<SplitInverse, 128> splitLogInverse() noexcept {
    std::array<SplitInverse, 128> table{};
    for (int i = 0; i < 128; ++i) {
        const double big = kSplitter * kLogInverse[i];
        const double hi = big - (big - kLogInverse[i]);
        table[i] = {hi, kLogInverse[i] - hi};
    }
    return table;
}
inline constexpr std::array<SplitInverse, 128> kLogInverseSplit = splitLogInverse();

inline constexpr std::int64_t kRoundingShiftBits = 0x4338000000000000;  // kRoundingShift's

// A lane type of one double, for power() itself: a give-up returns at once.
struct OneLane {
    using V = double;
    using Bits = std::uint64_t;
    using Mask = bool;

    [[gnu::always_inline]] static V splat(double v) noexcept { return v; }
    [[gnu::always_inline]] static Bits splatBits(std::int64_t v) noexcept {
        return static_cast<Bits>(v);
    }
    [[gnu::always_inline]] static Bits toBits(V v) noexcept { return bitsOf(v); }
    [[gnu::always_inline]] static V toVector(Bits b) noexcept { return fromBits(b); }
    [[gnu::always_inline]] static V magnitude(V v) noexcept { return std::fabs(v); }
    [[gnu::always_inline]] static Bits bitAnd(Bits a, Bits b) noexcept { return a & b; }
    [[gnu::always_inline]] static Bits bitAndNot(Bits a, Bits b) noexcept { return ~a & b; }
    [[gnu::always_inline]] static Bits bitOr(Bits a, Bits b) noexcept { return a | b; }
    [[gnu::always_inline]] static Bits add(Bits a, Bits b) noexcept { return a + b; }
    [[gnu::always_inline]] static Bits subtract(Bits a, Bits b) noexcept { return a - b; }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftLeft(Bits a) noexcept {
        return a << kBits;
    }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftRight(Bits a) noexcept {
        return a >> kBits;
    }
    template <int kStride>
    [[gnu::always_inline]] static V lookup(const double* table, Bits index) noexcept {
        return table[kStride * static_cast<std::uint32_t>(index)];
    }
    // Comparisons as C's operators make them (a NaN fails < and <=).
    [[gnu::always_inline]] static Mask isEqual(V a, V b) noexcept { return a == b; }
    [[gnu::always_inline]] static Mask isLess(V a, V b) noexcept { return a < b; }
    [[gnu::always_inline]] static Mask isNotLess(V a, V b) noexcept { return !(a < b); }
    [[gnu::always_inline]] static Mask isNotLessEqual(V a, V b) noexcept { return !(a <= b); }
    [[gnu::always_inline]] static Mask both(Mask a, Mask b) noexcept { return a && b; }
    [[gnu::always_inline]] static Mask either(Mask a, Mask b) noexcept { return a || b; }
    [[gnu::always_inline]] static V select(Mask mask, V ifSet, V ifClear) noexcept {
        return mask ? ifSet : ifClear;
    }
    [[gnu::always_inline]] static bool giveUp(Mask&, Mask fail) noexcept { return fail; }
};

// x^y for a normal x > 0 and a finite y != 0, |y| < 2^512, when the result
// is a normal double: the logarithm and the exponential of the careful path
// with shorter series and fewer double-double steps, about 2^-66 relative
// before the last rounding on the engine's arguments (more for large y),
// and a bound on that error. When the value lies farther than the bound
// from every half-way point between two doubles, its nearest double is the
// correctly rounded result, which the careful path (about 2^-100) gives
// too; otherwise, or out of range, the lane gives up (L::giveUp: on one
// lane the call returns false, on vectors the lane is set in `undecided`
// and the others go on), and the careful path decides. The error, measured
// against MPFR, stays below a tenth of the bound (a thirtieth on the
// engine's arguments). Each step is ordered so that the long chain through
// the series waits for as little as it can: the call's latency is what a
// value change every frame pays. Lanes outside the domain compute some
// finite or non-finite value and are among those that give up only if
// their own checks fail: the caller sets them in `undecided` first.
template <class L>
[[gnu::always_inline]] inline bool quickPowerLanes(typename L::V x, typename L::V y,
                                                   typename L::V& result,
                                                   typename L::Mask& undecided) noexcept {
    using V = typename L::V;
    using Bits = typename L::Bits;
    using D = DoubleDouble<V>;
    // ln x = k ln 2 + ln(1/c) + ln(1 + t), t = m c - 1, |t| <= 2^-8. The
    // index rounds m's top bits; 128 (m just below 2) is taken as m/2 just
    // below 1, index 0 and the exponent one more.
    const Bits bits = L::toBits(x);
    const Bits mantissa = L::bitAnd(bits, L::splatBits(0x000fffffffffffff));
    const Bits rounded =
        L::template shiftRight<45>(L::add(mantissa, L::splatBits(std::int64_t{1} << 44)));
    const Bits wraps = L::template shiftRight<7>(rounded);  // 1 for 128, else 0
    const Bits index = L::bitAnd(rounded, L::splatBits(127));
    const V m = L::toVector(  // in [1, 2), or [1/2, 1) when it wraps
        L::bitOr(mantissa,
                 L::subtract(L::splatBits(0x3ff0000000000000), L::template shiftLeft<52>(wraps))));
    // The exponent k, exactly, as 1.5 2^52 + k minus 1.5 2^52: no
    // conversion of a 64-bit integer (i386 would take it on the x87 unit,
    // AVX2 has none).
    const V e = L::toVector(L::add(L::add(L::template shiftRight<52>(bits), wraps),
                                   L::splatBits(kRoundingShiftBits - 1023))) -
                kRoundingShift;
    // m c as p + pe (Dekker), m's halves cut from its bits: its low half
    // may have 27 bits, and the one product of low halves then rounds, by
    // some 2^-105.
    const V inverse = L::template lookup<1>(kLogInverse, index);
    const V cHi = L::template lookup<2>(&kLogInverseSplit[0].hi, index);
    const V cLo = L::template lookup<2>(&kLogInverseSplit[0].lo, index);
    const V mh = L::toVector(L::bitAndNot(L::splatBits(0x7ffffff), L::toBits(m)));
    const V ml = m - mh;
    const V p = m * inverse;
    const V pe = ((mh * cHi - p) + mh * cLo + ml * cHi) + ml * cLo;
    const D t = quickTwoSum(p - 1.0, pe);  // p - 1 exact (Sterbenz)

    // ln(1 + s + sl) = s - s^2/2 + s^3 (1/3 - s/4 + ... + s^6/9) + sl (1 - s):
    // the square rounded (its error at most 2^-62 of s, which the bound
    // takes), the cube's series in double (at most 2^-17.6 of s, its
    // rounding about 2^-69 of s), the rest below 2^-75 of s.
    const V s = t.hi;
    const V q = s * s;
    const V series =
        ((kReciprocal[3][0] - s * kReciprocal[4][0]) +
         q * (kReciprocal[5][0] - s * kReciprocal[6][0])) +
        (q * q) * ((kReciprocal[7][0] - s * kReciprocal[8][0]) + q * kReciprocal[9][0]);
    const D head = quickTwoSum(s, -0.5 * q);
    const V tail = head.lo + ((t.lo - s * t.lo) + (s * q) * series);

    // k ln 2 with ln 2 as a 42-bit head (so that k times it is exact) and a
    // tail of about 2^-96. ln x = lead.hi + rest, |rest| below 2^-24 + 2^-52
    // ln x: lead.hi is ready long before rest.
    constexpr double kHeadSplitter = 0x1p11 + 1.0;
    constexpr double kLn2Head = kLn2Hi * kHeadSplitter - (kLn2Hi * kHeadSplitter - kLn2Hi);
    constexpr double kLn2Tail = (kLn2Hi - kLn2Head) + kLn2Lo;
    const D big = twoSum(e * kLn2Head, L::template lookup<2>(&kLogOf[0][0], index));
    const D lead = twoSum(big.hi, head.hi);
    const V rest =
        lead.lo + (big.lo + ((e * kLn2Tail + L::template lookup<2>(&kLogOf[0][1], index)) + tail));

    // w = y ln x = wh + wl, wh = y lead.hi with its exact error: the
    // reduction's integer n, its table entry and its products need not wait
    // for rest. The error of w is at most 2^-62 |y s| from the square and
    // about 2^-69 |y s| from the series, 2^-100 |w| from the rest.
    const V wh = lead.hi * y;
    // near or past the normal range, or NaN
    if (L::giveUp(undecided, L::isNotLessEqual(L::magnitude(wh), L::splat(700.0)))) return false;
    const D wp = twoProduct(lead.hi, y);
    const V wl = wp.lo + rest * y;

    // e^w = 2^(n/64) e^rh e^d, n the integer nearest wh 64/ln2, rh + d =
    // w - n ln2/64. rh comes from wh alone, so the series waits only for the
    // logarithm's head; d, which waits for its tail, joins as the factor
    // 1 + E at the end. n, below 2^16 in magnitude, sits in the low bits of
    // the shifted sum.
    const V shifted = wh * kSixtyFourOverLn2 + kRoundingShift;
    const V n = shifted - kRoundingShift;
    const Bits nBits = L::subtract(L::toBits(shifted), L::splatBits(kRoundingShiftBits));
    const V a = wh - n * kLn2Over64Part1;  // exact
    const D b = twoSum(a, -(n * kLn2Over64Part2));
    const V rh = b.hi;
    const V d = (b.lo + wl) - n * kLn2Over64Part3;
    // |wh - n ln2/64| <= ln2/128 (a little more); d is small but for large
    // exponents (some 2^5 and more): outside the series' range, the careful
    // path.
    if (L::giveUp(undecided, L::either(L::isNotLessEqual(L::magnitude(rh), L::splat(0x1.8p-8)),
                                       L::isNotLessEqual(L::magnitude(d), L::splat(0x1p-20)))))
        return false;

    // e^rh = 1 + rh + rh^2/2 + rh^3 (1/6 + ... + rh^4/7!): the square's
    // rounding about 2^-69, the cube's series in double (at most 2^-25)
    // about 2^-77. Times 2^(j/64) = th + tl, th (1 + rh) exactly, the rest
    // (below 2^-14) in double, about 2^-67; its terms that do not wait for
    // the series summed beside it.
    const V z = rh * rh;
    const V cubic = (rh * z) * ((kInverseFactorial[3][0] + rh * kInverseFactorial[4][0]) +
                                z * ((kInverseFactorial[5][0] + rh * kInverseFactorial[6][0]) +
                                     z * kInverseFactorial[7][0]));
    const Bits j = L::bitAnd(nBits, L::splatBits(63));
    const V th = L::template lookup<2>(&kExp2Table[0][0], j);
    const V tl = L::template lookup<2>(&kExp2Table[0][1], j);
    const D thr = twoProduct(th, rh);
    const D sum = quickTwoSum(th, thr.hi);  // th >= 1 > |thr.hi|
    const V early = (tl * (1.0 + rh) + thr.lo) + sum.lo;
    const V small = th * (0.5 * z + cubic) + early;
    // e^d - 1 = E (|E| < 2^-19.9, its series' rest below 2^-84, its
    // rounding some 2^-73), and (sum.hi + small)(1 + E) with the product
    // by E in double (2^-71): one more rounding of small's size, 2^-67.6.
    const V bigE = d + (d * d) * (0.5 + d * kInverseFactorial[3][0]);
    const D v = quickTwoSum(sum.hi, small + (sum.hi + small) * bigE);  // in [0.99, 2.01]

    // v.hi is v rounded; the half-way points are half an ulp of v.hi away,
    // a quarter below a power of two (where v.hi is its exponent's power
    // of two, its mantissa bits all zero).
    const V powerOfTwo = L::toVector(L::bitAnd(L::toBits(v.hi), L::splatBits(0x7ff0000000000000)));
    const V halfUlp = L::select(
        L::both(L::isEqual(powerOfTwo, L::magnitude(v.hi)), L::isLess(v.lo, L::splat(0.0))),
        (powerOfTwo * 0x1p-53) * 0.5, powerOfTwo * 0x1p-53);
    const V bound = v.hi * (0x1p-62 + 0x1p-60 * L::magnitude(y * s));
    if (L::giveUp(undecided, L::isNotLess(bound, halfUlp - L::magnitude(v.lo)))) return false;
    // times 2^((n - j) / 64), exact: the result is normal
    result = v.hi * L::toVector(L::add(L::template shiftLeft<46>(L::subtract(nBits, j)),
                                       L::splatBits(std::int64_t{1023} << 52)));
    return true;
}

// The powers of the first `lanes` bases at `in` into `out`, reading and
// writing only those: the lanes that gave up, as bits (lane 0 the lowest).
template <class L, bool kWhole>
[[gnu::always_inline]] inline unsigned powerVector(const double* in, typename L::V y, double* out,
                                                   int lanes) noexcept {
    using V = typename L::V;
    using Mask = typename L::Mask;
    const V x = kWhole ? L::loadUnaligned(in) : L::loadFirst(in, lanes);
    // a positive normal base (a NaN fails both); lanes past the last are +0
    Mask undecided = L::either(L::isNotLessEqual(L::splat(0x1p-1022), x),
                               L::isNotLessEqual(x, L::splat(0x1.fffffffffffffp1023)));
    V result;
    quickPowerLanes<L>(x, y, result, undecided);
    if (kWhole) {
        L::putUnaligned(out, result);
        return L::laneBits(undecided);
    }
    L::putFirst(out, result, lanes);
    return L::laneBits(undecided) & ((1u << lanes) - 1);
}

// results[i] = power(bases[i], exponent) for i < count (at most
// kPowerBatch), on the lanes of L: the quick evaluation on every lane at
// once, then the careful path for each lane that gave up or lies outside
// its domain (a base that is not positive and normal), as power() takes
// them. The exponent is the same for all: exactly 2 gives the squares, one
// outside the domain sends every lane to the careful path. Reads and writes
// only the first `count` entries.
template <class L>
[[gnu::always_inline]] inline void powersOnLanes(const double* bases, double exponent,
                                                 double* results, int count) noexcept {
    if (count > kPowerBatch) count = kPowerBatch;
    if (count <= 0) return;
    if (exponent == 2.0) {
        for (int i = 0; i < count; ++i) results[i] = bases[i] * bases[i];
        return;
    }
    const std::uint64_t exponentBits = bitsOf(exponent) & ~kSignBit;
    if (!(exponentBits - 1u < 0x5ff0000000000000u - 1u)) {
        for (int i = 0; i < count; ++i) results[i] = powerCareful(bases[i], exponent);
        return;
    }
    // One power alone waits less for power() itself than for a vector.
    if (count == 1) {
        results[0] = power(bases[0], exponent);
        return;
    }
    constexpr int kWidth = L::kWidth;
    static_assert(kPowerBatch % kWidth == 0);
    const typename L::V y = L::splat(exponent);
    unsigned gaveUp = 0;  // a bit for each lane
    if (count == kPowerBatch) {
        for (int k = 0; k < kPowerBatch; k += kWidth)
            gaveUp |= powerVector<L, true>(bases + k, y, results + k, kWidth) << k;
    } else {
        int k = 0;
        for (; k + kWidth <= count; k += kWidth)
            gaveUp |= powerVector<L, true>(bases + k, y, results + k, kWidth) << k;
        if (k < count) gaveUp |= powerVector<L, false>(bases + k, y, results + k, count - k) << k;
    }
    for (int i = 0; gaveUp >> i != 0; ++i)
        if (((gaveUp >> i) & 1u) != 0) results[i] = powerCareful(bases[i], exponent);
}

}  // namespace dsp::math_detail

#pragma GCC diagnostic pop
