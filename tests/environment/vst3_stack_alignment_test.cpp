// The VST3 edition's entries from a stack of any 4-byte alignment, as the
// VST 2 edition's are (stack_alignment_test.cpp): a 32-bit host may call
// with its stack aligned to 4 bytes only, while the plug-in's own code keeps
// SSE2 values on the stack. Each method must keep the COM convention: the
// caller removes the arguments on Linux, the method itself (__stdcall) on
// 32-bit Windows. The output is the same as from an aligned stack. Nothing
// to test on x86-64, whose conventions fix both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin.h"
#include "same_bits.h"
#include "vst3_driver.h"

namespace {

#if defined(__i386__)
// What a method removes of its arguments' bytes.
std::int32_t removedBy(std::int32_t argumentBytes) {
#if defined(_WIN32)
    return argumentBytes;
#else
    (void)argumentBytes;
    return 0;
#endif
}

// Every kind of call a host makes, through the driver's caller; each call
// checked for the arguments it removed. Returns the outputs.
std::vector<std::uint32_t> driveEverything(const host::vst3module::Module& module,
                                           support::EntryCaller caller) {
    std::vector<std::uint32_t> bits;
    std::srand(5);
    support::Vst3Driver driver(module, caller);
    const auto removed = [&](const char* what, std::int32_t argumentBytes) {
        if (caller.skewed) {
            EXPECT_EQ(driver.caller.popped, removedBy(argumentBytes)) << what;
        }
    };
    removed("GetPluginFactory", 0);
    vst3::IPluginFactory* factory = driver.factory;
    vst3::PFactoryInfo info{};
    EXPECT_EQ(driver.call(factory->table->getFactoryInfo, factory, &info), vst3::kResultOk);
    removed("getFactoryInfo", 8);
    EXPECT_EQ(driver.call(factory->table->countClasses, factory), 2);
    removed("countClasses", 4);
    vst3::PClassInfoW classInfo{};
    EXPECT_EQ(driver.call(factory->table->getClassInfoUnicode, factory, 0, &classInfo),
              vst3::kResultOk);
    removed("getClassInfoUnicode", 12);
    EXPECT_TRUE(driver.create());
    removed("createInstance", 16);
    EXPECT_EQ(driver.start(48000.0, vst3::kSample32, 512), vst3::kResultOk);
    removed("setProcessing", 8);

    vst3::IComponent* component = driver.component;
    vst3::IAudioProcessor* processor = driver.processor;
    vst3::IEditController* controller = driver.controller;
    vst3::BusInfo bus{};
    EXPECT_EQ(
        driver.call(component->table->getBusInfo, component, vst3::kAudio, vst3::kOutput, 0, &bus),
        vst3::kResultOk);
    removed("getBusInfo", 20);
    vst3::SpeakerArrangement stereo[2] = {vst3::kStereo, vst3::kStereo};
    EXPECT_EQ(
        driver.call(processor->table->setBusArrangements, processor, &stereo[0], 1, &stereo[1], 1),
        vst3::kResultOk);
    removed("setBusArrangements", 20);
    EXPECT_EQ(driver.call(controller->table->setParamNormalized, controller, 1u, 0.25),
              vst3::kResultOk);
    removed("setParamNormalized", 16);
    EXPECT_EQ(driver.normalized(1), 0.25);
    removed("getParamNormalized", 8);
    vst3::String128 text = {};
    EXPECT_EQ(driver.call(controller->table->getParamStringByValue, controller, 0u, 0.75, text),
              vst3::kResultOk);
    removed("getParamStringByValue", 20);
    double parsed = 0.0;
    EXPECT_EQ(driver.call(controller->table->getParamValueByString, controller, 0u,
                          static_cast<const vst3::char16*>(text), &parsed),
              vst3::kResultOk);
    removed("getParamValueByString", 16);
    EXPECT_EQ(parsed, 0.75);

    EXPECT_EQ(driver.setState(support::chunkOf(0.7f, 0.25f, 0.5f)), vst3::kResultOk);
    removed("setState", 8);
    EXPECT_EQ(driver.state().size(), 12u);
    removed("getState", 8);
    EXPECT_EQ(driver.setComponentState(driver.state()), vst3::kResultOk);
    removed("setComponentState", 8);

    constexpr vst3::int32 kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (vst3::int32 k = 0; k < kFrames; ++k) {
        inL[k] = static_cast<float>(k % 17) / 17.0f - 0.5f;
        inR[k] = static_cast<float>(k % 5) / 5.0f - 0.5f;
    }
    support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    support::ParameterChanges changes;
    for (vst3::int32 frames : {kFrames, 1, 0, kFrames}) {
        changes.clear();
        changes.add(0, frames / 3, 0.3);
        changes.add(2, frames / 2, 0.9);
        vst3::ProcessData data{};
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputs.bus;
        data.outputs = &outputs.bus;
        data.inputParameterChanges = changes.changes();
        EXPECT_EQ(driver.process(data), vst3::kResultOk);
        removed("process", 8);
        for (vst3::int32 k = 0; k < frames; ++k) {
            bits.push_back(support::bitsOf(outL[k]));
            bits.push_back(support::bitsOf(outR[k]));
        }
    }
    EXPECT_EQ(driver.setActive(false), vst3::kResultOk);
    removed("setActive", 8);
    driver.releaseAll();
    removed("release", 4);
    return bits;
}
#endif

TEST(Vst3StackAlignment, EveryMethodWorksFromAnyFourByteAlignedStackAndKeepsTheConvention) {
#if !defined(__i386__)
    GTEST_SKIP() << "the x86-64 calling convention always aligns the stack to 16 bytes";
#else
    const host::vst3module::Module module(host::vst3module::defaultLibraryPath());
    const std::vector<std::uint32_t> aligned = driveEverything(module, support::EntryCaller{});
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack skew " + std::to_string(skew));
        EXPECT_EQ(driveEverything(module, support::EntryCaller{skew, true}), aligned);
    }
#endif
}

}  // namespace
