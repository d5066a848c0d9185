// Known values of the signal path, observed through the ABI: the derived
// controls at several sample rates, the ramp weights, zero-length calls, the
// damping floor, "Freq" 0 freezing the filter, the input guard's threshold,
// the dither's size and the noise states' progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "observe.h"

#if defined(_WIN32)
#include <thread>
#include <utility>

#include "microsoft_rand.h"
#endif

namespace {

using exact::dithered;
using exact::firstOutput;
using exact::kRateScale;
using exact::sameBits;
using exact::SeededInstance;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned kSeed = 20261222;

// ---- the controls of one call, seen on the first sample after construction

struct TargetCase {
    const char* name;
    float rate;
    float freq, reso, output;
    double f, r, g;  // the controls the call must use
};

// A one-sample call uses its targets; written here from the rules: pow of
// 0.5 to the exponent rate * k + 1 (exactly 2 at 44100 Hz, 3 at 88200 Hz),
// the damping (1 - reso)^2 held at 0.001, and output / sqrt(damping).
const TargetCase kTargetCases[] = {
    {"defaults at 44100", 44100.0f, 0.5f, 0.5f, 1.0f, 1.225 * 0.25, 0.25, 2.0},
    {"defaults at 88200", 88200.0f, 0.5f, 0.5f, 1.0f, 1.225 * 0.125, 0.25, 2.0},
    {"defaults at 48000", 48000.0f, 0.5f, 0.5f, 1.0f,
     dsp::power(0.5, 48000.0 * kRateScale + 1.0) * 1.225, 0.25, 2.0},
    // Here 47016 * k and 47016 / 44100 give different powers.
    {"rate multiplied by k", 47016.0f, 0.5f, 0.5f, 1.0f,
     dsp::power(0.5, 47016.0 * kRateScale + 1.0) * 1.225, 0.25, 2.0},
    {"freq 1 at 96073", 96073.0f, 1.0f, 0.5f, 1.0f, 1.225, 0.25, 2.0},
    {"freq 0 at 22050", 22050.0f, 0.0f, 0.5f, 1.0f, 0.0, 0.25, 2.0},
    {"reso 1 floors the damping", 44100.0f, 0.5f, 1.0f, 1.0f, 1.225 * 0.25, 0.001,
     1.0 / std::sqrt(0.001)},
    {"reso 0.97 is floored", 44100.0f, 0.5f, 0.97f, 0.5f, 1.225 * 0.25, 0.001,
     0.5 / std::sqrt(0.001)},
    {"reso 0.968 is not", 44100.0f, 0.5f, 0.968f, 1.0f, 1.225 * 0.25,
     dsp::power(1.0 - static_cast<double>(0.968f), 2.0),
     1.0 / std::sqrt(dsp::power(1.0 - static_cast<double>(0.968f), 2.0))},
    {"reso 0", 44100.0f, 0.5f, 0.0f, 0.75f, 1.225 * 0.25, 1.0, 0.75},
    // A NaN damping fails the floor's comparison and stays.
    {"reso NaN is not floored", 44100.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f,
     1.225 * 0.25, kNaN, kNaN},
    {"output 0", 44100.0f, 0.5f, 0.5f, 0.0f, 1.225 * 0.25, 0.25, 0.0},
};

class Targets : public testing::TestWithParam<TargetCase> {};

TEST_P(Targets, AOneSampleCallUsesThem) {
    const TargetCase& c = GetParam();
    SeededInstance plugin(kSeed);
    plugin->setSampleRate(c.rate);
    plugin->setParameter(0, c.freq);
    plugin->setParameter(1, c.reso);
    plugin->setParameter(2, c.output);
    const double x = 0.75;
    const auto out = plugin.run<double>(1, x, -x);
    EXPECT_TRUE(sameBits(out.left[0], firstOutput(c.f, c.r, c.g, x)))
        << exact::describe(out.left[0]) << " vs " << exact::describe(firstOutput(c.f, c.r, c.g, x));
    EXPECT_TRUE(sameBits(out.right[0], firstOutput(c.f, c.r, c.g, -x)));
}

INSTANTIATE_TEST_SUITE_P(Known, Targets, testing::ValuesIn(kTargetCases),
                         [](const testing::TestParamInfo<TargetCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The first call ramps from the construction values 0.5, 0.5 and 1.0: its
// first sample uses (N-1)/N of them and 1/N of the targets.
TEST(Ramps, TheFirstCallStartsFromTheConstructionValues) {
    for (std::int32_t frames : {2, 3, 7, 4096}) {
        SeededInstance plugin(kSeed);
        const double x = 0.5;
        const auto out = plugin.run<double>(frames, x, x);
        const double w = static_cast<double>(frames - 1) / static_cast<double>(frames);
        const double f = w * 0.5 + (1.0 - w) * (1.225 * 0.25);
        const double r = w * 0.5 + (1.0 - w) * 0.25;
        const double g = w * 1.0 + (1.0 - w) * 2.0;
        EXPECT_TRUE(sameBits(out.left[0], firstOutput(f, r, g, x))) << frames << " frames";
    }
}

// Three samples from rest, worked through by hand in one-sample calls (so
// each uses the targets): the low state takes the old band, the band takes
// r * x - low - r * band in that order, and only the output tap is shaped
// by the sine.
TEST(FilterUpdate, ThreeSamplesFromRest) {
    const double inputs[][3] = {{0.75, -0.5, 0.25}, {0.1, 0.3, -0.7}, {1e5, -3e4, 7.0}};
    const double f = 1.225 * 0.25, r = 0.25, g = 2.0;
    for (const auto& x : inputs) {
        SeededInstance plugin(kSeed);
        double low = 0.0, band = 0.0;
        for (int n = 0; n < 3; ++n) {
            const double bandBefore = band;
            low = low + f * bandBefore;
            band = f * (((r * x[n]) - low) - r * bandBefore) + bandBefore;
            const double y = (low - dsp::sine(band * 0.5)) * g;
            const auto out = plugin.run<double>(1, x[n], x[n]);
            EXPECT_TRUE(sameBits(out.left[0], y))
                << "sample " << n << " of input " << x[0] << ": " << exact::describe(out.left[0])
                << " vs " << exact::describe(y);
        }
    }
}

// ---- "Freq" 0 freezes the integrators; the output then shows the gain alone

// After a call that ramps "Freq" down to 0, f is 0 on every sample: low and
// band stay put and every output is C times that sample's gain, where C is
// low - sin(band / 2) of the frozen state. The fixture freezes the filter
// with a gain of exactly 1, so the last output of that call is C itself.
class Frozen : public testing::Test {
protected:
    void SetUp() override {
        plugin.run<double>(64, 0.8, -0.3);  // a state away from zero
        plugin->setParameter(0, 0.0f);
        plugin->setParameter(2, 0.5f);  // with "Reso" 0.5 the gain is exactly 1
        const auto out = plugin.run<double>(16, 0.1, 0.2);
        c = {out.left[15], out.right[15]};
        ASSERT_NE(c.left, 0.0);
        ASSERT_NE(c.right, 0.0);
    }

    // Expects every output of the last call to be C times the gain ramp from
    // gPrev to gTarget.
    void expectGainRamp(const exact::Stereo<double>& out, std::int32_t frames, double gPrev,
                        double gTarget) {
        for (std::int32_t k = 0; k < frames; ++k) {
            const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
            const double g = w * gPrev + (1.0 - w) * gTarget;
            ASSERT_TRUE(sameBits(out.left[k], c.left * g))
                << "frame " << k << " of " << frames << ": " << exact::describe(out.left[k])
                << " vs " << exact::describe(c.left * g);
            ASSERT_TRUE(sameBits(out.right[k], c.right * g)) << "frame " << k;
        }
    }

    SeededInstance plugin{kSeed};
    struct {
        double left, right;
    } c{};
};

TEST_F(Frozen, TheOutputHoldsWhateverTheInput) {
    // Inputs of every kind, the guard's replacements included, move nothing.
    for (double x : {0.0, 1.0, -1000.0, 1e-30}) {
        const auto out = plugin.run<double>(5, x, -x);
        expectGainRamp(out, 5, 1.0, 1.0);
    }
}

TEST_F(Frozen, EveryFrameOfABlockShowsItsRampWeight) {
    for (std::int32_t frames : {1, 2, 3, 10, 4096}) {
        plugin->setParameter(2, 1.0f);  // gain 1 -> 2
        expectGainRamp(plugin.run<double>(frames, 0.5, 0.5), frames, 1.0, 2.0);
        plugin->setParameter(2, 0.5f);  // and back
        expectGainRamp(plugin.run<double>(frames, 0.5, 0.5), frames, 2.0, 1.0);
    }
}

TEST_F(Frozen, AZeroLengthCallShiftsTheRampsAndWritesNothing) {
    plugin->setParameter(2, 1.0f);
    for (std::int32_t frames : {0, -1, -4096}) {
        const auto none = plugin.run<double>(frames, 0.5, 0.5);
        for (double v : none.left) EXPECT_EQ(v, exact::kGarbage<double>);
        for (double v : none.right) EXPECT_EQ(v, exact::kGarbage<double>);
    }
    // The empty calls aimed the gain at 2 and then started from 2.
    expectGainRamp(plugin.run<double>(4, 0.5, 0.5), 4, 2.0, 2.0);
}

// A host may pass no buffers at all with a count of 0; the ramps shift all
// the same, on either entry.
TEST_F(Frozen, AZeroLengthCallWithoutBuffersShiftsTheRampsToo) {
    plugin->setParameter(2, 1.0f);
    plugin->processReplacing(nullptr, nullptr, 0);
    expectGainRamp(plugin.run<double>(4, 0.5, 0.5), 4, 2.0, 2.0);
    plugin->setParameter(2, 0.5f);
    plugin->processDoubleReplacing(nullptr, nullptr, 0);
    expectGainRamp(plugin.run<double>(4, 0.5, 0.5), 4, 1.0, 1.0);
}

struct GainCase {
    float reso, output;
    double gain;
};

TEST_F(Frozen, TheGainFollowsOutputAndTheDampingFloor) {
    const GainCase cases[] = {
        {1.0f, 1.0f, 1.0 / std::sqrt(0.001)},
        {0.99f, 2.0f, 2.0 / std::sqrt(0.001)},
        {0.0f, 0.25f, 0.25},
        {0.75f, 1.0f, 4.0},
        {1.5f, 1.0f, 1.0 / 0.5},  // (1 - 1.5)^2 = 0.25
        {0.5f, -1.0f, -2.0},
    };
    for (const GainCase& g : cases) {
        plugin->setParameter(1, g.reso);
        plugin->setParameter(2, g.output);
        const auto out = plugin.run<double>(1, 0.5, 0.5);
        EXPECT_TRUE(sameBits(out.left[0], c.left * g.gain))
            << "reso " << g.reso << " output " << g.output << ": " << exact::describe(out.left[0]);
    }
}

// ---- the input guard, on the first sample after construction

struct GuardCase {
    const char* name;
    double input;
    bool replaced;
};

void expectGuard(const GuardCase& c, bool singlePrecision) {
    SeededInstance plugin(kSeed);
    const exact::NoiseStates seeds = plugin.noise;
    const double xL = c.replaced ? static_cast<double>(seeds.left) * 1.18e-17 : c.input;
    const double xR = c.replaced ? static_cast<double>(seeds.right) * 1.18e-17 : c.input;
    const double yL = firstOutput(1.225 * 0.25, 0.25, 2.0, xL);
    const double yR = firstOutput(1.225 * 0.25, 0.25, 2.0, xR);
    if (singlePrecision) {
        const auto out =
            plugin.run<float>(1, static_cast<float>(c.input), static_cast<float>(c.input));
        EXPECT_TRUE(sameBits(out.left[0], dithered(yL, seeds.left)))
            << c.name << ": " << exact::describe(out.left[0]);
        EXPECT_TRUE(sameBits(out.right[0], dithered(yR, seeds.right))) << c.name;
    } else {
        const auto out = plugin.run<double>(1, c.input, c.input);
        EXPECT_TRUE(sameBits(out.left[0], yL)) << c.name << ": " << exact::describe(out.left[0]);
        EXPECT_TRUE(sameBits(out.right[0], yR)) << c.name;
    }
}

TEST(Guard, ComparesTheMagnitudeWithTheThresholdInDouble) {
    const double threshold = 1.18e-23;
    const GuardCase cases[] = {
        {"the threshold", threshold, false},
        {"minus the threshold", -threshold, false},
        {"just below", std::nextafter(threshold, 0.0), true},
        {"minus just below", -std::nextafter(threshold, 0.0), true},
        {"zero", 0.0, true},
        {"negative zero", -0.0, true},
        {"subnormal", std::numeric_limits<double>::denorm_min(), true},
        {"tiny", 1e-300, true},
        {"NaN", kNaN, false},
    };
    for (const GuardCase& c : cases) expectGuard(c, false);
}

TEST(Guard, SinglePrecisionInputsAreWidenedFirst) {
    // No float is 1.18e-23: the nearest one lies just below the threshold
    // and is replaced; the next one up is kept.
    const float nearest = 1.18e-23f;
    ASSERT_LT(static_cast<double>(nearest), 1.18e-23);
    const GuardCase cases[] = {
        {"the float nearest the threshold", nearest, true},
        {"minus it", -nearest, true},
        {"the float above", std::nextafter(nearest, 1.0f), false},
        {"minus the float above", -std::nextafter(nearest, 1.0f), false},
        {"zero", 0.0, true},
        {"negative zero", -0.0, true},
        {"float subnormal", std::numeric_limits<float>::denorm_min(), true},
        {"NaN", kNaN, false},
    };
    for (const GuardCase& c : cases) expectGuard(c, true);
}

// The seeds: 2^32 - r for each draw of rand(), left then right, each new
// instance taking the next draws. Silence shows them on the first sample.
TEST(Seeds, TheFirstGuardedSampleShowsThem) {
    for (unsigned seed : {1u, 42u, 4000000000u}) {
        std::srand(seed);
        std::vector<std::uint32_t> draws;
        for (int i = 0; i < 4; ++i) draws.push_back(exact::seedFromDraw(std::rand()));
        std::srand(seed);
        host::vst2::Instance first(exact::library());
        host::vst2::Instance second(exact::library());
        const std::uint32_t* seeds = draws.data();
        for (const host::vst2::Instance* instance : {&first, &second}) {
            exact::Stereo<double> in(1), out(1);
            instance->processDoubleReplacing(in.pointers(), out.pointers(), 1);
            for (int ch = 0; ch < 2; ++ch) {
                const double x = static_cast<double>(seeds[ch]) * 1.18e-17;
                const double got = ch == 0 ? out.left[0] : out.right[0];
                EXPECT_TRUE(sameBits(got, firstOutput(1.225 * 0.25, 0.25, 2.0, x)))
                    << "srand " << seed << ", seed " << seeds[ch];
            }
            seeds += 2;
        }
    }
}

#if defined(_WIN32)
// The first sample of silence from a fresh instance: both channels' seeds.
std::pair<double, double> firstSilentSample(const host::vst2::Instance& instance) {
    exact::Stereo<double> in(1), out(1);
    instance.processDoubleReplacing(in.pointers(), out.pointers(), 1);
    return {out.left[0], out.right[0]};
}

double expectedFirstSample(int draw) {
    return firstOutput(1.225 * 0.25, 0.25, 2.0,
                       static_cast<double>(exact::seedFromDraw(draw)) * 1.18e-17);
}

// On Windows rand() is Microsoft's generator (host/microsoft_rand.h): the
// C runtime's own sequence, and the seeds a new instance takes from it.
TEST(Seeds, ComeFromMicrosoftsGeneratorOnWindows) {
    EXPECT_EQ(RAND_MAX, support::MicrosoftRand::kRandMax);
    for (unsigned seed : {1u, 42u, 4000000000u}) {
        std::srand(seed);
        support::MicrosoftRand model(seed);
        for (int i = 0; i < 100000; ++i) ASSERT_EQ(std::rand(), model.next()) << "srand " << seed;
    }
    std::srand(7);
    support::MicrosoftRand model(7);
    for (int i = 0; i < 3; ++i) {
        const int left = model.next(), right = model.next();
        const host::vst2::Instance instance(exact::library());
        const auto [gotLeft, gotRight] = firstSilentSample(instance);
        EXPECT_TRUE(sameBits(gotLeft, expectedFirstSample(left))) << "instance " << i;
        EXPECT_TRUE(sameBits(gotRight, expectedFirstSample(right))) << "instance " << i;
    }
}

// Each thread has a generator of its own that starts at 1: an instance made
// first thing on a new thread takes 2^32 - 41 and 2^32 - 18467, whatever
// other threads drew.
TEST(Seeds, EachNewThreadStartsMicrosoftsGeneratorAfresh) {
    std::srand(99);
    for (int i = 0; i < 10; ++i) std::rand();
    for (int round = 0; round < 2; ++round) {
        std::pair<double, double> got;
        std::thread([&got] {
            const host::vst2::Instance instance(exact::library());
            got = firstSilentSample(instance);
        }).join();
        EXPECT_TRUE(sameBits(got.first, expectedFirstSample(41))) << "round " << round;
        EXPECT_TRUE(sameBits(got.second, expectedFirstSample(18467))) << "round " << round;
    }
}
#endif

// ---- the dither and the noise states

// With "Output" 0 and the gain ramp at 0, y is 0 and the single-precision
// output is the dither alone, at exponent 0: each output shows the state
// after that sample's step. The double-precision path writes zeros.
TEST(Dither, AtAZeroOutputItIsTheCentredStateScaled) {
    SeededInstance plugin(kSeed);
    plugin->setParameter(2, 0.0f);
    plugin.run<double>(1, 0.3, 0.3);  // one sample: the gain is its target, 0
    const auto zeros = plugin.run<double>(64, 0.3, -0.3);
    for (int k = 0; k < 64; ++k) EXPECT_TRUE(zeros.left[k] == 0.0 && zeros.right[k] == 0.0);

    const std::int32_t frames = 4000;
    exact::NoiseStates before = plugin.noise;
    const auto out = plugin.run<float>(frames, 0.3f, -0.3f);
    float largest = 0.0f;
    for (std::int32_t k = 0; k < frames; ++k) {
        const std::uint32_t left = exact::NoiseStates::step(before.left);
        const std::uint32_t right = exact::NoiseStates::step(before.right);
        const auto expected = [](std::uint32_t state) {
            return static_cast<float>((static_cast<double>(state) - 2147483647.0) * 5.5e-36 *
                                      0x1p62);
        };
        ASSERT_TRUE(sameBits(out.left[k], expected(left))) << "frame " << k;
        ASSERT_TRUE(sameBits(out.right[k], expected(right))) << "frame " << k;
        largest = std::max({largest, std::fabs(out.left[k]), std::fabs(out.right[k])});
        before = {left, right};
    }
    // Up to about 5.45e-8, and a long run comes close to that.
    EXPECT_LE(largest, 5.46e-8f);
    EXPECT_GT(largest, 5.4e-8f);
}

// Outputs between 1 and 2 (exponent 1) get dither of up to about 1.09e-7,
// under the single-precision step 2^-23 there.
TEST_F(Frozen, DitherAtExponentOneStaysUnderOneStep) {
    // Aim the frozen output at about 1.5 in magnitude: gain 2 * output.
    const float output = static_cast<float>(0.75 / std::fabs(c.left));
    plugin->setParameter(2, output);
    plugin.run<double>(1, 0.5, 0.5);
    const double gain = static_cast<double>(output) / std::sqrt(0.25);
    exact::NoiseStates before = plugin.noise;
    const std::int32_t frames = 2000;
    const auto out = plugin.run<float>(frames, 0.5f, 0.5f);
    double largest = 0.0;
    for (std::int32_t k = 0; k < frames; ++k) {
        const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
        const double y = c.left * (w * gain + (1.0 - w) * gain);
        ASSERT_GE(std::fabs(y), 1.0);
        ASSERT_LT(std::fabs(y), 2.0);
        ASSERT_TRUE(sameBits(out.left[k], dithered(y, before.left))) << "frame " << k;
        largest = std::max(largest, std::fabs(static_cast<double>(out.left[k]) - y));
        before.advance(1);
    }
    // The written value is within the dither plus half a step of y.
    EXPECT_LE(largest, 1.09e-7 + 0x1p-24);
    EXPECT_GT(largest, 0x1p-24);
}

// Each state advances once per processed sample on either path, and not at
// all for calls without samples. A one-sample call with the gain at 0 then
// shows the state through its dither.
TEST(Noise, StatesAdvanceOncePerSampleOnEitherPath) {
    struct Call {
        bool single;
        std::int32_t frames;
    };
    const std::vector<std::vector<Call>> histories = {
        {},
        {{false, 1}},
        {{true, 1}},
        {{false, 0}, {true, 0}, {false, -3}},
        {{false, 1000}, {true, 37}, {false, 0}, {true, 4096}, {false, 3}},
    };
    for (const auto& history : histories) {
        SeededInstance plugin(kSeed);
        plugin->setParameter(2, 0.0f);
        plugin.run<double>(1, 0.1, 0.1);  // the gain reaches 0
        long total = 1;
        for (const Call& call : history) {
            if (call.single)
                plugin.run<float>(call.frames, 0.25f, 0.5f);
            else
                plugin.run<double>(call.frames, 0.25, 0.5);
            total += call.frames > 0 ? call.frames : 0;
        }
        std::srand(kSeed);
        const int left = std::rand();
        const int right = std::rand();
        exact::NoiseStates expected = {exact::seedFromDraw(left), exact::seedFromDraw(right)};
        expected.advance(total);
        const auto out = plugin.run<float>(1, 0.25f, 0.5f);
        EXPECT_TRUE(sameBits(out.left[0], dithered(0.0, expected.left))) << total << " samples";
        EXPECT_TRUE(sameBits(out.right[0], dithered(0.0, expected.right))) << total << " samples";
    }
}

}  // namespace
