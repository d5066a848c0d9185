// The parameter table, the one place that names the parameters: every format
// reads its names, start values and ranges from here, and shows and reads
// back the values as texts through the functions below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

enum ParameterIndex : std::int32_t { kFreq = 0, kReso = 1, kOutput = 2 };

struct Parameter {
    ParameterIndex index;
    const char* key;    // a lower-case identifier (LV2's port symbol)
    const char* name;   // what hosts show, at most 8 characters
    const char* label;  // the unit: none, the values are plain numbers
    float start;        // a new instance's value
    float minimum;
    float maximum;
};

constexpr std::int32_t kParameterCount = 3;

// In index order, which is also the order of the values in the saved state.
inline constexpr Parameter kParameters[kParameterCount] = {
    {kFreq, "freq", "Freq", "", 0.5f, 0.0f, 1.0f},
    {kReso, "reso", "Reso", "", 0.5f, 0.0f, 1.0f},
    {kOutput, "output", "Output", "", 1.0f, 0.0f, 1.0f},
};

static_assert(
    [] {
        for (std::int32_t index = 0; index < kParameterCount; ++index)
            if (kParameters[index].index != index) return false;
        return true;
    }(),
    "kParameters is in index order");

constexpr bool isParameterIndex(std::int32_t index) noexcept {
    return index >= 0 && index < kParameterCount;
}

// A value a host sets, held to the parameter's range; false for a NaN, which
// is no value at all and leaves the parameter as it was.
constexpr bool holdToRange(const Parameter& parameter, double& value) noexcept {
    if (value != value) return false;
    if (value < parameter.minimum) value = parameter.minimum;
    if (value > parameter.maximum) value = parameter.maximum;
    return true;
}

// A value's display text: its digits cut, not rounded, to fill maxChars
// characters ("0.500000" for 0.5 with 8), always terminated; "nan", "inf",
// "-inf", and "huge" or "-huge" for what does not fit.
void displayText(float value, char* text, std::size_t maxChars) noexcept;

// How wide every format shows a value: the 8 characters VST 2.4 hosts give a
// display text, so that a value reads the same in each.
constexpr std::size_t kDisplayChars = 8;

// Reads a text a user typed or displayText() wrote back into a value of the
// parameter: a decimal number (leading and trailing spaces allowed), read as
// the first float not nearer to zero than it (display texts are cut), held
// to the parameter's range. False, and value untouched, for anything else: an
// unknown index, no text, no number, text after it, a NaN or an infinity.
bool parseText(std::int32_t index, const char* text, float& value) noexcept;

}  // namespace core
