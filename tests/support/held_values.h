// Values a host may send beyond 0 to 1, and the value in force after each
// under the rule that holds them to the range, when 0.25 was in force
// before: the formats that hold values are tested against one table.
#pragma once

#include <limits>

namespace support {

struct HeldValue {
    double sent;
    float inForce;
};

inline constexpr double kSentInfinity = std::numeric_limits<double>::infinity();

inline constexpr HeldValue kHeldValues[] = {
    {1.5, 1.0f},           {1e30, 1.0f},
    {kSentInfinity, 1.0f}, {-kSentInfinity, 0.0f},
    {-0.25, 0.0f},         {std::numeric_limits<double>::quiet_NaN(), 0.25f},
    {1e-300, 0.0f},        {-0.0, -0.0f},
    {0.75, 0.75f}};

}  // namespace support
