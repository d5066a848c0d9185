// Helpers for the exactness suites: a real instance driven through the ABI
// side by side with the reference model, starting from the same noise seeds,
// and bit-level comparison of their outputs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "layout.h"
#include "plugin.h"
#include "random.h"
#include "reference_engine.h"
#include "same_bits.h"
#include "vst2_host.h"

namespace exact {

using support::bitsOf;
using support::Dice;
using support::Layout;
using support::layoutName;
using support::library;
using support::sameBits;

template <typename Sample>
std::string describe(Sample value) {
    std::ostringstream out;
    out << std::hexfloat << static_cast<double>(value) << " (" << std::defaultfloat
        << static_cast<double>(value) << ", bits " << std::hex << bitsOf(value) << ")";
    return out.str();
}

// A filled stereo buffer pair with room for checking that nothing is written
// past the frame count.
template <typename Sample>
struct Stereo {
    std::vector<Sample> left, right;
    explicit Stereo(std::size_t frames, Sample fill = Sample(0))
        : left(frames, fill), right(frames, fill) {}
    Sample* channels[2] = {nullptr, nullptr};
    Sample** pointers() {
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
};

// Outputs start as garbage so that accumulating into them would show.
template <typename Sample>
constexpr Sample kGarbage = static_cast<Sample>(-12345.678);

// Runs one call on channel buffers in the given layout and returns what the
// outputs hold afterwards. `run(inputs, outputs, frames)` does the call.
// With an offset, every channel starts that many samples into its memory,
// so that it is not aligned as an allocation is.
template <typename Sample, typename Run>
Stereo<Sample> callWith(Layout layout, const Stereo<Sample>& input, std::int32_t frames, Run run,
                        std::size_t offset = 0) {
    const std::size_t size = input.left.size();
    std::vector<Sample> inL(offset, Sample(0)), inR(offset, Sample(0));
    inL.insert(inL.end(), input.left.begin(), input.left.end());
    inR.insert(inR.end(), input.right.begin(), input.right.end());
    std::vector<Sample> outL(size + offset, kGarbage<Sample>),
        outR(size + offset, kGarbage<Sample>);
    Sample* inputs[2] = {inL.data() + offset, inR.data() + offset};
    const auto written = support::outputsIn(layout, inputs[0], inputs[1], outL.data() + offset,
                                            outR.data() + offset);
    Sample* outputs[2] = {written[0], written[1]};
    run(inputs, outputs, frames);
    Stereo<Sample> result(size);
    result.left.assign(outputs[0], outputs[0] + size);
    result.right.assign(outputs[1], outputs[1] + size);
    return result;
}

template <typename Sample>
void processThroughAbi(const host::vst2::Instance& instance, Sample** inputs, Sample** outputs,
                       std::int32_t frames) {
    if constexpr (std::is_same_v<Sample, float>)
        instance.processReplacing(inputs, outputs, frames);
    else
        instance.processDoubleReplacing(inputs, outputs, frames);
}

// A fresh instance created right after srand(seed), and the reference model
// given the seeds that instance must have drawn.
class Twin {
public:
    explicit Twin(unsigned seed) {
        model = reference::modelAfterSrand(seed);
        instance = support::seededInstance(support::library(), seed);
    }

    const host::vst2::Instance& plugin() const { return *instance; }

    void setParameter(std::int32_t index, float value) {
        instance->setParameter(index, value);
        float* slot[] = {&model.paramFreq, &model.paramReso, &model.paramOutput};
        if (index >= 0 && index < 3) *slot[index] = value;
    }
    // The edition keeps the rate it had when given one that is no rate (a
    // NaN, an infinity, 0 or below).
    void setSampleRate(float rate) {
        instance->setSampleRate(rate);
        if (rate > 0.0f && std::isfinite(rate)) model.sampleRate = rate;
    }

    // Runs one call on both and compares every output sample, including the
    // ones past `frames` (which neither may touch). Returns false, with a
    // failure recorded, at the first difference. `written`, when given,
    // receives the instance's outputs.
    template <typename Sample>
    bool process(const Stereo<Sample>& input, std::int32_t frames, Layout layout = Layout::separate,
                 Stereo<Sample>* written = nullptr) {
        const Stereo<Sample> expected = callWith<Sample>(
            layout, input, frames,
            [&](Sample** in, Sample** out, std::int32_t n) { model.process(in, out, n); });
        const Stereo<Sample> actual =
            callWith<Sample>(layout, input, frames, [&](Sample** in, Sample** out, std::int32_t n) {
                processThroughAbi(*instance, in, out, n);
            });
        if (written) *written = actual;
        ++calls;
        for (std::size_t i = 0; i < input.left.size(); ++i) {
            for (int channel = 0; channel < 2; ++channel) {
                const Sample e = channel == 0 ? expected.left[i] : expected.right[i];
                const Sample a = channel == 0 ? actual.left[i] : actual.right[i];
                if (!sameBits(e, a)) {
                    ADD_FAILURE() << (sizeof(Sample) == 4 ? "single" : "double") << " precision, "
                                  << layoutName(layout) << ", call " << calls << " of " << frames
                                  << " frames, frame " << i << ", "
                                  << (channel == 0 ? "left" : "right") << ": expected "
                                  << describe(e) << ", got " << describe(a);
                    return false;
                }
                if (static_cast<std::int32_t>(i) < frames) {
                    if (std::isfinite(static_cast<double>(a)) && a != Sample(0)) ++finiteNonZero;
                    ++compared;
                }
            }
        }
        return true;
    }

    reference::Engine model;
    long calls = 0;
    long compared = 0;
    long finiteNonZero = 0;

private:
    std::unique_ptr<host::vst2::Instance> instance;
};

}  // namespace exact
