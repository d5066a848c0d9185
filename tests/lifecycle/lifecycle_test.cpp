// An instance's life as a host drives it: notifications that must change
// nothing, requests the plug-in does not know, null pointers, the older
// process entry, the end of an instance, and a host callback that is never
// called after the entry. Then as a careless host drives it: instances come
// and go in any order while others keep playing, processing before resume
// and after suspend, sample rate and block size changed between calls. None
// of it may disturb another instance or change what an instance computes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "buffers.h"
#include "plugin.h"
#include "random.h"
#include "recording_host.h"
#include "same_bits.h"

namespace {

using support::bitsOf;
using support::chunkOf;
using support::GuardedChannel;
using support::hex;
using support::library;
using support::Random;
using support::RecordingHost;
using support::TextBuffer;

constexpr vst::Int32 kFrames = 64;

// Exact inputs well above the input guard's threshold: on the double path
// the output then depends on the filter alone, not on the noise seeds, so
// two instances fed alike must give the same bits.
struct Block {
    std::vector<double> left, right;
    explicit Block(int seed) : left(kFrames), right(kFrames) {
        unsigned state = 2463534242u + static_cast<unsigned>(seed);
        for (vst::Int32 i = 0; i < kFrames; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            left[i] = (static_cast<int>(state % 2001) - 1000 + 0.5) / 1024.0;  // never 0
            right[i] = -left[i] * 0.5;
        }
    }
};

std::vector<double> processDouble(const host::vst2::Instance& instance, const Block& block) {
    std::vector<double> inL = block.left, inR = block.right;
    std::vector<double> outL(kFrames), outR(kFrames);
    double* inputs[2] = {inL.data(), inR.data()};
    double* outputs[2] = {outL.data(), outR.data()};
    instance.processDoubleReplacing(inputs, outputs, kFrames);
    outL.insert(outL.end(), outR.begin(), outR.end());
    return outL;
}

void setProgramName(const host::vst2::Instance& instance, std::string name) {
    instance.dispatch(vst::effSetProgramName, 0, 0, name.data());
}

bool identical(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Notification {
    const char* name;
    vst::Int32 opcode;
    vst::Int32 index;
    vst::IntPtr value;
    float opt;
};

// None of these touches the filter, ramp or noise state: the second block
// comes out as if nothing had been sent between the two.
TEST(Lifecycle, NotificationsBetweenBlocksLeaveTheOutputAsItWas) {
    const Notification notifications[] = {
        {"suspend and resume", vst::effMainsChanged, 0, 0, 0.0f},
        {"resume", vst::effMainsChanged, 0, 1, 0.0f},
        {"open", vst::effOpen, 0, 0, 0.0f},
        {"block size 1", vst::effSetBlockSize, 0, 1, 0.0f},
        {"block size 0", vst::effSetBlockSize, 0, 0, 0.0f},
        {"block size 8192", vst::effSetBlockSize, 0, 8192, 0.0f},
        {"sample rate 44100", vst::effSetSampleRate, 0, 0, 44100.0f},
        {"program 1", vst::effSetProgram, 0, 1, 0.0f},
        {"start process", vst::effStartProcess, 0, 0, 0.0f},
        {"stop process", vst::effStopProcess, 0, 0, 0.0f},
        {"bypass", vst::effSetBypass, 0, 1, 0.0f},
        {"process precision", vst::effSetProcessPrecision, 0, 1, 0.0f},
    };
    const Block first(1), second(2);
    host::vst2::Instance reference(library());
    processDouble(reference, first);
    const std::vector<double> expected = processDouble(reference, second);
    for (const Notification& n : notifications) {
        host::vst2::Instance instance(library());
        processDouble(instance, first);
        if (n.opcode == vst::effMainsChanged && n.value == 0) {
            instance.suspend();
            instance.resume();
        } else {
            instance.dispatch(n.opcode, n.index, n.value, nullptr, n.opt);
        }
        EXPECT_TRUE(identical(processDouble(instance, second), expected)) << n.name;
    }
}

// The host's rate reaches the filter; until the host sets one it is 44100.
TEST(Lifecycle, TheSampleRateIs44100UntilTheHostSetsOne) {
    const Block block(3);
    host::vst2::Instance unset(library());
    host::vst2::Instance at44100(library());
    host::vst2::Instance at48000(library());
    at44100.setSampleRate(44100.0f);
    at48000.setSampleRate(48000.0f);
    const std::vector<double> out = processDouble(unset, block);
    EXPECT_TRUE(identical(out, processDouble(at44100, block)));
    EXPECT_FALSE(identical(out, processDouble(at48000, block)));
}

// effSetSampleRate has no answer: a rate that is no rate (a NaN would make
// every output a NaN) leaves the instance at the rate it had.
TEST(Lifecycle, ARateThatIsNoRateKeepsTheOneBefore) {
    const Block block(3);
    host::vst2::Instance at48000(library());
    at48000.setSampleRate(48000.0f);
    const std::vector<double> expected = processDouble(at48000, block);
    for (float rate :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::infinity(), 0.0f, -0.0f, -44100.0f}) {
        SCOPED_TRACE(rate);
        host::vst2::Instance instance(library());
        instance.setSampleRate(48000.0f);
        instance.setSampleRate(rate);
        EXPECT_TRUE(identical(processDouble(instance, block), expected));
    }
}

// The older accumulating entry is not ours to serve: outputs keep what the
// host put there, and the instance's state does not move.
TEST(Lifecycle, TheAccumulatingEntryLeavesOutputsAndStateAlone) {
    host::vst2::Instance instance(library());
    host::vst2::Instance untouched(library());
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f);
    std::vector<float> outL(kFrames, 7.0f), outR(kFrames, -7.0f);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    instance.effect()->process(instance.effect(), inputs, outputs, kFrames);
    EXPECT_EQ(outL, std::vector<float>(kFrames, 7.0f));
    EXPECT_EQ(outR, std::vector<float>(kFrames, -7.0f));
    EXPECT_EQ(inL, std::vector<float>(kFrames, 0.25f));

