// dsp::powers and dsp::powersOn: a batch of powers with one exponent, on
// the base lanes and on each wide path the processor has, must give every
// lane the bits of dsp::power, write its first `count` results and nothing
// else, for every count up to kPowerBatch, with lanes of every kind mixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "double_bits.h"
#include "filter_engine.h"
#include "power_arguments.h"
#include "sine_and_power.h"

namespace {

using mathtest::bitsOf;
using mathtest::fromBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBatch = dsp::kPowerBatch;

struct Path {
    const char* name;
    dsp::VectorPath path;
    bool viaPowers;  // dsp::powers itself rather than powersOn
};

std::vector<Path> availablePaths() {
    std::vector<Path> paths = {{"powers", dsp::VectorPath::base, true}};
    for (dsp::VectorPath p :
         {dsp::VectorPath::base, dsp::VectorPath::avx2, dsp::VectorPath::avx512})
        if (dsp::vectorPathAvailable(p)) paths.push_back({dsp::vectorPathName(p), p, false});
    return paths;
}

const std::vector<Path>& paths() {
    static const std::vector<Path> all = [] {
        std::vector<Path> p = availablePaths();
        std::printf("batches of powers on:");
        for (const Path& path : p) std::printf(" %s", path.name);
        std::printf("\n");
        return p;
    }();
    return all;
}

// Marks the entries around the results: none may change.
constexpr std::uint64_t kUntouched = 0x7ff4dead0000beefu;

// The batch on every path against power() lane by lane; false (with a
// failure for the first few) where a lane or an entry outside the results
// differs. The bases are a heap array of exactly `count` entries, so that a
// read past it shows under AddressSanitizer.
bool batchMatches(const std::vector<double>& bases, double exponent, const char* what) {
    const int count = static_cast<int>(bases.size());
    static int reported = 0;
    bool matches = true;
    for (const Path& path : paths()) {
        std::vector<double> heapBases(bases);
        std::vector<double> results(kBatch + 2, fromBits(kUntouched));
        double* out = results.data() + 1;
        const double* in = heapBases.empty() ? nullptr : heapBases.data();
        if (path.viaPowers)
            dsp::powers(in, exponent, out, count);
        else
            dsp::powersOn(path.path, in, exponent, out, count);
        for (int i = -1; i <= kBatch; ++i) {
            const bool written = i >= 0 && i < count;
            const std::uint64_t expected =
                written ? bitsOf(dsp::power(bases[i], exponent)) : kUntouched;
            if (bitsOf(out[i]) == expected) continue;
            matches = false;
            if (reported++ >= 10) continue;
            if (written)
                ADD_FAILURE() << what << ", " << path.name << ", count " << count << ", lane " << i
                              << ": " << std::hexfloat << bases[i] << "^" << exponent << " gave "
                              << out[i] << ", power() " << fromBits(expected);
            else
                ADD_FAILURE() << what << ", " << path.name << ", count " << count
                              << ": wrote entry " << i << " outside the results";
        }
    }
    return matches;
}

// Batches from the power tests' domains: each batch's bases from its own
// draws, its exponent from the first (so that lanes of one batch go
// different ways: most of the engine's to the quick evaluation, bases of
// any magnitude with another's exponent often out of range), and the counts
// in turn.
TEST(Powers, EveryLaneHasTheBitsOfPowerOverEveryDomain) {
    std::mt19937_64 rng(41);
    for (const mathtest::PowerDomain& domain : mathtest::powerDomains(rng)) {
        long wrong = 0;
        for (int drawn = 0, batch = 0; drawn < domain.count; ++batch) {
            const int count = 1 + batch % kBatch;
            std::vector<double> bases;
            double exponent = 0.0;
            for (int i = 0; i < count; ++i, ++drawn) {
                const auto [base, e] = domain.draw();
                if (i == 0) exponent = e;
                bases.push_back(base);
            }
            wrong += !batchMatches(bases, exponent, domain.name);
        }
        EXPECT_EQ(wrong, 0) << domain.name;
    }
}

// Each kind of lane power() sends elsewhere or that takes the quick
// evaluation, at every position of batches of every count (0 included)
// among ordinary lanes, with exponents of every kind.
TEST(Powers, SpecialLanesAtEveryPositionAndCount) {
    const std::vector<double> specials = {
        // zeros, one, negative and non-finite bases
        0.0, -0.0, 1.0, -1.0, kNaN, -kNaN, kInf, -kInf, -0.5, -2.0,
        // subnormal bases, the ends of the normal range, results out of range
        0x1p-1074, 0x1p-1030, 0x1.fffffffffffffp-1023, 0x1p-1022, 0x1.fffffffffffffp1023, 1e-300,
        1e300,
        // next to where the logarithm's table index wraps; exact results
        0x1.fffffffffffffp-1, 0x1.0000000000001p0, 0x1.ffffep-1, 0.25, 0.7071067811865476};
    const std::vector<double> exponents = {
        // the engine's at 48 and 96 kHz, the square, small integers and halves
        48000.0 / 44100.0 + 1.0, 96000.0 / 44100.0 + 1.0, 2.0, 3.0, 0.5, -1.5, 1.0,
        // those power() sends to its careful path, and some that take most
        // results out of range
        0.0, -0.0, kNaN, kInf, -kInf, 0x1p511, 0x1p512, -0x1p600, 1e-300, 700.0, -1100.0};
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    long wrong = 0, batches = 0;
    for (const double exponent : exponents) {
        for (const double special : specials) {
            for (int count = 0; count <= kBatch; ++count) {
                for (int at = 0; at < (count ? count : 1); ++at) {
                    std::vector<double> bases(count);
                    for (double& b : bases) b = unit(rng);
                    if (count) bases[at] = special;
                    wrong += !batchMatches(bases, exponent, "special lanes");
                    ++batches;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << batches << " batches";
}

// The bases whose powers lie nearest half-way between two doubles (and
// exact ties), where a lane must give up and take the careful path: each
// in every lane of a batch of the engine's bases with its exponent.
TEST(Powers, HardCasesInEveryLane) {
    struct Case {
        double base;
        double exponent;
    };
    const Case cases[] = {
#include "power_hard_cases.inc"
    };
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    long wrong = 0;
    for (const Case& c : cases) {
        for (int at = 0; at < kBatch; ++at) {
            std::vector<double> bases(kBatch);
            for (double& b : bases) b = unit(rng);
            bases[at] = c.base;
            wrong += !batchMatches(bases, c.exponent, "hard cases");
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
