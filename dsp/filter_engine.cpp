#include "filter_engine.h"

#include <cmath>

#include "math.h"
#include "noise.h"

namespace dsp {

namespace {

struct Blend {
    double freq;
    double reso;
    double gain;
};

// The weight of the previous value falls from (N-1)/N to exactly 0 on the
// last frame, so every block ends on its targets.
inline Blend blendAt(const FilterEngine& e, std::int32_t frame, std::int32_t frames) noexcept {
    const double w = static_cast<double>(frames - 1 - frame) / static_cast<double>(frames);
    const double t = 1.0 - w;
    return {w * e.freqPrev + t * e.freqTarget, w * e.resoPrev + t * e.resoTarget,
            w * e.gainPrev + t * e.gainTarget};
}

// One filter step; returns the output tap. The band state is fed back
// unshaped: the sine acts on the tap only.
inline double step(double& low, double& band, double x, const Blend& c) noexcept {
    low = low + c.freq * band;
    band = band + c.freq * ((c.reso * x - low) - c.reso * band);
    return (low - sine(band * 0.5)) * c.gain;
}

}  // namespace

void FilterEngine::seedNoise() noexcept {
    noiseL = drawSeed();
    noiseR = drawSeed();
}

void FilterEngine::prepare(ParameterValues values, float sampleRate) noexcept {
    const double rate = sampleRate;
    freqPrev = freqTarget;
    resoPrev = resoTarget;
    gainPrev = gainTarget;
    freqTarget = power(static_cast<double>(values.freq), rate * kInverseReferenceRate + 1.0) *
                 kFreqScale;
    resoTarget = power(1.0 - static_cast<double>(values.reso), 2.0);
    if (resoTarget < kResoFloor) resoTarget = kResoFloor;
    gainTarget = static_cast<double>(values.output) / std::sqrt(resoTarget);
}

void FilterEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                           std::int32_t frames) noexcept {
    for (std::int32_t k = 0; k < frames; ++k) {
        const double xL = guardInput(static_cast<double>(inL[k]), noiseL);
        const double xR = guardInput(static_cast<double>(inR[k]), noiseR);
        const Blend c = blendAt(*this, k, frames);
        double yL = step(lowL, bandL, xL, c);
        double yR = step(lowR, bandR, xR, c);
        yL = addDither(yL, noiseL);
        yR = addDither(yR, noiseR);
        outL[k] = static_cast<float>(yL);
        outR[k] = static_cast<float>(yR);
    }
}

void FilterEngine::process(const double* inL, const double* inR, double* outL, double* outR,
                           std::int32_t frames) noexcept {
    for (std::int32_t k = 0; k < frames; ++k) {
        const double xL = guardInput(inL[k], noiseL);
        const double xR = guardInput(inR[k], noiseR);
        const Blend c = blendAt(*this, k, frames);
        const double yL = step(lowL, bandL, xL, c);
        const double yR = step(lowR, bandR, xR, c);
        noiseL = xorshift(noiseL);
        noiseR = xorshift(noiseR);
        outL[k] = yL;
        outR[k] = yR;
    }
}

}  // namespace dsp
