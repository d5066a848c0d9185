// The signal path as its definition reads, sample by sample, with the C
// library's sin, pow and frexp: what the benchmark measures the plug-in
// against. Not used by the deliverables.
#pragma once

#include <cstdint>

namespace bench {

struct BaselineEngine {
    double lowL = 0.0, lowR = 0.0, bandL = 0.0, bandR = 0.0;
    double freqPrev = 0.5, freqTarget = 0.5;
    double resoPrev = 0.5, resoTarget = 0.5;
    double gainPrev = 1.0, gainTarget = 1.0;
    std::uint32_t noiseL = 0x9e3779b9u, noiseR = 0x7f4a7c15u;

    void prepare(float freq, float reso, float output, float sampleRate);
    void process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames);
    void process(const double* inL, const double* inR, double* outL, double* outR,
                 std::int32_t frames);
};

// The two integrators of both channels and nothing else: controls fixed, no
// guard, no output tap, no noise. The lower bound of any implementation.
struct IntegratorFloor {
    double lowL = 0.0, lowR = 0.0, bandL = 0.0, bandR = 0.0;

    void process(const double* inL, const double* inR, double freq, double reso,
                 std::int32_t frames);
};

}  // namespace bench
