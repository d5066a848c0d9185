// 32-bit hosts: the i386 calling convention promised only 4-byte stack
// alignment before GCC made it 16, Windows promises no more than 4, and hosts
// built by other tools call with whatever alignment they have. Every entry of
// every edition must work from any 4-byte-aligned stack, though the plug-in's
// own code keeps SSE2 values there, give the bits a direct call gives, and
// keep its format's convention: the caller removes the arguments (the C
// convention, and COM on Linux), or on 32-bit Windows a COM method itself.
// The x86-64 conventions fix both, so there is nothing to test there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "editions.h"
#include "plugin.h"
#include "same_bits.h"

namespace {

#if defined(__i386__)
// Every kind of call the edition's hosts make, through the caller given;
// the outputs of each block of either sample size, in order.
std::vector<std::uint64_t> everyCall(const support::EditionLibrary& library,
                                     support::EntryCaller caller) {
    std::vector<std::uint64_t> bits;
    std::srand(5);
    const std::unique_ptr<support::Edition> edition = library.edition(caller);
    const support::Calls calls = edition->calls();
    EXPECT_TRUE(edition->instantiate(48000.0));
    EXPECT_EQ(edition->ownCalls(), "");
    if (calls.parses) {
        double parsed = -1.0;
        EXPECT_TRUE(edition->parse(2, edition->text(2), &parsed));
    }
    if (calls.state) {
        EXPECT_TRUE(edition->load(support::chunkOf(0.7f, 0.25f, 0.5f)));
        EXPECT_EQ(edition->save().size(), 12u);
    }
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    std::vector<double> inL64(kFrames), inR64(kFrames), outL64(kFrames), outR64(kFrames);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        inL64[k] = inL[k] = static_cast<float>(k % 17) / 17.0f - 0.5f;
        inR64[k] = inR[k] = static_cast<float>(k % 5) / 5.0f - 0.5f;
    }
    const float* const in[2] = {inL.data(), inR.data()};
    float* const out[2] = {outL.data(), outR.data()};
    const double* const in64[2] = {inL64.data(), inR64.data()};
    double* const out64[2] = {outL64.data(), outR64.data()};
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(edition->activate());
        for (std::uint32_t frames : {kFrames, 1u, 0u, kFrames}) {
            const support::Change changes[2] = {{frames / 3, 0, 0.3}, {frames / 2, 2, 0.9}};
            EXPECT_TRUE(edition->process(in, out, frames, changes, 2)) << frames << " frames";
            for (std::uint32_t k = 0; k < frames; ++k)
                bits.insert(bits.end(), {support::bitsOf(outL[k]), support::bitsOf(outR[k])});
            if (frames == kFrames) {
                EXPECT_NE(outL[0], 0.0f);
                EXPECT_NE(outL[kFrames - 1], 0.0f);
            }
            if (!calls.doubles) continue;
            EXPECT_TRUE(edition->process(in64, out64, frames, changes, 2)) << frames << " frames";
            for (std::uint32_t k = 0; k < frames; ++k)
                bits.insert(bits.end(), {support::bitsOf(outL64[k]), support::bitsOf(outR64[k])});
            if (frames == kFrames) {
                EXPECT_NE(outL64[kFrames - 1], 0.0);
            }
        }
        EXPECT_TRUE(edition->deactivate());
    }
    EXPECT_TRUE(edition->release());
    const support::EntryCaller& used = edition->caller();
    if (caller.skewed) {
        EXPECT_GT(used.skewedCalls, 10u) << "the calls did not go through the skewed stack";
    }
    EXPECT_EQ(used.wrongConventions, 0u)
        << "the first of them the skewed call " << used.firstWrong << ", which removed "
        << used.popped << " bytes of arguments";
    return bits;
}
#endif

class StackAlignment : public ::testing::TestWithParam<support::Format> {};

TEST_P(StackAlignment, EveryEntryWorksFromAnyFourByteAlignedStackAndKeepsTheConvention) {
#if !defined(__i386__)
    GTEST_SKIP() << "the x86-64 calling convention always aligns the stack to 16 bytes";
#else
    const std::unique_ptr<support::EditionLibrary> library = GetParam().load();
    const std::vector<std::uint64_t> direct = everyCall(*library, support::EntryCaller{});
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack skew " + std::to_string(skew));
        EXPECT_EQ(everyCall(*library, support::EntryCaller{skew, true}), direct);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Editions, StackAlignment, ::testing::ValuesIn(support::editions()),
                         [](const ::testing::TestParamInfo<support::Format>& format) {
                             return std::string(format.param.name);
                         });

}  // namespace
