// The processing matrix: every sample rate a host may pick, every block size
// it may send, both process entries, several kinds of input and parameter
// settings. For finite input and parameters in 0..1 the output is finite,
// nothing outside the given frames changes, and processing in place (also
// with crossed channels) gives the bits of separate buffers.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <string>

#include "buffers.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

using support::GuardedChannel;
using support::Random;

// The last rate is not a whole number, so it shows that a fractional rate passes through
// setSampleRate, the seed and the test name. Each entry becomes one test of its own.
constexpr float kRates[] = {8000.0f,  11025.0f,  22050.0f,  44100.0f,  48000.0f,  88200.0f,
                            96000.0f, 176400.0f, 192000.0f, 384000.0f, 768000.0f, 44099.5f};

// -1 stands for a random size on every call.
constexpr int kRandomBlock = -1;
// Sizes just beside a power of two (17, 31, 127) leave a remainder for code that works through a
// block in fixed runs; 0 must pass through the whole comparison without touching a byte.
constexpr int kBlockSizes[] = {0,   1,   2,   3,    7,    16,   17,   31,   64,    127,
                               128, 256, 512, 1000, 1024, 2048, 4096, 8192, 16384, kRandomBlock};
constexpr int kLargestRandomBlock = 4096;
// Two calls let the second ramp start from the first one's targets; the
// largest blocks need only one to cover every sample position.
constexpr int kCallsUpTo1024 = 2;
constexpr int kLargeBlock = 2048;

// The kinds of signal, turned into samples by inputSample. A new one needs an entry in kInputs and
// a case in both switches, or the matrix never runs it or runs it as silence.
enum class Input { Noise, Silence, Impulse, Dc, FullScale };
constexpr Input kInputs[] = {Input::Noise, Input::Silence, Input::Impulse, Input::Dc,
                             Input::FullScale};
// Words for describe(). The switch has no default, so a compiler can warn when an enumerator lacks
// a case; the "?" is only for a value outside the enumeration.
const char* name(Input input) {
    switch (input) {
        case Input::Noise: return "noise";
        case Input::Silence: return "silence";
        case Input::Impulse: return "impulse";
        case Input::Dc: return "dc";
        case Input::FullScale: return "full-scale";
    }
    return "?";
}

// Zeros and Ones put all three parameters at the ends of their range; Random draws each one
// separately, once per combination.
enum class Settings { Zeros, Ones, Random };
constexpr Settings kSettings[] = {Settings::Zeros, Settings::Ones, Settings::Random};
const char* name(Settings settings) {
    switch (settings) {
        case Settings::Zeros: return "params 0";
        case Settings::Ones: return "params 1";
        case Settings::Random: return "params random";
    }
    return "?";
}

// frameOfRun counts on over the calls of a combination, so the impulse comes once per run and full
// scale keeps alternating across a block border: with blocks of 17, the first call ends on frame
// 16 at 1.0 and the second starts on frame 17 at -1.0. Only Noise draws from the generator.
double inputSample(Input input, Random& noise, std::size_t frameOfRun, int channel) {
    switch (input) {
        case Input::Noise: return noise.signedUnit();
        case Input::Silence: return 0.0;
        case Input::Impulse: return frameOfRun == 0 ? 1.0 : 0.0;
        case Input::Dc: return channel == 0 ? 0.5 : -0.5;
        case Input::FullScale: return (frameOfRun & 1) ? -1.0 : 1.0;
    }
    return 0.0;
}

struct Combination {
    float rate;
    int blockSize;
    bool doublePrecision;
    Input input;
    Settings settings;

    // Names the failing combination in every failure message. The stream's default of six
    // significant digits is enough to print each rate in kRates in full, 44099.5 included.
    std::string describe() const {
        std::ostringstream text;
        text << rate << " Hz, block "
             << (blockSize == kRandomBlock ? "random" : std::to_string(blockSize)) << ", "
             << (doublePrecision ? "double" : "single") << ", " << name(input) << ", "
             << name(settings);
        return text.str();
    }
};

