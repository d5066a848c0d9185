// The three parameters: values, names, labels and display texts, and what
// an index outside 0 to 2 does (nothing).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "buffers.h"
#include "plugin.h"
#include "same_bits.h"

namespace {

using support::bitsOf;
using support::library;
using support::TextBuffer;

// Sends the plug-in VST2 requests and parameter calls and compares the replies as texts or as
// float bits. Parameter names and display texts are read through parameterText(), so the length
// and overrun checks run on each of them; labels and ignored requests use a TextBuffer directly.
// No instance is shared between tests, so each test starts from the defaults 0.5, 0.5 and 1. The
// two tests for indices outside the table walk the same list, kOutOfRange.
constexpr std::size_t kParameterTextChars = 8;

// The text a request writes, checked for its bound and for bytes written
// past its terminator.
std::string parameterText(const host::vst2::Instance& instance, vst::Int32 opcode,
                          vst::Int32 index) {
    TextBuffer buffer;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function returning a string. After a failed check the text is still returned,
    // and the caller's comparison runs too.
    EXPECT_EQ(instance.dispatch(opcode, index, 0, buffer.data()), 0);
    // The terminator may sit at index 8 at the latest, which makes eight characters and nine bytes
    // in all.
    EXPECT_LE(buffer.terminator(), kParameterTextChars)
        << "opcode " << opcode << " index " << index;
    // Tighter than the bound above: for "Freq" the terminator is at 4, so byte 5 and those after
    // it must be as they were before the request.
    EXPECT_TRUE(buffer.untouchedFrom(buffer.terminator() + 1))
        << "opcode " << opcode << " index " << index << " wrote past the terminator";
    return buffer.text();
}

std::string display(const host::vst2::Instance& instance, vst::Int32 index) {
    return parameterText(instance, vst::effGetParamDisplay, index);
}

TEST(Parameters, StartAtTheirDefaults) {
    host::vst2::Instance instance(library());
    EXPECT_EQ(bitsOf(instance.getParameter(0)), bitsOf(0.5f));
    EXPECT_EQ(bitsOf(instance.getParameter(1)), bitsOf(0.5f));
    EXPECT_EQ(bitsOf(instance.getParameter(2)), bitsOf(1.0f));
    EXPECT_EQ(display(instance, 0), "0.500000");
    EXPECT_EQ(display(instance, 1), "0.500000");
    EXPECT_EQ(display(instance, 2), "1.000000");
}

TEST(Parameters, HaveNamesAndEmptyLabels) {
    const char* const names[] = {"Freq", "Reso", "Output"};
    host::vst2::Instance instance(library());
    for (vst::Int32 index = 0; index < 3; ++index) {
        EXPECT_EQ(parameterText(instance, vst::effGetParamName, index), names[index]);
        TextBuffer label;
        EXPECT_EQ(instance.dispatch(vst::effGetParamLabel, index, 0, label.data()), 0);
        // An empty label is still an answer: byte 0 must hold the terminator, and nothing from
        // byte 1 on may change.
        EXPECT_EQ(label.bytes[0], '\0') << "label " << index;
        EXPECT_TRUE(label.untouchedFrom(1)) << "label " << index;
    }
}

// Stored exactly as sent, whatever the value: the range is the host's to keep.
TEST(Parameters, StoreTheHostsValueUnchanged) {
    const float values[] = {0.0f,
                            0.25f,
                            1.0f,
                            1.5f,
                            -0.5f,
                            -0.0f,
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::nextafterf(1.0f, 0.0f)};
    for (vst::Int32 index = 0; index < 3; ++index) {
        // A new instance for each index, so the other two parameters are still at their defaults
        // when they are checked below.
        host::vst2::Instance instance(library());
        for (float value : values) {
            instance.setParameter(index, value);
            // Bits are compared because == would accept 0.0 for -0.0 and would reject a NaN that
            // came back unchanged.
            EXPECT_EQ(bitsOf(instance.getParameter(index)), bitsOf(value))
                << "index " << index << " value " << value;
        }
        // The other two never move.
        for (vst::Int32 other = 0; other < 3; ++other) {
            // Runs once the whole list has been stored, so a change to a neighbour that lasts to
            // the end of the list shows up here.
            if (other != index) {
                EXPECT_EQ(instance.getParameter(other), other == 2 ? 1.0f : 0.5f);
            }
        }
    }
}

// One value and the text it must give. The text does not depend on the parameter: the test sends
// each case to all three.
struct DisplayCase {
    float value;
    const char* expected;  // null: the text is ours to choose, within the bound
};

// Digits come from the float's exact value and are cut, never rounded.
TEST(Parameters, DisplayTextsCutTheExactValue) {
    // Sign and point count towards the eight characters, so decimals give way as the number grows:
    // -12.5 takes a sign, two digits and a point, leaving four decimals, "-12.5000". 9999999 has
    // room for its point but no decimals. From 1e7 on, eight digits leave no place for the point,
    // and the expected text is null. The sign follows the value and not the digits shown: -1e-10
    // gives "-0.00000", while -0.0 has none.
    const DisplayCase cases[] = {
        {0.0f, "0.000000"},
        {0.5f, "0.500000"},
        {1.0f, "1.000000"},
        {0.7f, "0.699999"},  // the float nearest 0.7 lies below it
        {std::nextafterf(1.0f, 0.0f), "0.999999"},
        {1.5f, "1.500000"},
        {-0.5f, "-0.50000"},
        {0.25f, "0.250000"},
        {0.1f, "0.100000"},          // lies just above 0.1
        {0.3f, "0.300000"},          // just above
        {0.123456789f, "0.123456"},  // rounding would give ...457
        {0.9999995f, "0.999999"},    // rounding would give 1.000000
        {9.9e-7f, "0.000000"},       // rounding would give 0.000001
        {1e-6f, "0.000000"},         // the float nearest 1e-6 lies below it
        {std::numeric_limits<float>::denorm_min(), "0.000000"},
        {-0.0f, "0.000000"},  // not below zero
        {-1e-10f, "-0.00000"},
        {-1.0f, "-1.00000"},
        {2.0f, "2.000000"},
        {12.25f, "12.25000"},
        {-12.5f, "-12.5000"},
        {123.0625f, "123.0625"},
        {9999999.0f, "9999999."},
        {-999999.0f, "-999999."},
        {1e7f, nullptr},
        {-1e7f, nullptr},
        {12345678.0f, nullptr},
        {1e30f, nullptr},
        {-1e30f, nullptr},
        {std::numeric_limits<float>::max(), nullptr},
        {std::numeric_limits<float>::lowest(), nullptr},
        {std::numeric_limits<float>::infinity(), nullptr},
        {-std::numeric_limits<float>::infinity(), nullptr},
        {std::numeric_limits<float>::quiet_NaN(), nullptr},
        {-std::numeric_limits<float>::quiet_NaN(), nullptr},
    };
    host::vst2::Instance instance(library());
    for (const DisplayCase& c : cases) {
        for (vst::Int32 index = 0; index < 3; ++index) {
            instance.setParameter(index, c.value);
            const std::string text = display(instance, index);
            // Rows with a null text are still held to the eight characters and the terminator
            // check, since display() has applied both by now.
            if (c.expected)
                EXPECT_EQ(text, c.expected) << "value bits 0x" << std::hex << bitsOf(c.value);
            else
                EXPECT_FALSE(text.empty()) << "value bits 0x" << std::hex << bitsOf(c.value);
        }
    }
}

// Both neighbours of the valid range, then values that catch a narrowed index: 1 << 20 has sixteen
// zero low bits, so cut to 16 bits it would pass for index 0. The two extremes catch arithmetic
// that overflows.
const vst::Int32 kOutOfRange[] = {-1, 3, 4, 255, 1 << 20, INT_MAX, INT_MIN};

TEST(Parameters, IndicesOutsideTheTableLeaveBuffersUntouched) {
    host::vst2::Instance instance(library());
    for (vst::Int32 index : kOutOfRange) {
        for (vst::Int32 opcode :
             {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay}) {
            TextBuffer buffer;
            // The reply is 0 for valid indices as well, so only the untouched buffer shows that
            // the request was ignored.
            EXPECT_EQ(instance.dispatch(opcode, index, 0, buffer.data()), 0);
            EXPECT_TRUE(buffer.untouched()) << "opcode " << opcode << " index " << index;
        }
    }
}

TEST(Parameters, IndicesOutsideTheTableReadZeroAndChangeNothing) {
    host::vst2::Instance instance(library());
    // Compared again after the loop, to catch a stray write that changes the saved state.
    const std::string chunkBefore = instance.chunk();
    for (vst::Int32 index : kOutOfRange) {
        EXPECT_EQ(bitsOf(instance.getParameter(index)), bitsOf(0.0f)) << index;
        // 0.125 is neither zero nor a default, so a value stored in the wrong place would differ
        // from what the checks expect.
        instance.setParameter(index, 0.125f);
        EXPECT_EQ(bitsOf(instance.getParameter(index)), bitsOf(0.0f)) << index;
    }
    EXPECT_EQ(instance.chunk(), chunkBefore);
    EXPECT_EQ(display(instance, 0), "0.500000");
    EXPECT_EQ(display(instance, 1), "0.500000");
    EXPECT_EQ(display(instance, 2), "1.000000");
}

TEST(Parameters, EveryIndexCanBeAutomated) {
    host::vst2::Instance instance(library());
    // The reply is 1 even for indices that have no parameter.
    for (vst::Int32 index : {0, 1, 2, -1, 3, 1000, INT_MAX, INT_MIN})
        EXPECT_EQ(instance.dispatch(vst::effCanBeAutomated, index), 1) << index;
}

// A host can neither set a value from text nor learn more of a parameter.
TEST(Parameters, NoValueFromTextAndNoProperties) {
    host::vst2::Instance instance(library());
    for (vst::Int32 index : {0, 1, 2, 3, -1}) {
        // An array and not a pointer to the literal: the request takes writable memory, and the
        // text is checked for changes afterwards.
        char text[] = "0.25";
        EXPECT_EQ(instance.dispatch(vst::effString2Parameter, index, 0, text), 0) << index;
        EXPECT_STREQ(text, "0.25");
        TextBuffer properties;
        EXPECT_EQ(instance.dispatch(vst::effGetParameterProperties, index, 0, properties.data()),
                  0);
        EXPECT_TRUE(properties.untouched()) << index;
    }
    // 0.25 is none of the defaults, so a text taken as a value would show here.
    EXPECT_EQ(instance.getParameter(0), 0.5f);
    EXPECT_EQ(instance.getParameter(1), 0.5f);
    EXPECT_EQ(instance.getParameter(2), 1.0f);
}

}  // namespace
