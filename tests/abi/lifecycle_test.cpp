// An instance's life as a host drives it: notifications that must change
// nothing, requests the plug-in does not know, null pointers, the older
// process entry, the end of an instance, and a host callback that is never
// called after the entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "abi_support.h"
#include "recording_host.h"

namespace {

using abi_test::bitsOf;
using abi_test::chunkOf;
using abi_test::hex;
using abi_test::library;
using abi_test::RecordingHost;
using abi_test::TextBuffer;

// Sizes every audio buffer here and is the frame count passed with them; the two must stay equal.
constexpr vst::Int32 kFrames = 64;

// Exact inputs well above the input guard's threshold: on the double path
// the output then depends on the filter alone, not on the noise seeds, so
// two instances fed alike must give the same bits.
struct Block {
    std::vector<double> left, right;
    explicit Block(int seed) : left(kFrames), right(kFrames) {
        // A xorshift generator, so a seed gives the same block on every run. The state must not
        // start at 0, because the shifts would keep it there.
        unsigned state = 2463534242u + static_cast<unsigned>(seed);
        for (vst::Int32 i = 0; i < kFrames; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The cast comes before the subtraction, which would wrap around in unsigned
            // arithmetic. The remainder 0..2000 becomes -999.5..1000.5, so samples lie between
            // about -0.976 and 0.977 and none is smaller in size than 0.5/1024. Dividing by a
            // power of two keeps them exact.
            left[i] = (static_cast<int>(state % 2001) - 1000 + 0.5) / 1024.0;  // never 0
            // Opposite sign and half the size, so swapped or mixed-up channels would not go
            // unnoticed in a comparison.
            right[i] = -left[i] * 0.5;
        }
    }
};

// Runs one block through the instance, moving its filter state on, and returns 128 samples: the 64
// of the left channel, then the 64 of the right. The inputs are copied because the entry takes
// pointers to non-const data.
std::vector<double> processDouble(const host::Instance& instance, const Block& block) {
    std::vector<double> inL = block.left, inR = block.right;
    std::vector<double> outL(kFrames), outR(kFrames);
    double* inputs[2] = {inL.data(), inR.data()};
    double* outputs[2] = {outL.data(), outR.data()};
    instance.processDoubleReplacing(inputs, outputs, kFrames);
    outL.insert(outL.end(), outR.begin(), outR.end());
    return outL;
}

// Taking the name by value gives the dispatcher a writable, terminated buffer that lives until the
// call returns.
void setProgramName(const host::Instance& instance, std::string name) {
    instance.dispatch(vst::effSetProgramName, 0, 0, name.data());
}

// Stricter than ==: 0.0 and -0.0 differ, while NaNs of the same pattern match. The sizes are
// compared first so that memcmp never reads past the shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The arguments of one dispatch call without its pointer; name only labels a failure.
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
    // Two blocks are needed: the first leaves a history in the filter, and the second would come
    // out differently if a notification cleared or disturbed it.
    const Block first(1), second(2);
    host::Instance reference(library());
    processDouble(reference, first);
    const std::vector<double> expected = processDouble(reference, second);
    for (const Notification& n : notifications) {
        // A new instance for each row, so an effect of one notification cannot hide or cause a
        // failure in another.
        host::Instance instance(library());
        processDouble(instance, first);
        // Value 0 switches the instance off, so this row switches it on again before the next
        // block, as a host would.
        if (n.opcode == vst::effMainsChanged && n.value == 0) {
            instance.suspend();
            instance.resume();
        } else {
            instance.dispatch(n.opcode, n.index, n.value, nullptr, n.opt);
        }
        EXPECT_TRUE(sameBits(processDouble(instance, second), expected)) << n.name;
    }
}

// The host's rate reaches the filter; until the host sets one it is 44100.
TEST(Lifecycle, TheSampleRateIs44100UntilTheHostSetsOne) {
    const Block block(3);
    host::Instance unset(library());
    host::Instance at44100(library());
    host::Instance at48000(library());
    at44100.setSampleRate(44100.0f);
    at48000.setSampleRate(48000.0f);
    const std::vector<double> out = processDouble(unset, block);
    EXPECT_TRUE(sameBits(out, processDouble(at44100, block)));
    // The counterpart to the check above: without it, a plug-in that ignored the rate altogether
    // would pass.
    EXPECT_FALSE(sameBits(out, processDouble(at48000, block)));
}