// memcmp and memcpy with no bytes, minding that an empty vector has no data.
bool sameBytes(const void* a, const void* b, std::size_t bytes) {
    // The size is tested first because memcmp must not be given a null pointer, even for zero
    // bytes. Comparing bytes is stricter than ==: 0.0 and -0.0 count as different.
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}
void copyBytes(void* to, const void* from, std::size_t bytes) {
    if (bytes > 0) std::memcpy(to, from, bytes);
}

// Lets runCombination be written once for both precisions. There is no general body, so only float
// and double can be used.
template <typename Sample>
void call(const host::vst2::Instance& instance, Sample** inputs, Sample** outputs, int frames);
template <>
void call<float>(const host::vst2::Instance& instance, float** inputs, float** outputs,
                 int frames) {
    instance.processReplacing(inputs, outputs, frames);
}
template <>
void call<double>(const host::vst2::Instance& instance, double** inputs, double** outputs,
                  int frames) {
    instance.processDoubleReplacing(inputs, outputs, frames);
}

// Three twins: one with separate buffers, one in place, one in place with
// the channels crossed.
template <typename Sample>
testing::AssertionResult runCombination(const host::vst2::Library& library, const Combination& c,
                                        unsigned seed) {
    std::array<std::unique_ptr<host::vst2::Instance>, 3> twins;
    // An instance draws its noise seeds from rand() when it is created, and the single-precision
    // dither depends on them. Every twin therefore gets the same seed; otherwise the comparisons
    // below would fail on the dither alone.
    for (auto& twin : twins) twin = support::seededInstance(library, seed);
    // A generator apart from those for sizes and noise, so drawing settings does not shift the
    // other sequences. The product may wrap in 32 bits (768001 * 7919 is above 2^32), which is
    // well defined for unsigned.
    Random settingsRandom(seed * 7919u + 1);
    std::array<float, 3> values{};
    for (float& value : values) {
        switch (c.settings) {
            case Settings::Zeros: value = 0.0f; break;
            case Settings::Ones: value = 1.0f; break;
            case Settings::Random: value = static_cast<float>(settingsRandom.unit()); break;
        }
    }
    for (auto& twin : twins) {
        twin->setSampleRate(c.rate);
        // Random sizes are drawn later, call by call, so their upper bound is announced here
        // instead.
        twin->setBlockSize(c.blockSize == kRandomBlock ? kLargestRandomBlock : c.blockSize);
        for (int index = 0; index < 3; ++index) twin->setParameter(index, values[index]);
        twin->resume();
    }

    // Both generators live outside the loop so that a second call continues their sequences
    // instead of repeating the first. The XOR keeps the noise from starting at the same seed as
    // the sizes.
    Random sizes(seed);
    Random noise(seed ^ 0x5A5A5A5Au);
    // A random block is -1 here, so it also gets two calls, however large the sizes drawn.
    const int calls = c.blockSize > 1024 ? 1 : kCallsUpTo1024;
    std::size_t frameOfRun = 0;
    for (int n = 0; n < calls; ++n) {
        const int frames = c.blockSize == kRandomBlock
                               ? static_cast<int>(sizes.below(kLargestRandomBlock + 1))
                               : c.blockSize;
        const auto count = static_cast<std::size_t>(frames);
        // Fresh buffers for every call: the check for unwritten frames below relies on outputs
        // that nothing has written to yet.
        GuardedChannel<Sample> inL(count), inR(count), outL(count), outR(count);
        for (std::size_t k = 0; k < count; ++k) {
            // Left and right take turns drawing from one generator, so the order of these two
            // lines is part of the reproducible input.
            inL[k] = static_cast<Sample>(inputSample(c.input, noise, frameOfRun + k, 0));
            inR[k] = static_cast<Sample>(inputSample(c.input, noise, frameOfRun + k, 1));
        }
        frameOfRun += count;
        // Copied before the plug-in runs. The copies serve to show that the inputs stayed
        // unchanged and to give the other two twins the very same samples.
        const std::vector<Sample> originalL(inL.data(), inL.data() + count);
        const std::vector<Sample> originalR(inR.data(), inR.data() + count);

        Sample* inputs[2] = {inL.data(), inR.data()};
        Sample* outputs[2] = {outL.data(), outR.data()};
        // The outputs of this call are the reference for both in-place twins.
        call<Sample>(*twins[0], inputs, outputs, frames);
        if (!inL.guardsIntact() || !inR.guardsIntact() || !outL.guardsIntact() ||
            !outR.guardsIntact())
            return testing::AssertionFailure() << c.describe() << ": a write outside the frames";
        if (!sameBytes(originalL.data(), inL.data(), count * sizeof(Sample)) ||
            !sameBytes(originalR.data(), inR.data(), count * sizeof(Sample)))
            return testing::AssertionFailure() << c.describe() << ": the input buffers changed";
        for (std::size_t k = 0; k < count; ++k)
            if (outL.frameUntouched(k) || outR.frameUntouched(k))
                return testing::AssertionFailure()
                       << c.describe() << ": frame " << k << " not written";
        // Checked for the first twin only; the others must match it bit for bit, which covers them
        // too.
        if (!support::allFinite(outL.data(), count) || !support::allFinite(outR.data(), count))
            return testing::AssertionFailure() << c.describe() << ": non-finite output";

        GuardedChannel<Sample> sameL(count), sameR(count), crossL(count), crossR(count);
        copyBytes(sameL.data(), originalL.data(), count * sizeof(Sample));
        copyBytes(sameR.data(), originalR.data(), count * sizeof(Sample));
        copyBytes(crossL.data(), originalL.data(), count * sizeof(Sample));
        copyBytes(crossR.data(), originalR.data(), count * sizeof(Sample));
        // One pointer array serves as inputs and outputs, so each channel is overwritten by its
        // own result.
        Sample* same[2] = {sameL.data(), sameR.data()};
        call<Sample>(*twins[1], same, same, frames);
        // The left result lands on the right input and the other way round. The plug-in must have
        // read both inputs of a frame before it writes either output, or the second channel would
        // be computed from a result.
        Sample* crossedIn[2] = {crossL.data(), crossR.data()};
        Sample* crossedOut[2] = {crossR.data(), crossL.data()};
        call<Sample>(*twins[2], crossedIn, crossedOut, frames);
        if (!sameL.guardsIntact() || !sameR.guardsIntact() || !crossL.guardsIntact() ||
            !crossR.guardsIntact())
            return testing::AssertionFailure()
                   << c.describe() << ": an in-place write outside the frames";
        const std::size_t bytes = count * sizeof(Sample);
        if (!sameBytes(sameL.data(), outL.data(), bytes) ||
            !sameBytes(sameR.data(), outR.data(), bytes))
            return testing::AssertionFailure()
                   << c.describe() << ": in place differs from separate buffers";
        // The left output was written to crossR and the right one to crossL, hence the swapped
        // pairs.
        if (!sameBytes(crossR.data(), outL.data(), bytes) ||
            !sameBytes(crossL.data(), outR.data(), bytes))
            return testing::AssertionFailure()
                   << c.describe() << ": crossed in place differs from separate buffers";
    }
    return testing::AssertionSuccess();
}

