// The LV2 edition and the host thread's floating-point environment, as
// fp_environment_test.cpp checks the VST edition: loading the library and
// every call leave the SSE control register and the x87 control word as the
// host set them, and the x87 precision changes no output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "environment_checks.h"
#include "lv2_driver.h"
#include "random.h"

namespace {

// Every kind of call an LV2 host makes during an instance's life; with
// lines, every output as text.
void driveAnInstance(const host::lv2::Bundle& bundle, std::vector<std::string>* lines = nullptr) {
    support::Random random(20261231);
    std::srand(7);  // the same noise seeds every time
    support::Lv2Driver lv2(bundle, support::EntryCaller{});
    ASSERT_TRUE(lv2.instantiate(96000.0));
    float controls[3] = {0.3f, 0.3f, 0.3f};
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    lv2.connect(support::Lv2Driver::kInL, inL.data());
    lv2.connect(support::Lv2Driver::kInR, inR.data());
    lv2.connect(support::Lv2Driver::kOutL, outL.data());
    lv2.connect(support::Lv2Driver::kOutR, outR.data());
    for (std::uint32_t k = 0; k < 3; ++k)
        lv2.connect(support::Lv2Driver::kFirstControl + k, &controls[k]);
    lv2.extensionData("urn:nothing");
    for (int round = 0; round < 2; ++round) {
        lv2.activate();
        for (int block = 0; block < 12; ++block) {
            for (float& control : controls) control = static_cast<float>(random.unit());
            const auto frames = static_cast<std::uint32_t>(1 + random.below(kFrames));
            const double scale = block % 3 == 0 ? 1e-30 : block % 3 == 1 ? 1.0 : 1e4;
            for (std::uint32_t k = 0; k < frames; ++k) {
                inL[k] = static_cast<float>(random.signedUnit() * scale);
                inR[k] = static_cast<float>(random.signedUnit() * scale);
            }
            lv2.run(frames);
            if (lines)
                for (std::uint32_t k = 0; k < frames; ++k)
                    lines->push_back(support::frameText(outL[k], outR[k]));
        }
        lv2.deactivate();
    }
}

TEST(Lv2FloatingPointEnvironment, LoadingAndEveryCallLeaveTheHostsSettings) {
    support::expectLoadingAndEveryCallLeaveTheSettings<host::lv2::Bundle>(
        host::lv2::defaultBundlePath(),
        [](const host::lv2::Bundle& bundle) { driveAnInstance(bundle); });
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Lv2FloatingPointEnvironment, TheX87PrecisionChangesNoOutput) {
    support::expectTheX87PrecisionChangesNoOutput<host::lv2::Bundle>(
        host::lv2::defaultBundlePath(), [](const host::lv2::Bundle& bundle) {
            std::vector<std::string> lines;
            driveAnInstance(bundle, &lines);
            return lines;
        });
}
#endif

}  // namespace
