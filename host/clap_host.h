// A small CLAP host's loader: opens a .clap file (a shared library, a DLL on
// Windows) with the system's loader and reaches the plug-in only through its
// clap_entry, as a CLAP host does. The tests and the benchmark use it on
// both Linux architectures and, under Wine, in the Windows trees.
#pragma once

#include <stdexcept>
#include <string>

#include "clap.h"
#include "shared_library.h"

namespace host {

struct ClapLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open CLAP library, its entry initialised; deinitialised and unloaded
// at the end.
class ClapLibrary {
public:
    // Throws ClapLoadError when the file does not load, has no clap_entry,
    // declares another major version or refuses init().
    explicit ClapLibrary(const std::string& path);
    ~ClapLibrary();
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap::PluginEntry* entry() const noexcept { return clapEntry; }
    const std::string& path() const noexcept { return libraryPath; }

private:
    std::string libraryPath;
    SharedLibrary library;
    const clap::PluginEntry* clapEntry = nullptr;
};

// This build's Velmaris.clap; VELMARIS_CLAP_PLUGIN overrides it.
std::string defaultClapPath();

}  // namespace host
