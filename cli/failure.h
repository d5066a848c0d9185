// How a command ends: the exit statuses that --help and the README list, and
// the exception that carries one up to main with its reason.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

enum class Exit : int {
    ok = 0,
    different = 1,      // diff: the two files differ
    usage = 2,          // the command line: unknown command or option, bad value
    inputFile = 3,      // an audio or preset file that is missing or cannot be read
    pluginLoad = 4,     // no such library, not a library, wrong architecture, no VST entry
    pluginRefused = 5,  // the entry gave no instance, or the plug-in cannot do what was asked
    output = 6,         // OUT exists without --overwrite, or cannot be written
    internal = 7,       // anything unforeseen: out of memory, an exception from a plug-in
    jackServer = 8,     // live: no JACK server to join, or it stopped
    jackRefused = 9,    // live: the server refused the name, a port or a connection
    // A signal ends velmaris as the signal's own death, so a shell sees
    // 128 + its number: 130 for an interrupt (Ctrl-C).
};

struct Failure : std::runtime_error {
    Failure(Exit exitStatus, const std::string& reason)
        : std::runtime_error(reason), status(exitStatus) {}
    Exit status;
};

}  // namespace cli
