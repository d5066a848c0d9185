// The floating-point environment belongs to the host's thread: loading the
// library and every call into it leave the SSE control register and the x87
// control word as the host set them, whatever that was, in every edition.
// Its own program, so that each library's load is observed too. And the x87
// precision a host runs with (53 bits for a program built with Microsoft's
// compiler, 64 for GCC's) changes no output: the plug-in's arithmetic is
// SSE2 throughout. On AArch64 the control register is FPCR, and a host's
// flush-to-zero and default-NaN modes change no output of the VST 2.4
// edition's runs either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "editions.h"
#include "environment_checks.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

using support::Environment;
using support::install;

// Every kind of call the edition's hosts make during an instance's life, as
// text: two rates, blocks of every size up to 256 of either sample size
// with tiny samples for the input guard and large ones, every value
// changing at a frame inside each block, the values in force and their
// texts after each block, the state saved and loaded, and the calls the
// format alone has.
std::vector<std::string> everyCall(const support::EditionLibrary& library) {
    std::vector<std::string> lines;
    char line[64];
    support::Random random(20261231);
    std::srand(7);  // the same noise seeds every time
    const std::unique_ptr<support::Edition> edition = library.edition();
    const support::Calls calls = edition->calls();
    if (!edition->instantiate(96000.0)) {
        ADD_FAILURE() << "no instance";
        return lines;
    }
    EXPECT_EQ(edition->ownCalls(), "");
    if (calls.parses) {
        double parsed = 0.0;
        EXPECT_TRUE(edition->parse(0, edition->text(0), &parsed));
    }
    if (calls.state) {
        EXPECT_TRUE(edition->load(edition->save()));
    }
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    std::vector<double> inL64(kFrames), inR64(kFrames), outL64(kFrames), outR64(kFrames);
    const float* const in[2] = {inL.data(), inR.data()};
    float* const out[2] = {outL.data(), outR.data()};
    const double* const in64[2] = {inL64.data(), inR64.data()};
    double* const out64[2] = {outL64.data(), outR64.data()};
    for (const double rate : {96000.0, 44100.0}) {
        if (rate != 96000.0 && !edition->setRate(rate)) {
            EXPECT_TRUE(edition->instantiate(rate));
        }
        EXPECT_TRUE(edition->activate());
        for (int block = 0; block < 24; ++block) {
            const auto frames = static_cast<std::uint32_t>(1 + random.below(kFrames));
            const double scale = block % 3 == 0 ? 1e-30 : block % 3 == 1 ? 1.0 : 1e4;
            for (std::uint32_t k = 0; k < frames; ++k) {
                inL64[k] = inL[k] = static_cast<float>(random.signedUnit() * scale);
                inR64[k] = inR[k] = static_cast<float>(random.signedUnit() * scale);
            }
            support::Change changes[3];
            for (std::uint32_t index = 0; index < 3; ++index)
                changes[index] = {static_cast<std::uint32_t>(random.below(frames)), index,
                                  random.unit()};
            std::sort(changes, changes + 3, [](const support::Change& a, const support::Change& b) {
                return a.at < b.at;
            });
            const bool wide = calls.doubles && block % 2 == 1;
            EXPECT_TRUE(wide ? edition->process(in64, out64, frames, changes, 3)
                             : edition->process(in, out, frames, changes, 3));
            for (std::uint32_t k = 0; k < frames; ++k)
                lines.push_back(wide ? "double " + support::frameText(outL64[k], outR64[k])
                                     : "float " + support::frameText(outL[k], outR[k]));
            for (std::uint32_t index = 0; index < 3 && calls.values; ++index) {
                std::snprintf(
                    line, sizeof line, "value %u %016llx ", index,
                    static_cast<unsigned long long>(support::bitsOf(edition->value(index))));
                lines.push_back(line + (calls.texts ? edition->text(index) : std::string()));
            }
        }
        EXPECT_TRUE(edition->deactivate());
    }
    if (calls.state) lines.push_back("state " + support::hex(edition->save()));
    EXPECT_TRUE(edition->release());
    return lines;
}

class FloatingPointEnvironment : public ::testing::TestWithParam<support::Format> {};

