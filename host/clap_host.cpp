#include "clap_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>

namespace host {

namespace {
#if defined(_WIN32)
void* openLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* openLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* findSymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void closeLibrary(void* handle) {
    dlclose(handle);
}
#endif
}  // namespace

ClapLibrary::ClapLibrary(const std::string& path) : libraryPath(path) {
    handle = openLibrary(path);
    if (!handle) throw ClapLoadError("cannot load " + path);
    clapEntry = static_cast<const clap::PluginEntry*>(findSymbol(handle, "clap_entry"));
    std::string problem;
    if (!clapEntry)
        problem = " has no clap_entry";
    else if (!clap::isCompatible(clapEntry->clap_version))
        problem = " declares another CLAP major version";
    else if (!clapEntry->init || !clapEntry->init(path.c_str()))
        problem = ": its entry's init() refused";
    if (!problem.empty()) {
        closeLibrary(handle);
        throw ClapLoadError(path + problem);
    }
}

ClapLibrary::~ClapLibrary() {
    if (clapEntry->deinit) clapEntry->deinit();
    closeLibrary(handle);
}

std::string defaultClapPath() {
    if (const char* path = std::getenv("VELMARIS_CLAP_PLUGIN"); path && *path) return path;
    return VELMARIS_DEFAULT_CLAP_PLUGIN;
}

}  // namespace host
