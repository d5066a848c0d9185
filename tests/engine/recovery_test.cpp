// After a non-finite input sample or setting, the output is finite again from
// the first block after the cause has gone, on both process paths: a channel
// whose state is no longer finite restarts from rest, and a ramp that would
// start from a non-finite value starts at its target. The fault itself is not
// hidden, a fault in one channel leaves the other's bits as they were, and
// every call here matches the reference model bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "twin.h"

namespace {

using exact::Dice;
using exact::Layout;
using exact::sameBits;
using exact::Stereo;
using exact::Twin;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr unsigned kSeed = 77;

// Input in both channels, exactly representable in single precision, with
// three frames past the call's count that neither side may write.
template <typename Sample>
Stereo<Sample> signal(std::int32_t frames, Dice& dice) {
    Stereo<Sample> input(static_cast<std::size_t>(frames > 0 ? frames : 0) + 3);
    for (std::size_t i = 0; i < input.left.size(); ++i) {
        input.left[i] = static_cast<Sample>(dice.unit() * 0.5);
        input.right[i] = static_cast<Sample>(dice.unit() * 0.5);
    }
    return input;
}

template <typename Sample>
std::vector<Sample>& channel(Stereo<Sample>& stereo, int which) {
    return which == 0 ? stereo.left : stereo.right;
}

// How many of frames [from, to) of a channel are finite.
template <typename Sample>
std::int32_t finiteCount(const std::vector<Sample>& samples, std::int32_t from, std::int32_t to) {
    std::int32_t count = 0;
    for (std::int32_t k = from; k < to; ++k)
        count += std::isfinite(static_cast<double>(samples[static_cast<std::size_t>(k)]));
    return count;
}

template <typename Sample>
bool allFinite(Stereo<Sample>& out, std::int32_t frames) {
    return finiteCount(out.left, 0, frames) == frames &&
           finiteCount(out.right, 0, frames) == frames;
}

template <typename Sample>
bool sameChannel(const std::vector<Sample>& a, const std::vector<Sample>& b, std::int32_t from,
                 std::int32_t to) {
    for (std::int32_t k = from; k < to; ++k)
        if (!sameBits(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)])) return false;
    return true;
}

// Runs `body` with float for the single-precision path, double otherwise.
template <typename Body>
void onPath(bool single, Body body) {
    if (single)
        body(float{});
    else
        body(double{});
}

struct InputFault {
    const char* name;
    bool single;
    int channel;          // 0 left, 1 right
    double value;         // the one non-finite sample
    std::int32_t frames;  // of the block that holds it
    std::int32_t at;      // its frame
    bool emptyCallAfter;  // a call of 0 frames follows that block
};

void PrintTo(const InputFault& fault, std::ostream* out) {
    *out << fault.name;
}

// A block of one frame takes its own way through the engine, a longer one
// goes in runs of 64 frames, one run or several; the fault sits at the first,
// a middle or the last frame.
const InputFault kInputFaults[] = {
    {"nan_left_single", true, 0, kNaN, 256, 100, false},
    {"nan_right_double", false, 1, kNaN, 256, 0, false},
    {"inf_left_double_one_frame", false, 0, kInf, 1, 0, false},
    {"minus_inf_right_single_three_frames", true, 1, -kInf, 3, 1, false},
    {"inf_right_double_long_block", false, 1, kInf, 1000, 999, false},
    {"nan_left_double_then_empty_call", false, 0, kNaN, 64, 63, true},
    {"inf_right_single_then_empty_call", true, 1, kInf, 100, 7, true},
};

class InputFaults : public testing::TestWithParam<InputFault> {};