TEST_P(FloatingPointEnvironment, LoadingAndEveryCallLeaveTheHostsSettings) {
    support::expectLoadingAndEveryCallLeaveTheSettings(
        GetParam().load, [](const support::EditionLibrary& library) { everyCall(library); });
}

#if defined(__i386__) || defined(__x86_64__)
TEST_P(FloatingPointEnvironment, TheX87PrecisionChangesNoOutput) {
    support::expectTheX87PrecisionChangesNoOutput(GetParam().load, everyCall);
}
#endif

INSTANTIATE_TEST_SUITE_P(Editions, FloatingPointEnvironment,
                         ::testing::ValuesIn(support::editions()),
                         [](const ::testing::TestParamInfo<support::Format>& format) {
                             return std::string(format.param.name);
                         });

#if defined(__aarch64__)
// Every output of a long run as text: both process paths over signals with
// tiny samples for the input guard and large ones, the controls changing
// between blocks at two rates, the parameters' values and display texts, and
// the chunk.
std::vector<std::string> everyOutput(const host::vst2::Library& library) {
    std::vector<std::string> lines;
    char line[64];
    support::Random random(20261222);
    std::srand(7);  // the same noise seeds every time
    host::vst2::Instance instance(library);
    instance.dispatch(vst::effOpen);
    for (const float rate : {44100.0f, 96000.0f}) {
        instance.setSampleRate(rate);
        instance.setBlockSize(256);
        instance.resume();
        for (int block = 0; block < 24; ++block) {
            for (vst::Int32 index = 0; index < 3; ++index) {
                instance.setParameter(index, static_cast<float>(random.unit()));
                std::snprintf(line, sizeof line, "parameter %d %08x %s", index,
                              static_cast<unsigned>(support::bitsOf(instance.getParameter(index))),
                              instance.text(vst::effGetParamDisplay, index).c_str());
                lines.push_back(line);
            }
            const auto frames = static_cast<vst::Int32>(1 + random.below(256));
            const double scale = block % 3 == 0 ? 1e-30 : block % 3 == 1 ? 1.0 : 1e4;
            std::vector<double> inL(frames), inR(frames), outL(frames), outR(frames);
            for (vst::Int32 k = 0; k < frames; ++k) {
                inL[k] = random.signedUnit() * scale;
                inR[k] = random.signedUnit() * scale;
            }
            if (block % 2 == 0) {
                std::vector<float> fInL(inL.begin(), inL.end()), fInR(inR.begin(), inR.end());
                std::vector<float> fOutL(frames), fOutR(frames);
                float* inputs[2] = {fInL.data(), fInR.data()};
                float* outputs[2] = {fOutL.data(), fOutR.data()};
                instance.processReplacing(inputs, outputs, frames);
                for (vst::Int32 k = 0; k < frames; ++k)
                    lines.push_back("float " + support::frameText(fOutL[k], fOutR[k]));
            } else {
                double* inputs[2] = {inL.data(), inR.data()};
                double* outputs[2] = {outL.data(), outR.data()};
                instance.processDoubleReplacing(inputs, outputs, frames);
                for (vst::Int32 k = 0; k < frames; ++k)
                    lines.push_back("double " + support::frameText(outL[k], outR[k]));
            }
        }
        instance.suspend();
    }
    lines.push_back("chunk " + support::hex(instance.chunk()));
    instance.close();
    return lines;
}

