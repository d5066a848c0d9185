// The one way the hosts, tests, tools and benchmarks open a shared library:
// dlopen on Linux, LoadLibrary on Windows, behind an owner that closes it.
#pragma once

#include <string>

namespace host {

class SharedLibrary {
public:
    SharedLibrary() = default;
    // Opens the library at path, its symbols resolved now and kept to it
    // (RTLD_NOW | RTLD_LOCAL); a name without a folder is looked for as the
    // system's loader looks. When it does not open, nothing is open and
    // error() gives the loader's reason. On Windows no dialog box shows for
    // a library that cannot be loaded: the caller reports it.
    explicit SharedLibrary(const std::string& path);
    ~SharedLibrary() {
        if (!kept) close();
    }
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    explicit operator bool() const noexcept { return library != nullptr; }
    // The system's handle, as a VST3 module's ModuleEntry takes it.
    void* handle() const noexcept { return library; }
    // The symbol's address, or null for none (or no library open).
    void* symbol(const char* name) const noexcept;
    template <typename Function>
    Function function(const char* name) const noexcept {
        return reinterpret_cast<Function>(symbol(name));
    }
    // Why the library did not open; empty when it did.
    const std::string& error() const noexcept { return reason; }

    // Unloads the library now; the destructor then does nothing.
    void close() noexcept;
    // Leaves the library loaded for the rest of the process when this ends,
    // as code whose functions have been handed out must stay.
    void keep() noexcept { kept = true; }

    // Whether the library at path is loaded in this process, without
    // loading it.
    static bool isLoaded(const std::string& path) noexcept;

private:
    void* library = nullptr;
    std::string reason;
    bool kept = false;
};

// What the ELF header of a library says it was built for, e.g. "32-bit x86
// (i386)"; empty when the file cannot be read or is not ELF.
std::string libraryArchitecture(const std::string& path);
// The same description for this process.
std::string hostArchitecture();

}  // namespace host