// A twin given the fault beside a twin given the same input without it: the
// faulty channel is NaN from the fault to the end of its block and finite
// from the next block on; the other channel matches the clean run bit for bit
// throughout.
TEST_P(InputFaults, TheChannelRecoversAndTheOtherCarriesOn) {
    const InputFault& fault = GetParam();
    Twin faulty(kSeed), clean(kSeed);
    const int other = 1 - fault.channel;
    Dice dice(5);
    onPath(fault.single, [&](auto sample) {
        using Sample = decltype(sample);
        const Stereo<Sample> warmUp = signal<Sample>(128, dice);
        ASSERT_TRUE(faulty.process(warmUp, 128));
        ASSERT_TRUE(clean.process(warmUp, 128));

        const Stereo<Sample> input = signal<Sample>(fault.frames, dice);
        Stereo<Sample> broken = input;
        channel(broken, fault.channel)[static_cast<std::size_t>(fault.at)] =
            static_cast<Sample>(fault.value);
        Stereo<Sample> faultyOut(0), cleanOut(0);
        ASSERT_TRUE(faulty.process(broken, fault.frames, Layout::separate, &faultyOut));
        ASSERT_TRUE(clean.process(input, fault.frames, Layout::separate, &cleanOut));
        const std::vector<Sample>& hit = channel(faultyOut, fault.channel);
        EXPECT_TRUE(sameChannel(hit, channel(cleanOut, fault.channel), 0, fault.at))
            << "the frames before the fault";
        for (std::int32_t k = fault.at; k < fault.frames; ++k)
            EXPECT_TRUE(std::isnan(static_cast<double>(hit[static_cast<std::size_t>(k)])))
                << "frame " << k << ": the fault is passed on to the end of its block";
        EXPECT_TRUE(
            sameChannel(channel(faultyOut, other), channel(cleanOut, other), 0, fault.frames))
            << "the other channel";
    });
    if (fault.emptyCallAfter) {
        ASSERT_TRUE(faulty.process(Stereo<double>(3), 0));
        ASSERT_TRUE(clean.process(Stereo<double>(3), 0));
    }
    // Clean blocks on this path and on the other one.
    const std::int32_t sizes[] = {1, 64, 300};
    const bool paths[] = {fault.single, !fault.single, fault.single};
    for (int block = 0; block < 3; ++block) {
        const std::int32_t frames = sizes[block];
        onPath(paths[block], [&](auto sample) {
            using Sample = decltype(sample);
            const Stereo<Sample> input = signal<Sample>(frames, dice);
            Stereo<Sample> faultyOut(0), cleanOut(0);
            ASSERT_TRUE(faulty.process(input, frames, Layout::separate, &faultyOut));
            ASSERT_TRUE(clean.process(input, frames, Layout::separate, &cleanOut));
            EXPECT_TRUE(allFinite(faultyOut, frames)) << "clean block " << block;
            EXPECT_TRUE(sameChannel(channel(faultyOut, other), channel(cleanOut, other), 0, frames))
                << "the other channel, clean block " << block;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Exact, InputFaults, testing::ValuesIn(kInputFaults),
                         [](const testing::TestParamInfo<InputFault>& param) {
                             return std::string(param.param.name);
                         });

struct SettingFault {
    const char* name;
    std::int32_t index;
    float value;
};

void PrintTo(const SettingFault& fault, std::ostream* out) {
    *out << fault.name;
}

const SettingFault kSettingFaults[] = {
    {"freq_nan", 0, std::numeric_limits<float>::quiet_NaN()},
    {"freq_inf", 0, std::numeric_limits<float>::infinity()},
    {"reso_nan", 1, std::numeric_limits<float>::quiet_NaN()},
    {"reso_inf", 1, std::numeric_limits<float>::infinity()},
    {"output_nan", 2, std::numeric_limits<float>::quiet_NaN()},
    {"output_inf", 2, std::numeric_limits<float>::infinity()},
    {"output_minus_inf", 2, -std::numeric_limits<float>::infinity()},
};

class SettingFaults : public testing::TestWithParam<std::tuple<SettingFault, bool>> {};

// A non-finite value is stored as sent and its block is not finite; the
// first block after a finite value arrives is, whether the fault reached the
// filter's states (Freq, Reso) or only a ramp (Output).
TEST_P(SettingFaults, TheFirstBlockAfterAFiniteValueIsFinite) {
    const auto& [fault, single] = GetParam();
    const float defaults[] = {0.5f, 0.5f, 1.0f};
    Twin twin(kSeed);
    Dice dice(6);
    constexpr std::int32_t kFrames = 200;
    onPath(single, [&](auto sample) {
        using Sample = decltype(sample);
        ASSERT_TRUE(twin.process(signal<Sample>(kFrames, dice), kFrames));
        twin.setParameter(fault.index, fault.value);
        EXPECT_EQ(exact::bitsOf(twin.plugin().getParameter(fault.index)),
                  exact::bitsOf(fault.value))
            << "stored as sent";
        Stereo<Sample> out(0);
        ASSERT_TRUE(twin.process(signal<Sample>(kFrames, dice), kFrames, Layout::separate, &out));
        EXPECT_EQ(finiteCount(out.left, 0, kFrames) + finiteCount(out.right, 0, kFrames), 0);
        twin.setParameter(fault.index, defaults[fault.index]);
        for (int block = 0; block < 3; ++block) {
            ASSERT_TRUE(
                twin.process(signal<Sample>(kFrames, dice), kFrames, Layout::separate, &out));
            EXPECT_TRUE(allFinite(out, kFrames)) << "block " << block << " after the finite value";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Exact, SettingFaults,
                         testing::Combine(testing::ValuesIn(kSettingFaults), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SettingFault, bool>>& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "_single" : "_double");
                         });

class Runaway : public testing::TestWithParam<bool> {};

// "Freq" a little past its range with "Reso" at 0 makes the filter unstable:
// its states grow until they overflow. Suspend and resume change nothing, as
// in a host; once "Freq" is back in range the next block is finite.
TEST_P(Runaway, FreqPastTheRangeBlowsUpAndTheFilterRecoversWhenItIsBack) {
    const bool single = GetParam();
    Twin twin(kSeed);
    Dice dice(7);
    constexpr std::int32_t kFrames = 512;
    twin.setParameter(1, 0.0f);
    twin.setParameter(0, 1.01f);
    onPath(single, [&](auto sample) {
        using Sample = decltype(sample);
        bool blewUp = false;
        // About two seconds at 44.1 kHz are enough; four are allowed.
        for (int block = 0; block < 350 && !blewUp; ++block) {
            Stereo<Sample> out(0);
            ASSERT_TRUE(
                twin.process(signal<Sample>(kFrames, dice), kFrames, Layout::separate, &out));
            for (std::int32_t k = 0; k < kFrames; ++k)
                blewUp = blewUp ||
                         std::isnan(static_cast<double>(out.left[static_cast<std::size_t>(k)])) ||
                         std::isnan(static_cast<double>(out.right[static_cast<std::size_t>(k)]));
        }
        ASSERT_TRUE(blewUp) << "the filter did not blow up";
        twin.plugin().suspend();
        twin.plugin().resume();
        twin.setParameter(0, 0.5f);
        for (int block = 0; block < 4; ++block) {
            Stereo<Sample> out(0);
            ASSERT_TRUE(
                twin.process(signal<Sample>(kFrames, dice), kFrames, Layout::separate, &out));
            EXPECT_TRUE(allFinite(out, kFrames)) << "block " << block << " after Freq is back";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Exact, Runaway, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "single" : "double");
                         });

// A restored NaN is held to the range like any other value outside it, so
// a damaged project cannot load a silent instance.
TEST(RestoredChunk, ANaNValueBecomesZeroAndTheOutputIsFinite) {
    for (std::int32_t slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE("NaN in slot " + std::to_string(slot));
        Twin twin(kSeed);
        float values[3] = {0.25f, 0.75f, 0.5f};
        values[slot] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(twin.plugin().setChunk(support::chunkOf(values[0], values[1], values[2])), 0);
        const float restored = twin.plugin().getParameter(slot);
        const float zero = 0.0f;
        EXPECT_EQ(std::memcmp(&restored, &zero, sizeof zero), 0) << restored;
        for (std::int32_t index = 0; index < 3; ++index)
            twin.setParameter(index, twin.plugin().getParameter(index));  // the model too
        Dice dice(8);
        Stereo<float> single(0);
        ASSERT_TRUE(twin.process(signal<float>(256, dice), 256, Layout::separate, &single));
        EXPECT_TRUE(allFinite(single, 256));
        Stereo<double> twice(0);
        ASSERT_TRUE(twin.process(signal<double>(256, dice), 256, Layout::separate, &twice));
        EXPECT_TRUE(allFinite(twice, 256));
    }
}

}  // namespace