// Both paths' outputs for inputs that make NaNs inside the engine (NaN,
// infinities, the largest values) and subnormal and zero inputs, with the
// gain at full and the filter wide open.
std::vector<std::string> specialOutputs(const host::vst2::Library& library) {
    std::vector<std::string> lines;
    char line[64];
    std::srand(11);
    host::vst2::Instance instance(library);
    instance.dispatch(vst::effOpen);
    instance.setSampleRate(48000.0f);
    instance.resume();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> inputs = {0.5,    nan,     -inf, inf,    -0.0,   1e-310,
                                        -1e-40, 1.7e308, 0.25, -1e300, 3.4e38, -nan};
    const auto frames = static_cast<vst::Int32>(inputs.size());
    for (const float freq : {1.0f, 0.5f, 0.01f}) {
        instance.setParameter(0, freq);
        instance.setParameter(1, 0.9f);
        instance.setParameter(2, 1.0f);
        std::vector<float> fInL(inputs.begin(), inputs.end()), fInR(inputs.rbegin(), inputs.rend());
        std::vector<float> fOutL(frames), fOutR(frames);
        float* inputsF[2] = {fInL.data(), fInR.data()};
        float* outputsF[2] = {fOutL.data(), fOutR.data()};
        instance.processReplacing(inputsF, outputsF, frames);
        std::vector<double> inL(inputs), inR(inputs.rbegin(), inputs.rend()), outL(frames),
            outR(frames);
        double* inputsD[2] = {inL.data(), inR.data()};
        double* outputsD[2] = {outL.data(), outR.data()};
        instance.processDoubleReplacing(inputsD, outputsD, frames);
        for (vst::Int32 k = 0; k < frames; ++k) {
            std::snprintf(line, sizeof line, "%08x %08x %016llx %016llx",
                          static_cast<unsigned>(support::bitsOf(fOutL[k])),
                          static_cast<unsigned>(support::bitsOf(fOutR[k])),
                          static_cast<unsigned long long>(support::bitsOf(outL[k])),
                          static_cast<unsigned long long>(support::bitsOf(outR[k])));
            lines.push_back(line);
        }
    }
    // A constant input: the band state decays towards zero through the
    // subnormal numbers, which flush-to-zero takes as zero.
    instance.setParameter(0, 0.5f);
    instance.setParameter(1, 0.5f);
    for (int block = 0; block < 200; ++block) {
        constexpr vst::Int32 kSteady = 512;
        std::vector<double> inL(kSteady, 0.25), inR(kSteady, -1.0), outL(kSteady), outR(kSteady);
        double* inputsD[2] = {inL.data(), inR.data()};
        double* outputsD[2] = {outL.data(), outR.data()};
        instance.processDoubleReplacing(inputsD, outputsD, kSteady);
        std::vector<float> fInL(kSteady, 0.25f), fInR(kSteady, -1.0f), fOutL(kSteady),
            fOutR(kSteady);
        float* inputsF[2] = {fInL.data(), fInR.data()};
        float* outputsF[2] = {fOutL.data(), fOutR.data()};
        instance.processReplacing(inputsF, outputsF, kSteady);
        for (vst::Int32 k = 0; k < kSteady; ++k) {
            std::snprintf(line, sizeof line, "steady %08x %08x %016llx %016llx",
                          static_cast<unsigned>(support::bitsOf(fOutL[k])),
                          static_cast<unsigned>(support::bitsOf(fOutR[k])),
                          static_cast<unsigned long long>(support::bitsOf(outL[k])),
                          static_cast<unsigned long long>(support::bitsOf(outR[k])));
            lines.push_back(line);
        }
    }
    instance.close();
    return lines;
}

// Outputs that are themselves subnormal: the gain of a subnormal "Output"
// value, and of the smallest normal one, over a loud input.
struct TinyOutputs {
    std::vector<float> single;
    std::vector<double> twice;
};

TinyOutputs tinyOutputs(const host::vst2::Library& library) {
    TinyOutputs outputs;
    std::srand(13);
    host::vst2::Instance instance(library);
    instance.dispatch(vst::effOpen);
    instance.setSampleRate(44100.0f);
    instance.resume();
    support::Random random(20261231);
    constexpr vst::Int32 kFrames = 256;
    for (const float gain : {1e-41f, std::numeric_limits<float>::min()}) {
        instance.setParameter(2, gain);
        std::vector<double> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        for (vst::Int32 k = 0; k < kFrames; ++k) {
            inL[k] = random.signedUnit();
            inR[k] = random.signedUnit() * 1e-300;
        }
        double* inputsD[2] = {inL.data(), inR.data()};
        double* outputsD[2] = {outL.data(), outR.data()};
        instance.processDoubleReplacing(inputsD, outputsD, kFrames);
        std::vector<float> fInL(inL.begin(), inL.end()), fInR(kFrames, 0.5f), fOutL(kFrames),
            fOutR(kFrames);
        float* inputsF[2] = {fInL.data(), fInR.data()};
        float* outputsF[2] = {fOutL.data(), fOutR.data()};
        instance.processReplacing(inputsF, outputsF, kFrames);
        for (vst::Int32 k = 0; k < kFrames; ++k) {
            outputs.twice.insert(outputs.twice.end(), {outL[k], outR[k]});
            outputs.single.insert(outputs.single.end(), {fOutL[k], fOutR[k]});
        }
    }
    instance.close();
    return outputs;
}

