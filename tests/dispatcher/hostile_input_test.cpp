// What a careless or hostile host can send: any float through setParameter,
// every text request with any index, capability names of any length and
// encoding, every opcode with extreme arguments, and a null record.
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include "buffers.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

using support::GuardedChannel;
using support::PageEndBytes;
using support::Random;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr vst::Int32 kIndexMin = std::numeric_limits<vst::Int32>::min();
constexpr vst::Int32 kIndexMax = std::numeric_limits<vst::Int32>::max();

bool isParameterIndex(vst::Int32 index) {
    return index >= 0 && index < 3;
}

// Any float, in range or not, is stored as sent for indices 0..2 and
// ignored for every other; the display text stays within its limit; the
// instance keeps processing without writing outside its buffers.
TEST(ParameterFuzz, AnyValueIsStoredAsSentAndNothingElseChanges) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.resume();
    const float specials[] = {kNaN,    -kNaN,    kInf,   -kInf,  FLT_MAX,   -FLT_MAX,
                              FLT_MIN, -FLT_MIN, 1e-45f, -0.0f,  0.0f,      1.0f,
                              -1.0f,   1.5f,     1e30f,  -1e30f, 123456.0f, 0.99999994f};
    Random random(20261222);
    std::vector<float> values(std::begin(specials), std::end(specials));
    for (int i = 0; i < 400; ++i)
        values.push_back(i % 2 ? random.floatBits()
                               : static_cast<float>(random.signedUnit() * 4.0));
    float stored[3] = {instance.getParameter(0), instance.getParameter(1),
                       instance.getParameter(2)};
    constexpr std::size_t kFrames = 16;
    GuardedChannel<float> outL(kFrames), outR(kFrames);
    float zeros[kFrames] = {};
    float* inputs[2] = {zeros, zeros};
    float* outputs[2] = {outL.data(), outR.data()};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const vst::Int32 index = static_cast<vst::Int32>(i % 16) - 5;  // -5..10
        instance.setParameter(index, values[i]);
        if (isParameterIndex(index)) stored[index] = values[i];
        for (vst::Int32 p = 0; p < 3; ++p)
            ASSERT_TRUE(support::sameBits(instance.getParameter(p), stored[p]))
                << "after index " << index << " value " << values[i];
        for (vst::Int32 p = -5; p <= 10; ++p)
            if (!isParameterIndex(p)) {
                ASSERT_EQ(instance.getParameter(p), 0.0f);
            }

        GuardedChannel<char> display(vst::kVstMaxParamStrLen + 1);
        std::memset(display.data(), 'x', display.frames());
        instance.dispatch(vst::effGetParamDisplay, index, 0, display.data());
        ASSERT_TRUE(display.guardsIntact()) << values[i];
        if (isParameterIndex(index)) {
            ASSERT_NE(std::memchr(display.data(), '\0', display.frames()), nullptr) << values[i];
        } else {
            ASSERT_EQ(std::string(display.data(), display.frames()), "xxxxxxxxx");
        }

        instance.processReplacing(inputs, outputs, kFrames);
        ASSERT_TRUE(outL.guardsIntact() && outR.guardsIntact());
    }
    instance.setParameter(kIndexMin, 0.25f);
    instance.setParameter(kIndexMax, 0.25f);
    EXPECT_EQ(instance.getParameter(kIndexMin), 0.0f);
    EXPECT_EQ(instance.getParameter(kIndexMax), 0.0f);
}

struct TextRequest {
    vst::Int32 opcode;
    const char* name;
    std::size_t limit;  // characters, without the terminator
    bool indexed;       // answers only for a parameter index
};

const TextRequest kTextRequests[] = {
    {vst::effGetParamLabel, "effGetParamLabel", vst::kVstMaxParamStrLen, true},
    {vst::effGetParamDisplay, "effGetParamDisplay", vst::kVstMaxParamStrLen, true},
    {vst::effGetParamName, "effGetParamName", vst::kVstMaxParamStrLen, true},
    {vst::effGetProgramName, "effGetProgramName", vst::kVstMaxProgNameLen, false},
    {vst::effGetEffectName, "effGetEffectName", vst::kVstMaxEffectNameLen, false},
    {vst::effGetVendorString, "effGetVendorString", vst::kVstMaxVendorStrLen, false},
    {vst::effGetProductString, "effGetProductString", vst::kVstMaxProductStrLen, false},
};

