// Relations that hold to the bit between runs: the two precisions from the
// same state, the buffer layouts a host may use, and host requests that
// must reset nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "observe.h"

namespace {

using exact::Dice;
using exact::Layout;
using exact::sameBits;
using exact::SeededInstance;
using exact::Stereo;
using support::chunkOf;

constexpr unsigned kSeed = 77;

// Inputs that single precision holds exactly, so both paths see the same
// values: signal, silence, loud, and values about the guard's threshold.
double floatExactInput(Dice& dice) {
    const float nearThreshold[] = {1.18e-23f,  std::nextafter(1.18e-23f, 1.0f),
                                   -1.18e-23f, std::numeric_limits<float>::denorm_min(),
                                   0.0f,       -0.0f};
    switch (dice.below(5)) {
        case 0: return 0.0;
        case 1: return dice.pick(nearThreshold);
        case 2: return std::ldexp(dice.unit(), static_cast<int>(dice.below(20)));
        default: return dice.unit();
    }
}

template <typename Sample>
Stereo<Sample> inputBlock(std::size_t frames, Dice& dice) {
    Stereo<Sample> in(frames + 2);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        in.left[i] = static_cast<Sample>(floatExactInput(dice));
        in.right[i] = static_cast<Sample>(floatExactInput(dice));
    }
    return in;
}

// ---- the two precisions from the same state

// Two instances with the same seeds and the same calls, one on each path:
// the filter runs alike, so every single-precision output is the double
// one with the dither added and rounded once.
class Precisions : public testing::Test {
protected:
    void setParameter(std::int32_t index, float value) {
        single->setParameter(index, value);
        twin->setParameter(index, value);
    }
    void setSampleRate(float rate) {
        single->setSampleRate(rate);
        twin->setSampleRate(rate);
    }
    // Returns the double path's outputs; checks the single path's.
    Stereo<double> call(const Stereo<double>& input, std::int32_t frames) {
        Stereo<float> narrow(input.left.size());
        for (std::size_t i = 0; i < input.left.size(); ++i) {
            narrow.left[i] = static_cast<float>(input.left[i]);
            narrow.right[i] = static_cast<float>(input.right[i]);
        }
        const exact::NoiseStates before = single.noise;
        const Stereo<float> s = single.run(narrow, frames);
        const Stereo<double> d = twin.run(input, frames);
        exact::NoiseStates state = before;
        for (std::int32_t k = 0; k < frames; ++k) {
            const float left = exact::dithered(d.left[k], state.left);
            const float right = exact::dithered(d.right[k], state.right);
            EXPECT_TRUE(sameBits(s.left[k], left))
                << "frame " << k << " of " << frames << ": single " << exact::describe(s.left[k])
                << ", double " << exact::describe(d.left[k]);
            EXPECT_TRUE(sameBits(s.right[k], right)) << "frame " << k << " of " << frames;
            if (!sameBits(s.left[k], left) || !sameBits(s.right[k], right)) return d;
            state.advance(1);
        }
        return d;
    }

    SeededInstance single{kSeed};
    SeededInstance twin{kSeed};
};

TEST_F(Precisions, DifferOnlyByTheDitherAndTheRounding) {
    Dice dice(5);
    const float rates[] = {44100.0f, 48000.0f, 88200.0f, 22050.0f, 47016.0f};
    for (int n = 0; n < 120 && !HasFailure(); ++n) {
        if (dice.below(3) == 0)
            setParameter(static_cast<std::int32_t>(dice.below(3)),
                         static_cast<float>((dice.unit() + 1.0) * 0.5));
        if (dice.below(10) == 0) setSampleRate(dice.pick(rates));
        const std::int32_t frames = static_cast<std::int32_t>(dice.below(400));
        call(inputBlock<double>(static_cast<std::size_t>(frames), dice), frames);
    }
}

// Outputs just under a power of two round up to it in single precision;
// the dither's exponent is that of the rounded value. A gain ramp across
// 1 / |C| with the filter frozen sweeps the output finely across 1.
TEST_F(Precisions, TheDitherTakesTheExponentOfTheRoundedOutput) {
    Dice dice(9);
    call(inputBlock<double>(64, dice), 64);
    setParameter(0, 0.0f);
    setParameter(2, 0.5f);  // gain exactly 1 with "Reso" 0.5
    const Stereo<double> frozen = call(Stereo<double>(18, 0.5), 16);
    const double c = std::fabs(frozen.left[15]);
    ASSERT_GT(c, 0.0);
    const float aim = static_cast<float>(0.5 / c);  // output 1 needs gain 1 / c
    setParameter(2, std::nextafter(std::nextafter(aim, 0.0f), 0.0f));
    call(Stereo<double>(3, 0.5), 1);
    setParameter(2, std::nextafter(std::nextafter(aim, 1.0f), 1.0f));
    const std::int32_t frames = 4096;
    const Stereo<double> sweep = call(Stereo<double>(frames + 2, 0.5), frames);
    int roundedUp = 0;
    for (std::int32_t k = 0; k < frames; ++k)
        if (std::fabs(sweep.left[k]) < 1.0 && std::fabs(static_cast<float>(sweep.left[k])) == 1.0f)
            ++roundedUp;
    EXPECT_GT(roundedUp, 10) << "the sweep missed the values that round up to 1";
}

// ---- host-side variations that must change no output bit

struct Step {
    std::int32_t parameter;  // -1: none
    float value;
    float rate;  // 0: unchanged
    bool single;
    std::int32_t frames;
    std::uint64_t inputSeed;
};

