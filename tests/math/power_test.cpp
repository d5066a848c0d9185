#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "power_arguments.h"
#include "quad_reference.h"
#include "sine_and_power.h"

namespace {

using mathtest::bitsOf;
using mathtest::fromBits;
using mathtest::ulpError;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Collects the errors of one family of inputs. Apart from overflows, add() only records, so a
// family that never reaches report() has no check on its error.
struct Accuracy {
    double worstUlps = 0.0;
    double worstBase = 0.0;
    double worstExponent = 0.0;
    long notNearest = 0;
    long count = 0;

    void add(double base, double exponent) {
        const Quad exact = powq(static_cast<Quad>(base), static_cast<Quad>(exponent));
        const double got = dsp::power(base, exponent);
        // The quad value carries 113 bits, so the cast gives the nearest double unless the exact
        // power lies within quad's own error of a tie.
        const double nearest = static_cast<double>(exact);
        // A power such as 2^1100 is finite in quad but not in double, where an error in ulps has
        // no meaning. Such a case is checked at once and counted, and leaves the worst error
        // alone.
        if (std::isinf(nearest)) {  // overflow: the sign and the infinity
            EXPECT_EQ(bitsOf(got), bitsOf(nearest)) << base << "^" << exponent;
            ++count;
            return;
        }
        const double error = ulpError(got, exact);
        if (error > worstUlps) {
            worstUlps = error;
            worstBase = base;
            worstExponent = exponent;
        }
        if (bitsOf(got) != bitsOf(nearest)) ++notNearest;
        ++count;
    }

    void report(const char* what) const {
        std::printf("power, %s: %ld cases, worst %.4f ulp at %a^%a, %ld not the nearest double\n",
                    what, count, worstUlps, worstBase, worstExponent, notNearest);
        // A correctly rounded result is off by at most half an ulp. A bound below 1 also admits
        // the other double next to the exact value, but nothing further away.
        EXPECT_LT(worstUlps, 1.0) << what << ": " << worstBase << "^" << worstExponent;
    }
};

// The plug-in's two uses: a parameter value (a float) raised to
// rate/44100 + 1, and 1 - float squared.
TEST(Power, CorrectlyRoundedOnTheFrequencyCoefficient) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> rate(4000.0f, 768000.0f);
    Accuracy accuracy;
    const double kInverseReferenceRate = 1.0 / 44100.0;
    const float rates[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000};
    for (int i = 0; i < 60000; ++i) {
        // Even i walks the table and odd i draws a rate: i = 0 takes 8000, i = 2 takes 11025, and
        // i = 20 starts again at 8000.
        const float sampleRate = i % 2 ? rate(rng) : rates[i / 2 % 10];
        // The exponents run from about 1.09 at 4000 Hz to about 18.4 at 768000 Hz; 44100 Hz gives
        // about 2.
        const double exponent = static_cast<double>(sampleRate) * kInverseReferenceRate + 1.0;
        accuracy.add(unit(rng), exponent);
    }
    accuracy.report("float^(rate/44100 + 1)");
    // Stricter than the bound in report(): for these inputs each result has to be the nearest
    // double.
    EXPECT_EQ(accuracy.notNearest, 0);
}

TEST(Power, SquaresAreTheProduct) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
    for (int i = 0; i < 20000; ++i) {
        // x lies between -1 and 3, so negative bases are squared as well. The product x * x is
        // rounded once, which makes it the correctly rounded square.
        const double x = 1.0 - static_cast<double>(unit(rng));
        ASSERT_EQ(bitsOf(dsp::power(x, 2.0)), bitsOf(x * x)) << x;
    }
}

