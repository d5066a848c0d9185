// The commands of velmaris. Each takes the words after its name and returns
// the exit status; failures are thrown as Failure and reported by main.
#pragma once

#include <string>
#include <vector>

namespace cli {

using Words = std::vector<std::string>;

int infoCommand(const Words& words);
int renderCommand(const Words& words);
// program: velmaris as it was started (argv[0]), which the render command
// that the demo prints repeats, so that it runs as printed.
int demoCommand(const Words& words, const std::string& program);
int responseCommand(const Words& words);
int diffCommand(const Words& words);
int presetCommand(const Words& words);
// Built where libjack is found (VELMARIS_LIVE).
int liveCommand(const Words& words);

}  // namespace cli
