// The LV2 edition's entries from a stack of any 4-byte alignment, as the VST
// edition's are (stack_alignment_test.cpp): a 32-bit host may call run()
// with its stack aligned to 4 bytes only, while the plug-in's own code keeps
// SSE2 values on the stack. Every entry must also leave its arguments to the
// caller. Nothing to test on x86-64, whose conventions fix both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lv2_driver.h"

namespace {

TEST(Lv2StackAlignment, EveryEntryWorksFromAnyFourByteAlignedStackAndLeavesItsArguments) {
#if !defined(__i386__)
    GTEST_SKIP() << "the x86-64 calling convention always aligns the stack to 16 bytes";
#else
    const host::lv2::Bundle bundle(host::lv2::defaultBundlePath());
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> direct;
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack skew " + std::to_string(skew));
        support::Lv2Driver lv2(bundle, support::EntryCaller{skew, true});
        EXPECT_EQ(lv2.caller().popped, 0) << "lv2_descriptor removed its own arguments";
        ASSERT_TRUE(lv2.instantiate(48000.0));
        std::vector<float> inL(kFrames, 0.5f), inR(kFrames, -0.5f), outL(kFrames), outR(kFrames);
        const float controls[3] = {0.7f, 0.25f, 0.5f};
        lv2.connect(support::Lv2Driver::kInL, inL.data());
        lv2.connect(support::Lv2Driver::kInR, inR.data());
        lv2.connect(support::Lv2Driver::kOutL, outL.data());
        lv2.connect(support::Lv2Driver::kOutR, outR.data());
        for (std::uint32_t k = 0; k < 3; ++k)
            lv2.connect(support::Lv2Driver::kFirstControl + k, &controls[k]);
        lv2.activate();
        EXPECT_EQ(lv2.extensionData("urn:nothing"), nullptr);
        lv2.run(kFrames);
        lv2.run(1);
        lv2.run(0);
        EXPECT_EQ(lv2.caller().popped, 0) << "run removed its own arguments";
        EXPECT_NE(outL[0], 0.0f);
        EXPECT_NE(outL[kFrames - 1], 0.0f);
        lv2.deactivate();
        lv2.activate();
        lv2.run(kFrames);
        lv2.deactivate();
        lv2.cleanup();
        EXPECT_EQ(lv2.caller().popped, 0) << "cleanup removed its own arguments";
    }
#endif
}

}  // namespace