TEST(Power, WithinOneUlpOverWideRanges) {
    std::mt19937_64 rng(13);
    Accuracy positive;
    std::uniform_real_distribution<double> logBase(-1070.0, 1020.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 40000; ++i) {
        // A base of any magnitude and an exponent that keeps the result
        // mostly in range, reaching overflow and subnormals at the edges.
        const double base = std::exp2(logBase(rng)) * (1.0 + 0.5 * unit(rng));
        const double lb = std::log2(base);
        // Dividing by the logarithm bounds the result between 2^-1100 and 2^1100, whatever the
        // base. A base of 2^10, for example, gets exponents within +-110.
        const double exponent = unit(rng) * 1100.0 / std::fabs(lb);
        positive.add(base, exponent);
    }
    positive.report("positive bases");

    Accuracy nearOne;
    for (int i = 0; i < 20000; ++i) {
        const double base = 1.0 + std::ldexp(unit(rng), -static_cast<int>(rng() % 50));
        // A large exponent multiplies any error in the logarithm of the base. With base 1 + 2^-40
        // and exponent 2^42 the result is only about e^4, yet it needs that logarithm far beyond
        // double precision.
        nearOne.add(base, unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60)));
    }
    nearOne.report("bases near 1, large exponents");

    Accuracy negative;  // integer exponents give signed results
    for (int i = 0; i < 20000; ++i) {
        const double base = -std::exp2(unit(rng) * 20.0);
        // Rounding is needed because a negative finite base has a NaN result for a fractional
        // exponent. With magnitudes up to 2^20 and exponents up to 60, some results overflow, and
        // add() then checks the sign of the infinity.
        const double exponent = std::round(unit(rng) * 60.0);
        negative.add(base, exponent);
    }
    negative.report("negative bases, integer exponents");

    Accuracy subnormal;  // results below 2^-1022, rounded once
    for (int i = 0; i < 20000; ++i) {
        const double base = 0.5 + 0.25 * unit(rng);
        // The result's binary exponent falls between -1022 and -1074, where fewer than 53 bits
        // remain. At 2^-1048 there are 27, so rounding to 53 bits first and then again could give
        // a different double.
        const double target = -1022.0 - 52.0 * (0.5 + 0.5 * unit(rng));
        subnormal.add(base, target / std::log2(base));
    }
    subnormal.report("subnormal results");
}

// Exact results half-way between two doubles: c^n with 54 significant bits
// (c odd). Sample rates such as 88200, 66150 and 132300 Hz give exponents 3,
// 2.5 and 4, and float parameter values with few bits reach such ties.
TEST(Power, HalfwayResultsRoundToEven) {
    struct Shape {
        int n;  // the exponent is n / 2^k
        int k;
    };
    const Shape shapes[] = {{3, 0}, {5, 0}, {7, 0}, {3, 1}, {5, 1}, {7, 1}, {5, 2}, {7, 2}};
    int ties = 0;
    for (const Shape& shape : shapes) {
        const double exponent = std::ldexp(shape.n, -shape.k);
        // Raising c to this root makes the fractional exponent undo it: (c^root)^(n/root) is c^n.
        const int root = 1 << shape.k;
        // c^n in [2^53, 2^54): the smallest odd c with that many bits
        std::uint64_t c = static_cast<std::uint64_t>(std::ceil(std::exp2(53.0 / shape.n))) | 1u;
        // Steps of 2 keep c odd, and so c^n too. For n = 7, c goes from 191 to 209 before c^7
        // reaches 2^54 and ends the loop.
        for (int i = 0; i < 40; ++i, c += 2) {
            std::uint64_t cn = 1;
            for (int j = 0; j < shape.n; ++j) cn *= c;
            if (cn >= (std::uint64_t{1} << 54)) break;
            std::uint64_t base = 1;
            for (int j = 0; j < root; ++j) base *= c;
            if (base >= (std::uint64_t{1} << 53)) break;
            // x = c^(2^k) 2^(-2^k s) below 1, like a parameter value
            int s = 0;
            while (std::ldexp(static_cast<double>(c), -s) >= 1.0) ++s;
            // The scaling is exact because base is below 2^53. For n = 3, k = 1 and c = 208065, s
            // is 18: x = c^2 2^-36, the exponent is 1.5 and the exact result c^3 2^-54.
            const double x = std::ldexp(static_cast<double>(base), -root * s);
            // All 54 bits of cn fit in a quad and the scaling is exact, so the cast to double is
            // the only rounding and settles the tie to even.
            const double expected =
                static_cast<double>(scalbnq(static_cast<Quad>(cn), -shape.n * s));
            EXPECT_EQ(bitsOf(dsp::power(x, exponent)), bitsOf(expected))
                << x << "^" << exponent << " = " << cn << " 2^-" << shape.n * s;
            // The negative base takes the whole exponent n, since n / 2^k is fractional for k > 0.
            // In those shapes only the symmetry with the positive base is checked.
            EXPECT_EQ(bitsOf(dsp::power(-x, static_cast<double>(shape.n))),
                      bitsOf(shape.k == 0 ? -expected : -dsp::power(x, shape.n)))
                << "the sign of an odd power";
            ties += (cn & 1u) != 0;
        }
    }
    // Guards against the breaks above ending the loops so early that hardly any tie is tested.
    EXPECT_GT(ties, 100);
}

