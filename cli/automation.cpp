/*
 * Turns one --automate text into a named list of points and works out the line's value at a given
 * time. parseAutomation() splits the text, or the file it names, into items; parsePoint() splits
 * an item into time and value, and parseNumber() refuses whatever is not a number to its last
 * character. The result has at least one point and times that do not go back, and valueAt() relies
 * on both.
 */
#include "automation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "failure.h"
#include "output_file.h"

namespace cli {

namespace {

// strtod stops at the first character it cannot use, so *end must be the terminator: "0.5x" is
// refused. Empty text needs its own test, since there the terminator is reached without a number.
// "inf" and "nan" parse but are not finite.
double parseNumber(const std::string& text, const std::string& what, const std::string& where) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(number))
        throw Failure(Exit::usage,
                      "--automate " + where + ": " + what + " '" + text + "' is not a number");
    return number;
}

AutomationPoint parsePoint(std::string text, const std::string& where) {
    // Tabs, and the carriage returns of a file written on Windows, part
    // words as spaces do.
    for (char& c : text)
        if (c == '\t' || c == '\r') c = ' ';
    const auto start = text.find_first_not_of(' ');
    const auto stop = text.find_last_not_of(' ');
    text = start == std::string::npos ? "" : text.substr(start, stop - start + 1);
    // A colon wins over a space, so a space parts the two only where there is no colon:
    // "2\t0.475\r" has become "2 0.475" by now and gives 2 and 0.475.
    auto separator = text.find(':');
    if (separator == std::string::npos) separator = text.find(' ');
    if (separator == std::string::npos)
        throw Failure(Exit::usage, "--automate " + where + ": '" + text + "' is not TIME:VALUE");
    AutomationPoint point;
    point.seconds = parseNumber(text.substr(0, separator), "time", where);
    std::string value = text.substr(separator + 1);
    // Removes padding after the separator; for "1:" nothing is left, and parseNumber() refuses
    // that.
    value.erase(0, value.find_first_not_of(' '));
    const double number = parseNumber(value, "value", where);
    if (point.seconds < 0.0)
        throw Failure(Exit::usage, "--automate " + where + ": a time before 0 s");
    if (number < 0.0 || number > 1.0)
        throw Failure(Exit::usage, "--automate " + where + ": " + value +
                                       " is outside 0..1, the range of VST parameters");
    point.value = static_cast<float>(number);
    return point;
}

}  // namespace

// Needs at least one point. With 0:0.15 and 1:0.245, 0.5 s gives a share of 0.5 and so 0.1975.
float Automation::valueAt(double seconds) const {
    if (seconds <= points.front().seconds) return points.front().value;
    // The first point after `seconds`, by bisection: a lane exported from a
    // DAW may hold many thousands, asked for at every block.
    const auto to = std::upper_bound(
        points.begin() + 1, points.end(), seconds,
        [](double time, const AutomationPoint& point) { return time < point.seconds; });
    if (to == points.end()) return points.back().value;
    // upper_bound passes every point at `seconds` itself, so at a step this is the later of the
    // two. It also makes to->seconds greater than from.seconds, so the division below is never by
    // zero.
    const AutomationPoint& from = *(to - 1);
    const double share = (seconds - from.seconds) / (to->seconds - from.seconds);
    return static_cast<float>(from.value + share * (to->value - from.value));
}

Automation parseAutomation(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw Failure(Exit::usage, "--automate needs NAME=TIME:VALUE,..., got '" + text + "'");
    Automation automation;
    automation.name = text.substr(0, equals);
    const std::string pointsText = text.substr(equals + 1);
    std::vector<std::string> items;
    if (!pointsText.empty() && pointsText[0] == '@') {
        std::stringstream lines(readWholeFile(pointsText.substr(1), "a file of automation points"));
        for (std::string line; std::getline(lines, line);) {
            // Without a '#', find gives npos and substr keeps the whole line.
            line = line.substr(0, line.find('#'));
            if (line.find_first_not_of(" \t\r") != std::string::npos) items.push_back(line);
        }
    } else {
        std::stringstream parts(pointsText);
        for (std::string part; std::getline(parts, part, ',');) items.push_back(part);
    }
    for (const std::string& item : items) {
        const AutomationPoint point = parsePoint(item, automation.name);
        if (!automation.points.empty() && point.seconds < automation.points.back().seconds)
            throw Failure(Exit::usage, "--automate " + automation.name +
                                           ": the times must not go back (" + item + ")");
        automation.points.push_back(point);
    }
    // Reached by "NAME=" and by a file with nothing but comments and blank lines.
    if (automation.points.empty())
        throw Failure(Exit::usage, "--automate " + automation.name + " needs at least one point");
    return automation;
}

}  // namespace cli
