// The VST3 edition and the host thread's floating-point environment, as
// fp_environment_test.cpp checks the VST 2 edition: loading the library and
// every call leave the SSE control register and the x87 control word as the
// host set them, and the x87 precision changes no output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "environment_checks.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"
#include "vst3_driver.h"

namespace {

// Every kind of call a VST3 host makes during an instance's life, both
// sample sizes; with lines, every output as text.
void driveAnInstance(const host::vst3module::Module& module,
                     std::vector<std::string>* lines = nullptr) {
    // The fixed seed makes two runs draw the same block sizes, samples and parameter changes, so
    // their lines can be compared one by one.
    support::Random random(20261231);
    std::srand(7);  // the same noise seeds every time
    support::Vst3Driver driver(module, support::EntryCaller{});
    // A failed ASSERT leaves only this function: the caller carries on, with lines still empty.
    ASSERT_TRUE(driver.create());
    ASSERT_EQ(driver.start(96000.0, vst3::kSample64), vst3::kResultOk);
    vst3::String128 text = {};
    // The text made from 0.3 is the input of the parsing call below, so this order matters.
    // Neither result is checked, since the calls themselves are what counts here.
    driver.controller->table->getParamStringByValue(driver.controller, 0, 0.3, text);
    double parsed = 0.0;
    driver.controller->table->getParamValueByString(driver.controller, 0, text, &parsed);
    driver.setState(support::chunkOf(0.3f, 0.6f, 0.9f));
    driver.setComponentState(driver.state());
    constexpr vst3::int32 kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    std::vector<double> inL64(kFrames), inR64(kFrames), outL64(kFrames), outR64(kFrames);
    // The buses are built from raw pointers into the vectors, which must therefore keep their size
    // while blocks run.
    support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    support::StereoBus<double> inputs64(inL64.data(), inR64.data()),
        outputs64(outL64.data(), outR64.data());
    support::ParameterChanges changes;
    for (int round = 0; round < 2; ++round) {
        driver.setActive(true);
        for (int block = 0; block < 12; ++block) {
            const auto frames = static_cast<vst3::int32>(1 + random.below(kFrames));
            // The scale repeats every three blocks and the sample size every two, so six blocks
            // pair each scale with both sizes: block 0 is tiny in float, block 3 tiny in double.
            const double scale = block % 3 == 0 ? 1e-30 : block % 3 == 1 ? 1.0 : 1e4;
            for (vst3::int32 k = 0; k < frames; ++k) {
                // The double input takes the value already rounded to float, so both sample sizes
                // get equal input.
                inL64[k] = inL[k] = static_cast<float>(random.signedUnit() * scale);
                inR64[k] = inR[k] = static_cast<float>(random.signedUnit() * scale);
            }
            // Without this, the changes of earlier blocks would pile up, at offsets that may lie
            // beyond a shorter block.
            changes.clear();
            for (vst3::ParamID id = 0; id < 3; ++id)
                changes.add(id, static_cast<vst3::int32>(random.below(frames)), random.unit());
            const bool wide = block % 2 == 1;
            // Zeroed first, so the fields not set below, such as the events and the process
            // context, are null.
            vst3::ProcessData data{};
            data.symbolicSampleSize = wide ? vst3::kSample64 : vst3::kSample32;
            data.numSamples = frames;
            data.numInputs = data.numOutputs = 1;
            data.inputs = wide ? &inputs64.bus : &inputs.bus;
            data.outputs = wide ? &outputs64.bus : &outputs.bus;
            data.inputParameterChanges = changes.changes();
            driver.process(data);
            // Only the first frames entries belong to this block; later ones may be left from a
            // longer one.
            if (lines)
                for (vst3::int32 k = 0; k < frames; ++k)
                    lines->push_back(wide ? support::frameText(outL64[k], outR64[k])
                                          : support::frameText(outL[k], outR[k]));
        }
        // The second round reactivates the same instance, with new random data.
        driver.setActive(false);
    }
}

TEST(Vst3FloatingPointEnvironment, LoadingAndEveryCallLeaveTheHostsSettings) {
    support::expectLoadingAndEveryCallLeaveTheSettings<host::vst3module::Module>(
        host::vst3module::defaultLibraryPath(),
        [](const host::vst3module::Module& module) { driveAnInstance(module); });
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Vst3FloatingPointEnvironment, TheX87PrecisionChangesNoOutput) {
    support::expectTheX87PrecisionChangesNoOutput<host::vst3module::Module>(
        host::vst3module::defaultLibraryPath(), [](const host::vst3module::Module& module) {
            std::vector<std::string> lines;
            // The lines hold exact outputs, so even a last-bit difference would show.
            driveAnInstance(module, &lines);
            return lines;
        });
}
#endif

}  // namespace