// power() evaluates quickly first and takes its careful path only where the
// quick value cannot decide the rounding (or is out of its range): the two
// must give the same bits for every argument. The careful path alone, the
// power of earlier releases, stays reachable for this.
TEST(Power, QuickAndCarefulPathsGiveTheSameBits) {
    std::mt19937_64 rng(15);
    for (const mathtest::PowerDomain& domain : mathtest::powerDomains(rng)) {
        long differ = 0;
        for (int i = 0; i < domain.count; ++i) {
            const auto [base, exponent] = domain.draw();
            const double quick = dsp::power(base, exponent);
            const double careful = dsp::math_detail::powerCareful(base, exponent);
            if (bitsOf(quick) != bitsOf(careful) && differ++ < 5)
                ADD_FAILURE() << domain.name << ": " << std::hexfloat << base << "^" << exponent
                              << " = " << quick << ", the careful path " << careful;
        }
        EXPECT_EQ(differ, 0) << domain.name;
    }
}

struct SpecialCase {
    double base;
    double exponent;
    double expected;  // NaN: any NaN; otherwise bit for bit (signed zeros)
};

// C99 Annex F, F.9.4.4, case by case.
TEST(Power, AnnexFSpecialCases) {
    // Doubles from 2^53 upwards are all even integers, so big counts as an even exponent. The
    // largest odd one is 9007199254740991, which is why -1 to that power stays -1 in the table.
    const double odd = 3.0, even = 4.0, half = 0.5, big = 0x1p60;
    // The rows at the range limits depend on rounding: 2^-1075 is half-way between 0 and 2^-1074
    // and goes to the even neighbour, 0.
    const SpecialCase cases[] = {
        {kNaN, 0.0, 1.0},
        {kNaN, -0.0, 1.0},
        {-kInf, 0.0, 1.0},
        {0.0, -0.0, 1.0},
        {1.0, kNaN, 1.0},
        {1.0, kInf, 1.0},
        {1.0, -kInf, 1.0},
        {1.0, -7.5, 1.0},
        {-1.0, kInf, 1.0},
        {-1.0, -kInf, 1.0},
        {kNaN, 1.0, kNaN},
        {2.0, kNaN, kNaN},
        {-1.0, kNaN, kNaN},
        {0.0, kNaN, kNaN},
        // zero bases
        {0.0, -odd, kInf},
        {-0.0, -odd, -kInf},
        {0.0, -even, kInf},
        {-0.0, -even, kInf},
        {-0.0, -half, kInf},
        {-0.0, -big, kInf},
        {0.0, odd, 0.0},
        {-0.0, odd, -0.0},
        {-0.0, even, 0.0},
        {-0.0, half, 0.0},
        {-0.0, big, 0.0},
        {0.0, -kInf, kInf},
        {-0.0, -kInf, kInf},
        {0.0, kInf, 0.0},
        {-0.0, kInf, 0.0},
        {-0.0, 1.0, -0.0},
        // infinite exponents
        {0.5, -kInf, kInf},
        {-0.5, -kInf, kInf},
        {2.0, -kInf, 0.0},
        {-2.0, -kInf, 0.0},
        {0.5, kInf, 0.0},
        {-0.5, kInf, 0.0},
        {2.0, kInf, kInf},
        {-2.0, kInf, kInf},
        {kInf, kInf, kInf},
        {-kInf, kInf, kInf},
        {kInf, -kInf, 0.0},
        {-kInf, -kInf, 0.0},
        // infinite bases
        {-kInf, -odd, -0.0},
        {-kInf, -even, 0.0},
        {-kInf, -half, 0.0},
        {-kInf, odd, -kInf},
        {-kInf, even, kInf},
        {-kInf, half, kInf},
        {kInf, -half, 0.0},
        {kInf, half, kInf},
        {kInf, -odd, 0.0},
        {kInf, odd, kInf},
        {-kInf, 1.0, -kInf},
        // negative finite bases
        {-2.0, half, kNaN},
        {-0.5, -1.5, kNaN},
        {-2.0, odd, -8.0},
        {-2.0, even, 16.0},
        {-2.0, -odd, -0.125},
        {-2.0, big, kInf},
        {-0.5, big, 0.0},
        {-1.0, 0x1.8p53, 1.0},
        {-1.0, 0x1p53 + 1.0 + 1.0, 1.0},
        {-1.0, 9007199254740991.0, -1.0},
        // overflow and underflow keep the sign of odd powers
        {10.0, 400.0, kInf},
        {-10.0, 401.0, -kInf},
        {10.0, -400.0, 0.0},
        {-10.0, -401.0, -0.0},
        {0x1p-1074, 1.0, 0x1p-1074},
        {0x1p-1074, 0.5, 0x1p-537},
        {2.0, -1074.0, 0x1p-1074},
        {2.0, -1075.0, 0.0},
        {2.0, 1023.0, 0x1p1023},
        {2.0, 1024.0, kInf},
        {std::numeric_limits<double>::max(), 1.0, std::numeric_limits<double>::max()},
        {std::numeric_limits<double>::max(), 1.0000001, kInf},
        {0.25, 0.5, 0.5},
    };
    for (const SpecialCase& c : cases) {
        const double got = dsp::power(c.base, c.exponent);
        // NaN is tested apart because its sign and payload are left open, while the bit comparison
        // below would demand one particular NaN.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.base << "^" << c.exponent << " = " << got;
        } else {
            EXPECT_EQ(bitsOf(got), bitsOf(c.expected))
                << c.base << "^" << c.exponent << " = " << got << ", not " << c.expected;
        }
    }
}

// Exact results: powers of two and small integers must come out exactly.
TEST(Power, ExactCasesAreExact) {
    for (int e = -1074; e <= 1023; e += 7) {
        const double x = std::ldexp(1.0, e);
        ASSERT_EQ(dsp::power(2.0, e), x) << e;
        // The step of 7 alternates even and odd e, and only an even e has a square root that is a
        // power of two. The first, 2^-1074, is a subnormal base with root 2^-537.
        if (e % 2 == 0) {
            ASSERT_EQ(dsp::power(x, 0.5), std::ldexp(1.0, e / 2)) << e;
        }
    }
    for (int b = 2; b <= 20; ++b) {
        double expected = 1.0;
        for (int n = 1; n <= 12; ++n) {
            // The largest product, 20^12 = 4.096e15, is still below 2^53, about 9.007e15, so the
            // running product never rounds.
            expected *= b;  // exact while below 2^53
            ASSERT_EQ(dsp::power(b, n), expected) << b << "^" << n;
            ASSERT_EQ(dsp::power(-b, n), n % 2 ? -expected : expected) << -b << "^" << n;
        }
    }
}

}  // namespace
