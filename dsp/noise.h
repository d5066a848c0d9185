// Per-channel 32-bit xorshift noise: it stands in for near-silent input and
// drives the dither of the single-precision output.
#pragma once

#include <cmath>
#include <cstdint>

namespace dsp {

// Any seed below this is drawn again; seeds from rand() other than 0 land
// far above it.
constexpr std::uint32_t kMinimumSeed = 16386;

// Inputs smaller than this in magnitude are replaced by noise, so silence
// never reaches the integrators as such.
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardNoiseScale = 1.18e-17;

// Centre and scale of the dither: the centred state times the scale times
// 2^(exponent + 62) stays just under one single-precision step.
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 5.5e-36;
constexpr int kDitherExponentOffset = 62;

constexpr std::uint32_t xorshift(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Draws from the C library's generator until the seed is large enough.
std::uint32_t drawSeed() noexcept;

// The state is read, not advanced: it is the one in force at the start of
// the sample.
inline double guardInput(double x, std::uint32_t state) noexcept {
    return std::fabs(x) < kGuardThreshold ? static_cast<double>(state) * kGuardNoiseScale : x;
}

// Advances the state and adds up to just under one unit in the last place of
// y's single-precision value.
inline double addDither(double y, std::uint32_t& state) noexcept {
    int exponent = 0;
    std::frexp(static_cast<double>(static_cast<float>(y)), &exponent);
    state = xorshift(state);
    const double dither = (static_cast<double>(state) - kDitherCentre) * kDitherScale *
                          std::ldexp(1.0, exponent + kDitherExponentOffset);
    return y + dither;
}

}  // namespace dsp
