// A double's bits, and random doubles of every bit pattern: what the math
// tests share with the trees that have no quadruple precision (aarch64).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

namespace mathtest {

inline std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double fromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A double with every bit pattern equally likely except NaN and infinity:
// uniform in sign, exponent and mantissa, so every magnitude is reached.
inline double randomFinite(std::mt19937_64& rng) {
    for (;;) {
        const std::uint64_t b = rng();
        if (((b >> 52) & 0x7ff) != 0x7ff) return fromBits(b);
    }
}

}  // namespace mathtest
