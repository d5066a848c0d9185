// Per-channel 32-bit xorshift noise: it stands in for near-silent input and
// drives the dither of the single-precision output.
#pragma once

#include <cstdint>

namespace dsp {

// The two noise states an instance starts from, left and right; never 0.
struct NoiseSeeds {
    std::uint32_t left;
    std::uint32_t right;
};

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

}  // namespace dsp
