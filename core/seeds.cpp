/*
 * Negates rand() results modulo 2^32 into noise seeds.
 */
#include "seeds.h"

#include <cstdlib>

namespace core {

std::uint32_t drawSeed() noexcept {
    // Below the minimum, so the loop draws at least once; a rand() of 0 gives 0 and repeats.
    std::uint32_t seed = 1;
    while (seed < kMinimumSeed)
        seed = static_cast<std::uint32_t>(std::rand()) * 4294967295u;  // 2^32 - r, modulo 2^32
    return seed;
}

dsp::NoiseSeeds drawSeeds() noexcept {
    const std::uint32_t left = drawSeed();
    const std::uint32_t right = drawSeed();
    return {left, right};
}

}  // namespace core
