// Hosts call the parameter and chunk entries from their own thread while the
// audio thread processes, and run instances on several audio threads at
// once. Run under ThreadSanitizer, these must show no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin.h"
#include "random.h"
#include "same_bits.h"
#include "vst3_driver.h"

namespace {

using support::Random;

// Every block in these tests is exactly this long, so the sample vectors are sized once and never
// resized while raw pointers into them are in use.
constexpr std::size_t kFrames = 128;

// The audio thread processes without pause while a host thread sets
// parameters, restores chunks and reads them back, hundreds of times. With
// every value in 0..1 each block is finite, and the last values written are
// the ones that stay.
TEST(Concurrency, ParametersAndChunksFromAnotherThreadWhileProcessing) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.resume();

    // These four atomics are all that the two threads share besides the instance. The sample
    // buffers and each random generator belong to one thread, so any race reported elsewhere comes
    // from the plugin calls.
    std::atomic<bool> audioStarted{false};
    std::atomic<bool> hostDone{false};
    std::atomic<long> blocks{0};
    std::atomic<long> nonFiniteBlocks{0};
    std::thread audio([&] {
        Random random(1);
        std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        std::vector<double> dinL(kFrames), dinR(kFrames), doutL(kFrames), doutR(kFrames);
        for (std::size_t k = 0; k < kFrames; ++k) {
            // The assignment runs right to left, so the double buffer receives the value already
            // rounded to float and both precisions process the same input.
            dinL[k] = inL[k] = static_cast<float>(random.signedUnit());
            dinR[k] = inR[k] = static_cast<float>(random.signedUnit());
        }
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        double* dinputs[2] = {dinL.data(), dinR.data()};
        double* doutputs[2] = {doutL.data(), doutR.data()};
        // Set only once the buffers are filled, so that the host thread's rounds start when
        // processing is about to begin, not during setup.
        audioStarted = true;
        // The loop ends only when the host is done and 200 blocks have been counted. If the host
        // finishes after 50 blocks, another 150 still run, which is what the later check on the
        // block count relies on.
        while (!hostDone || blocks < 200) {
            // The value before the increment picks the precision: block 0 is float, block 1
            // double, and so on in turn on the same instance.
            const long n = blocks++;
            if (n % 2) {
                instance.processDoubleReplacing(dinputs, doutputs, kFrames);
                if (!support::allFinite(doutL.data(), kFrames) ||
                    !support::allFinite(doutR.data(), kFrames))
                    ++nonFiniteBlocks;
            } else {
                instance.processReplacing(inputs, outputs, kFrames);
                if (!support::allFinite(outL.data(), kFrames) ||
                    !support::allFinite(outR.data(), kFrames))
                    ++nonFiniteBlocks;
            }
        }
    });

    while (!audioStarted) std::this_thread::yield();
    Random random(2);
    float last[3] = {0.5f, 0.5f, 1.0f};
    constexpr int kRounds = 600;
    for (int round = 0; round < kRounds; ++round) {
        // Round 0 takes this branch, so all three entries of last are written before the first
        // comparison. Over 600 rounds this gives 200 chunk restores and 400 single parameter
        // changes.
        if (round % 3 == 0) {
            float values[3];
            for (float& value : values) value = static_cast<float>(random.unit());
            // Three 4-byte floats make the 12 bytes. The string is created at full length because
            // memcpy writes into existing storage and does not grow it.
            std::string chunk(12, '\0');
            std::memcpy(&chunk[0], values, 12);
            instance.setChunk(chunk);
            std::copy(values, values + 3, last);
        } else {
            const auto index = static_cast<vst::Int32>(random.below(3));
            last[index] = static_cast<float>(random.unit());
            instance.setParameter(index, last[index]);
        }
        ASSERT_EQ(instance.chunk().size(), 12u);
        // Exact equality holds because this thread is the only one that sets parameters here:
        // processing may read the values but must not alter them.
        for (vst::Int32 index = 0; index < 3; ++index)
            ASSERT_EQ(instance.getParameter(index), last[index]);
        // The returned text is not checked; the call is there to run the display path against the
        // audio thread, for each parameter in turn.
        instance.text(vst::effGetParamDisplay, round % 3);
    }
    // Must come before the join, since the audio loop does not end without it.
    hostDone = true;
    audio.join();

    EXPECT_EQ(nonFiniteBlocks, 0);
    EXPECT_GE(blocks, 200);
    // Compared once more after the join, because blocks processed after the last round must not
    // have changed the values either.
    for (vst::Int32 index = 0; index < 3; ++index)
        EXPECT_EQ(instance.getParameter(index), last[index]);
}

