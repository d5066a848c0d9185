// Reference values in quadruple precision (libquadmath) and the distance of
// a double result from them in units in the last place of the double.
#pragma once

#include <quadmath.h>

#include <cstdint>
#include <cstring>
#include <random>

__extension__ typedef __float128 Quad;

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

// |got - exact| in units of the last place of the double nearest exact
// (subnormal spacing below 2^-1022). Both finite.
inline double ulpError(double got, Quad exact) {
    const double nearest = static_cast<double>(exact);
    int exponent = nearest == 0.0 ? -1022 : ilogbq(exact);
    if (exponent < -1022) exponent = -1022;
    const Quad ulp = scalbnq(static_cast<Quad>(1), exponent - 52);
    return static_cast<double>(fabsq(static_cast<Quad>(got) - exact) / ulp);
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
