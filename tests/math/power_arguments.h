// The arguments the power tests draw: the engine's (a float parameter value
// to the power rate/44100 + 1 at any rate, the squares, the dither's powers
// of two) and others of every kind, each domain a draw of (base, exponent).
#pragma once

#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "double_bits.h"

namespace mathtest {

struct PowerDomain {
    const char* name;
    int count;  // how many draws the tests take
    std::function<std::pair<double, double>()> draw;
};

// Every draw takes its numbers from rng, which must outlive the domains.
inline std::vector<PowerDomain> powerDomains(std::mt19937_64& rng) {
    std::uniform_real_distribution<float> unitFloat(0.0f, 1.0f);
    std::uniform_real_distribution<float> wideFloat(-2.0f, 2.0f);
    std::uniform_real_distribution<float> rate(8000.0f, 384000.0f);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    constexpr double kInverseReferenceRate = 1.0 / 44100.0;
    return {
        {"float^(rate/44100 + 1), 8 to 384 kHz", 200000,
         [&rng, unitFloat, rate]() mutable {
             const double exponent = static_cast<double>(rate(rng)) * kInverseReferenceRate + 1.0;
             return std::pair{static_cast<double>(unitFloat(rng)), exponent};
         }},
        {"floats of every magnitude, 48 kHz", 50000,
         [&rng, unit]() mutable {
             const double base = std::ldexp(1.0 + unit(rng) * 0.5, -static_cast<int>(rng() % 150));
             return std::pair{static_cast<double>(static_cast<float>(base)),
                              48000.0 * kInverseReferenceRate + 1.0};
         }},
        {"squares", 20000,
         [&rng, wideFloat]() mutable {
             return std::pair{1.0 - static_cast<double>(wideFloat(rng)), 2.0};
         }},
        {"the dither's powers of two", 20000,
         [&rng] {
             return std::pair{2.0, static_cast<double>(static_cast<int>(rng() % 277) - 86 + 62)};
         }},
        {"positive bases of any magnitude", 100000,
         [&rng, unit]() mutable {
             const double base = std::exp2(unit(rng) * 1050.0) * (1.0 + 0.5 * unit(rng));
             return std::pair{base, unit(rng) * 1100.0 / std::fabs(std::log2(base))};
         }},
        {"bases near 1, large exponents", 50000,
         [&rng, unit]() mutable {
             const double base = 1.0 + std::ldexp(unit(rng), -static_cast<int>(rng() % 50));
             return std::pair{base, unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60))};
         }},
        {"negative bases, integer exponents", 20000,
         [&rng, unit]() mutable {
             return std::pair{-std::exp2(unit(rng) * 20.0), std::round(unit(rng) * 60.0)};
         }},
        {"results near the ends of the range", 20000,
         [&rng, unit]() mutable {
             const double base = 0.5 + 0.25 * unit(rng);
             const double target =
                 unit(rng) > 0.0 ? -1022.0 - 60.0 * unit(rng) : 1024.0 + 4.0 * unit(rng);
             return std::pair{base, target / std::log2(base)};
         }},
        {"any finite doubles", 100000,
         [&rng] {
             return std::pair{randomFinite(rng), randomFinite(rng)};
         }},
    };
}

}  // namespace mathtest
