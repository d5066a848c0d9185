// The saved state: the parameter values as little-endian single-precision
// floats in index order, 12 bytes. Every format stores this chunk, so a
// project moves between formats and between the two builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parameters.h"

namespace core {

constexpr std::size_t kStateSize = 4 * kParameterCount;

struct Values {
    float value[kParameterCount];
};

void writeState(const Values& values, unsigned char* bytes) noexcept;

// Reads a chunk of size bytes; false for missing data or fewer than
// kStateSize bytes (not a state we wrote: the caller keeps the one it has).
// A value outside its parameter's range (0 to 1) is held to it, a NaN
// becomes the minimum (0); -0.0 is kept.
bool readState(const void* data, std::int64_t size, Values& values) noexcept;

}  // namespace core
