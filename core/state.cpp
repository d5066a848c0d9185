#include "state.h"

#include <cstring>

namespace core {

namespace {

// A NaN is outside the range too: it becomes the minimum, as a value below
// it does. -0.0 is not below 0 and is kept as read.
float holdToRange(float value, const Parameter& parameter) noexcept {
    if (!(value >= parameter.minimum)) return parameter.minimum;
    if (value > parameter.maximum) return parameter.maximum;
    return value;
}

}  // namespace

// Both targets are little-endian: a float's bytes are stored as they are.
void writeState(const Values& values, unsigned char* bytes) noexcept {
    for (const Parameter& parameter : kParameters)
        std::memcpy(bytes + 4 * parameter.index, &values.value[parameter.index], sizeof(float));
}

bool readState(const void* data, std::int64_t size, Values& values) noexcept {
    if (!data || size < static_cast<std::int64_t>(kStateSize)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (const Parameter& parameter : kParameters) {
        float value;
        std::memcpy(&value, bytes + 4 * parameter.index, sizeof value);
        values.value[parameter.index] = holdToRange(value, parameter);
    }
    return true;
}

}  // namespace core
