#include "vst3_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>

namespace host::vst3module {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& reason) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) reason = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}
void* symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* openLibrary(const std::string& path, std::string& reason) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        reason = error ? error : "unknown reason";
    }
    return handle;
}
void* symbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void closeLibrary(void* handle) {
    dlclose(handle);
}
#endif

template <typename Function>
Function entryOf(void* handle, const char* name) {
    return reinterpret_cast<Function>(symbol(handle, name));
}

}  // namespace

Module::Module(const std::string& libraryPath) : library(libraryPath) {
    std::string reason;
    handle = openLibrary(library, reason);
    if (!handle) throw LoadError("cannot load " + library + ": " + reason);
    getFactory = entryOf<vst3::GetPluginFactoryProc>(handle, "GetPluginFactory");
    std::string refusal;
#if defined(_WIN32)
    // Optional on Windows.
    if (auto init = entryOf<vst3::InitDllProc>(handle, "InitDll"); init && !init())
        refusal = "InitDll failed";
#else
    // Hosts on Linux require both.
    auto moduleEntry = entryOf<vst3::ModuleEntryProc>(handle, "ModuleEntry");
    if (!moduleEntry || !entryOf<vst3::ModuleExitProc>(handle, "ModuleExit"))
        refusal = "no ModuleEntry or ModuleExit";
    else if (!moduleEntry(handle))
        refusal = "ModuleEntry failed";
#endif
    if (refusal.empty() && !getFactory) refusal = "no GetPluginFactory";
    if (refusal.empty()) pluginFactory = getFactory();
    if (refusal.empty() && !pluginFactory) refusal = "GetPluginFactory gave no factory";
    if (!refusal.empty()) {
        closeLibrary(handle);
        throw LoadError(library + ": " + refusal);
    }
}

Module::~Module() {
#if defined(_WIN32)
    if (auto exit = entryOf<vst3::ExitDllProc>(handle, "ExitDll")) exit();
#else
    if (auto exit = entryOf<vst3::ModuleExitProc>(handle, "ModuleExit")) exit();
#endif
    closeLibrary(handle);
}

std::string defaultLibraryPath() {
    const char* path = std::getenv("VELMARIS_VST3");
    return path && *path ? path : VELMARIS_DEFAULT_VST3;
}

}  // namespace host::vst3module
