/*
 * Loads a VST 2.4 plug-in in two stages. Library checks the file before the system loader runs any
 * of its code and then resolves the entry; Instance calls that entry with a host callback and
 * works through the record it returns. Settings, texts and chunks go through dispatch(), while
 * parameters and audio use the record's own function pointers. The plug-in's code lives in the
 * library, so a Library must outlive every Instance made from it. After close() the record is
 * null, and no further request may be sent.
 */
#include "vst2_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host::vst2 {

namespace {
HostSettings theSettings;

// A text request answered into the plug-in's buffer: at most limit
// characters and a terminator.
vst::IntPtr answerText(void* ptr, const char* text, std::size_t limit) {
    if (!ptr) return 0;
    // The terminator comes on top of limit, so the buffer must hold limit + 1 bytes. With a limit
    // of 4, "quillmoth" would be cut to "quil" and fill 5 bytes.
    std::snprintf(static_cast<char*>(ptr), limit + 1, "%s", text);
    return 1;
}
}  // namespace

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
        // A plug-in may call back from inside its entry, before it has a record to pass; the
        // answer is then 0.
        case vst::audioMasterCurrentId: return effect ? effect->uniqueID : 0;
        case vst::audioMasterGetSampleRate:
            // The cast drops any fraction of the rate. Relaxed order is enough, as each setting
            // stands alone and publishes no other data.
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

namespace {
#if defined(_WIN32)
constexpr const char* kLibraryKind = "DLL (it has no PE header)";

// The path as the loader takes it.
const std::string& loadPathOf(const std::string& path) {
    return path;
}
std::string loadFailure(const std::string& path, const SharedLibrary& library) {
    return path + ": " + library.error();
}
#else
constexpr const char* kLibraryKind = "shared library (it has no ELF header)";

// A bare file name would send dlopen searching the system's library
// folders; the user means the file here.
std::string loadPathOf(const std::string& path) {
    // "plugin.so" becomes "./plugin.so"; "out/plugin.so" already has a slash and stays as it is.
    return path.find('/') == std::string::npos ? "./" + path : path;
}
// dlerror's text names the file.
std::string loadFailure(const std::string&, const SharedLibrary& library) {
    return library.error();
}
#endif
}  // namespace

Library::Library(const std::string& path) : libraryPath(path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) throw LoadError(path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw LoadError(path + " is a folder, not a plug-in library");
    // An empty answer means the file was not recognised as a library. Comparing architectures
    // before loading lets the message name both sides.
    const std::string architecture = libraryArchitecture(path);
    if (architecture.empty()) throw LoadError(path + " is not a " + kLibraryKind);
    if (architecture != hostArchitecture())
        throw LoadError(path + " is a " + architecture + " library; this host is " +
                        hostArchitecture() + " and cannot load it");
    library = SharedLibrary(loadPathOf(path));
    if (!library) throw LoadError(loadFailure(path, library));
    vstPluginMain = library.function<EntryProc>("VSTPluginMain");
    legacyMain = library.function<EntryProc>("main");
    // From here entry() gives main when VSTPluginMain is absent, while mainEntry() still tells
    // whether main itself is exported.
    if (!vstPluginMain) vstPluginMain = legacyMain;
    if (!vstPluginMain)
        throw LoadError(path +
                        " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
}

Library::~Library() = default;

Instance::Instance(const Library& library, vst::HostCallback callback) {
    // The plug-in may already call the callback during this call, so whatever the callback reads
    // must be set up beforehand.
    record = library.entry()(callback);
    if (!record) throw RefusedError(library.path() + ": the plug-in's entry returned no instance");
    // Checked before any function pointer of the record is used. A throw from this constructor
    // skips the destructor, so a rejected record is never sent effClose.
    if (record->magic != vst::kEffectMagic) {
        record = nullptr;
        throw LoadError(library.path() + ": the entry returned a record without the VST magic");
    }
}

Instance::~Instance() {
    // A foreign plug-in may throw here as well, perhaps while an exception
    // of its own unwinds the stack: nothing may leave a destructor.
    try {
        close();
    } catch (...) {
    }
}

vst::IntPtr Instance::close() {
    if (!record) return 0;
    vst::AEffect* closing = record;
    // Cleared before the call: should effClose throw, the destructor finds null and does not close
    // the same record twice. A second close() returns 0.
    record = nullptr;
    return closing->dispatcher(closing, vst::effClose, 0, 0, nullptr, 0.0f);
}

vst::IntPtr Instance::dispatch(vst::Int32 opcode, vst::Int32 index, vst::IntPtr value, void* ptr,
                               float opt) const {
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

std::string Instance::text(vst::Int32 opcode, vst::Int32 index) const {
    // Zeroed first, so a plug-in that writes nothing yields an empty string.
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    // Ends the text even if the plug-in filled all 256 bytes; at most 255 characters are returned.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void Instance::setParameter(vst::Int32 index, float value) const {
    record->setParameter(record, index, value);
}

float Instance::getParameter(vst::Int32 index) const {
    return record->getParameter(record, index);
}

void Instance::setSampleRate(float rate) const {
    // The rate travels in the float argument, whereas the block size goes in value.
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
}
void Instance::setBlockSize(vst::Int32 frames) const {
    dispatch(vst::effSetBlockSize, 0, frames);
}
void Instance::resume() const {
    // A value of 1 switches processing on and 0 switches it off. VST 2 hosts set rate and block
    // size while the plug-in is suspended, so those calls come before this one.
    dispatch(vst::effMainsChanged, 0, 1);
}
void Instance::suspend() const {
    dispatch(vst::effMainsChanged, 0, 0);
}

std::string Instance::chunk(bool isPreset) const {
    void* data = nullptr;
    // The plug-in stores the address of its own memory in data and returns the byte count. Index 1
    // asks for the current preset, 0 for the whole bank.
    const vst::IntPtr size = dispatch(vst::effGetChunk, isPreset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    // Copied with an explicit length, because the memory stays the plug-in's and a chunk may
    // contain zero bytes.
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

vst::IntPtr Instance::setChunk(const std::string& bytes, bool isPreset) const {
    return dispatch(vst::effSetChunk, isPreset ? 1 : 0, static_cast<vst::IntPtr>(bytes.size()),
                    const_cast<char*>(bytes.data()));
}

void Instance::processReplacing(float** inputs, float** outputs, vst::Int32 frames) const {
    record->processReplacing(record, inputs, outputs, frames);
}

void Instance::processDoubleReplacing(double** inputs, double** outputs, vst::Int32 frames) const {
    // Only for a plug-in that announces double-precision processing; the record's pointer is
    // called as it stands.
    record->processDoubleReplacing(record, inputs, outputs, frames);
}

}  // namespace host::vst2
