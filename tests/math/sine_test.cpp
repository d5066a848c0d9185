#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "quad_reference.h"
#include "sine_and_power.h"

namespace {

using mathtest::bitsOf;
using mathtest::fromBits;
using mathtest::ulpError;

// The worst error over a set of arguments and how many were not rounded to
// the nearest double.
struct Accuracy {
    double worstUlps = 0.0;
    double worstArgument = 0.0;
    long notNearest = 0;
    long count = 0;

    void add(double x) {
        const Quad exact = sinq(static_cast<Quad>(x));
        const double got = dsp::sine(x);
        const double error = ulpError(got, exact);
        if (error > worstUlps) {
            worstUlps = error;
            worstArgument = x;
        }
        if (got != static_cast<double>(exact)) ++notNearest;
        ++count;
    }

    void report(const char* what) const {
        std::printf("sine, %s: %ld arguments, worst %.4f ulp at %a, %ld not the nearest double\n",
                    what, count, worstUlps, worstArgument, notNearest);
        EXPECT_LT(worstUlps, 1.0) << what << " at " << worstArgument;
    }
};

TEST(Sine, WithinOneUlpAtEveryMagnitude) {
    std::mt19937_64 rng(1);
    Accuracy accuracy;
    for (int i = 0; i < 60000; ++i) accuracy.add(mathtest::randomFinite(rng));
    accuracy.report("all magnitudes");
}

TEST(Sine, WithinOneUlpWhereFilterStatesLive) {
    std::mt19937_64 rng(2);
    const double bounds[] = {1.0, 8.0, 100.0, 0x1p20, 0x1p21};
    for (double bound : bounds) {
        std::uniform_real_distribution<double> uniform(-bound, bound);
        Accuracy accuracy;
        for (int i = 0; i < 30000; ++i) accuracy.add(uniform(rng));
        char what[64];
        std::snprintf(what, sizeof what, "uniform in +-%g", bound);
        accuracy.report(what);
    }
}

// The reduction loses relative precision next to multiples of pi/2: take the
// doubles nearest k pi/2 and their neighbours, for every k up to a bound and
// for k spread over all magnitudes.
TEST(Sine, WithinOneUlpNextToMultiplesOfHalfPi) {
    const Quad halfPi = acosq(static_cast<Quad>(0));
    Accuracy small;
    for (int k = 1; k <= 20000; ++k) {
        const double near = static_cast<double>(k * halfPi);
        double x = near;
        for (int i = 0; i < 3; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 7; ++i, x = std::nextafter(x, 1e300)) small.add(x);
    }
    small.report("next to k pi/2, k <= 20000");

    std::mt19937_64 rng(3);
    Accuracy spread;
    for (int i = 0; i < 20000; ++i) {
        // k pi/2 in quadruple precision is exact enough for k up to 2^60,
        // where the nearest double is 2^8 times coarser than the error.
        const Quad k = static_cast<Quad>(static_cast<double>(rng() >> (4 + rng() % 60)));
        const double near = static_cast<double>(k * halfPi);
        spread.add(near);
        spread.add(std::nextafter(near, 0.0));
        spread.add(std::nextafter(near, 1e300));
    }
    spread.report("next to k pi/2, k up to 2^60");
}

// Arguments whose remainder by pi/2 is the smallest of their binade, found by
// continued fractions of 2^e/pi; the first is the closest of all doubles.
TEST(Sine, WithinOneUlpOnTheHardestReductions) {
    Accuracy accuracy;
    const double hard[] = {
        6381956970095103.0 * 0x1p797,
#include "sine_hard_cases.inc"
    };
    for (double x : hard) {
        accuracy.add(x);
        accuracy.add(-x);
    }
    accuracy.report("hardest reductions");
}

TEST(Sine, TinyAndSubnormalArgumentsAreTheirOwnSine) {
    std::mt19937_64 rng(4);
    for (int i = 0; i < 20000; ++i) {
        // Below 2^-26, x - x^3/6 rounds to x.
        const double x = fromBits((rng() & 0x800fffffffffffffu) | ((rng() % (1023 - 27)) << 52));
        ASSERT_EQ(bitsOf(dsp::sine(x)), bitsOf(x)) << x;
    }
    Accuracy accuracy;
    for (int e = -1074; e < -20; ++e) {
        const double x = std::ldexp(1.0, e);
        accuracy.add(x);
        accuracy.add(-std::nextafter(x, 1.0));
    }
    accuracy.report("powers of two below 2^-20");
}

TEST(Sine, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double x : {inf, -inf, nan, -nan}) EXPECT_TRUE(std::isnan(dsp::sine(x))) << x;
    EXPECT_EQ(bitsOf(dsp::sine(0.0)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(dsp::sine(-0.0)), bitsOf(-0.0));

    Accuracy accuracy;
    const double edges[] = {std::numeric_limits<double>::max(),
                            0x1p1023,
                            0x1p20,
                            std::nextafter(0x1p20, 0.0),
                            std::nextafter(0x1p20, 1e9),
                            0x1p52,
                            0x1p53,
                            0x1p64,
                            1e22,
                            1e300,
                            M_PI,
                            M_PI_2,
                            M_PI_4,
                            std::nextafter(M_PI_4, 0.0),
                            std::nextafter(M_PI_4, 1.0),
                            1.0,
                            2.0,
                            3.0,
                            0.5};
    for (double x : edges) {
        accuracy.add(x);
        accuracy.add(-x);
    }
    accuracy.report("edges");
    // sine is odd to the bit
    std::mt19937_64 rng(5);
    for (int i = 0; i < 10000; ++i) {
        const double x = mathtest::randomFinite(rng);
        ASSERT_EQ(bitsOf(dsp::sine(-x)), bitsOf(dsp::sine(x)) ^ 0x8000000000000000u) << x;
    }
}

// The block form is the same function: a mix of every kind of argument, at
// lengths around the vector width, gives the scalar results bit for bit.
TEST(Sine, BlockGivesTheScalarBits) {
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> audio(-10.0, 10.0);
    std::vector<double> in;
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 997; ++i) {
        switch (i % 7) {
            case 0: in.push_back(mathtest::randomFinite(rng)); break;
            case 3: in.push_back(i % 2 ? inf : std::numeric_limits<double>::quiet_NaN()); break;
            default: in.push_back(audio(rng)); break;
        }
    }
    for (int count : {0, 1, 2, 3, 4, 5, 16, 17, 997}) {
        std::vector<double> out(in.size(), 7.0);
        dsp::sineBlock(in.data(), out.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(out[i]), bitsOf(dsp::sine(in[i]))) << "count " << count << " at " << i;
        for (std::size_t i = count; i < in.size(); ++i) ASSERT_EQ(out[i], 7.0);
    }
    std::vector<double> inPlace = in;  // the same array as input and output
    dsp::sineBlock(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()));
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(dsp::sine(in[i])));
}

// The short form for small arguments is the same function where it applies,
// up to the last argument before pi/4.
TEST(Sine, BelowQuarterPiGivesTheScalarBits) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> small(-M_PI_4, M_PI_4);
    std::vector<double> args = {
        0.0,    -0.0, std::nextafter(M_PI_4, 0.0), -std::nextafter(M_PI_4, 0.0), 0x1p-1074,
        1e-300, 0.78};
    for (int i = 0; i < 20000; ++i) args.push_back(small(rng));
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        alignas(16) double out[2];
        dsp::storeAligned(out, dsp::sineBelowQuarterPi(dsp::loadPair(&args[i], &args[i + 1])));
        ASSERT_EQ(bitsOf(out[0]), bitsOf(dsp::sine(args[i]))) << args[i];
        ASSERT_EQ(bitsOf(out[1]), bitsOf(dsp::sine(args[i + 1]))) << args[i + 1];
    }
}

}  // namespace
