// The noise seeds of a new instance, drawn from the C library's rand(): the
// one place the plug-in uses process-wide state, and the host's to seed.
#pragma once

#include <cstdint>

#include "noise.h"

namespace core {

// Any seed below this is drawn again; seeds from rand() other than 0 land
// far above it.
constexpr std::uint32_t kMinimumSeed = 16386;

// Draws one seed until it is large enough.
std::uint32_t drawSeed() noexcept;

// The left seed first, then the right one.
dsp::NoiseSeeds drawSeeds() noexcept;

}  // namespace core