// The parameter is the sample rate. The other dimensions are loops inside the test, 20 sizes * 2
// precisions * 5 inputs * 3 settings = 600 combinations per rate.
class ProcessingMatrix : public testing::TestWithParam<float> {};

TEST_P(ProcessingMatrix, FiniteBoundedAndAliasSafeAtEveryBlockSize) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    // Starts at the rate cut to a whole number and rises before each use: 44100 begins with seed
    // 44101, 44099.5 with 44100. Seeds follow the loop order, so inserting a block size changes
    // the seeds of all later combinations.
    unsigned seed = static_cast<unsigned>(GetParam());
    for (int blockSize : kBlockSizes)
        for (bool doublePrecision : {false, true})
            for (Input input : kInputs)
                for (Settings settings : kSettings) {
                    const Combination c{GetParam(), blockSize, doublePrecision, input, settings};
                    ++seed;
                    // The assertion ends the test at the first failing combination and prints its
                    // description.
                    ASSERT_TRUE(doublePrecision ? runCombination<double>(library, c, seed)
                                                : runCombination<float>(library, c, seed));
                }
}

// Test names may not contain a dot. 8000 goes from "8000.000000" to "8000_000000", then "8000_",
// then "8000Hz"; 44099.5 becomes "44099_5Hz". The underscore stops the stripping of zeros, which
// would otherwise eat into the whole number and leave "8".
std::string rateName(const testing::TestParamInfo<float>& info) {
    std::string text = std::to_string(info.param);
    for (char& ch : text)
        if (ch == '.') ch = '_';
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '_') text.pop_back();
    return text + "Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessingMatrix, testing::ValuesIn(kRates), rateName);

