// The CLAP edition's entries from a stack of any 4-byte alignment, as the VST
// edition's are (stack_alignment_test.cpp): a 32-bit host may call with its
// stack aligned to 4 bytes only, while the plug-in's own code keeps SSE2
// values on the stack. Every entry must also leave its arguments to the
// caller, and give the bits a direct call gives. Nothing to test on x86-64,
// whose conventions fix both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clap_driver.h"
#include "same_bits.h"

namespace {

#if defined(__i386__)
// Every kind of call a CLAP host makes during an instance's life; the
// outputs of both sample sizes appended to outputs.
void driveAnInstance(const host::ClapLibrary& library, support::EntryCaller caller,
                     std::vector<std::uint64_t>& outputs) {
    const auto leftTheArguments = [&](const char* what) {
        EXPECT_EQ(caller.popped, 0) << what << " removed its own arguments";
    };
    const clap::PluginEntry* entry = library.entry();
    EXPECT_TRUE(caller(entry->init, library.path().c_str()));
    support::ClapDriver clap(library, caller);
    leftTheArguments("get_factory");
    EXPECT_EQ(clap.pluginCount(), 1u);
    EXPECT_NE(clap.descriptor(0), nullptr);
    std::srand(5);
    clap.create();
    leftTheArguments("get_extension");
    clap::AudioPortInfo port{};
    EXPECT_TRUE(clap.portInfo(0, false, &port));
    clap::ParamInfo info{};
    EXPECT_TRUE(clap.paramInfo(2, &info));
    char text[16];
    EXPECT_TRUE(clap.valueToText(1, 0.25, text, sizeof text));
    EXPECT_STREQ(text, "0.250000");
    double value = 0.0;
    EXPECT_TRUE(clap.textToValue(1, "0.75", &value));
    EXPECT_EQ(value, 0.75);
    leftTheArguments("text_to_value");
    support::ClapEvents settings;
    settings.value(0, 0, 0.7).value(0, 1, 0.25);
    clap.flush(settings.list());
    support::ClapOutputStream saved(1);
    EXPECT_TRUE(clap.save(saved.stream()));
    support::ClapInputStream loaded(saved.bytes, 1);
    EXPECT_TRUE(clap.load(loaded.stream()));
    leftTheArguments("load");

    EXPECT_TRUE(clap.activate(48000.0, 1, 256));
    leftTheArguments("activate");
    EXPECT_TRUE(clap.startProcessing());
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> l32(kFrames, 0.5f), r32(kFrames, -0.5f), outL32(kFrames), outR32(kFrames);
    std::vector<double> l64(kFrames, 0.25), r64(kFrames, -0.75), outL64(kFrames), outR64(kFrames);
    float* in32[2] = {l32.data(), r32.data()};
    float* out32[2] = {outL32.data(), outR32.data()};
    double* in64[2] = {l64.data(), r64.data()};
    double* out64[2] = {outL64.data(), outR64.data()};
    support::ClapEvents changes;
    changes.value(17, 0, 0.3).value(100, 2, 0.5).value(100, 1, 0.9);
    EXPECT_EQ(clap.process(in32, out32, kFrames, changes.list()), clap::kProcessContinue);
    leftTheArguments("process");
    EXPECT_EQ(clap.process(in64, out64, kFrames, changes.list()), clap::kProcessContinue);
    EXPECT_EQ(clap.process(in32, out32, 1, nullptr), clap::kProcessContinue);
    clap.reset();
    EXPECT_EQ(clap.process(in64, out64, 0, nullptr), clap::kProcessContinue);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        outputs.push_back(support::bitsOf(outL32[k]));
        outputs.push_back(support::bitsOf(outR32[k]));
        outputs.push_back(support::bitsOf(outL64[k]));
        outputs.push_back(support::bitsOf(outR64[k]));
    }
    clap.stopProcessing();
    clap.deactivate();
    clap.onMainThread();
    clap.destroy();
    leftTheArguments("destroy");
    caller(entry->deinit);
}
#endif

TEST(ClapStackAlignment, EveryEntryWorksFromAnyFourByteAlignedStackAndLeavesItsArguments) {
#if !defined(__i386__)
    GTEST_SKIP() << "the x86-64 calling convention always aligns the stack to 16 bytes";
#else
    const host::ClapLibrary library(host::defaultClapPath());
    std::vector<std::uint64_t> direct;
    driveAnInstance(library, support::EntryCaller{}, direct);
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack skew " + std::to_string(skew));
        std::vector<std::uint64_t> skewed;
        driveAnInstance(library, support::EntryCaller{skew, true}, skewed);
        EXPECT_EQ(skewed, direct);
    }
#endif
}

}  // namespace
