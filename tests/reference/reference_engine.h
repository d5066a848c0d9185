// A second, deliberately plain model of Velmaris's signal path, written from
// the rules of the effect and not from dsp/: tests run it in lockstep with a
// real instance and compare every output bit. Each step is spelled out in
// the order the output depends on; nothing here is shared with the engine
// except the suppliers of sin and pow, which both must use for the results
// to agree to the bit. (The benchmark's baseline is its own, in bench/, with
// the C library's functions.)
//
// The model draws no seeds: the caller puts the noise states in (for an
// instance created right after srand(s), seedsAfterSrand(s) gives them).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "../../dsp/sine_and_power.h"

namespace reference {

// The double nearest 1/44100: the sample rate is multiplied by it.
constexpr double kRateScale = 2.2675736961451248e-05;
static_assert(kRateScale == 1.0 / 44100.0, "kRateScale must be the double nearest 1/44100");

constexpr double kFreqScale = 1.225;
constexpr double kResoFloor = 0.001;
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardNoiseScale = 1.18e-17;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 5.5e-36;
constexpr std::uint32_t kSeedBound = 16386;

inline std::uint32_t xorshift(std::uint32_t x) {
    x = x ^ (x << 13);
    x = x ^ (x >> 17);
    x = x ^ (x << 5);
    return x;
}

// One seed as an instance draws it from the C library's generator.
inline std::uint32_t drawSeed() {
    std::uint32_t state = 1;
    while (state < kSeedBound) {
        const int r = std::rand();
        state = static_cast<std::uint32_t>(r) * 4294967295u;
    }
    return state;
}

struct Seeds {
    std::uint32_t left;
    std::uint32_t right;
};

// The seeds of the first instance created after srand(seed), with nothing
// else drawing from rand() in between. Leaves the generator where that
// instance leaves it.
inline Seeds seedsAfterSrand(unsigned seed) {
    std::srand(seed);
    const std::uint32_t left = drawSeed();
    const std::uint32_t right = drawSeed();
    return {left, right};
}

struct Engine {
    // What a process call reads once, at its start.
    float paramFreq = 0.5f;
    float paramReso = 0.5f;
    float paramOutput = 1.0f;
    float sampleRate = 44100.0f;

    double lowL = 0.0;
    double lowR = 0.0;
    double bandL = 0.0;
    double bandR = 0.0;
    double freqPrev = 0.5;
    double freqTarget = 0.5;
    double resoPrev = 0.5;
    double resoTarget = 0.5;
    double gainPrev = 1.0;
    double gainTarget = 1.0;
    std::uint32_t noiseL = 0;  // the caller sets both states
    std::uint32_t noiseR = 0;

    // The start of every call, before the sample count is looked at.
    void prepare() {
        const double s = static_cast<double>(sampleRate);
        freqPrev = freqTarget;
        resoPrev = resoTarget;
        gainPrev = gainTarget;
        const double exponent = s * kRateScale + 1.0;
        freqTarget = dsp::power(static_cast<double>(paramFreq), exponent) * kFreqScale;
        resoTarget = dsp::power(1.0 - static_cast<double>(paramReso), 2.0);
        if (resoTarget < kResoFloor) resoTarget = kResoFloor;
        gainTarget = static_cast<double>(paramOutput) / std::sqrt(resoTarget);
        // Recovery: a channel whose low-pass or band-pass state is not finite
        // restarts at rest; a ramp whose start is not finite starts at its
        // target.
        if (!std::isfinite(lowL) || !std::isfinite(bandL)) {
            lowL = 0.0;
            bandL = 0.0;
        }
        if (!std::isfinite(lowR) || !std::isfinite(bandR)) {
            lowR = 0.0;
            bandR = 0.0;
        }
        if (!std::isfinite(freqPrev)) freqPrev = freqTarget;
        if (!std::isfinite(resoPrev)) resoPrev = resoTarget;
        if (!std::isfinite(gainPrev)) gainPrev = gainTarget;
    }

    // The state in force at the start of the sample is read, not advanced.
    static double guard(double x, std::uint32_t state) {
        const double magnitude = x < 0.0 ? -x : x;
        if (magnitude < kGuardThreshold) return static_cast<double>(state) * kGuardNoiseScale;
        return x;
    }

    static double filter(double& low, double& band, double x, double f, double r, double g) {
        const double bandBefore = band;
        low = low + f * bandBefore;
        double t = r * x;
        t = t - low;
        t = t - r * bandBefore;
        t = f * t;
        band = t + bandBefore;
        return (low - dsp::sine(band * 0.5)) * g;
    }

    static double dither(double y, std::uint32_t& state) {
        int e = 0;
        const float rounded = static_cast<float>(y);
        std::frexp(static_cast<double>(rounded), &e);
        state = xorshift(state);
        double d = static_cast<double>(state) - kDitherCentre;
        d = d * kDitherScale;
        d = d * dsp::power(2.0, static_cast<double>(e + 62));
        return y + d;
    }

    struct Controls {
        double f, r, g;
    };

    Controls controlsAt(std::int32_t k, std::int32_t frames) const {
        const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
        const double v = 1.0 - w;
        return {w * freqPrev + v * freqTarget, w * resoPrev + v * resoTarget,
                w * gainPrev + v * gainTarget};
    }

    // Both entries take the channel pointers once; both inputs of a frame are
    // read before either output is written.
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) {
        prepare();
        const float* inL = inputs[0];
        const float* inR = inputs[1];
        float* outL = outputs[0];
        float* outR = outputs[1];
        for (std::int32_t k = 0; k < frames; ++k) {
            double xL = static_cast<double>(inL[k]);
            double xR = static_cast<double>(inR[k]);
            xL = guard(xL, noiseL);
            xR = guard(xR, noiseR);
            const Controls c = controlsAt(k, frames);
            double yL = filter(lowL, bandL, xL, c.f, c.r, c.g);
            double yR = filter(lowR, bandR, xR, c.f, c.r, c.g);
            yL = dither(yL, noiseL);
            yR = dither(yR, noiseR);
            outL[k] = static_cast<float>(yL);
            outR[k] = static_cast<float>(yR);
        }
    }

    void processDoubleReplacing(double** inputs, double** outputs, std::int32_t frames) {
        prepare();
        const double* inL = inputs[0];
        const double* inR = inputs[1];
        double* outL = outputs[0];
        double* outR = outputs[1];
        for (std::int32_t k = 0; k < frames; ++k) {
            double xL = inL[k];
            double xR = inR[k];
            xL = guard(xL, noiseL);
            xR = guard(xR, noiseR);
            const Controls c = controlsAt(k, frames);
            const double yL = filter(lowL, bandL, xL, c.f, c.r, c.g);
            const double yR = filter(lowR, bandR, xR, c.f, c.r, c.g);
            noiseL = xorshift(noiseL);
            noiseR = xorshift(noiseR);
            outL[k] = yL;
            outR[k] = yR;
        }
    }

    template <typename Sample>
    void process(Sample** inputs, Sample** outputs, std::int32_t frames) {
        if constexpr (sizeof(Sample) == sizeof(float))
            processReplacing(inputs, outputs, frames);
        else
            processDoubleReplacing(inputs, outputs, frames);
    }
};

}  // namespace reference
