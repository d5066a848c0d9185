/*
 * Opens a VST3 library, makes the platform's start call and only then asks for the factory, since
 * a module must be initialised first; the destructor makes the exit call while the library is
 * still loaded.
 */
#include "vst3_host.h"

#include <cstdlib>

namespace host::vst3module {

Module::Module(const std::string& path) : libraryPath(path), library(path) {
    if (!library) throw LoadError("cannot load " + libraryPath + ": " + library.error());
    getFactory = library.function<vst3::GetPluginFactoryProc>("GetPluginFactory");
    // Holds the first reason found; the later steps run only while it is empty.
    std::string refusal;
#if defined(_WIN32)
    // Optional on Windows.
    if (auto init = library.function<vst3::InitDllProc>("InitDll"); init && !init())
        refusal = "InitDll failed";
#else
    // Hosts on Linux require both.
    auto moduleEntry = library.function<vst3::ModuleEntryProc>("ModuleEntry");
    // ModuleExit is looked up before ModuleEntry runs, so a module without an exit call is never
    // started.
    if (!moduleEntry || !library.function<vst3::ModuleExitProc>("ModuleExit"))
        refusal = "no ModuleEntry or ModuleExit";
    else if (!moduleEntry(library.handle()))
        refusal = "ModuleEntry failed";
#endif
    if (refusal.empty() && !getFactory) refusal = "no GetPluginFactory";
    if (refusal.empty()) pluginFactory = getFactory();
    if (refusal.empty() && !pluginFactory) refusal = "GetPluginFactory gave no factory";
    if (!refusal.empty()) throw LoadError(libraryPath + ": " + refusal);
}

Module::~Module() {
#if defined(_WIN32)
    if (auto exit = library.function<vst3::ExitDllProc>("ExitDll")) exit();
#else
    if (auto exit = library.function<vst3::ModuleExitProc>("ModuleExit")) exit();
#endif
}

std::string defaultLibraryPath() {
    const char* path = std::getenv("VELMARIS_VST3");
    // A variable set to an empty string counts as unset.
    return path && *path ? path : VELMARIS_DEFAULT_VST3;
}

}  // namespace host::vst3module