// Every text request with every index from -5 to 10, into a buffer of
// exactly the limit and its terminator with guard bytes around it: the text
// ends within the buffer, nothing lands past it, and a request for an index
// that names no parameter leaves the buffer as it was.
TEST(TextFuzz, EveryRequestStaysWithinItsLimitForEveryIndex) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.setParameter(0, -123.456f);  // a long display text
    instance.setParameter(1, kNaN);
    instance.setParameter(2, FLT_MAX);
    for (const TextRequest& request : kTextRequests) {
        for (vst::Int32 index = -5; index <= 10; ++index) {
            SCOPED_TRACE(std::string(request.name) + " index " + std::to_string(index));
            GuardedChannel<char> buffer(request.limit + 1);
            std::memset(buffer.data(), 'x', buffer.frames());
            instance.dispatch(request.opcode, index, 0, buffer.data());
            ASSERT_TRUE(buffer.guardsIntact());
            const std::string contents(buffer.data(), buffer.frames());
            if (request.indexed && !isParameterIndex(index)) {
                EXPECT_EQ(contents, std::string(buffer.frames(), 'x'));
            } else {
                const std::size_t end = contents.find('\0');
                ASSERT_NE(end, std::string::npos);
                // Nothing is written past the terminator.
                EXPECT_EQ(contents.substr(end + 1), std::string(buffer.frames() - end - 1, 'x'));
            }
        }
    }
}

// The program name is cut to its limit however long the host's text is, and
// the plug-in never reads past the host's terminator.
TEST(TextFuzz, ProgramNamesOfAnyLengthAreCutAndNeverOverread) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    for (std::size_t length : {0u, 1u, 23u, 24u, 25u, 4096u, 70000u}) {
        SCOPED_TRACE(length);
        PageEndBytes name(length + 1);
        std::memset(name.data(), 'n', length);
        name.data()[length] = '\0';
        instance.dispatch(vst::effSetProgramName, 0, 0, name.text());
        EXPECT_EQ(instance.text(vst::effGetProgramName),
                  std::string(std::min<std::size_t>(length, 24), 'n'));
    }
}