// Equal bits, or both far below anything audible: under 2^-20 (-120 dBFS),
// the size of the single-precision output's dither.
template <typename Sample>
void expectEqualOrInaudible(const std::vector<Sample>& standard, const std::vector<Sample>& flushed,
                            std::size_t& differing) {
    ASSERT_EQ(standard.size(), flushed.size());
    for (std::size_t i = 0; i < standard.size(); ++i) {
        if (support::bitsOf(standard[i]) == support::bitsOf(flushed[i])) continue;
        ++differing;
        ASSERT_LT(std::fabs(standard[i]), 0x1p-20) << "output " << i;
        ASSERT_LT(std::fabs(flushed[i]), 0x1p-20) << "output " << i;
    }
}

// A host's flush-to-zero takes subnormal numbers as zero. The engine's
// states pass through them (a constant input drives the band state there),
// but there they are always absorbed by larger terms, and the outputs above
// stay the same. What does change: a subnormal parameter value reads as 0,
// and an output whose single-precision rounding is subnormal (an "Output"
// value below about 1e-30) becomes 0, and so gets the dither of a 0. Then
// the outputs of that block and of the next (whose gain ramps from it) have
// other bits, all of them below 2^-20.
TEST(Vst2FloatingPointEnvironment, FlushToZeroChangesOnlyOutputsFarBelowHearing) {
    const Environment standard = support::currentEnvironment();
    const host::vst2::Library library(host::vst2::defaultPluginPath());
    const TinyOutputs expected = tinyOutputs(library);
    install({standard.fpcr | support::kFpcrFlushToZero});
    volatile double smallest = std::numeric_limits<double>::min();
    const double flushedProduct = smallest * 0.5;  // subnormal, unless flushed
    const TinyOutputs got = tinyOutputs(library);
    install(standard);
    ASSERT_EQ(flushedProduct, 0.0) << "flush-to-zero is not in force";
    std::size_t differing = 0;
    expectEqualOrInaudible(expected.single, got.single, differing);
    expectEqualOrInaudible(expected.twice, got.twice, differing);
    EXPECT_GT(differing, 0u) << "no output changed: the case tests nothing";
}

TEST(Vst2FloatingPointEnvironment, FlushToZeroAndDefaultNaNChangeNoOutput) {
    const Environment standard = support::currentEnvironment();
    const host::vst2::Library library(host::vst2::defaultPluginPath());
    const std::vector<std::string> expected = everyOutput(library);
    const std::vector<std::string> expectedSpecial = specialOutputs(library);
    struct Mode {
        const char* name;
        std::uint64_t bits;
    };
    for (const Mode& mode : {Mode{"flush-to-zero", support::kFpcrFlushToZero},
                             Mode{"default-NaN", support::kFpcrDefaultNaN},
                             Mode{"both", support::kFpcrFlushToZero | support::kFpcrDefaultNaN}}) {
        install({standard.fpcr | mode.bits});
        volatile double smallest = std::numeric_limits<double>::min();
        const double flushedProduct = smallest * 0.5;
        const std::vector<std::string> got = everyOutput(library);
        const std::vector<std::string> gotSpecial = specialOutputs(library);
        install(standard);
        if (mode.bits & support::kFpcrFlushToZero) {
            ASSERT_EQ(flushedProduct, 0.0) << "flush-to-zero is not in force";
        }
        ASSERT_EQ(got.size(), expected.size()) << mode.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "with " << mode.name << ", output " << i;
        for (std::size_t i = 0; i < gotSpecial.size(); ++i)
            ASSERT_EQ(gotSpecial[i], expectedSpecial[i])
                << "with " << mode.name << ", special output " << i;
    }
}
#endif

}  // namespace
