#include "shared_library.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <utility>

namespace host {

#if defined(_WIN32)

SharedLibrary::SharedLibrary(const std::string& path) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryA(path.c_str());
    const DWORD error = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    library = reinterpret_cast<void*>(module);
    if (module) return;
    char* text = nullptr;
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    reason = text ? text : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
}

void* SharedLibrary::symbol(const char* name) const noexcept {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name))
                   : nullptr;
}

void SharedLibrary::close() noexcept {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
    library = nullptr;
}

bool SharedLibrary::isLoaded(const std::string& path) noexcept {
    return GetModuleHandleA(path.c_str()) != nullptr;
}

#else

SharedLibrary::SharedLibrary(const std::string& path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) return;
    const char* text = dlerror();
    reason = text ? text : "unknown reason";
}

void* SharedLibrary::symbol(const char* name) const noexcept {
    return library ? dlsym(library, name) : nullptr;
}

void SharedLibrary::close() noexcept {
    if (library) dlclose(library);
    library = nullptr;
}

bool SharedLibrary::isLoaded(const std::string& path) noexcept {
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded) dlclose(loaded);
    return loaded != nullptr;
}

#endif

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : library(std::exchange(other.library, nullptr)),
      reason(std::move(other.reason)),
      kept(other.kept) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (!kept) close();
        library = std::exchange(other.library, nullptr);
        reason = std::move(other.reason);
        kept = other.kept;
    }
    return *this;
}

}  // namespace host
