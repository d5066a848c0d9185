// What the engine's base path (filter_engine.cpp) and its wide lanes
// (wide_lanes.cpp) share. Internal to dsp/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter_engine.h"
#include "noise.h"
#include "pair.h"

// The AVX2 and AVX-512 paths: x86-64, Linux and Windows. (The 32-bit builds
// have half the vector registers; they stay on SSE2.)
#if defined(__x86_64__) && (defined(__linux__) || defined(_WIN64))
#define VELMARIS_WIDE_LANES 1
#endif

namespace dsp::engine_parts {

// Both noise states move between memory and registers in one access.
static_assert(offsetof(FilterState, noiseR) ==
              offsetof(FilterState, noiseL) + sizeof(std::uint32_t));

// Two fields into one register with one load each: prepare() has just
// stored them one by one, and a single wide load across two such stores
// would wait for both to reach the cache.
inline Pair pair(const double& left, const double& right) noexcept {
    return loadPair(&left, &right);
}

// Below pi/4 the sine's reduction leaves the argument as it is, and
// dsp::sineBelowQuarterPi gives the same bits as dsp::sine for less work.
// Filter taps are almost always this small.
constexpr double kSmallTap = 0.78;

inline Pair guardBoth(Pair x, Pair states) noexcept {
    const Pair magnitude = bitAndNot(broadcast(-0.0), x);
    const Pair tiny = lessThan(magnitude, broadcast(kGuardThreshold));  // false for NaN
    const Pair noise = states * kGuardNoiseScale;
    return select(tiny, noise, x);
}

#ifdef VELMARIS_WIDE_LANES
// A block of two or more frames on the wide lanes (the single path with its
// dither); the processor must have the instructions.
__attribute__((target("avx2"))) void avx2Runs(FilterState& e, const float* inL, const float* inR,
                                              float* outL, float* outR,
                                              std::int32_t frames) noexcept;
__attribute__((target("avx2"))) void avx2Runs(FilterState& e, const double* inL, const double* inR,
                                              double* outL, double* outR,
                                              std::int32_t frames) noexcept;
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Runs(
    FilterState& e, const float* inL, const float* inR, float* outL, float* outR,
    std::int32_t frames) noexcept;
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Runs(
    FilterState& e, const double* inL, const double* inR, double* outL, double* outR,
    std::int32_t frames) noexcept;
// dsp::powers on the wide lanes, the same contract: results[i] =
// power(bases[i], exponent) bit for bit, for 0 <= count <= kPowerBatch.
__attribute__((target("avx2"))) void avx2Powers(const double* bases, double exponent,
                                                double* results, int count) noexcept;
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Powers(const double* bases,
                                                                                double exponent,
                                                                                double* results,
                                                                                int count) noexcept;
#endif

}  // namespace dsp::engine_parts
