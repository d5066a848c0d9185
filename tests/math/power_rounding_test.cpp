// dsp::power against MPFR (correctly rounded at 53 bits, with the subnormal
// range of doubles): on the engine's arguments, the squares, the dither's
// powers of two, arguments of any size and the hardest cases of the
// engine's domain, every result must be the nearest double.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "sine_and_power.h"

namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// x^y rounded to the nearest double, ties to even, as IEEE defines it.
class Rounding {
public:
    Rounding() {
        mpfr_set_emin(-1073);  // doubles: subnormals down to 2^-1074
        mpfr_set_emax(1024);
        mpfr_inits2(53, base, exponent, result, static_cast<mpfr_ptr>(nullptr));
    }
    ~Rounding() {
        mpfr_clears(base, exponent, result, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_emin(mpfr_get_emin_min());
        mpfr_set_emax(mpfr_get_emax_max());
    }
    Rounding(const Rounding&) = delete;
    Rounding& operator=(const Rounding&) = delete;

    double power(double x, double y) {
        mpfr_set_d(base, x, MPFR_RNDN);
        mpfr_set_d(exponent, y, MPFR_RNDN);
        const int direction = mpfr_pow(result, base, exponent, MPFR_RNDN);
        mpfr_subnormalize(result, direction, MPFR_RNDN);
        return mpfr_get_d(result, MPFR_RNDN);
    }

private:
    mpfr_t base, exponent, result;
};

struct Count {
    const char* what;
    long cases = 0;
    long wrong = 0;
};

void expectNearest(Count& count, Rounding& rounding, double x, double y) {
    ++count.cases;
    const double expected = rounding.power(x, y);
    const double got = dsp::power(x, y);
    if (bitsOf(got) != bitsOf(expected) && count.wrong++ < 5)
        ADD_FAILURE() << count.what << ": " << std::hexfloat << x << "^" << y << " = " << got
                      << ", the nearest double is " << expected;
}

void report(const Count& count) {
    std::printf("power against MPFR, %s: %ld cases, %ld not the nearest double\n", count.what,
                count.cases, count.wrong);
    EXPECT_EQ(count.wrong, 0) << count.what;
}

constexpr double kInverseReferenceRate = 1.0 / 44100.0;

TEST(PowerRounding, TheFrequencyCoefficientAtEveryRate) {
    Rounding rounding;
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> anyRate(8000.0f, 384000.0f);
    const float rates[] = {8000,  11025, 16000,  22050,  32000,  48000, 64000,
                           88200, 96000, 176400, 192000, 352800, 384000};
    Count common{"a float to the power rate/44100 + 1, the usual rates"};
    Count any{"a float to the power rate/44100 + 1, any rate"};
    for (int i = 0; i < 100000; ++i) {
        const double exponent =
            static_cast<double>(rates[i % std::size(rates)]) * kInverseReferenceRate + 1.0;
        expectNearest(common, rounding, unit(rng), exponent);
    }
    for (int i = 0; i < 100000; ++i) {
        const double exponent = static_cast<double>(anyRate(rng)) * kInverseReferenceRate + 1.0;
        // floats of every magnitude below 1, not only those near 1
        const float base = std::ldexp(unit(rng), -static_cast<int>(rng() % 40));
        expectNearest(any, rounding, base, exponent);
    }
    report(common);
    report(any);
}

TEST(PowerRounding, SquaresAndTheDithersPowersOfTwo) {
    Rounding rounding;
    std::mt19937_64 rng(32);
    std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
    Count squares{"1 - a float, squared"};
    for (int i = 0; i < 20000; ++i)
        expectNearest(squares, rounding, 1.0 - static_cast<double>(unit(rng)), 2.0);
    Count twos{"2 to an integer power"};
    for (int n = -1100; n <= 1100; ++n) expectNearest(twos, rounding, 2.0, n);
    report(squares);
    report(twos);
}

TEST(PowerRounding, ArgumentsOfAnySize) {
    Rounding rounding;
    std::mt19937_64 rng(33);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Count positive{"positive bases of any magnitude"};
    for (int i = 0; i < 50000; ++i) {
        const double base = std::exp2(unit(rng) * 1050.0) * (1.0 + 0.5 * unit(rng));
        expectNearest(positive, rounding, base, unit(rng) * 1100.0 / std::fabs(std::log2(base)));
    }
    Count nearOne{"bases near 1, large exponents"};
    for (int i = 0; i < 20000; ++i) {
        const double base = 1.0 + std::ldexp(unit(rng), -static_cast<int>(rng() % 50));
        expectNearest(nearOne, rounding, base,
                      unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60)));
    }
    report(positive);
    report(nearOne);
}

// The arguments of the engine's domain whose powers lie nearest half-way
// between two doubles (down to some 2^-25 of a unit in the last place),
// found with MPFR among 39 million floats below 1 at the rates of the test
// above, and exact ties: here a quick evaluation cannot decide, and the
// careful path must.
TEST(PowerRounding, TheHardestCasesOfTheFrequencyCoefficient) {
    struct Case {
        double base;
        double exponent;
    };
    const Case cases[] = {
#include "power_hard_cases.inc"
    };
    Rounding rounding;
    Count hard{"the hardest cases"};
    for (const Case& c : cases) expectNearest(hard, rounding, c.base, c.exponent);
    report(hard);
}

}  // namespace