// canDo answers yes only for its three names, byte for byte; anything else,
// however long or strange, is -1, and the host's text is never read past its
// terminator.
TEST(CanDoFuzz, OnlyExactNamesAreYes) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    struct Case {
        std::string text;
        vst::IntPtr answer;
    };
    std::vector<Case> cases = {
        {"plugAsChannelInsert", 1},
        {"plugAsSend", 1},
        {"x2in2out", 1},
        {"", -1},
        {"plugAsSend ", -1},
        {"PlugAsSend", -1},
        {"plugAs", -1},
        {"x2in2ou", -1},
        {"x2in2outx2in2out", -1},
        {"receiveVstMidiEvent", -1},
        {"plugAsSend\xC3\xA9", -1},
        {"pl\xC3\xBCgAsSend", -1},
        {"\xF0\x9F\x8E\x9B", -1},
        {"\xFF\xFE\x80\x81", -1},
        {"\x01\x02\x7F", -1},
        {std::string(5000, 'a'), -1},
        {std::string(100000, 'x') + "x2in2out", -1},
    };
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte) allBytes += static_cast<char>(byte);
    cases.push_back({allBytes, -1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        PageEndBytes text(c.text.size() + 1);
        std::memcpy(text.data(), c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(instance.dispatch(vst::effCanDo, 0, 0, text.text()), c.answer);
    }
    EXPECT_EQ(instance.dispatch(vst::effCanDo, 0, 0, nullptr), -1);
}

// The answers stated for requests that need no buffer, whatever index,
// value and option come with them.
vst::IntPtr statedAnswer(vst::Int32 opcode, bool& stated) {
    stated = true;
    switch (opcode) {
        case vst::effGetProgram: return 0;
        case vst::effGetPlugCategory: return vst::kPlugCategEffect;
        case vst::effGetVendorVersion: return 1000;
        case vst::effGetVstVersion: return 2400;
        case vst::effCanBeAutomated: return 1;
        case vst::effString2Parameter: return 0;
        case vst::effGetParameterProperties: return 0;
        case vst::effCanDo: return -1;    // a null name is no capability
        case vst::effGetChunk: return 0;  // nowhere to put the pointer
        case vst::effSetChunk: return 0;
        case vst::effGetEffectName:
        case vst::effGetVendorString:
        case vst::effGetProductString: return 0;  // no buffer, no text
        default: stated = false; return 0;
    }
}

// Every opcode from 0 to 127 (effClose last) with index, value and option at
// their extremes and a null pointer: no crash, the stated answers, and the
// instance works normally afterwards.
TEST(DispatcherSweep, EveryOpcodeWithExtremeArgumentsAndNoPointer) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    const vst::Int32 indices[] = {kIndexMin, -1, 0, 1, 2, 3, kIndexMax};
    const vst::IntPtr values[] = {std::numeric_limits<vst::IntPtr>::min(), -1, 0, 1,
                                  std::numeric_limits<vst::IntPtr>::max()};
    const float options[] = {0.0f, -1.0f, 44100.0f, FLT_MAX, -kInf, kNaN};
    for (vst::Int32 opcode = 0; opcode < 128; ++opcode) {
        if (opcode == vst::effClose) continue;
        bool stated = false;
        const vst::IntPtr expected = statedAnswer(opcode, stated);
        for (vst::Int32 index : indices)
            for (vst::IntPtr value : values)
                for (float option : options) {
                    const vst::IntPtr answer =
                        instance.dispatch(opcode, index, value, nullptr, option);
                    if (stated) {
                        ASSERT_EQ(answer, expected) << "opcode " << opcode << " index " << index
                                                    << " value " << value << " option " << option;
                    }
                }
    }

    // Still the same instance: identity, parameters and audio.
    EXPECT_EQ(instance.text(vst::effGetEffectName), "Velmaris");
    EXPECT_EQ(instance.getParameter(0), 0.5f);
    EXPECT_EQ(instance.getParameter(2), 1.0f);
    instance.setSampleRate(44100.0f);
    instance.resume();
    constexpr std::size_t kFrames = 256;
    GuardedChannel<double> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) inL[k] = inR[k] = (k % 7) * 0.1;
    double* inputs[2] = {inL.data(), inR.data()};
    double* outputs[2] = {outL.data(), outR.data()};
    instance.processDoubleReplacing(inputs, outputs, kFrames);
    EXPECT_TRUE(outL.guardsIntact() && outR.guardsIntact());
    EXPECT_TRUE(support::allFinite(outL.data(), kFrames));
    EXPECT_TRUE(support::allFinite(outR.data(), kFrames));

    EXPECT_EQ(instance.close(), 1);
}

// A record pointer of null reaches no instance: every entry of the record
// gives a safe answer.
TEST(DispatcherSweep, ANullRecordGetsSafeAnswersFromEveryEntry) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    vst::AEffect* effect = instance.effect();
    char buffer[256] = {};
    for (vst::Int32 opcode = 0; opcode < 128; ++opcode) {
        EXPECT_EQ(effect->dispatcher(nullptr, opcode, 0, 0, nullptr, 0.0f), 0) << opcode;
        EXPECT_EQ(effect->dispatcher(nullptr, opcode, 1, 1, buffer, 1.0f), 0) << opcode;
    }
    effect->setParameter(nullptr, 0, 0.25f);
    EXPECT_EQ(effect->getParameter(nullptr, 0), 0.0f);
    constexpr std::size_t kFrames = 8;
    GuardedChannel<float> outL(kFrames), outR(kFrames);
    float zeros[kFrames] = {};
    float* inputs[2] = {zeros, zeros};
    float* outputs[2] = {outL.data(), outR.data()};
    effect->processReplacing(nullptr, inputs, outputs, kFrames);
    effect->process(nullptr, inputs, outputs, kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) EXPECT_TRUE(outL.frameUntouched(k));
    EXPECT_EQ(instance.getParameter(0), 0.5f);  // the real instance saw none of it
}

}  // namespace
