/*
 * Loads a CLAP library and runs its entry's init() in the constructor, so each finished
 * ClapLibrary has an initialised entry.
 */
#include "clap_host.h"

#include <cstdlib>

namespace host {

ClapLibrary::ClapLibrary(const std::string& path) : libraryPath(path), library(path) {
    if (!library) throw ClapLoadError("cannot load " + path);
    clapEntry = static_cast<const clap::PluginEntry*>(library.symbol("clap_entry"));
    std::string problem;
    if (!clapEntry)
        problem = " has no clap_entry";
    else if (!clap::isCompatible(clapEntry->clap_version))
        problem = " declares another CLAP major version";
    else if (!clapEntry->init || !clapEntry->init(path.c_str()))
        problem = ": its entry's init() refused";
    // A throwing constructor never reaches ~ClapLibrary(), so an entry that refused init() gets no
    // deinit(); the library member still unloads.
    if (!problem.empty()) throw ClapLoadError(path + problem);
}

// The library closes after the entry's deinit().
ClapLibrary::~ClapLibrary() {
    if (clapEntry->deinit) clapEntry->deinit();
}

// A variable set to an empty text counts as unset.
std::string defaultClapPath() {
    if (const char* path = std::getenv("VELMARIS_CLAP_PLUGIN"); path && *path) return path;
    return VELMARIS_DEFAULT_CLAP_PLUGIN;
}

}  // namespace host
