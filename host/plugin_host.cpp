/*
 * Loads a VST 2.4 library and drives instances of it through the effect record its entry returns.
 * A Library checks the file, its architecture and its exports while it is constructed, and must
 * outlive each Instance made from it, because the record's functions lie in its code. An Instance
 * sends opcodes through the record's dispatcher and calls the parameter and audio functions
 * directly. The plug-in's own questions come back through hostCallback or dawCallback; the latter
 * answers from settings shared by the whole process.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace host {

namespace {
// One set for the process: a change made through hostSettings() reaches every instance that uses
// dawCallback.
HostSettings theSettings;

std::string machineName(unsigned machine) {
    switch (machine) {
        case EM_386: return "i386";
        case EM_X86_64: return "x86-64";
        case EM_ARM: return "ARM";
        case EM_AARCH64: return "ARM (aarch64)";
        case EM_PPC: return "PowerPC";
        case EM_PPC64: return "PowerPC 64";
        case EM_RISCV: return "RISC-V";
        default: return "machine " + std::to_string(machine);
    }
}

// A text request answered into the plug-in's buffer: at most limit
// characters and a terminator.
vst::IntPtr answerText(void* ptr, const char* text, std::size_t limit) {
    if (!ptr) return 0;
    // With a limit of 4, "velmaris" would arrive as "velm" and a terminator, so ptr needs room for
    // limit + 1 bytes.
    std::snprintf(static_cast<char*>(ptr), limit + 1, "%s", text);
    return 1;
}
}  // namespace

std::string libraryArchitecture(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[EI_NIDENT + 4] = {};
    // These 20 bytes end just after e_machine; a shorter file counts as not ELF.
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return {};
    const unsigned char elfClass = header[EI_CLASS];
    const bool bigEndian = header[EI_DATA] == ELFDATA2MSB;
    // e_machine follows e_type, straight after the identification bytes.
    const unsigned char* machineBytes = header + EI_NIDENT + 2;
    // The header's own byte order decides: 3E 00 in a little-endian file gives 0x00 << 8 | 0x3E =
    // 62, which is EM_X86_64.
    const unsigned machine = bigEndian ? (machineBytes[0] << 8 | machineBytes[1])
                                       : (machineBytes[1] << 8 | machineBytes[0]);
    const char* bits = elfClass == ELFCLASS32 ? "32-bit " : elfClass == ELFCLASS64 ? "64-bit " : "";
    return bits + machineName(machine);
}

// Uses the same wording as libraryArchitecture(), because Library compares the two strings for
// equality.
std::string hostArchitecture() {
#if defined(__x86_64__)
    return "64-bit " + machineName(EM_X86_64);
#elif defined(__i386__)
    return "32-bit " + machineName(EM_386);
#else
    return "this machine";
#endif
}

// Answers the version question alone; any other opcode gets 0.
vst::IntPtr hostCallback(vst::AEffect*, vst::Int32 opcode, vst::Int32, vst::IntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

HostSettings& hostSettings() noexcept {
    return theSettings;
}

vst::IntPtr dawCallback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                        vst::IntPtr value, void* ptr, float opt) {
    if (opcode == vst::audioMasterVersion)
        return hostCallback(effect, opcode, index, value, ptr, opt);
    switch (opcode) {
        // A plug-in may ask from inside its entry, before it has a record to pass, so effect can
        // be null.
        case vst::audioMasterCurrentId: return effect ? effect->uniqueID : 0;
        case vst::audioMasterGetSampleRate:
            // The relaxed loads set no order between the sample rate and the block size; each is
            // read on its own.
            return static_cast<vst::IntPtr>(theSettings.sampleRate.load(std::memory_order_relaxed));
        case vst::audioMasterGetBlockSize:
            return theSettings.blockSize.load(std::memory_order_relaxed);
        case vst::audioMasterGetVendorString:
            return answerText(ptr, "quillmoth", vst::kVstMaxVendorStrLen);
        case vst::audioMasterGetProductString:
            return answerText(ptr, "velmaris", vst::kVstMaxProductStrLen);
        case vst::audioMasterGetVendorVersion: return 1000;
        case vst::audioMasterGetLanguage: return 1;             // English
        case vst::audioMasterGetCurrentProcessLevel: return 4;  // offline rendering
        default: return 0;  // no time info, no window, no idle: "not supported"
    }
}

Library::Library(const std::string& path) : libraryPath(path) {
    // stat() runs first so that a missing file or a folder gets a plain reason.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) throw LoadError(path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw LoadError(path + " is a folder, not a plug-in library");
    const std::string architecture = libraryArchitecture(path);
    if (architecture.empty())
        throw LoadError(path + " is not a shared library (it has no ELF header)");
    if (architecture != hostArchitecture())
        throw LoadError(path + " is a " + architecture + " library; this host is " +
                        hostArchitecture() + " and cannot load it");
    // A bare file name would send dlopen searching the system's library
    // folders; the user means the file here.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw LoadError(reason ? reason : ("cannot load " + path));
    }
    vstPluginMain = reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain"));
    // main is looked up even when VSTPluginMain exists, so mainEntry() tells whether the library
    // exports it; it becomes entry() only when VSTPluginMain is missing.
    legacyMain = reinterpret_cast<EntryProc>(dlsym(handle, "main"));
    if (!vstPluginMain) vstPluginMain = legacyMain;
    if (!vstPluginMain) {
        // The destructor does not run when the constructor throws, so the handle is closed here.
        dlclose(handle);
        throw LoadError(path +
                        " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
    }
}

Library::~Library() {
    if (handle) dlclose(handle);
}

Instance::Instance(const Library& library, vst::HostCallback callback) {
    record = library.entry()(callback);
    if (!record) throw RefusedError(library.path() + ": the plug-in's entry returned no instance");
    if (record->magic != vst::kEffectMagic) {
        record = nullptr;
        throw LoadError(library.path() + ": the entry returned a record without the VST magic");
    }
}

Instance::~Instance() {
    close();
}

// Clears record before sending effClose, so a second close() or the destructor finds null and does
// not close twice. The other methods use record unchecked and must not be called afterwards.
vst::IntPtr Instance::close() {
    if (!record) return 0;
    vst::AEffect* closing = record;
    record = nullptr;
    return closing->dispatcher(closing, vst::effClose, 0, 0, nullptr, 0.0f);
}

vst::IntPtr Instance::dispatch(vst::Int32 opcode, vst::Int32 index, vst::IntPtr value, void* ptr,
                               float opt) const {
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

std::string Instance::text(vst::Int32 opcode, vst::Int32 index) const {
    // Zeroed, so a plug-in that writes nothing yields an empty text; the last byte is set to zero
    // afterwards in case the buffer was filled to its end.
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void Instance::setParameter(vst::Int32 index, float value) const {
    record->setParameter(record, index, value);
}

float Instance::getParameter(vst::Int32 index) const {
    return record->getParameter(record, index);
}

// The rate travels in opt, the float argument, while the block size below goes in value.
void Instance::setSampleRate(float rate) const {
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
}
void Instance::setBlockSize(vst::Int32 frames) const {
    dispatch(vst::effSetBlockSize, 0, frames);
}
void Instance::resume() const {
    dispatch(vst::effMainsChanged, 0, 1);
}
void Instance::suspend() const {
    dispatch(vst::effMainsChanged, 0, 0);
}

// Index 1 asks for the current program, 0 for the whole bank. The plug-in owns the memory it
// points data at, so the bytes are copied at once, and by size, as they may hold zeros.
std::string Instance::chunk(bool isPreset) const {
    void* data = nullptr;
    const vst::IntPtr size = dispatch(vst::effGetChunk, isPreset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

vst::IntPtr Instance::setChunk(const std::string& bytes, bool isPreset) const {
    return dispatch(vst::effSetChunk, isPreset ? 1 : 0, static_cast<vst::IntPtr>(bytes.size()),
                    const_cast<char*>(bytes.data()));
}

void Instance::processReplacing(float** inputs, float** outputs, vst::Int32 frames) const {
    record->processReplacing(record, inputs, outputs, frames);
}

// Needs an effect whose record fills in this function: the pointer is called as it stands.
void Instance::processDoubleReplacing(double** inputs, double** outputs, vst::Int32 frames) const {
    record->processDoubleReplacing(record, inputs, outputs, frames);
}

std::string defaultPluginPath() {
    if (const char* path = std::getenv("VELMARIS_PLUGIN"); path && *path) return path;
#ifdef VELMARIS_DEFAULT_PLUGIN
    return VELMARIS_DEFAULT_PLUGIN;
#else
    return {};
#endif
}

}  // namespace host
