// Where this build tree's deliverable lies, for the tests and benchmarks
// that run it. A file of its own: a program that never asks (velmaris, which
// is installed and packaged) links none of it, and so carries no path of the
// machine that built it.
#include <cstdlib>

#include "vst2_host.h"

namespace host::vst2 {

std::string defaultPluginPath() {
    if (const char* path = std::getenv("VELMARIS_PLUGIN"); path && *path) return path;
    return VELMARIS_DEFAULT_VST2;
}

}  // namespace host::vst2
