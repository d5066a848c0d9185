/*
 * Opens shared libraries through the Windows or the POSIX loader and reads from a file's header
 * which machine it was built for. Both loader variants leave library null and fill reason on
 * failure, and the moves hand that state over so that a handle has one owner to close it.
 * libraryArchitecture() tries ELF first and falls back to PE; hostArchitecture() uses the same
 * name functions, so a caller can compare the two texts.
 */
#include "shared_library.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <fstream>
#include <utility>

namespace host {

#if defined(_WIN32)

SharedLibrary::SharedLibrary(const std::string& path) {
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryA(path.c_str());
    // Read before the error mode is restored, as that call may replace the thread's last error.
    const DWORD error = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    library = reinterpret_cast<void*>(module);
    if (module) return;
    char* text = nullptr;
    // The system allocates the message and stores its address in text, hence the cast here and the
    // LocalFree() below. FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed.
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
    // GetModuleHandleA adds no reference, so there is nothing to release.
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
    // RTLD_NOLOAD gives a handle only for a library already loaded, but that handle counts as a
    // reference; dlclose() gives it back.
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded) dlclose(loaded);
    return loaded != nullptr;
}

#endif

// The source is left with a null handle, so its destructor closes nothing.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : library(std::exchange(other.library, nullptr)),
      reason(std::move(other.reason)),
      kept(other.kept) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // A kept library stays loaded; only this object's handle to it is dropped.
        if (!kept) close();
        library = std::exchange(other.library, nullptr);
        reason = std::move(other.reason);
        kept = other.kept;
    }
    return *this;
}

namespace {

// Machine numbers of ELF headers, and of PE headers for Windows libraries.
constexpr unsigned kElf386 = 3, kElfArm = 40, kElfX86_64 = 62, kElfAarch64 = 183, kElfPpc = 20,
                   kElfPpc64 = 21, kElfRiscv = 243;
constexpr unsigned kPe386 = 0x14C, kPeX86_64 = 0x8664, kPeArm64 = 0xAA64;

std::string machineName(unsigned machine) {
    switch (machine) {
        case kElf386: return "i386";
        case kElfX86_64: return "x86-64";
        case kElfArm: return "ARM";
        case kElfAarch64: return "ARM (aarch64)";
        case kElfPpc: return "PowerPC";
        case kElfPpc64: return "PowerPC 64";
        case kElfRiscv: return "RISC-V";
        default: return "machine " + std::to_string(machine);
    }
}

// The word Windows keeps these apart from the ELF names: "64-bit x86-64 Windows" does not equal
// "64-bit x86-64".
std::string peMachineName(unsigned machine) {
    switch (machine) {
        case kPe386: return "32-bit i386 Windows";
        case kPeX86_64: return "64-bit x86-64 Windows";
        case kPeArm64: return "64-bit ARM Windows";
        default: return "Windows machine " + std::to_string(machine);
    }
}

unsigned littleEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    // Starts at the highest byte: 4C 01 gives 0x01, then 0x01 << 8 | 0x4C = 0x14C.
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// A PE file: the DOS header's e_lfanew (at 60) leads to "PE\0\0" and the
// machine number after it. Empty when the file is not one.
std::string peArchitecture(std::ifstream& file) {
    unsigned char dos[64] = {};
    // A short read of the ELF header leaves the fail bit set, and seekg() would then not move.
    file.clear();
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return {};
    unsigned char header[6] = {};
    // An offset past the end makes the read below fail, so the answer is empty.
    file.seekg(littleEndian(dos + 60, 4));
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header, "PE\0\0", 4) != 0)
        return {};
    return peMachineName(littleEndian(header + 4, 2));
}

}  // namespace

std::string libraryArchitecture(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The 16 identification bytes, e_type, e_machine.
    constexpr int kIdentification = 16, kClass = 4, kData = 5;
    unsigned char header[kIdentification + 4] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return peArchitecture(file);
    // The literal is split because the E after \x7f would be read as another hex digit of the
    // escape.
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return peArchitecture(file);
    const unsigned char elfClass = header[kClass];
    const bool bigEndian = header[kData] == 2;
    const unsigned char* machineBytes = header + kIdentification + 2;
    // B7 00 in a little-endian file gives 0x00 << 8 | 0xB7 = 183, which is kElfAarch64; a
    // big-endian file stores 00 B7.
    const unsigned machine = bigEndian ? (machineBytes[0] << 8 | machineBytes[1])
                                       : (machineBytes[1] << 8 | machineBytes[0]);
    const char* bits = elfClass == 1 ? "32-bit " : elfClass == 2 ? "64-bit " : "";
    return bits + machineName(machine);
}

std::string hostArchitecture() {
#if defined(_WIN32) && defined(__x86_64__)
    return peMachineName(kPeX86_64);
#elif defined(_WIN32) && defined(__i386__)
    return peMachineName(kPe386);
#elif defined(__x86_64__)
    return "64-bit " + machineName(kElfX86_64);
#elif defined(__i386__)
    return "32-bit " + machineName(kElf386);
#elif defined(__aarch64__)
    return "64-bit " + machineName(kElfAarch64);
#else
    return "this machine";
#endif
}

}  // namespace host
