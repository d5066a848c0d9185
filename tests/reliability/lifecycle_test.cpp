// Instances come and go in any order while others keep playing; hosts
// process before resume and after suspend, and change the sample rate and
// block size between calls. None of it may disturb another instance or
// change what an instance computes.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using reliability::GuardedChannel;
using reliability::Random;

struct Block {
    std::vector<double> left, right;
};

Block noiseBlock(Random& random, std::size_t frames) {
    Block block{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t k = 0; k < frames; ++k) {
        block.left[k] = random.signedUnit();
        block.right[k] = random.signedUnit() * 0.5;
    }
    return block;
}

// Processes one block on the given entry and returns both output channels
// (as doubles), checking the guards and finiteness on the way.
std::vector<double> play(const host::Instance& instance, const Block& block, bool doublePrecision) {
    const std::size_t frames = block.left.size();
    std::vector<double> result;
    if (doublePrecision) {
        GuardedChannel<double> inL(frames), inR(frames), outL(frames), outR(frames);
        std::copy(block.left.begin(), block.left.end(), inL.data());
        std::copy(block.right.begin(), block.right.end(), inR.data());
        double* inputs[2] = {inL.data(), inR.data()};
        double* outputs[2] = {outL.data(), outR.data()};
        instance.processDoubleReplacing(inputs, outputs, static_cast<vst::Int32>(frames));
        EXPECT_TRUE(outL.guardsIntact() && outR.guardsIntact());
        result.assign(outL.data(), outL.data() + frames);
        result.insert(result.end(), outR.data(), outR.data() + frames);
    } else {
        GuardedChannel<float> inL(frames), inR(frames), outL(frames), outR(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            inL[k] = static_cast<float>(block.left[k]);
            inR[k] = static_cast<float>(block.right[k]);
        }
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        instance.processReplacing(inputs, outputs, static_cast<vst::Int32>(frames));
        EXPECT_TRUE(outL.guardsIntact() && outR.guardsIntact());
        result.assign(outL.data(), outL.data() + frames);
        result.insert(result.end(), outR.data(), outR.data() + frames);
    }
    EXPECT_TRUE(reliability::allFinite(result.data(), result.size()));
    return result;
}

// Dozens of instances created and closed in random order while others
// process: a witness instance that lives through all of it computes the
// same bits as its twin, which later plays the same blocks alone. Shared or
// leaked state between instances would tell them apart.
TEST(Lifecycle, ChurnOfInstancesDisturbsNoOther) {
    host::Library library(host::defaultPluginPath());
    constexpr unsigned kWitnessSeed = 4242;
    auto witness = reliability::seededInstance(library, kWitnessSeed);
    witness->setSampleRate(48000.0f);
    witness->setParameter(0, 0.8f);
    witness->resume();

    Random random(99);
    constexpr std::size_t kMostAlive = 48;
    constexpr int kSteps = 600;
    std::vector<std::unique_ptr<host::Instance>> alive;
    std::vector<Block> witnessBlocks;
    std::vector<std::vector<double>> witnessOutputs;
    int created = 0;
    std::srand(1);
    for (int step = 0; step < kSteps; ++step) {
        const std::uint32_t action = random.below(10);
        if (action < 3 && alive.size() < kMostAlive) {
            alive.push_back(std::make_unique<host::Instance>(library));
            alive.back()->setSampleRate(static_cast<float>(8000 + random.below(190000)));
            alive.back()->setParameter(static_cast<vst::Int32>(random.below(3)),
                                       static_cast<float>(random.unit()));
            if (random.below(2)) alive.back()->resume();
            ++created;
        } else if (action < 5 && !alive.empty()) {
            const std::size_t victim = random.below(static_cast<std::uint32_t>(alive.size()));
            EXPECT_EQ(alive[victim]->close(), 1);
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(victim));
        } else if (action < 8 && !alive.empty()) {
            const std::size_t player = random.below(static_cast<std::uint32_t>(alive.size()));
            play(*alive[player], noiseBlock(random, random.below(600)), random.below(2) == 1);
        } else {
            witnessBlocks.push_back(noiseBlock(random, 1 + random.below(300)));
            witnessOutputs.push_back(
                play(*witness, witnessBlocks.back(), witnessBlocks.size() % 2 == 0));
        }
        if (HasFailure()) return;
    }
    alive.clear();  // the rest close in creation order
    EXPECT_GE(created, 100);

    auto twin = reliability::seededInstance(library, kWitnessSeed);
    twin->setSampleRate(48000.0f);
    twin->setParameter(0, 0.8f);
    twin->resume();
    for (std::size_t i = 0; i < witnessBlocks.size(); ++i)
        ASSERT_EQ(play(*twin, witnessBlocks[i], (i + 1) % 2 == 0), witnessOutputs[i])
            << "block " << i;
}