// A sample count of zero or less processes nothing: every frame the host
// owns keeps what it held, on both entries, with or without buffers.
TEST(ProcessingEdges, NoFramesWritesNothing) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.resume();
    constexpr std::size_t kOwned = 32;
    // Read as unsigned, -1 would be 4294967295 frames, and the smallest int has no positive
    // counterpart, so negating it overflows.
    for (int frames : {0, -1, -1024, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(frames);
        GuardedChannel<float> inL(kOwned), inR(kOwned), outL(kOwned), outR(kOwned);
        GuardedChannel<double> dinL(kOwned), dinR(kOwned), doutL(kOwned), doutR(kOwned);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        double* dinputs[2] = {dinL.data(), dinR.data()};
        double* doutputs[2] = {doutL.data(), doutR.data()};
        instance.processReplacing(inputs, outputs, frames);
        instance.processDoubleReplacing(dinputs, doutputs, frames);
        instance.processReplacing(nullptr, nullptr, frames);
        instance.processDoubleReplacing(nullptr, nullptr, frames);
        // Looks at all 32 frames after the four calls, so a stray write by any of them within the
        // buffers shows up.
        for (std::size_t k = 0; k < kOwned; ++k) {
            ASSERT_TRUE(outL.frameUntouched(k) && outR.frameUntouched(k));
            ASSERT_TRUE(doutL.frameUntouched(k) && doutR.frameUntouched(k));
        }
    }
}

// A host that passes a missing buffer (a whole array or one channel) must
// not bring the plug-in down, and no buffer it did pass may be written past
// its frames. The older accumulating entry leaves the outputs untouched.
TEST(ProcessingEdges, MissingBuffersAndTheAccumulatingEntryAreSafe) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.resume();
    constexpr std::size_t kFrames = 64;
    GuardedChannel<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) inL[k] = inR[k] = 0.25f;
    // Here the array itself is valid and one entry is null, so a check of the array pointer alone
    // would not be enough.
    float* noLeftIn[2] = {nullptr, inR.data()};
    float* noRightOut[2] = {outL.data(), nullptr};
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    instance.processReplacing(nullptr, outputs, kFrames);
    instance.processReplacing(inputs, nullptr, kFrames);
    instance.processReplacing(noLeftIn, outputs, kFrames);
    instance.processReplacing(inputs, noRightOut, kFrames);
    double* dnull[2] = {nullptr, nullptr};
    instance.processDoubleReplacing(dnull, dnull, kFrames);
    EXPECT_TRUE(inL.guardsIntact() && inR.guardsIntact() && outL.guardsIntact() &&
                outR.guardsIntact());

    // New outputs, because the earlier calls may already have written to outL and outR.
    GuardedChannel<float> keptL(kFrames), keptR(kFrames);
    float* kept[2] = {keptL.data(), keptR.data()};
    instance.effect()->process(instance.effect(), inputs, kept, kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        ASSERT_TRUE(keptL.frameUntouched(k));
        ASSERT_TRUE(keptR.frameUntouched(k));
    }

    // The instance still works afterwards.
    instance.processReplacing(inputs, outputs, kFrames);
    // Finite results also show that the calls with missing buffers left no non-finite value in the
    // filter's state.
    EXPECT_TRUE(support::allFinite(outL.data(), kFrames));
    EXPECT_TRUE(support::allFinite(outR.data(), kFrames));
}

}  // namespace
