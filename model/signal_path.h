// A plain model of Velmaris's signal path, written from the rules of the
// effect and not from dsp/: each step spelled out, sample by sample, in the
// order the output depends on. Only the sine and the power come from
// outside, as the Maths policy (a type with static double sine(double) and
// double power(double, double)): the tests' reference model takes the
// project's own, so that its bits are the plug-in's
// (tests/reference/reference_engine.h); the benchmark's baseline takes the C
// library's (bench/baseline_engine.h). In no deliverable.
//
// The model draws no seeds: the caller puts the noise states in.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace model {

// The double nearest 1/44100: the sample rate is multiplied by it.
constexpr double kRateScale = 2.2675736961451248e-05;
static_assert(kRateScale == 1.0 / 44100.0, "kRateScale must be the double nearest 1/44100");

constexpr double kFreqScale = 1.225;
constexpr double kResoFloor = 0.001;
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardNoiseScale = 1.18e-17;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 5.5e-36;

inline std::uint32_t xorshift(std::uint32_t x) {
    x = x ^ (x << 13);
    x = x ^ (x >> 17);
    x = x ^ (x << 5);
    return x;
}

template <typename Maths>
struct SignalPath {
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
        freqTarget = Maths::power(static_cast<double>(paramFreq), exponent) * kFreqScale;
        resoTarget = Maths::power(1.0 - static_cast<double>(paramReso), 2.0);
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
        if (std::fabs(x) < kGuardThreshold) return static_cast<double>(state) * kGuardNoiseScale;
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
        return (low - Maths::sine(band * 0.5)) * g;
    }

    static double dither(double y, std::uint32_t& state) {
        int e = 0;
        const float rounded = static_cast<float>(y);
        std::frexp(static_cast<double>(rounded), &e);
        state = xorshift(state);
        double d = static_cast<double>(state) - kDitherCentre;
        d = d * kDitherScale;
        d = d * Maths::power(2.0, static_cast<double>(e + 62));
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
    // read before either output is written. Single-precision output is
    // dithered; double output is not, but its noise advances all the same.
    template <typename Sample>
    void process(Sample** inputs, Sample** outputs, std::int32_t frames) {
        static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>,
                      "the entries carry float or double samples");
        prepare();
        const Sample* inL = inputs[0];
        const Sample* inR = inputs[1];
        Sample* outL = outputs[0];
        Sample* outR = outputs[1];
        for (std::int32_t k = 0; k < frames; ++k) {
            double xL = static_cast<double>(inL[k]);
            double xR = static_cast<double>(inR[k]);
            xL = guard(xL, noiseL);
            xR = guard(xR, noiseR);
            const Controls c = controlsAt(k, frames);
            double yL = filter(lowL, bandL, xL, c.f, c.r, c.g);
            double yR = filter(lowR, bandR, xR, c.f, c.r, c.g);
            if constexpr (std::is_same_v<Sample, float>) {
                yL = dither(yL, noiseL);
                yR = dither(yR, noiseR);
            } else {
                noiseL = xorshift(noiseL);
                noiseR = xorshift(noiseR);
            }
            outL[k] = static_cast<Sample>(yL);
            outR[k] = static_cast<Sample>(yR);
        }
    }

    void processReplacing(float** inputs, float** outputs, std::int32_t frames) {
        process(inputs, outputs, frames);
    }

    void processDoubleReplacing(double** inputs, double** outputs, std::int32_t frames) {
        process(inputs, outputs, frames);
    }
};

}  // namespace model
