// A small VST3 host's loader: opens a bundle's library as VST3 hosts do
// (dlopen and ModuleEntry on Linux, LoadLibrary and InitDll on Windows) and
// reaches the plug-in only through GetPluginFactory. It knows the interface
// declarations (abi/vst3.h) and nothing of the plug-in; the tests and the
// benchmark use it.
#pragma once

#include <stdexcept>
#include <string>

#include "shared_library.h"
#include "vst3.h"

namespace host::vst3module {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open module: its library stays loaded, and its factory valid, as long
// as this lives. The module's exit call comes before the library closes.
class Module {
public:
    // Throws LoadError when the library is missing or does not load, lacks
    // an entry hosts need, refuses to start or gives no factory.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    vst3::IPluginFactory* factory() const noexcept { return pluginFactory; }
    // The library's GetPluginFactory itself, for a host that calls it its own way.
    vst3::GetPluginFactoryProc entryPoint() const noexcept { return getFactory; }
    const std::string& path() const noexcept { return libraryPath; }

private:
    std::string libraryPath;
    SharedLibrary library;
    vst3::GetPluginFactoryProc getFactory = nullptr;
    vst3::IPluginFactory* pluginFactory = nullptr;
};

// This build's library inside its Velmaris.vst3; VELMARIS_VST3 overrides it.
std::string defaultLibraryPath();

}  // namespace host::vst3module
