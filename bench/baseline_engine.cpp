/*
 * Filters stereo audio through two integrators per channel, one sample at a time. prepare shifts
 * the last targets into the Prev fields and derives new ones, and process glides from the one set
 * to the other across its block, so prepare belongs before each block. Integrator and noise states
 * live in the engine and carry over between blocks. The float entry adds noise to its output,
 * while the double entry only advances the noise state. IntegratorFloor runs the same recurrence
 * with fixed coefficients.
 */
#include "baseline_engine.h"

#include <cmath>

namespace bench {

namespace {

constexpr double kFreqScale = 1.225;
constexpr double kResoFloor = 0.001;
constexpr double kInverseReferenceRate = 1.0 / 44100.0;
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardNoiseScale = 1.18e-17;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 5.5e-36;

// Zero maps to zero, so a state has to start non-zero; the seeds in the header do.
std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The substitute is zero or positive and stays below about 5.1e-8, as state is below 2^32. The
// state is only read here; it advances later in the same frame.
double guard(double x, std::uint32_t state) {
    if (std::fabs(x) < kGuardThreshold) return static_cast<double>(state) * kGuardNoiseScale;
    return x;
}

// Scales the noise to the float exponent of y. For y = 0.75, e is 0 and the noise stays within
// about 5.5e-8, just under one float step of 6.0e-8 at that level.
double dither(double y, std::uint32_t& state) {
    int e = 0;
    std::frexp(static_cast<double>(static_cast<float>(y)), &e);
    state = xorshift(state);
    const double d = (static_cast<double>(state) - kDitherCentre) * kDitherScale *
                     std::pow(2.0, static_cast<double>(e + 62));
    return y + d;
}

}  // namespace

// The old targets must be saved first, or the glide would start at its own end. At 44100 Hz, freq
// 0.5, reso 0.5 and output 1 give targets of 0.30625, 0.25 and 2.
void BaselineEngine::prepare(float freq, float reso, float output, float sampleRate) {
    const double s = sampleRate;
    freqPrev = freqTarget;
    resoPrev = resoTarget;
    gainPrev = gainTarget;
    freqTarget = std::pow(static_cast<double>(freq), s * kInverseReferenceRate + 1.0) * kFreqScale;
    resoTarget = std::pow(1.0 - static_cast<double>(reso), 2.0);
    // Without the floor, reso = 1 would divide by zero in the next line; with it the gain factor
    // is at most about 31.6.
    if (resoTarget < kResoFloor) resoTarget = kResoFloor;
    gainTarget = static_cast<double>(output) / std::sqrt(resoTarget);
}

void BaselineEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                             std::int32_t frames) {
    for (std::int32_t k = 0; k < frames; ++k) {
        double xL = inL[k];
        double xR = inR[k];
        xL = guard(xL, noiseL);
        xR = guard(xR, noiseR);
        // The weight of the old values falls to 0 on the last frame, so a block ends exactly on
        // its targets: 0.75, 0.5, 0.25, 0 for four frames. A one-frame block jumps straight there.
        const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
        const double f = w * freqPrev + (1.0 - w) * freqTarget;
        const double r = w * resoPrev + (1.0 - w) * resoTarget;
        const double g = w * gainPrev + (1.0 - w) * gainTarget;
        // The order matters: low takes the old band, then band takes the new low.
        lowL = lowL + f * bandL;
        bandL = bandL + f * ((r * xL - lowL) - r * bandL);
        double yL = (lowL - std::sin(bandL * 0.5)) * g;
        lowR = lowR + f * bandR;
        bandR = bandR + f * ((r * xR - lowR) - r * bandR);
        double yR = (lowR - std::sin(bandR * 0.5)) * g;
        yL = dither(yL, noiseL);
        yR = dither(yR, noiseR);
        outL[k] = static_cast<float>(yL);
        outR[k] = static_cast<float>(yR);
    }
}

void BaselineEngine::process(const double* inL, const double* inR, double* outL, double* outR,
                             std::int32_t frames) {
    for (std::int32_t k = 0; k < frames; ++k) {
        double xL = inL[k];
        double xR = inR[k];
        xL = guard(xL, noiseL);
        xR = guard(xR, noiseR);
        const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
        const double f = w * freqPrev + (1.0 - w) * freqTarget;
        const double r = w * resoPrev + (1.0 - w) * resoTarget;
        const double g = w * gainPrev + (1.0 - w) * gainTarget;
        lowL = lowL + f * bandL;
        bandL = bandL + f * ((r * xL - lowL) - r * bandL);
        const double yL = (lowL - std::sin(bandL * 0.5)) * g;
        lowR = lowR + f * bandR;
        bandR = bandR + f * ((r * xR - lowR) - r * bandR);
        const double yR = (lowR - std::sin(bandR * 0.5)) * g;
        // Nothing is added to the output, but the guard needs a fresh state for the next frame.
        noiseL = xorshift(noiseL);
        noiseR = xorshift(noiseR);
        outL[k] = yL;
        outR[k] = yR;
    }
}

void IntegratorFloor::process(const double* inL, const double* inR, double f, double r,
                              std::int32_t frames) {
    for (std::int32_t k = 0; k < frames; ++k) {
        lowL = lowL + f * bandL;
        bandL = bandL + f * ((r * inL[k] - lowL) - r * bandL);
        lowR = lowR + f * bandR;
        bandR = bandR + f * ((r * inR[k] - lowR) - r * bandR);
    }
}

}  // namespace bench
