// The CLAP edition and the host thread's floating-point environment, as
// fp_environment_test.cpp checks the VST edition: loading the library and
// every call leave the SSE control register and the x87 control word as the
// host set them, and the x87 precision changes no output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "clap_driver.h"
#include "environment_checks.h"
#include "random.h"

namespace {

// Every kind of call a CLAP host makes during an instance's life, on both
// sample sizes; with lines, every output as text.
void driveAnInstance(const host::ClapLibrary& library, std::vector<std::string>* lines = nullptr) {
    support::Random random(20261231);
    support::ClapDriver clap(library);
    std::srand(7);  // the same noise seeds every time
    clap.create();
    char text[16];
    clap.valueToText(0, 0.3, text, sizeof text);
    double value = 0.0;
    clap.textToValue(0, text, &value);
    support::ClapOutputStream saved;
    clap.save(saved.stream());
    support::ClapInputStream loaded(saved.bytes);
    clap.load(loaded.stream());
    constexpr std::uint32_t kFrames = 256;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    std::vector<double> wideL(kFrames), wideR(kFrames);
    for (int round = 0; round < 2; ++round) {
        clap.activate(round == 0 ? 96000.0 : 44100.0);
        clap.startProcessing();
        for (int block = 0; block < 12; ++block) {
            const auto frames = static_cast<std::uint32_t>(1 + random.below(kFrames));
            const double scale = block % 3 == 0 ? 1e-30 : block % 3 == 1 ? 1.0 : 1e4;
            for (std::uint32_t k = 0; k < frames; ++k) {
                inL[k] = static_cast<float>(random.signedUnit() * scale);
                inR[k] = static_cast<float>(random.signedUnit() * scale);
                wideL[k] = inL[k];
                wideR[k] = inR[k];
            }
            support::ClapEvents events;
            for (clap::Id id = 0; id < 3; ++id)
                events.value(static_cast<std::uint32_t>(random.below(frames)), id, random.unit());
            float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {outL.data(), outR.data()};
            double* wide[2] = {wideL.data(), wideR.data()};
            if (block % 2 == 0)
                clap.process(in, out, frames, events.list());
            else
                clap.process(wide, wide, frames, events.list());
            if (lines)
                for (std::uint32_t k = 0; k < frames; ++k)
                    lines->push_back(block % 2 == 0 ? support::frameText(outL[k], outR[k])
                                                    : support::frameText(wideL[k], wideR[k]));
        }
        clap.reset();
        clap.stopProcessing();
        clap.deactivate();
    }
}

TEST(ClapFloatingPointEnvironment, LoadingAndEveryCallLeaveTheHostsSettings) {
    support::expectLoadingAndEveryCallLeaveTheSettings<host::ClapLibrary>(
        host::defaultClapPath(),
        [](const host::ClapLibrary& library) { driveAnInstance(library); });
}

#if defined(__i386__) || defined(__x86_64__)
TEST(ClapFloatingPointEnvironment, TheX87PrecisionChangesNoOutput) {
    support::expectTheX87PrecisionChangesNoOutput<host::ClapLibrary>(
        host::defaultClapPath(), [](const host::ClapLibrary& library) {
            std::vector<std::string> lines;
            driveAnInstance(library, &lines);
            return lines;
        });
}
#endif

}  // namespace