// The older accumulating entry is not ours to serve: outputs keep what the
// host put there, and the instance's state does not move.
TEST(Lifecycle, TheAccumulatingEntryLeavesOutputsAndStateAlone) {
    host::Instance instance(library());
    // Gets no accumulating call and so serves as the control for the state check at the end.
    host::Instance untouched(library());
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f);
    std::vector<float> outL(kFrames, 7.0f), outR(kFrames, -7.0f);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    // Called through the record's own function pointer. The outputs start at 7 and -7, so clearing
    // them would show as 0 and adding the raw input would show as 7.25 and -7.25.
    instance.effect()->process(instance.effect(), inputs, outputs, kFrames);
    EXPECT_EQ(outL, std::vector<float>(kFrames, 7.0f));
    EXPECT_EQ(outR, std::vector<float>(kFrames, -7.0f));
    EXPECT_EQ(inL, std::vector<float>(kFrames, 0.25f));

    const Block block(4);
    // Filter state moved by the call above would make these two outputs differ.
    EXPECT_TRUE(sameBits(processDouble(instance, block), processDouble(untouched, block)));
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
    // Covers -4 to 159 without the answered opcodes, which also keeps effClose from ending the
    // instance in the middle of the loop. The extremes added below catch a lookup that goes wrong
    // on large or negative numbers.
    for (vst::Int32 opcode = -4; opcode < 160; ++opcode)
        if (!kAnswered.count(opcode)) unknown.push_back(opcode);
    for (vst::Int32 opcode : {1000, 0x7FFF, INT_MAX, INT_MIN}) unknown.push_back(opcode);

    host::Instance instance(library());
    instance.setParameter(1, 0.25f);
    const std::string chunkBefore = instance.chunk();
    const Block block(5);
    host::Instance reference(library());
    // The same resonance as the instance under test; otherwise the final audio comparison would
    // fail for that reason alone.
    reference.setParameter(1, 0.25f);
    for (vst::Int32 opcode : unknown) {
        for (vst::Int32 index : {0, 1, -1}) {
            TextBuffer buffer;
            // Each opcode is sent with a buffer and non-zero arguments, then with null and zeros,
            // so an answer that depends on either is caught.
            EXPECT_EQ(instance.dispatch(opcode, index, 1, buffer.data(), 1.0f), 0) << opcode;
            EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode << " wrote into the buffer";
            EXPECT_EQ(instance.dispatch(opcode, index, 0, nullptr, 0.0f), 0) << opcode;
        }
    }
    // Three views of the state after all requests: the chunk shows the parameters, then come the
    // program name and, through the audio, the filter.
    EXPECT_EQ(hex(instance.chunk()), hex(chunkBefore));
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Default");
    EXPECT_TRUE(sameBits(processDouble(instance, block), processDouble(reference, block)));
}

// expected is the answer to a null pointer, whichever index is sent.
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
    host::Instance instance(library());
    // Index 3 lies one past the last parameter. The value 12 is the size of a full chunk, so
    // effSetChunk has only the null pointer as a reason to change nothing.
    for (const NullCase& c : cases)
        for (vst::Int32 index : {0, 1, 2, 3})
            EXPECT_EQ(instance.dispatch(c.opcode, index, 12, nullptr), c.expected)
                << "opcode " << c.opcode << " index " << index;
    // The null requests must also leave the state alone: the name is still the initial one and the
    // first parameter still has its start value.
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Default");
    EXPECT_EQ(instance.text(vst::effGetEffectName), "Velmaris");
    EXPECT_EQ(instance.getParameter(0), 0.5f);
}