std::vector<Step> script() {
    Dice dice(2027);
    const float rates[] = {44100.0f, 96000.0f, 48000.0f, 22050.0f, 44100.5f};
    const std::int32_t sizes[] = {0, 1, 2, 3, 17, 256, 4096, -2};
    std::vector<Step> steps;
    for (int n = 0; n < 60; ++n) {
        Step s{-1, 0.0f, 0.0f, dice.below(2) == 0, dice.pick(sizes), dice.next()};
        if (dice.below(2) == 0) {
            s.parameter = static_cast<std::int32_t>(dice.below(3));
            s.value = static_cast<float>((dice.unit() + 1.0) * 0.5);
        }
        if (dice.below(8) == 0) s.rate = dice.pick(rates);
        steps.push_back(s);
    }
    return steps;
}

// What one variation does to the host's side of a call.
struct Variation {
    explicit Variation(const char* variationName) : name(variationName) {}
    const char* name;
    Layout layout = Layout::separate;
    bool zeroFilledOutputs = false;
    // Runs before each call, with the step about to be taken and the sample
    // rate in force.
    std::function<void(const host::vst2::Instance&, const Step&, float)> before;
    bool parametersThroughChunks = false;
    std::size_t bufferOffset = 0;
};

// Every output bit of the whole script, left and right interleaved.
std::vector<std::uint64_t> runScript(const Variation& variation) {
    SeededInstance plugin(kSeed);
    float values[3] = {0.5f, 0.5f, 1.0f};
    float rate = 44100.0f;
    std::vector<std::uint64_t> bits;
    for (const Step& step : script()) {
        if (step.parameter >= 0) {
            values[step.parameter] = step.value;
            if (variation.parametersThroughChunks)
                plugin->setChunk(chunkOf(values[0], values[1], values[2]));
            else
                plugin->setParameter(step.parameter, step.value);
        }
        if (step.rate != 0.0f) {
            rate = step.rate;
            plugin->setSampleRate(rate);
        }
        if (variation.before) variation.before(*plugin, step, rate);
        Dice dice(step.inputSeed);
        const std::size_t length = static_cast<std::size_t>(step.frames > 0 ? step.frames : 0) + 2;
        auto collect = [&](auto sample) {
            using Sample = decltype(sample);
            const Stereo<Sample> in = inputBlock<Sample>(length - 2, dice);
            const Stereo<Sample> out = exact::callWith<Sample>(
                variation.layout, in, step.frames,
                [&](Sample** i, Sample** o, std::int32_t n) {
                    if (variation.zeroFilledOutputs && variation.layout == Layout::separate) {
                        for (int ch = 0; ch < 2; ++ch)
                            for (std::size_t j = 0; j < length; ++j) o[ch][j] = Sample(0);
                    }
                    exact::processThroughAbi(*plugin, i, o, n);
                },
                variation.bufferOffset);
            for (std::size_t j = 0; j < static_cast<std::size_t>(step.frames > 0 ? step.frames : 0);
                 ++j) {
                bits.push_back(exact::bitsOf(out.left[j]));
                bits.push_back(exact::bitsOf(out.right[j]));
            }
        };
        if (step.single)
            collect(0.0f);
        else
            collect(0.0);
    }
    return bits;
}

class HostVariations : public testing::TestWithParam<Variation> {};

TEST_P(HostVariations, ChangeNoOutputBit) {
    static const std::vector<std::uint64_t> baseline = runScript(Variation("baseline"));
    ASSERT_GT(baseline.size(), 1000u);
    const std::vector<std::uint64_t> varied = runScript(GetParam());
    ASSERT_EQ(varied.size(), baseline.size());
    for (std::size_t i = 0; i < baseline.size(); ++i)
        ASSERT_EQ(varied[i], baseline[i]) << "output " << i / 2 << (i % 2 ? " right" : " left");
}

Variation inLayout(const char* name, Layout layout) {
    Variation v(name);
    v.layout = layout;
    return v;
}

Variation before(const char* name,
                 std::function<void(const host::vst2::Instance&, const Step&, float)> hook) {
    Variation v(name);
    v.before = std::move(hook);
    return v;
}

Variation zeroFilled() {
    Variation v("outputs_zero_filled");
    v.zeroFilledOutputs = true;
    return v;
}

// Host buffers need not be aligned beyond their sample type.
Variation offsetBuffers(std::size_t samples, Layout layout) {
    Variation v(samples == 1 ? "one_sample_into_memory" : "three_samples_into_memory");
    v.bufferOffset = samples;
    v.layout = layout;
    return v;
}

Variation throughChunks() {
    Variation v("parameters_through_chunks");
    v.parametersThroughChunks = true;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Exact, HostVariations,
    testing::Values(inLayout("in_place", Layout::inPlace),
                    inLayout("crossed_in_place", Layout::crossed), zeroFilled(), throughChunks(),
                    offsetBuffers(1, Layout::separate), offsetBuffers(3, Layout::crossed),
                    before("suspend_resume",
                           [](const host::vst2::Instance& p, const Step&, float) {
                               p.suspend();
                               p.resume();
                           }),
                    before("block_size_announced",
                           [](const host::vst2::Instance& p, const Step& s, float) {
                               p.setBlockSize(s.frames > 0 ? s.frames : 1);
                           }),
                    // A rate in force only between two calls reaches no preparation.
                    before("sample_rate_bounced",
                           [](const host::vst2::Instance& p, const Step&, float rate) {
                               p.setSampleRate(192000.0f);
                               p.setSampleRate(rate);
                           }),
                    before("chunk_restored", [](const host::vst2::Instance& p, const Step&,
                                                float) { p.setChunk(p.chunk()); })),
    [](const testing::TestParamInfo<Variation>& param) { return std::string(param.param.name); });

}  // namespace
