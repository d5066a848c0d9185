// Who the plug-in says it is, and what it says it can do.
#include <gtest/gtest.h>

#include <string>

#include "buffers.h"
#include "plugin.h"

namespace {

using support::library;
using support::TextBuffer;

// Sends requests through the dispatcher of a loaded plug-in instance and checks the returned
// number and, where text is exchanged, the bytes in the buffer. The tests build their own
// instances from the shared library, so none relies on another having run first.
struct IdentityCase {
    vst::Int32 opcode;
    const char* expected;
};

TEST(Identity, TextsArriveWholeAndNothingIsWrittenPastTheTerminator) {
    const IdentityCase cases[] = {
        {vst::effGetEffectName, "Velmaris"},
        {vst::effGetVendorString, "quillmoth"},
        {vst::effGetProductString, "quillmoth Velmaris"},
    };
    host::vst2::Instance instance(library());
    for (const IdentityCase& c : cases) {
        TextBuffer buffer;
        EXPECT_EQ(instance.dispatch(c.opcode, 0, 0, buffer.data()), 1) << c.expected;
        EXPECT_EQ(buffer.text(), c.expected);
        // "Velmaris" fills bytes 0 to 7 and its terminator byte 8, so the buffer must be as it was
        // from byte 9 on.
        EXPECT_TRUE(buffer.untouchedFrom(buffer.terminator() + 1)) << c.expected;
    }
}

TEST(Identity, NumbersOfVendorCategoryAndInterface) {
    host::vst2::Instance instance(library());
    EXPECT_EQ(instance.dispatch(vst::effGetVendorVersion), 1000);
    EXPECT_EQ(instance.dispatch(vst::effGetPlugCategory), 1);
    EXPECT_EQ(instance.dispatch(vst::effGetVstVersion), 2400);
}

struct CanDoCase {
    // Owns its text, because the longest names are built at run time.
    std::string name;
    vst::IntPtr expected;
};

// Membership is exact equality of bytes and length.
TEST(CanDo, AnswersYesOnlyForTheExactNames) {
    // The refused names are near misses in case, padding, prefix or suffix. The last has 5010
    // characters, and comparing just its first 10 would wrongly accept it.
    const CanDoCase cases[] = {
        {"plugAsChannelInsert", 1},
        {"plugAsSend", 1},
        {"x2in2out", 1},
        {"PlugAsChannelInsert", -1},
        {"plugassend", -1},
        {"X2in2out", -1},
        {"x2In2Out", -1},
        {"plugAsSend ", -1},
        {" plugAsSend", -1},
        {"x2in2out\t", -1},
        {"plugAsChannel", -1},
        {"plugAs", -1},
        {"x2in2", -1},
        {"x", -1},
        {"", -1},
        {"plugAsSendX", -1},
        {"plugAsChannelInsertplugAsSend", -1},
        {"receiveVstMidiEvent", -1},
        {"receiveVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"bypass", -1},
        {"2in2out", -1},
        {std::string(100000, 'x'), -1},
        {"plugAsSend" + std::string(5000, ' '), -1},
    };
    host::vst2::Instance instance(library());
    for (const CanDoCase& c : cases) {
        // A writable copy goes to the plug-in, leaving c.name intact for the comparison below. For
        // the empty name, data() still points at a terminator, not null.
        std::string text = c.name;
        EXPECT_EQ(instance.dispatch(vst::effCanDo, 0, 0, text.data()), c.expected)
            << "\"" << c.name.substr(0, 40) << "\" (" << c.name.size() << " chars)";
        EXPECT_EQ(text, c.name) << "canDo wrote into the host's text";
    }
}

// A string whose bytes continue past a terminator is read up to it only.
TEST(CanDo, ReadsTheNameUpToItsTerminator) {
    host::vst2::Instance instance(library());
    // The array holds 18 bytes: 8 of name, a terminator, 8 more letters and the closing
    // terminator.
    char embedded[] = "x2in2out\0trailing";
    EXPECT_EQ(instance.dispatch(vst::effCanDo, 0, 0, embedded), 1);
}

}  // namespace
