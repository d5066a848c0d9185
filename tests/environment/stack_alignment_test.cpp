// 32-bit hosts: the i386 calling convention promised only 4-byte stack
// alignment before GCC made it 16, Windows promises no more than 4, and hosts
// built by other tools call with whatever alignment they have. Every entry of
// the plug-in must work from any 4-byte-aligned stack, though the plug-in's
// own code uses SSE2, and must use the C calling convention: the caller, not
// the entry, removes the arguments. The x86-64 conventions fix both, so there
// is nothing to test there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entry_caller.h"
#include "plugin.h"
#include "same_bits.h"

namespace {

#if defined(__i386__)
std::uint32_t word(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}
std::uint32_t word(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
std::uint32_t word(float value) {
    return support::bitsOf(value);
}

// Calls an entry from a skewed stack; the entry must leave its arguments
// for the caller to remove.
std::uint32_t call(const void* entry, const std::uint32_t* words, std::uint32_t count,
                   std::uint32_t skew, float* floatResult = nullptr) {
    std::int32_t popped = -1;
    const std::uint32_t result =
        support::skewedCall(entry, words, count, skew, floatResult, &popped);
    EXPECT_EQ(popped, 0) << "the entry removed its own arguments: not the C calling convention";
    return result;
}

// The effect record's entries, each called from a skewed stack.
struct SkewedHost {
    vst::AEffect* effect;
    std::uint32_t skew;

    std::int32_t dispatch(vst::Int32 opcode, vst::Int32 index, vst::Int32 value, void* ptr,
                          float opt) const {
        const std::uint32_t words[] = {word(effect), word(opcode), word(index),
                                       word(value),  word(ptr),    word(opt)};
        return static_cast<std::int32_t>(
            call(reinterpret_cast<const void*>(effect->dispatcher), words, 6, skew));
    }
    void setParameter(vst::Int32 index, float value) const {
        const std::uint32_t words[] = {word(effect), word(index), word(value)};
        call(reinterpret_cast<const void*>(effect->setParameter), words, 3, skew);
    }
    float getParameter(vst::Int32 index) const {
        const std::uint32_t words[] = {word(effect), word(index)};
        float result = 0.0f;
        call(reinterpret_cast<const void*>(effect->getParameter), words, 2, skew, &result);
        return result;
    }
    template <typename Sample>
    void process(const void* entry, Sample** inputs, Sample** outputs, vst::Int32 frames) const {
        const std::uint32_t words[] = {word(effect), word(inputs), word(outputs), word(frames)};
        call(entry, words, 4, skew);
    }
};
#endif

TEST(StackAlignment, EveryEntryWorksFromAnyFourByteAlignedStackAndLeavesItsArguments) {
#if !defined(__i386__)
    GTEST_SKIP() << "the x86-64 calling convention always aligns the stack to 16 bytes";
#else
    constexpr vst::Int32 kFrames = 256;
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack skew " + std::to_string(skew));
        const std::uint32_t callback =
            word(reinterpret_cast<const void*>(&host::vst2::hostCallback));
        auto* effect = reinterpret_cast<vst::AEffect*>(
            call(reinterpret_cast<const void*>(support::library().entry()), &callback, 1, skew));
        ASSERT_NE(effect, nullptr);
        // Hosts that look for "main" call the same function.
        auto* viaMain = reinterpret_cast<vst::AEffect*>(call(
            reinterpret_cast<const void*>(support::library().mainEntry()), &callback, 1, skew));
        ASSERT_NE(viaMain, nullptr);
        EXPECT_EQ(viaMain->dispatcher(viaMain, vst::effClose, 0, 0, nullptr, 0.0f), 1);
        const SkewedHost host{effect, skew};

        host.dispatch(vst::effOpen, 0, 0, nullptr, 0.0f);
        host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        host.setParameter(0, 0.7f);
        EXPECT_EQ(host.getParameter(0), 0.7f);
        char text[64] = {};
        host.dispatch(vst::effGetParamDisplay, 0, 0, text, 0.0f);
        EXPECT_STREQ(text, "0.699999");
        char name[] = "plugAsSend";
        EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, name, 0.0f), 1);
        void* data = nullptr;
        EXPECT_EQ(host.dispatch(vst::effGetChunk, 0, 0, &data, 0.0f), 12);
        std::string chunk = support::chunkOf(0.25f, 0.75f, 0.5f);
        EXPECT_EQ(host.dispatch(vst::effSetChunk, 0, 12, chunk.data(), 0.0f), 0);

        std::vector<float> inL(kFrames, 0.5f), inR(kFrames, -0.5f), outL(kFrames), outR(kFrames);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        host.process(reinterpret_cast<const void*>(effect->processReplacing), inputs, outputs,
                     kFrames);
        host.process(reinterpret_cast<const void*>(effect->process), inputs, outputs, kFrames);
        std::vector<double> dinL(kFrames, 0.5), dinR(kFrames, -0.5), doutL(kFrames), doutR(kFrames);
        double* dinputs[2] = {dinL.data(), dinR.data()};
        double* doutputs[2] = {doutL.data(), doutR.data()};
        host.process(reinterpret_cast<const void*>(effect->processDoubleReplacing), dinputs,
                     doutputs, kFrames);
        EXPECT_NE(outL[kFrames - 1], 0.0f);
        EXPECT_NE(doutL[kFrames - 1], 0.0);

        host.dispatch(vst::effMainsChanged, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(host.dispatch(vst::effClose, 0, 0, nullptr, 0.0f), 1);
    }
#endif
}

}  // namespace