TEST(Lifecycle, CloseAnswersOneAndLeavesOtherInstancesWorking) {
    host::Instance closing(library());
    host::Instance staying(library());
    staying.setParameter(0, 0.25f);
    closing.setParameter(0, 0.75f);
    setProgramName(staying, "Staying");
    const Block block(6);
    // Set up like the staying instance but never renamed, it gives the audio expected from an
    // instance that the close did not disturb.
    host::Instance twin(library());
    twin.setParameter(0, 0.25f);

    // Both instances come from the same library, so anything the close released or reset for the
    // library as a whole would show in the checks below.
    EXPECT_EQ(closing.close(), 1);

    EXPECT_EQ(staying.getParameter(0), 0.25f);
    EXPECT_EQ(staying.text(vst::effGetParamDisplay, 0), "0.250000");
    EXPECT_EQ(staying.text(vst::effGetProgramName), "Staying");
    // Only the first value was set; 0.5 and 1 are the start values of the other two.
    EXPECT_EQ(hex(staying.chunk()), hex(chunkOf(0.25f, 0.5f, 1.0f)));
    EXPECT_TRUE(sameBits(processDouble(staying, block), processDouble(twin, block)));
}

TEST(Lifecycle, InstancesShareNoState) {
    host::Instance a(library());
    host::Instance b(library());
    a.setParameter(0, 0.125f);
    // Restores all three values in b, while a had only its first one set. A shared slot would show
    // in a as 0, 1 or 0.25 instead of 0.125, 0.5 and 1.
    b.setChunk(chunkOf(0.0f, 1.0f, 0.25f));
    EXPECT_EQ(bitsOf(a.getParameter(0)), bitsOf(0.125f));
    EXPECT_EQ(bitsOf(a.getParameter(1)), bitsOf(0.5f));
    EXPECT_EQ(bitsOf(a.getParameter(2)), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(b.getParameter(0)), bitsOf(0.0f));

    // Audio run through one instance does not move the other's filter.
    const Block block(7);
    host::Instance fresh(library());
    host::Instance busy(library());
    // Gives busy a filter history before the others process anything. If it were shared, the first
    // of fresh and witness to run would start from it and leave a different one for the second.
    processDouble(busy, Block(8));
    processDouble(busy, Block(9));
    host::Instance witness(library());
    EXPECT_TRUE(sameBits(processDouble(fresh, block), processDouble(witness, block)));
}

// After the entry's version query the plug-in never calls its host: not on
// resume (it wants no MIDI), not while processing, not on any request.
TEST(Lifecycle, NeverCallsTheHostAfterTheEntry) {
    // The recorded calls are shared by the whole program, so those of earlier tests must go before
    // counting.
    RecordingHost::reset();
    {
        host::Instance instance(library(), RecordingHost::callback);
        // The one call is the entry's version query; every later count is held against it.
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
        // The accumulating entry is included although it does no work, since it too could call
        // back.
        instance.effect()->process(instance.effect(), inputs, outputs, kFrames);
        for (vst::Int32 index = 0; index < 3; ++index) {
            instance.setParameter(index, 0.25f);
            instance.getParameter(index);
            instance.text(vst::effGetParamDisplay, index);
            instance.text(vst::effGetParamName, index);
            instance.text(vst::effGetParamLabel, index);
            instance.dispatch(vst::effCanBeAutomated, index);
        }
        // Restores the instance's own state, first as a bank and then as a preset, so both forms
        // of saving and restoring are exercised.
        instance.setChunk(instance.chunk());
        instance.setChunk(instance.chunk(true), true);
        setProgramName(instance, "Renamed");
        instance.text(vst::effGetProgramName);
        for (vst::Int32 opcode :
             {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
            instance.text(opcode);
        // effGetTailSize is not among the answered opcodes, so an unknown request is covered as
        // well.
        for (vst::Int32 opcode : {vst::effGetVendorVersion, vst::effGetPlugCategory,
                                  vst::effGetVstVersion, vst::effGetProgram, vst::effGetTailSize})
            instance.dispatch(opcode);
        char midi[] = "receiveVstMidiEvent";
        instance.dispatch(vst::effCanDo, 0, 0, midi);
        instance.suspend();
        instance.resume();
        instance.suspend();
        // Counted before closing, so a failure here points to a request or to processing, and one
        // after the block to the end of the instance.
        EXPECT_EQ(RecordingHost::calls().size(), 1u) << "the plug-in called its host";
        EXPECT_EQ(instance.close(), 1);
    }
    // The inner block has ended, so calls made while the instance was being destroyed are counted
    // too.
    EXPECT_EQ(RecordingHost::calls().size(), 1u) << "closing called the host";
    RecordingHost::reset();
}

}  // namespace