    const Block block(4);
    EXPECT_TRUE(identical(processDouble(instance, block), processDouble(untouched, block)));
}

// Everything the plug-in answers; any other opcode is unknown to it.
const std::set<vst::Int32> kAnswered = {
    vst::effOpen,
    vst::effClose,
    vst::effSetProgram,
    vst::effGetProgram,
    vst::effSetProgramName,
    vst::effGetProgramName,
    vst::effGetParamLabel,
    vst::effGetParamDisplay,
    vst::effGetParamName,
    vst::effSetSampleRate,
    vst::effSetBlockSize,
    vst::effMainsChanged,
    vst::effGetChunk,
    vst::effSetChunk,
    vst::effCanBeAutomated,
    vst::effString2Parameter,
    vst::effGetPlugCategory,
    vst::effGetEffectName,
    vst::effGetVendorString,
    vst::effGetProductString,
    vst::effGetVendorVersion,
    vst::effCanDo,
    vst::effGetParameterProperties,
    vst::effGetVstVersion,
};

TEST(Lifecycle, UnknownRequestsAnswerZeroAndWriteNothing) {
    std::vector<vst::Int32> unknown;
    for (vst::Int32 opcode = -4; opcode < 160; ++opcode)
        if (!kAnswered.count(opcode)) unknown.push_back(opcode);
    for (vst::Int32 opcode : {1000, 0x7FFF, INT_MAX, INT_MIN}) unknown.push_back(opcode);

    host::vst2::Instance instance(library());
    instance.setParameter(1, 0.25f);
    const std::string chunkBefore = instance.chunk();
    const Block block(5);
    host::vst2::Instance reference(library());
    reference.setParameter(1, 0.25f);
    for (vst::Int32 opcode : unknown) {
        for (vst::Int32 index : {0, 1, -1}) {
            TextBuffer buffer;
            EXPECT_EQ(instance.dispatch(opcode, index, 1, buffer.data(), 1.0f), 0) << opcode;
            EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode << " wrote into the buffer";
            EXPECT_EQ(instance.dispatch(opcode, index, 0, nullptr, 0.0f), 0) << opcode;
        }
    }
    EXPECT_EQ(hex(instance.chunk()), hex(chunkBefore));
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Default");
    EXPECT_TRUE(identical(processDouble(instance, block), processDouble(reference, block)));
}

struct NullCase {
    vst::Int32 opcode;
    vst::IntPtr expected;
};

