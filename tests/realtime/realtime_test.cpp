// The audio thread's calls (both process entries, and the parameter entries
// hosts also call there; the LV2 edition's connect_port and run, and
// extension_data, which LV2 allows on any thread; the CLAP edition's
// process, flush, reset, start and stop; the VST3 edition's process with
// points in its queues) made inside RealtimeSanitizer's real-time scope: the
// runtime stops the process at the first allocation, lock or blocking system
// call, from whatever library it comes. Canaries prove it does, in every
// edition's library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clap_driver.h"
#include "editions.h"
#include "lv2_host.h"
#include "vst2_host.h"
#include "vst3_driver.h"

extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace {

// Everything between construction and destruction runs as on an audio thread.
class RealtimeScope {
public:
    RealtimeScope() { __rtsan_realtime_enter(); }
    ~RealtimeScope() { __rtsan_realtime_exit(); }
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};

constexpr float kRates[] = {8000.0f, 44100.0f, 96000.0f, 768000.0f, 44099.5f};
constexpr int kBlockSizes[] = {0, 1, 7, 64, 1000, 4096, 16384};

template <typename Sample>
void playBlocks(const host::vst2::Instance& instance, int frames, bool silent) {
    const auto count = static_cast<std::size_t>(frames);
    std::vector<Sample> inL(count), inR(count), outL(count), outR(count);
    for (std::size_t k = 0; k < count && !silent; ++k) {
        inL[k] = static_cast<Sample>((k % 17) * 0.1 - 0.8);
        inR[k] = static_cast<Sample>((k % 5) * -0.2 + 0.4);
    }
    Sample* inputs[2] = {inL.data(), inR.data()};
    Sample* outputs[2] = {outL.data(), outR.data()};
    for (int call = 0; call < 3; ++call) {
        RealtimeScope scope;
        instance.setParameter(call % 3, 0.25f * static_cast<float>(call + 1));
        static_cast<void>(instance.getParameter(call % 3));
        if constexpr (sizeof(Sample) == sizeof(float)) {
            instance.processReplacing(inputs, outputs, frames);
            instance.processReplacing(inputs, inputs, frames);  // in place
        } else {
            instance.processDoubleReplacing(inputs, outputs, frames);
            instance.processDoubleReplacing(inputs, inputs, frames);
        }
    }
}

TEST(Realtime, ProcessEntriesMakeNoUnsafeCall) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    for (float rate : kRates)
        for (int frames : kBlockSizes)
            for (bool silent : {false, true}) {
                host::vst2::Instance instance(library);
                instance.setSampleRate(rate);
                instance.resume();
                playBlocks<float>(instance, frames, silent);
                playBlocks<double>(instance, frames, silent);
            }
}

// LV2 hosts connect ports and run on the audio thread; the controls move
// between runs.
TEST(Realtime, Lv2RunMakesNoUnsafeCall) {
    host::lv2::Bundle bundle(host::lv2::defaultBundlePath());
    for (float rate : kRates)
        for (int frames : kBlockSizes) {
            host::lv2::Instance instance(bundle, rate);
            instance.activate();
            const auto count = static_cast<std::size_t>(frames);
            std::vector<float> inL(count, 0.25f), inR(count, -0.5f), outL(count), outR(count);
            float controls[3] = {0.5f, 0.5f, 1.0f};
            for (int call = 0; call < 3; ++call) {
                RealtimeScope scope;
                const bool inPlace = call == 2;
                instance.connect(0, inL.data());
                instance.connect(1, inR.data());
                instance.connect(2, inPlace ? inL.data() : outL.data());
                instance.connect(3, inPlace ? inR.data() : outR.data());
                for (std::uint32_t port = 0; port < 3; ++port)
                    instance.connect(4 + port, &controls[port]);
                controls[call] = 0.25f * static_cast<float>(call + 1);
                instance.run(static_cast<std::uint32_t>(frames));
                static_cast<void>(instance.descriptor()->extension_data(
                    "http://lv2plug.in/ns/ext/state#interface"));
            }
        }
}

