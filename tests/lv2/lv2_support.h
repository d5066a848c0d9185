// Helpers for the LV2 edition's suites: guarded buffers, generated input and
// bit comparison, and one edition driven beside the VST edition and the
// reference model through the same calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_host.h"
#include "plugin.h"
#include "reference_engine.h"
#include "same_bits.h"
#include "vst2_host.h"

namespace lv2test {

// Port indices of velmaris.ttl.
enum Port : std::uint32_t { kInL, kInR, kOutL, kOutR, kFreq, kReso, kOutput };

inline const host::lv2::Bundle& bundle() {
    static host::lv2::Bundle loaded(host::lv2::defaultBundlePath());
    return loaded;
}

using support::bitsOf;
using support::sameBits;

inline std::string describe(float value) {
    std::ostringstream out;
    out << std::hexfloat << value << " (" << std::defaultfloat << value << ", bits " << std::hex
        << bitsOf(value) << ")";
    return out.str();
}

// A channel buffer with guard zones on both sides, filled with a NaN whose
// payload no arithmetic produces: a write past the frames shows.
class Guarded {
public:
    static constexpr std::size_t kGuard = 64;

    explicit Guarded(std::size_t length, float fill = kGarbage)
        : storage(length + 2 * kGuard, sentinel()), frames(length) {
        for (std::size_t k = 0; k < length; ++k) data()[k] = fill;
    }
    float* data() { return storage.data() + kGuard; }
    const float* data() const { return storage.data() + kGuard; }
    float operator[](std::size_t k) const { return data()[k]; }
    std::size_t size() const { return frames; }

    bool guardsIntact() const {
        for (std::size_t k = 0; k < kGuard; ++k)
            if (bitsOf(storage[k]) != kSentinelBits ||
                bitsOf(storage[kGuard + frames + k]) != kSentinelBits)
                return false;
        return true;
    }

    // Outputs start as garbage so that accumulating into them would show.
    static constexpr float kGarbage = -12345.678f;

private:
    static constexpr std::uint32_t kSentinelBits = 0x7fa5e17au;
    static float sentinel() {
        float value;
        std::memcpy(&value, &kSentinelBits, sizeof value);
        return value;
    }
    std::vector<float> storage;
    std::size_t frames;
};

// What the input holds.
enum class Signal { noise, silence, tiny, loud, mixed, nonFinite };

// Exact, build-independent samples, each formed from integers by scaling.
class InputSource {
public:
    InputSource(Signal signal, std::uint64_t seed) : kind(signal), state(seed * 2654435761u + 1) {}

    float next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const float unit = static_cast<float>(static_cast<std::int64_t>(state >> 40) - (1 << 23)) *
                           std::ldexp(1.0f, -23);
        switch (kind) {
            case Signal::noise: return unit;
            case Signal::silence: return (state & 1) ? 0.0f : -0.0f;
            case Signal::tiny: return std::ldexp(unit, -70 - static_cast<int>(state % 16));
            case Signal::loud: return unit * 64.0f;
            case Signal::mixed:
                switch (state % 6) {
                    case 0: return 0.0f;
                    case 1: return std::numeric_limits<float>::denorm_min();
                    case 2: return std::ldexp(unit, -60 - static_cast<int>((state >> 8) % 40));
                    case 3: return std::ldexp(unit, static_cast<int>((state >> 8) % 8));
                    default: return unit;
                }
            case Signal::nonFinite:
                // Now and then a NaN or an infinity, as from an effect
                // before that fails for a moment.
                switch (state % 401) {
                    case 0: return std::numeric_limits<float>::quiet_NaN();
                    case 1: return std::numeric_limits<float>::infinity();
                    case 2: return -std::numeric_limits<float>::infinity();
                    default: return unit;
                }
        }
        return 0.0f;
    }

private:
    Signal kind;
    std::uint64_t state;
};

// One run() of the LV2 edition, one processReplacing() of the VST edition.
struct Call {
    std::uint32_t frames;
    float freq = 0.5f;
    float reso = 0.5f;
    float output = 1.0f;
};

