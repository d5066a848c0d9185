#include "sine_and_power.h"

#include <array>
#include <cmath>
#include <limits>

#include "power_lanes.h"

namespace dsp {

using namespace math_detail;

namespace {

// ---- Exact conversions by bits: on i386 the compiler converts unsigned and
// 64-bit integers on the x87 unit, and the signal path uses SSE2 only.

// 2^52 + v is a double whose low mantissa bits are v; subtracting 2^52 is exact.
inline double exactDouble(std::uint32_t v) noexcept {
    return fromBits(0x4330000000000000u | v) - 0x1p52;
}

// For v <= 2^53: both halves and their sum are exact.
inline double exactDouble(std::uint64_t v) noexcept {
    return exactDouble(static_cast<std::uint32_t>(v >> 32)) * 0x1p32 +
           exactDouble(static_cast<std::uint32_t>(v));
}

// The integer part of x for 0 <= x < 2^64 (0 below 1).
inline std::uint64_t truncatedUnsigned(double x) noexcept {
    if (!(x >= 1.0)) return 0;
    const std::uint64_t bits = bitsOf(x);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    const std::uint64_t mantissa = (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
    return exponent <= 52 ? mantissa >> (52 - exponent) : mantissa << (exponent - 52);
}

// ---- Double-double arithmetic (the steps both paths share are in
// power_lanes.h).

using Double2 = DoubleDouble<double>;

inline Double2 add(Double2 a, Double2 b) noexcept {
    const Double2 s = twoSum(a.hi, b.hi);
    const Double2 t = twoSum(a.lo, b.lo);
    Double2 r = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(r.hi, r.lo + t.lo);
}

// a + b when they cannot cancel (same sign, or |b| far below |a|), as in
// the steps of a series: fewer operations, the same accuracy there.
inline Double2 addWithoutCancellation(Double2 a, Double2 b) noexcept {
    const Double2 s = twoSum(a.hi, b.hi);
    return quickTwoSum(s.hi, s.lo + (a.lo + b.lo));
}

inline Double2 multiply(Double2 a, Double2 b) noexcept {
    const Double2 p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline Double2 multiply(Double2 a, double b) noexcept {
    const Double2 p = twoProduct(a.hi, b);
    return quickTwoSum(p.hi, p.lo + a.lo * b);
}

inline Double2 fromTable(const double (&entry)[2]) noexcept {
    return {entry[0], entry[1]};
}

// 2^n for -1022 <= n <= 1023.
inline double powerOfTwo(int n) noexcept {
    return fromBits(static_cast<std::uint64_t>(n + 1023) << 52);
}

// ---- Large arguments of the sine: Payne and Hanek's reduction.

// Bits [pos, pos + 32) of a little-endian number of `count` 32-bit limbs;
// bits outside it read as zero.
std::uint32_t bitWindow(const std::uint32_t* limbs, int count, int pos) noexcept {
    const int limb = (pos + 64) / 32 - 2;  // floor(pos / 32) for pos >= -64
    const int offset = pos - 32 * limb;
    const std::uint64_t low = (limb >= 0 && limb < count) ? limbs[limb] : 0u;
    const std::uint64_t high = (limb + 1 >= 0 && limb + 1 < count) ? limbs[limb + 1] : 0u;
    return static_cast<std::uint32_t>(((high << 32) | low) >> offset);
}

struct Reduced {
    double hi;
    double lo;
    std::uint64_t quadrant;
};

// |x| = m 2^e with |x| >= 2^20 finite: x - q pi/2 with the quadrant q mod 4.
// Only the bits of 2/pi that matter are multiplied: those worth multiples
// of 4 are dropped at the front, and enough follow for 138 bits below the
// binary point, more than the closest approach of any double to a multiple
// of pi/2 (about 2^-61) needs.
Reduced reduceLarge(std::uint64_t absBits) noexcept {
    constexpr int kWords = 7;
    const int e = static_cast<int>(absBits >> 52) - 1075;
    const std::uint64_t m = (absBits & 0x000fffffffffffffu) | 0x0010000000000000u;
    const int first = e >= 2 ? (e - 2) / 32 : 0;
    const int shift = e - 32 * first;  // in [-32, 33]

    // product = m * (the words first .. first + kWords - 1 as one integer)
    std::uint32_t product[kWords + 2] = {};
    const std::uint64_t mLow = m & 0xffffffffu;
    const std::uint64_t mHigh = m >> 32;  // below 2^21
    std::uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
        const std::uint64_t v = mLow * kTwoOverPiBits[first + kWords - 1 - i] + carry;
        product[i] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    product[kWords] = static_cast<std::uint32_t>(carry);
    carry = 0;
    for (int i = 0; i < kWords; ++i) {
        const std::uint64_t v =
            mHigh * kTwoOverPiBits[first + kWords - 1 - i] + product[i + 1] + carry;
        product[i + 1] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    product[kWords + 1] = static_cast<std::uint32_t>(carry);

    // x 2/pi = product 2^-point (modulo 4).
    const int point = 32 * kWords - shift;
    constexpr int kCount = kWords + 2;
    std::uint64_t quadrant = bitWindow(product, kCount, point) & 3u;
    constexpr int kFractionWords = 6;
    std::uint32_t fraction[kFractionWords];  // most significant first
    for (int i = 0; i < kFractionWords; ++i)
        fraction[i] = bitWindow(product, kCount, point - 32 * (i + 1));

    // A fraction of one half or more is taken as negative, towards q + 1.
    const bool negative = (fraction[0] & 0x80000000u) != 0;
    if (negative) {
        quadrant += 1;
        std::uint64_t borrow = 1;  // two's complement: ~f + 1
        for (int i = kFractionWords - 1; i >= 0; --i) {
            const std::uint64_t v = static_cast<std::uint64_t>(~fraction[i]) + borrow;
            fraction[i] = static_cast<std::uint32_t>(v);
            borrow = v >> 32;
        }
    }
    int lead = 0;
    while (lead < kFractionWords && fraction[lead] == 0) ++lead;
    if (lead == kFractionWords) return {0.0, 0.0, quadrant};

    auto limbAt = [&](int i) -> double {
        return i < kFractionWords ? static_cast<double>(fraction[i]) : 0.0;
    };
    // The four words from the leading one, the first scaled to 2^32: the
    // first pair is exact, the rest only refines the low part.
    const Double2 pair = quickTwoSum(limbAt(lead) * 0x1p32, limbAt(lead + 1));
    const Double2 f =
        quickTwoSum(pair.hi, pair.lo + (limbAt(lead + 2) * 0x1p-32 + limbAt(lead + 3) * 0x1p-64));
    const double scale = powerOfTwo(-32 * (lead + 2));
    const Double2 r = multiply(Double2{f.hi * scale, f.lo * scale}, Double2{kPio2Hi, kPio2Lo});
    if (negative) return {-r.hi, -r.lo, quadrant};
    return {r.hi, r.lo, quadrant};
}

// ---- power

struct IntegerKind {
    bool integer;
    bool odd;
};

IntegerKind integerKind(double y) noexcept {
    const std::uint64_t bits = bitsOf(y) & ~kSignBit;
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    if (bits == 0) return {true, false};
    if (exponent < 0) return {false, false};
    if (exponent > 52) return {true, false};
    const std::uint64_t mantissa = (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
    const int fractionBits = 52 - exponent;
    const std::uint64_t fractionMask = (std::uint64_t{1} << fractionBits) - 1;
    if ((mantissa & fractionMask) != 0) return {false, false};
    return {true, ((mantissa >> fractionBits) & 1u) != 0};
}

// ln x for finite x > 0, about 2^-104 relative (absolute near x = 1).
Double2 logarithm(double x) noexcept {
    std::uint64_t bits = bitsOf(x);
    int exponent = static_cast<int>(bits >> 52) - 1023;
    if ((bits >> 52) == 0) {  // subnormal: scale into the normal range
        bits = bitsOf(x * 0x1p54);
        exponent = static_cast<int>(bits >> 52) - 1023 - 54;
    }
    const std::uint64_t mantissa = bits & 0x000fffffffffffffu;
    double m = fromBits(mantissa | 0x3ff0000000000000u);  // in [1, 2)
    int index = static_cast<int>((mantissa + (std::uint64_t{1} << 44)) >> 45);
    if (index == 128) {  // m just below 2: use m/2 just below 1, ln of it near 0
        m *= 0.5;
        exponent += 1;
        index = 0;
    }
    // t = m / c - 1 exactly, |t| <= 2^-8: the product is exact as two
    // doubles and its high part minus 1 is exact (Sterbenz).
    const Double2 p = twoProduct(m, kLogInverse[index]);
    const Double2 t = quickTwoSum(p.hi - 1.0, p.lo);

    // ln(1 + t) = t (1 - t (1/2 - t (1/3 - ...))): the far terms in double,
    // the first five in double-double.
    double far = kReciprocal[14][0];
    for (int n = 13; n >= 6; --n) far = kReciprocal[n][0] - t.hi * far;
    Double2 series{far, 0.0};
    for (int n = 5; n >= 1; --n) {
        const Double2 product = multiply(t, series);
        series =
            addWithoutCancellation(fromTable(kReciprocal[n]), Double2{-product.hi, -product.lo});
    }
    const Double2 log1p = multiply(t, series);

    const double e = exponent;
    const Double2 eLn2 = twoProduct(e, kLn2Hi);
    const Double2 scaled = quickTwoSum(eLn2.hi, eLn2.lo + e * kLn2Lo);
    return add(add(scaled, fromTable(kLogOf[index])), log1p);
}

struct Rounded {
    double value;
    bool nearHalfway;  // so close to half-way between two doubles that the
                       // double-double could not tell the side
};

// Whether the double-double v is within 2^-20 of a step's half from half-way
// between two neighbours of its high part.
bool nearHalfway(double distance, double halfStep) noexcept {
    const double off = std::fabs(std::fabs(distance) - halfStep);
    return off < halfStep * 0x1p-20;
}

// e^x for x = x.hi + x.lo, rounded to a double; overflows to +inf and
// underflows to subnormals and +0.
Rounded exponential(Double2 x) noexcept {
    constexpr double kOverflow = 709.8;    // e^709.8 > DBL_MAX
    constexpr double kUnderflow = -745.2;  // e^-745.2 < 2^-1075
    if (x.hi > kOverflow) return {fromBits(0x7ff0000000000000u), false};
    if (x.hi < kUnderflow) return {0.0, false};

    // x = n ln2/64 + r, |r| <= ln2/128 (a little more).
    const double shifted = x.hi * kSixtyFourOverLn2 + kRoundingShift;
    const double n = shifted - kRoundingShift;
    const int nInt = static_cast<int>(n);         // |n| < 2^17
    const double a = x.hi - n * kLn2Over64Part1;  // exact
    const Double2 b = twoSum(a, -(n * kLn2Over64Part2));
    const Double2 r = quickTwoSum(b.hi, (b.lo + x.lo) - n * kLn2Over64Part3);

    // e^r = 1 + r + r^2/2! + ...: terms from r^5 in double.
    double far = kInverseFactorial[11][0];
    for (int k = 10; k >= 5; --k) far = kInverseFactorial[k][0] + r.hi * far;
    Double2 series{far, 0.0};
    for (int k = 4; k >= 0; --k)
        series = addWithoutCancellation(fromTable(kInverseFactorial[k]), multiply(r, series));

    const int j = nInt & 63;
    const int e = (nInt - j) / 64;
    const Double2 v = multiply(fromTable(kExp2Table[j]), series);  // in [0.99, 2.01]

    if (e >= -1020) {
        // v.hi is v rounded; the half-way points are half an ulp of v.hi
        // away, a quarter below a power of two.
        const std::uint64_t hiBits = bitsOf(v.hi);
        double halfUlp = fromBits(hiBits & 0x7ff0000000000000u) * 0x1p-53;
        if ((hiBits & 0x000fffffffffffffu) == 0 && v.lo < 0.0) halfUlp *= 0.5;
        const bool tie = nearHalfway(v.lo, halfUlp);
        if (e > 1000)
            return {(v.hi * powerOfTwo(e - 1000)) * powerOfTwo(1000), tie};  // may overflow
        return {v.hi * powerOfTwo(e), tie};  // exact scaling of the rounded value
    }
    // A subnormal result is rounded once, from v.hi; when v.hi lies exactly
    // half-way between two subnormals, v.lo decides the direction.
    const double lifted = v.hi * powerOfTwo(e + 64);  // exact, normal
    double result = lifted * 0x1p-64;
    const double below = lifted - result * 0x1p64;  // exact
    constexpr double kHalfStep = 0x1p-1011;         // half of 2^-1074, lifted
    if (below == kHalfStep && v.lo > 0.0) result += 0x1p-1074;
    if (below == -kHalfStep && v.lo < 0.0) result -= 0x1p-1074;
    return {result, nearHalfway(below, kHalfStep)};
}

// v 2^shift rounded to the nearest double, ties to even, for v < 2^63.
double roundedDyadic(std::uint64_t v, int shift) noexcept {
    int bits = 0;
    while (bits < 64 && (v >> bits) != 0) ++bits;
    const int top = bits - 1 + shift;
    if (top > 1023) return std::numeric_limits<double>::infinity();
    const int precision = top >= -1022 ? 53 : top + 1075;  // fewer bits as subnormal
    const int drop = bits - precision;
    if (drop >= 64) return 0.0;
    std::uint64_t kept = v;
    int scale = shift;
    if (drop > 0) {
        kept = v >> drop;
        const std::uint64_t rest = v & ((std::uint64_t{1} << drop) - 1);
        const std::uint64_t half = std::uint64_t{1} << (drop - 1);
        if (rest > half || (rest == half && (kept & 1u) != 0)) ++kept;
        scale += drop;
    }
    // kept 2^scale is a double: form it exactly, scaling in two steps.
    const double k = exactDouble(kept);
    if (scale < -1000) return (k * powerOfTwo(scale + 600)) * powerOfTwo(-600);
    if (scale > 1000) return (k * powerOfTwo(scale - 600)) * powerOfTwo(600);
    return k * powerOfTwo(scale);
}

// x^y for finite x > 0 when it is exactly a dyadic number of at most 63
// significant bits, correctly rounded; false otherwise. Only such values can
// lie exactly half-way between two doubles: a tie needs 54 significant bits.
bool exactPower(double x, double y, double& result) noexcept {
    if (!(y > 0.0)) return false;  // x^-n is dyadic only for powers of two, never half-way
    // y = numerator / 2^k with numerator odd, or an integer (k = 0)
    int k = 0;
    double numerator = y;
    while (k <= 5 && !integerKind(numerator).integer) {
        numerator *= 2.0;
        ++k;
    }
    if (!integerKind(numerator).integer || numerator > 64.0) return false;
    const int count = static_cast<int>(numerator);

    // x = m 2^e with m odd
    std::uint64_t bits = bitsOf(x);
    int e = static_cast<int>(bits >> 52) - 1075;
    std::uint64_t m = bits & 0x000fffffffffffffu;
    if ((bits >> 52) == 0) {
        e = -1074;
    } else {
        m |= 0x0010000000000000u;
    }
    while ((m & 1u) == 0) {
        m >>= 1;
        ++e;
    }
    if (e % (1 << k) != 0) return false;

    // m must be c^(2^k): take the root by square roots and check it.
    double root = exactDouble(m);
    for (int i = 0; i < k; ++i) root = std::sqrt(root);
    const std::uint64_t c = truncatedUnsigned(root + 0.5);
    std::uint64_t check = c;
    for (int i = 0; i < k; ++i) {
        if (check > 0xffffffffu) return false;
        check *= check;
    }
    if (check != m) return false;

    std::uint64_t value = 1;
    for (int i = 0; i < count; ++i) {
        if (value > (std::uint64_t{1} << 62) / c) return false;  // too many bits for a tie
        value *= c;
    }
    result = roundedDyadic(value, e / (1 << k) * count);
    return true;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

namespace math_detail {

// Out of line: power() takes it rarely.
[[gnu::noinline]] double powerCareful(double base, double exponent) noexcept {
    // The square is one multiplication: exact to the last bit, and fast.
    if (exponent == 2.0) return base * base;

    const double absBase = fromBits(bitsOf(base) & ~kSignBit);
    const double absExponent = fromBits(bitsOf(exponent) & ~kSignBit);
    const bool baseNegative = (bitsOf(base) & kSignBit) != 0;

    if (exponent == 0.0) return 1.0;  // even for a NaN base
    if (base == 1.0) return 1.0;      // even for a NaN exponent
    if (base != base || exponent != exponent) return base + exponent;

    if (absExponent == kInfinity) {
        if (absBase == 1.0) return 1.0;  // (-1)^(+-inf)
        const bool grows = (absBase > 1.0) == (exponent > 0.0);
        return grows ? kInfinity : 0.0;
    }

    const IntegerKind kind = integerKind(exponent);
    // Odd integer exponents keep the sign of a negative base.
    const bool negate = baseNegative && kind.odd;

    if (absBase == 0.0 || absBase == kInfinity) {
        // 0^y and inf^y: 0 or inf by the sign of y (the two cases mirror),
        // signed when the base is negative and y an odd integer.
        const bool infinite = (absBase == 0.0) == (exponent < 0.0);
        const double magnitude = infinite ? kInfinity : 0.0;
        return negate ? -magnitude : magnitude;
    }
    if (baseNegative && !kind.integer) return (base - base) / (base - base);  // NaN

    const Double2 lnBase = logarithm(absBase);
    // Far beyond the range of doubles the product need not (and, near the
    // largest exponents, could not) be formed exactly.
    const double estimate = lnBase.hi * exponent;
    double magnitude;
    if (estimate > 1000.0) {
        magnitude = kInfinity;
    } else if (estimate < -1000.0) {
        magnitude = 0.0;
    } else {
        const Rounded r = exponential(multiply(lnBase, exponent));
        magnitude = r.value;
        // Exact results can lie exactly half-way; then only exact
        // arithmetic can tell which neighbour is the nearest (even) one.
        if (r.nearHalfway) exactPower(absBase, exponent, magnitude);
    }
    return negate ? -magnitude : magnitude;
}

double sineLarge(double x) noexcept {
    const std::uint64_t xBits = bitsOf(x);
    const std::uint64_t absBits = xBits & ~kSignBit;
    if ((absBits >> 52) == 0x7ff) return x - x;  // NaN stays NaN, infinity gives NaN
    if (fromBits(absBits) < kModerateLimit) return sine(x);
    const Reduced r = reduceLarge(absBits);
    const Pair sign = inLane0(fromBits(xBits & kSignBit));
    return lane0(sineOfReduced<PairLanes>(inLane0(r.hi), inLane0(r.lo),
                                          bitsInLane0(static_cast<std::uint32_t>(r.quadrant & 3u)),
                                          sign, zeroPair()));
}

}  // namespace math_detail

void sineBlock(const double* in, double* out, int count) noexcept {
    int i = 0;
    for (; i + 2 <= count; i += 2) storeUnaligned(out + i, sinePair(loadUnaligned(in + i)));
    if (i < count) out[i] = sine(in[i]);
}

double power(double base, double exponent) noexcept {
    if (exponent == 2.0) return base * base;
    // A positive normal base and a finite, non-zero exponent below 2^512 in
    // magnitude (every call of the engine's but those with a zero base)
    // first take the quick evaluation.
    const std::uint64_t baseBits = bitsOf(base);
    const std::uint64_t exponentBits = bitsOf(exponent) & ~kSignBit;
    double result;
    bool undecided = false;
    if (baseBits - 0x0010000000000000u < 0x7fe0000000000000u &&
        exponentBits - 1u < 0x5ff0000000000000u - 1u &&
        quickPowerLanes<OneLane>(base, exponent, result, undecided))
        return result;
    return powerCareful(base, exponent);
}

void powers(const double* bases, double exponent, double* results, int count) noexcept {
    powersOnLanes<PairLanes>(bases, exponent, results, count);
}

}  // namespace dsp
