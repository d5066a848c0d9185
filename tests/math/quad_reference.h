// Reference values in quadruple precision (libquadmath) and the distance of
// a double result from them in units in the last place of the double.
#pragma once

#include <quadmath.h>

#include "double_bits.h"

__extension__ typedef __float128 Quad;

namespace mathtest {

// |got - exact| in units of the last place of the double nearest exact
// (subnormal spacing below 2^-1022). Both finite.
inline double ulpError(double got, Quad exact) {
    const double nearest = static_cast<double>(exact);
    int exponent = nearest == 0.0 ? -1022 : ilogbq(exact);
    if (exponent < -1022) exponent = -1022;
    const Quad ulp = scalbnq(static_cast<Quad>(1), exponent - 52);
    return static_cast<double>(fabsq(static_cast<Quad>(got) - exact) / ulp);
}

}  // namespace mathtest
