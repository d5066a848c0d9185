// The mathematics functions of the signal path. Every caller goes through
// these, so the supplier of each is chosen in one place.
#pragma once

#include <cmath>

namespace dsp {

inline double power(double base, double exponent) noexcept { return std::pow(base, exponent); }

inline double sine(double x) noexcept { return std::sin(x); }

}  // namespace dsp
