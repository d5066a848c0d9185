// The small-signal magnitude response of a plug-in, measured through the
// VST interface on a fresh instance, and its picture as SVG.
#pragma once

#include <string>
#include <vector>

#include "plugin.h"

namespace cli {

struct ResponseCurve {
    std::string label;
    std::vector<double> hertz;
    std::vector<double> decibels;  // output over input, first output channel
    bool settled = true;           // the periodic response had settled
};

// Feeds periodic noise with a flat, exactly known spectrum, peaking at
// -40 dBFS and never exactly silent, to every input of a fresh instance with
// the settings applied, until the output's spectrum repeats from period to
// period; then divides the output's spectrum by the input's, bin by bin.
ResponseCurve measureResponse(const PluginLibrary& library, const std::vector<Setting>& settings,
                              float sampleRate, const std::string& label);

// Log frequency across, dB up, one coloured curve per entry with a legend.
std::string responseSvg(const std::vector<ResponseCurve>& curves, const std::string& title);

}  // namespace cli