// An LV2 instance created right after srand(seed), with its own guarded
// buffers and control values connected.
class Lv2Edition {
public:
    Lv2Edition(unsigned seed, double sampleRate, std::size_t maxFrames)
        : inL(maxFrames), inR(maxFrames), outL(maxFrames), outR(maxFrames) {
        std::srand(seed);
        instance = std::make_unique<host::lv2::Instance>(bundle(), sampleRate);
        instance->connect(kInL, inL.data());
        instance->connect(kInR, inR.data());
        instance->connect(kOutL, outL.data());
        instance->connect(kOutR, outR.data());
        instance->connect(kFreq, &controls[0]);
        instance->connect(kReso, &controls[1]);
        instance->connect(kOutput, &controls[2]);
        instance->activate();
    }

    void run(const Call& call) {
        controls[0] = call.freq;
        controls[1] = call.reso;
        controls[2] = call.output;
        instance->run(call.frames);
    }

    host::lv2::Instance& plugin() { return *instance; }

    Guarded inL, inR, outL, outR;
    float controls[3] = {0.5f, 0.5f, 1.0f};

private:
    std::unique_ptr<host::lv2::Instance> instance;
};

// The VST edition and the reference model from the same seeds, fed the same
// input as an Lv2Edition; matches() compares what the LV2 instance wrote.
class Expectation {
public:
    Expectation(unsigned seed, double sampleRate, std::size_t maxFrames)
        : inL(maxFrames),
          inR(maxFrames),
          vstL(maxFrames),
          vstR(maxFrames),
          modelL(maxFrames),
          modelR(maxFrames) {
        const float rate = heldRate(sampleRate);
        model = reference::modelAfterSrand(seed);
        model.sampleRate = rate;
        vst = support::seededInstance(support::library(), seed);
        vst->setSampleRate(rate);
        vst->resume();
    }

    // What a 32-bit float holds of an LV2 host's double rate.
    static float heldRate(double rate) {
        if (rate > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (rate < -std::numeric_limits<float>::max())
            return -std::numeric_limits<float>::infinity();
        return static_cast<float>(rate);
    }

    // Each control held to 0 to 1 as the LV2 edition reads it; a NaN leaves
    // the value it had.
    void run(const Call& call) {
        const float controls[3] = {call.freq, call.reso, call.output};
        for (int index = 0; index < 3; ++index)
            if (!std::isnan(controls[index]))
                values[index] = std::min(std::max(controls[index], 0.0f), 1.0f);
        for (int index = 0; index < 3; ++index) vst->setParameter(index, values[index]);
        float* inputs[2] = {inL.data(), inR.data()};
        float* vstOutputs[2] = {vstL.data(), vstR.data()};
        vst->processReplacing(inputs, vstOutputs, static_cast<std::int32_t>(call.frames));
        model.paramFreq = values[0];
        model.paramReso = values[1];
        model.paramOutput = values[2];
        float* modelOutputs[2] = {modelL.data(), modelR.data()};
        model.processReplacing(inputs, modelOutputs, static_cast<std::int32_t>(call.frames));
    }

    // Compares the LV2 outputs of the last call with both; records a failure
    // and returns false at the first difference.
    bool matches(const float* lv2L, const float* lv2R, const Call& call, long index) const {
        for (std::uint32_t k = 0; k < call.frames; ++k) {
            for (int channel = 0; channel < 2; ++channel) {
                const float got = channel == 0 ? lv2L[k] : lv2R[k];
                const float vstValue = channel == 0 ? vstL[k] : vstR[k];
                const char* side = channel == 0 ? "left" : "right";
                if (!sameBits(got, vstValue)) {
                    ADD_FAILURE() << "call " << index << " of " << call.frames << " frames, frame "
                                  << k << ", " << side << ": the VST edition gives "
                                  << describe(vstValue) << ", the LV2 edition " << describe(got);
                    return false;
                }
                const float modelValue = channel == 0 ? modelL[k] : modelR[k];
                if (!sameBits(got, modelValue)) {
                    ADD_FAILURE() << "call " << index << " of " << call.frames << " frames, frame "
                                  << k << ", " << side << ": the reference model gives "
                                  << describe(modelValue) << ", the LV2 edition " << describe(got);
                    return false;
                }
            }
        }
        return true;
    }

    Guarded inL, inR;

private:
    Guarded vstL, vstR, modelL, modelR;
    float values[3] = {0.5f, 0.5f, 1.0f};
    reference::Engine model;
    std::unique_ptr<host::vst2::Instance> vst;
};

}  // namespace lv2test
