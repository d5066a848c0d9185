// A parameter's text read back into a value, as VST3 and CLAP hosts ask: a
// number typed by a user or shown by the plug-in gives the value it names,
// held to the parameter's range; anything else is refused and changes
// nothing. And what the VST 2.4 edition shows, read back, shows the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "parameters.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

TEST(ParameterText, NumbersAreReadAndHeldToTheRange) {
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"0.500000", 0.5f},
        {"0.25", 0.25f},
        {" 0.75  ", 0.75f},
        {"+1", 1.0f},
        {"1", 1.0f},
        {".5", 0.5f},
        {"0", 0.0f},
        {"2", 1.0f},
        {"-0.5", 0.0f},
        {"1000000", 1.0f},
        {"0.1", 0.1f},
        {"0.3", 0.3f},
        {"-0", -0.0f},
        // the float nearest 10^-6 is below it, and would show as 0.000000
        {"0.000001", std::nextafter(0.000001f, 1.0f)},
    };
    for (std::int32_t index = 0; index < core::kParameterCount; ++index) {
        for (const auto& c : cases) {
            float value = 123.0f;
            ASSERT_TRUE(core::parseText(index, c.text, value)) << "\"" << c.text << "\"";
            EXPECT_TRUE(support::sameBits(value, c.value))
                << "\"" << c.text << "\" gave " << value << ", not " << c.value;
        }
    }
}

TEST(ParameterText, AnythingElseIsRefusedAndChangesNothing) {
    const char* refused[] = {"",    " ",    "abc",  "0.5x",  "x0.5", "nan",     "-nan",
                             "inf", "-inf", "huge", "-huge", "1e5",  "0.5 0.5", "--1",
                             "+-1", "0,5",  "+",    "-",     "."};
    for (std::int32_t index = 0; index < core::kParameterCount; ++index) {
        for (const char* text : refused) {
            float value = 123.0f;
            EXPECT_FALSE(core::parseText(index, text, value)) << "\"" << text << "\"";
            EXPECT_EQ(value, 123.0f) << "\"" << text << "\"";
        }
        float value = 123.0f;
        EXPECT_FALSE(core::parseText(index, nullptr, value));
        EXPECT_EQ(value, 123.0f);
    }
    for (std::int32_t index : {-1, 3, std::numeric_limits<std::int32_t>::min()}) {
        float value = 123.0f;
        EXPECT_FALSE(core::parseText(index, "0.5", value)) << index;
        EXPECT_EQ(value, 123.0f);
    }
}

// The edition's own display texts of values across the range, read back,
// give a value whose text is the same one: a host that shows a text and
// reads it back does not move the control.
TEST(ParameterText, WhatTheEditionShowsReadsBackToTheSameText) {
    host::vst2::Instance instance(support::library());
    support::Random random(20261231);
    for (int round = 0; round < 2000; ++round) {
        const auto index = static_cast<vst::Int32>(round % core::kParameterCount);
        const float value =
            round < 3 ? static_cast<float>(round) * 0.5f : static_cast<float>(random.unit());
        instance.setParameter(index, value);
        const std::string shown = instance.text(vst::effGetParamDisplay, index);
        float read = -1.0f;
        ASSERT_TRUE(core::parseText(index, shown.c_str(), read)) << shown;
        instance.setParameter(index, read);
        EXPECT_EQ(instance.text(vst::effGetParamDisplay, index), shown)
            << "value " << value << " shows " << shown << ", read back as " << read;
    }
}

}  // namespace