// The VST3 edition: the audio thread processes blocks carrying parameter
// points while a host thread restores and reads the processor's state and
// drives the controller. Every value in 0..1 keeps every block finite; the
// state read is always 12 bytes.
TEST(Concurrency, Vst3StateAndControllerFromAnotherThreadWhileProcessing) {
    // Declared before the driver, so it is destroyed after it and the library outlives the objects
    // made from it.
    const host::vst3module::Module module(host::vst3module::defaultLibraryPath());
    support::Vst3Driver driver(module, support::EntryCaller{});
    ASSERT_TRUE(driver.create());
    ASSERT_EQ(driver.start(48000.0, vst3::kSample64, static_cast<vst3::int32>(kFrames)),
              vst3::kResultOk);

    std::atomic<bool> audioStarted{false};
    std::atomic<bool> hostDone{false};
    std::atomic<long> blocks{0};
    std::atomic<long> nonFiniteBlocks{0};
    std::thread audio([&] {
        Random random(4);
        std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        std::vector<double> dinL(kFrames), dinR(kFrames), doutL(kFrames), doutR(kFrames);
        for (std::size_t k = 0; k < kFrames; ++k) {
            dinL[k] = inL[k] = static_cast<float>(random.signedUnit());
            dinR[k] = inR[k] = static_cast<float>(random.signedUnit());
        }
        support::StereoBus<float> inputs(inL.data(), inR.data()), outputs(outL.data(), outR.data());
        support::StereoBus<double> dinputs(dinL.data(), dinR.data()),
            doutputs(doutL.data(), doutR.data());
        support::ParameterChanges changes;
        audioStarted = true;
        while (!hostDone || blocks < 200) {
            const long n = blocks++;
            // The same list is reused for each block; without clearing it, points from earlier
            // blocks would pile up instead of one point per block.
            changes.clear();
            // The parameter and the offset both cycle with the block number, and the offset stays
            // inside the block: block 130 changes parameter 1 at frame 2.
            changes.add(static_cast<vst3::ParamID>(n % 3), static_cast<vst3::int32>(n % kFrames),
                        random.unit());
            vst3::ProcessData data{};
            // The sample size, both bus pointers and the buffers checked afterwards all follow
            // from n % 2 and must agree, or float buffers would be processed as double.
            data.symbolicSampleSize = n % 2 ? vst3::kSample64 : vst3::kSample32;
            data.numSamples = static_cast<vst3::int32>(kFrames);
            data.numInputs = data.numOutputs = 1;
            data.inputs = n % 2 ? &dinputs.bus : &inputs.bus;
            data.outputs = n % 2 ? &doutputs.bus : &outputs.bus;
            data.inputParameterChanges = changes.changes();
            driver.process(data);
            const bool finite = n % 2 ? support::allFinite(doutL.data(), kFrames) &&
                                            support::allFinite(doutR.data(), kFrames)
                                      : support::allFinite(outL.data(), kFrames) &&
                                            support::allFinite(outR.data(), kFrames);
            if (!finite) ++nonFiniteBlocks;
        }
    });

    while (!audioStarted) std::this_thread::yield();
    Random random(5);
    vst3::IEditController* controller = driver.controller;
    for (int round = 0; round < 600; ++round) {
        float values[3];
        for (float& value : values) value = static_cast<float>(random.unit());
        std::string chunk(12, '\0');
        std::memcpy(&chunk[0], values, 12);
        ASSERT_EQ(driver.setState(chunk), vst3::kResultOk);
        const std::string state = driver.state();
        // Only the size is checked, not the bytes against the chunk: the audio thread's points
        // change the same parameters meanwhile, so the state read may already differ from the one
        // restored.
        ASSERT_EQ(state.size(), 12u);
        ASSERT_EQ(driver.setComponentState(state), vst3::kResultOk);
        vst3::String128 text = {};
        controller->table->getParamStringByValue(controller, round % 3,
                                                 driver.normalized(round % 3), text);
    }
    hostDone = true;
    audio.join();

    EXPECT_EQ(nonFiniteBlocks, 0);
    EXPECT_GE(blocks, 200);
}

// Instances on separate audio threads at once compute exactly what they do
// one after another: they share nothing.
TEST(Concurrency, InstancesOnSeveralThreadsShareNothing) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    constexpr int kThreads = 4;
    constexpr int kBlocks = 150;
    Random random(3);
    // The first 128 samples are the left channel, the next 128 the right. The threads only read
    // this vector, so it needs no lock.
    std::vector<float> input(kFrames * 2);
    for (float& sample : input) sample = static_cast<float>(random.signedUnit());

    // Each call copies the input into its own buffers and appends left, then right, for each
    // block, so an output ends with 150 * 256 = 38400 floats.
    auto run = [&](const host::vst2::Instance& instance, std::vector<float>& output) {
        std::vector<float> inL(input.begin(), input.begin() + kFrames),
            inR(input.begin() + kFrames, input.end());
        std::vector<float> outL(kFrames), outR(kFrames);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        for (int block = 0; block < kBlocks; ++block) {
            instance.processReplacing(inputs, outputs, kFrames);
            output.insert(output.end(), outL.begin(), outL.end());
            output.insert(output.end(), outR.begin(), outR.end());
        }
    };

    std::vector<std::unique_ptr<host::vst2::Instance>> parallel, serial;
    // Both instances of a pair get the same seed, rate and settings, so they should compute the
    // same. Pairs differ from each other, for example t = 2 has seed 102, 132300 Hz and 0.4, so
    // state leaking between threads would change an output.
    for (int t = 0; t < kThreads; ++t) {
        parallel.push_back(support::seededInstance(library, 100u + t));
        serial.push_back(support::seededInstance(library, 100u + t));
        for (auto* set : {&parallel, &serial}) {
            set->back()->setSampleRate(44100.0f * (t + 1));
            set->back()->setParameter(1, 0.2f * t);
            set->back()->resume();
        }
    }
    // The outer vectors get their full size before any thread starts, so each thread appends to
    // its own element and no element moves.
    std::vector<std::vector<float>> parallelOut(kThreads), serialOut(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { run(*parallel[t], parallelOut[t]); });
    // All threads are joined first, so that the serial runs have nothing running beside them.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) run(*serial[t], serialOut[t]);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(parallelOut[t].size(), serialOut[t].size());
        // Comparing bytes is stricter than ==, as it tells 0.0 from -0.0, and it also accepts NaNs
        // with identical bits.
        EXPECT_EQ(std::memcmp(parallelOut[t].data(), serialOut[t].data(),
                              parallelOut[t].size() * sizeof(float)),
                  0)
            << "thread " << t;
    }
}

}  // namespace
