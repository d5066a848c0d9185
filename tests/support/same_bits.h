// Samples and parameter values compared as bits: the output is defined to
// the bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace support {

template <typename Sample>
auto bitsOf(Sample value) {
    std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint64_t> bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bit for bit, except that any NaN matches any NaN: a NaN's payload is no
// part of the output (which operand's NaN an operation passes on depends on
// the order the compiler gives commutative operands), and a signalling NaN
// may come back quieted through the 32-bit calling convention.
template <typename Sample>
bool sameBits(Sample a, Sample b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return bitsOf(a) == bitsOf(b);
}

template <typename Sample>
bool allFinite(const Sample* samples, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) return false;
    return true;
}

}  // namespace support
