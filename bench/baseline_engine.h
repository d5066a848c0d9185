// The benchmark's two references. Not used by the deliverables.
#pragma once

#include <cmath>
#include <cstdint>

#include "../model/signal_path.h"

namespace bench {

// The C library's sin and pow, as a plain implementation would call them.
struct LibraryMaths {
    static double sine(double x) { return std::sin(x); }
    static double power(double base, double exponent) { return std::pow(base, exponent); }
};

// The signal path as its definition reads, sample by sample, with the C
// library's maths: what the benchmark measures the plug-in against. The same
// model as the tests' reference but for the sine and the power.
using BaselineEngine = model::SignalPath<LibraryMaths>;

// The two integrators of both channels and nothing else: controls fixed, no
// guard, no output tap, no noise. The lower bound of any implementation.
struct IntegratorFloor {
    double lowL = 0.0, lowR = 0.0, bandL = 0.0, bandR = 0.0;

    void process(const double* inL, const double* inR, double freq, double reso,
                 std::int32_t frames);
};

}  // namespace bench