// A host that passes no buffer where one was expected gets a safe answer.
TEST(Lifecycle, NullPointersGetSafeAnswers) {
    const NullCase cases[] = {
        {vst::effSetProgramName, 0},
        {vst::effGetProgramName, 0},
        {vst::effGetParamLabel, 0},
        {vst::effGetParamDisplay, 0},
        {vst::effGetParamName, 0},
        {vst::effGetChunk, 0},
        {vst::effSetChunk, 0},
        {vst::effString2Parameter, 0},
        {vst::effGetEffectName, 0},
        {vst::effGetVendorString, 0},
        {vst::effGetProductString, 0},
        {vst::effCanDo, -1},
        {vst::effGetParameterProperties, 0},
    };
    host::vst2::Instance instance(library());
    for (const NullCase& c : cases)
        for (vst::Int32 index : {0, 1, 2, 3})
            EXPECT_EQ(instance.dispatch(c.opcode, index, 12, nullptr), c.expected)
                << "opcode " << c.opcode << " index " << index;
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Default");
    EXPECT_EQ(instance.text(vst::effGetEffectName), "Velmaris");
    EXPECT_EQ(instance.getParameter(0), 0.5f);
}

TEST(Lifecycle, CloseAnswersOneAndLeavesOtherInstancesWorking) {
    host::vst2::Instance closing(library());
    host::vst2::Instance staying(library());
    staying.setParameter(0, 0.25f);
    closing.setParameter(0, 0.75f);
    setProgramName(staying, "Staying");
    const Block block(6);
    host::vst2::Instance twin(library());
    twin.setParameter(0, 0.25f);

    EXPECT_EQ(closing.close(), 1);

    EXPECT_EQ(staying.getParameter(0), 0.25f);
    EXPECT_EQ(staying.text(vst::effGetParamDisplay, 0), "0.250000");
    EXPECT_EQ(staying.text(vst::effGetProgramName), "Staying");
    EXPECT_EQ(hex(staying.chunk()), hex(chunkOf(0.25f, 0.5f, 1.0f)));
    EXPECT_TRUE(identical(processDouble(staying, block), processDouble(twin, block)));
}

