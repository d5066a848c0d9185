// Per-channel 32-bit xorshift noise: it stands in for near-silent input and
// drives the dither of the single-precision output.
#pragma once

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
// 2^(exponent + kDitherExponentOffset) stays just under one single-precision
// step.
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 5.5e-36;
constexpr int kDitherExponentOffset = 62;

// Draws from the C library's generator until the seed is large enough.
std::uint32_t drawSeed() noexcept;

}  // namespace dsp
