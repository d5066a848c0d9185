// The tests' reference model: the plain model of the signal path in
// model/, written from the rules of the effect and not from dsp/, with the
// project's sine and power, which the plug-in uses too: tests run it in
// lockstep with a real instance and compare every output bit. Nothing else
// here is shared with the engine.
//
// The model draws no seeds: the caller puts the noise states in (for an
// instance created right after srand(s), modelAfterSrand(s) gives a model
// started as that instance is).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "../../dsp/sine_and_power.h"
#include "../../model/signal_path.h"

namespace reference {

constexpr std::uint32_t kSeedBound = 16386;

// One seed as an instance draws it from the C library's generator.
inline std::uint32_t drawSeed() {
    std::uint32_t state = 1;
    while (state < kSeedBound) {
        const int r = std::rand();
        state = static_cast<std::uint32_t>(r) * 4294967295u;
    }
    return state;
}

struct Seeds {
    std::uint32_t left;
    std::uint32_t right;
};

// The seeds of the first instance created after srand(seed), with nothing
// else drawing from rand() in between. Leaves the generator where that
// instance leaves it.
inline Seeds seedsAfterSrand(unsigned seed) {
    std::srand(seed);
    const std::uint32_t left = drawSeed();
    const std::uint32_t right = drawSeed();
    return {left, right};
}

// The project's sine and power, as the plug-in calls them.
struct ProjectMaths {
    static double sine(double x) { return dsp::sine(x); }
    static double power(double base, double exponent) { return dsp::power(base, exponent); }
};

using Engine = model::SignalPath<ProjectMaths>;

// The model as the first instance created after srand(seed) starts; leaves
// the generator as seedsAfterSrand does.
inline Engine modelAfterSrand(unsigned seed) {
    const Seeds seeds = seedsAfterSrand(seed);
    Engine model;
    model.noiseL = seeds.left;
    model.noiseR = seeds.right;
    return model;
}

}  // namespace reference