// What the host does around the process calls (suspend, resume, block size
// announcements, before or after the first call) changes nothing in the
// output: each sequence gives the bits of a twin that saw none of it.
TEST(Lifecycle, SuspendResumeAndBlockSizeNeverChangeTheOutput) {
    host::Library library(host::defaultPluginPath());
    using Step = std::function<void(const host::Instance&)>;
    const Step none = [](const host::Instance&) {};
    const Step resume = [](const host::Instance& i) { i.resume(); };
    const Step suspend = [](const host::Instance& i) { i.suspend(); };
    const Step cycle = [](const host::Instance& i) {
        i.suspend();
        i.resume();
    };
    const Step tinyBlock = [](const host::Instance& i) { i.setBlockSize(1); };
    const Step hugeBlock = [](const host::Instance& i) { i.setBlockSize(1 << 20); };
    const Step badBlock = [](const host::Instance& i) { i.setBlockSize(-5); };
    struct Sequence {
        const char* name;
        Step beforeFirst, between, afterLast;
    };
    const Sequence sequences[] = {
        {"never resumed", none, none, none},
        {"resumed", resume, none, none},
        {"processing after suspend", resume, suspend, none},
        {"suspended and resumed between calls", resume, cycle, cycle},
        {"suspended before the first call", suspend, suspend, resume},
        {"block size smaller than the calls", tinyBlock, resume, tinyBlock},
        {"block size larger than the calls", hugeBlock, hugeBlock, none},
        {"nonsense block size", badBlock, badBlock, resume},
    };
    Random random(3);
    std::vector<Block> blocks;
    for (std::size_t frames : {1u, 64u, 257u, 0u, 1024u})
        blocks.push_back(noiseBlock(random, frames));

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (bool doublePrecision : {false, true}) {
            auto subject = reliability::seededInstance(library, 17);
            auto twin = reliability::seededInstance(library, 17);
            sequence.beforeFirst(*subject);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (i > 0) sequence.between(*subject);
                ASSERT_EQ(play(*subject, blocks[i], doublePrecision),
                          play(*twin, blocks[i], doublePrecision));
            }
            sequence.afterLast(*subject);
            ASSERT_EQ(play(*subject, blocks[1], doublePrecision),
                      play(*twin, blocks[1], doublePrecision));
        }
    }
}

// Sample rates changed between calls, to anything a float can hold: for
// rates a host may really use the output stays finite; for absurd ones
// (zero, negative, infinite, NaN) the output may be anything, but nothing
// is written outside the buffers.
TEST(Lifecycle, SampleRateChangesBetweenCalls) {
    host::Library library(host::defaultPluginPath());
    Random random(8);
    for (bool doublePrecision : {false, true}) {
        host::Instance instance(library);
        instance.resume();
        for (int call = 0; call < 300; ++call) {
            instance.setSampleRate(static_cast<float>(1000.0 + random.unit() * 767000.0));
            instance.setParameter(static_cast<vst::Int32>(random.below(3)),
                                  static_cast<float>(random.unit()));
            play(instance, noiseBlock(random, random.below(700)), doublePrecision);
            if (HasFailure()) return;
        }
    }

    const float absurd[] = {0.0f,
                            -44100.0f,
                            1e-30f,
                            3.0e38f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float rate : absurd) {
        SCOPED_TRACE(rate);
        host::Instance instance(library);
        instance.resume();
        instance.setSampleRate(rate);
        const Block block = noiseBlock(random, 128);
        GuardedChannel<float> inL(128), inR(128), outL(128), outR(128);
        for (std::size_t k = 0; k < 128; ++k) {
            inL[k] = static_cast<float>(block.left[k]);
            inR[k] = static_cast<float>(block.right[k]);
        }
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        instance.processReplacing(inputs, outputs, 128);
        EXPECT_TRUE(outL.guardsIntact() && outR.guardsIntact());
    }
}

}  // namespace
