// How often the project's functions give other bits than the C library of
// this build. Not a requirement either way: the numbers are printed, and the
// only assertion is the agreed bound of one unit in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "quad_reference.h"
#include "sine_and_power.h"

namespace {

using mathtest::bitsOf;

// One generator with a fixed seed feeds both halves in turn, so adding or dropping a draw in the
// sine loop also changes the inputs of the power loop.
TEST(CLibraryComparison, ReportsHowOftenTheBitsDiffer) {
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> audio(-50.0, 50.0);
    long sineDiffer = 0;
    long sineOursNearer = 0;
    constexpr int kSines = 100000;
    for (int i = 0; i < kSines; ++i) {
        const double x = audio(rng);
        const double ours = dsp::sine(x);
        const double theirs = std::sin(x);
        // Comparing bits rather than values also tells -0.0 from 0.0. Equal results leave here, so
        // the quad function runs only for the arguments that differ.
        if (bitsOf(ours) == bitsOf(theirs)) continue;
        ++sineDiffer;
        const Quad exact = sinq(static_cast<Quad>(x));
        // The strict comparison gives an equal error to the C library's side of the count.
        if (mathtest::ulpError(ours, exact) < mathtest::ulpError(theirs, exact)) ++sineOursNearer;
        // Doubling theirs keeps its sign, so nextafter steps away from zero for either sign. At
        // theirs = -0.5 the allowed difference is 2^-53, the wider of the two spacings there.
        EXPECT_LE(std::fabs(ours - theirs),
                  std::fabs(std::nextafter(theirs, 2.0 * theirs) - theirs))
            << x;
    }
    std::printf(
        "sine: %ld of %d arguments in +-50 differ from the C library's sin, %ld of "
        "them ours nearer the exact value\n",
        sineDiffer, kSines, sineOursNearer);

    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<double> exponents(1.0, 20.0);
    long powerDiffer = 0;
    long powerOursNearer = 0;
    constexpr int kPowers = 100000;
    for (int i = 0; i < kPowers; ++i) {
        // The float widens to double exactly, so the base has at most 24 significant bits while
        // the exponent uses the full double precision.
        const double base = unit(rng);
        const double exponent = exponents(rng);
        const double ours = dsp::power(base, exponent);
        const double theirs = std::pow(base, exponent);
        if (bitsOf(ours) == bitsOf(theirs)) continue;
        ++powerDiffer;
        const Quad exact = powq(static_cast<Quad>(base), static_cast<Quad>(exponent));
        if (mathtest::ulpError(ours, exact) < mathtest::ulpError(theirs, exact)) ++powerOursNearer;
        EXPECT_LE(std::fabs(ours - theirs),
                  std::fabs(std::nextafter(theirs, 2.0 * theirs) - theirs))
            << base << "^" << exponent;
    }
    std::printf(
        "power: %ld of %d float^[1, 20] differ from the C library's pow, %ld of them "
        "ours nearer the exact value\n",
        powerDiffer, kPowers, powerOursNearer);
}

}  // namespace