// CLAP hosts call process, flush, reset and start and stop processing on the
// audio thread; the blocks carry more value changes than the edition
// collects at a time, and events it ignores.
TEST(Realtime, ClapAudioThreadCallsMakeNoUnsafeCall) {
    const host::ClapLibrary library(host::defaultClapPath());
    for (float rate : kRates)
        for (int frames : kBlockSizes) {
            support::ClapDriver clap(library);
            clap.create();
            ASSERT_TRUE(clap.activate(rate, 1, static_cast<std::uint32_t>(frames)));
            const auto count = static_cast<std::uint32_t>(frames);
            std::vector<float> inL(count, 0.25f), inR(count, -0.5f), outL(count), outR(count);
            std::vector<double> wideL(count, 0.25), wideR(count, -0.5);
            float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {outL.data(), outR.data()};
            double* wide[2] = {wideL.data(), wideR.data()};
            support::ClapEvents events;
            for (std::uint32_t k = 0; k < 150; ++k)
                events.value(k * count / 150, k % 3, 0.125 * (k % 7));
            events.other(0, clap::kEventNoteOn, 40).value(0, 1, 0.5, clap::kEventParamMod);
            RealtimeScope scope;
            clap.startProcessing();
            for (int call = 0; call < 3; ++call) {
                clap.process(in, call == 2 ? in : out, count, events.list());
                clap.process(wide, wide, count, events.list());
                clap.flush(events.list());
            }
            clap.reset();
            clap.stopProcessing();
        }
}

// VST3 hosts call process on the audio thread with the block's parameter
// points; the host's queues are made before, as hosts keep theirs.
template <typename Sample>
void playVst3Blocks(support::Vst3Driver& driver, int frames) {
    const auto count = static_cast<std::size_t>(frames);
    std::vector<Sample> inL(count, Sample(0.25)), inR(count, Sample(-0.5)), outL(count),
        outR(count);
    support::StereoBus<Sample> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
    support::StereoBus<Sample> inPlace(inL.data(), inR.data());
    support::ParameterChanges changes;
    for (vst3::ParamID id = 0; id < 4; ++id)
        for (int point = 0; point < 3; ++point)
            changes.add(id, frames * point / 3, 0.2 * (point + 1));
    vst3::ProcessData data{};
    data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? vst3::kSample32 : vst3::kSample64;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputs.bus;
    data.inputParameterChanges = changes.changes();
    for (int call = 0; call < 3; ++call) {
        data.outputs = call == 2 ? &inPlace.bus : &outputs.bus;
        RealtimeScope scope;
        driver.process(data);
    }
}

TEST(Realtime, Vst3ProcessMakesNoUnsafeCall) {
    const host::vst3module::Module module(host::vst3module::defaultLibraryPath());
    for (float rate : kRates)
        for (int frames : kBlockSizes) {
            support::Vst3Driver driver(module, support::EntryCaller{});
            ASSERT_TRUE(driver.create());
            ASSERT_EQ(driver.start(rate, vst3::kSample32, frames), vst3::kResultOk);
            playVst3Blocks<float>(driver, frames);
            playVst3Blocks<double>(driver, frames);
        }
}

// The canary: getChunk allocates its buffer, which is right on the host's
// main thread and a violation on the audio thread. Called inside the scope,
// the runtime must catch that allocation inside the loaded plug-in.
TEST(RealtimeDeathTest, AnAllocationInsideThePlugInIsCaught) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    EXPECT_DEATH(
        {
            void* chunk = nullptr;
            RealtimeScope scope;
            instance.dispatch(vst::effGetChunk, 0, 0, &chunk);
        },
        "Real-time violation");
}

// In every edition, making an instance allocates it: right on a host's
// instantiation thread, a violation on the audio thread. Caught, it shows
// the runtime watches inside that edition's library too.
class RealtimeEveryEditionDeathTest : public ::testing::TestWithParam<support::Format> {};

TEST_P(RealtimeEveryEditionDeathTest, MakingAnInstanceIsCaught) {
    const std::unique_ptr<support::Edition> edition = GetParam().make();
    EXPECT_DEATH(
        {
            RealtimeScope scope;
            edition->instantiate(44100.0);
        },
        "Real-time violation");
}

INSTANTIATE_TEST_SUITE_P(Editions, RealtimeEveryEditionDeathTest,
                         ::testing::ValuesIn(support::editions()),
                         [](const ::testing::TestParamInfo<support::Format>& format) {
                             return std::string(format.param.name);
                         });

}  // namespace