TEST(Lifecycle, InstancesShareNoState) {
    host::vst2::Instance a(library());
    host::vst2::Instance b(library());
    a.setParameter(0, 0.125f);
    b.setChunk(chunkOf(0.0f, 1.0f, 0.25f));
    EXPECT_EQ(bitsOf(a.getParameter(0)), bitsOf(0.125f));
    EXPECT_EQ(bitsOf(a.getParameter(1)), bitsOf(0.5f));
    EXPECT_EQ(bitsOf(a.getParameter(2)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(b.getParameter(0)), bitsOf(0.0f));

    // Audio run through one instance does not move the other's filter.
    const Block block(7);
    host::vst2::Instance fresh(library());
    host::vst2::Instance busy(library());
    processDouble(busy, Block(8));
    processDouble(busy, Block(9));
    host::vst2::Instance witness(library());
    EXPECT_TRUE(identical(processDouble(fresh, block), processDouble(witness, block)));
}

// After the entry's version query the plug-in never calls its host: not on
// resume (it wants no MIDI), not while processing, not on any request.
TEST(Lifecycle, NeverCallsTheHostAfterTheEntry) {
    RecordingHost::reset();
    {
        host::vst2::Instance instance(library(), RecordingHost::callback);
        ASSERT_EQ(RecordingHost::calls().size(), 1u);
        instance.dispatch(vst::effOpen);
        instance.setSampleRate(48000.0f);
        instance.setBlockSize(512);
        instance.resume();
        const Block block(10);
        processDouble(instance, block);
        std::vector<float> inL(kFrames, 0.0f), inR(kFrames, 0.0f), outL(kFrames), outR(kFrames);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        instance.processReplacing(inputs, outputs, kFrames);
        instance.effect()->process(instance.effect(), inputs, outputs, kFrames);
        for (vst::Int32 index = 0; index < 3; ++index) {
            instance.setParameter(index, 0.25f);
            instance.getParameter(index);
            instance.text(vst::effGetParamDisplay, index);
            instance.text(vst::effGetParamName, index);
            instance.text(vst::effGetParamLabel, index);
            instance.dispatch(vst::effCanBeAutomated, index);
        }
        instance.setChunk(instance.chunk());
        instance.setChunk(instance.chunk(true), true);
        setProgramName(instance, "Renamed");
        instance.text(vst::effGetProgramName);
        for (vst::Int32 opcode :
             {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
            instance.text(opcode);
        for (vst::Int32 opcode : {vst::effGetVendorVersion, vst::effGetPlugCategory,
                                  vst::effGetVstVersion, vst::effGetProgram, vst::effGetTailSize})
            instance.dispatch(opcode);
        char midi[] = "receiveVstMidiEvent";
        instance.dispatch(vst::effCanDo, 0, 0, midi);
        instance.suspend();
        instance.resume();
        instance.suspend();
        EXPECT_EQ(RecordingHost::calls().size(), 1u) << "the plug-in called its host";
        EXPECT_EQ(instance.close(), 1);
    }
    EXPECT_EQ(RecordingHost::calls().size(), 1u) << "closing called the host";
    RecordingHost::reset();
}

struct NoiseBlock {
    std::vector<double> left, right;
};

NoiseBlock noiseBlock(Random& random, std::size_t frames) {
    NoiseBlock block{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t k = 0; k < frames; ++k) {
        block.left[k] = random.signedUnit();
        block.right[k] = random.signedUnit() * 0.5;
    }
    return block;
}

// Processes one block on the given entry and returns both output channels
// (as doubles), checking the guards and finiteness on the way.
std::vector<double> play(const host::vst2::Instance& instance, const NoiseBlock& block,
                         bool doublePrecision) {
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
    EXPECT_TRUE(support::allFinite(result.data(), result.size()));
    return result;
}

// Dozens of instances created and closed in random order while others
// process: a witness instance that lives through all of it computes the
// same bits as its twin, which later plays the same blocks alone. Shared or
// leaked state between instances would tell them apart.
TEST(Lifecycle, ChurnOfInstancesDisturbsNoOther) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    constexpr unsigned kWitnessSeed = 4242;
    auto witness = support::seededInstance(library, kWitnessSeed);
    witness->setSampleRate(48000.0f);
    witness->setParameter(0, 0.8f);
    witness->resume();

    Random random(99);
    constexpr std::size_t kMostAlive = 48;
    constexpr int kSteps = 600;
    std::vector<std::unique_ptr<host::vst2::Instance>> alive;
    std::vector<NoiseBlock> witnessBlocks;
    std::vector<std::vector<double>> witnessOutputs;
    int created = 0;
    std::srand(1);
    for (int step = 0; step < kSteps; ++step) {
        const std::uint32_t action = random.below(10);
        if (action < 3 && alive.size() < kMostAlive) {
            alive.push_back(std::make_unique<host::vst2::Instance>(library));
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

    auto twin = support::seededInstance(library, kWitnessSeed);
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
    host::vst2::Library library(host::vst2::defaultPluginPath());
    using Step = std::function<void(const host::vst2::Instance&)>;
    const Step none = [](const host::vst2::Instance&) {};
    const Step resume = [](const host::vst2::Instance& i) { i.resume(); };
    const Step suspend = [](const host::vst2::Instance& i) { i.suspend(); };
    const Step cycle = [](const host::vst2::Instance& i) {
        i.suspend();
        i.resume();
    };
    const Step tinyBlock = [](const host::vst2::Instance& i) { i.setBlockSize(1); };
    const Step hugeBlock = [](const host::vst2::Instance& i) { i.setBlockSize(1 << 20); };
    const Step badBlock = [](const host::vst2::Instance& i) { i.setBlockSize(-5); };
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
    std::vector<NoiseBlock> blocks;
    for (std::size_t frames : {1u, 64u, 257u, 0u, 1024u})
        blocks.push_back(noiseBlock(random, frames));

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (bool doublePrecision : {false, true}) {
            auto subject = support::seededInstance(library, 17);
            auto twin = support::seededInstance(library, 17);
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
    host::vst2::Library library(host::vst2::defaultPluginPath());
    Random random(8);
    for (bool doublePrecision : {false, true}) {
        host::vst2::Instance instance(library);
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
        host::vst2::Instance instance(library);
        instance.resume();
        instance.setSampleRate(rate);
        const NoiseBlock block = noiseBlock(random, 128);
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
