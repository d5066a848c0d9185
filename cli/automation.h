// Parameter automation for render: a line through (time, value) points per
// parameter, as a DAW's automation lane draws it.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct AutomationPoint {
    double seconds = 0.0;
    float value = 0.0f;
};

struct Automation {
    std::string name;    // a parameter's name or index
    int parameter = -1;  // its index, once the plug-in is known
    std::vector<AutomationPoint> points;
    // Linear between points; before the first and after the last the line
    // holds their values.
    float valueAt(double seconds) const;
};

// "NAME=TIME:VALUE,TIME:VALUE,..." in seconds, times not decreasing (two
// points at one time make a step), values from 0 to 1; or "NAME=@FILE" with
// the points in a file, one "TIME VALUE" or "TIME:VALUE" a line, '#' starting
// a comment. Throws Failure(usage), or Failure(inputFile) for the file.
Automation parseAutomation(const std::string& text);

}  // namespace cli
