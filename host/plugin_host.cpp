#include "plugin_host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace host {

namespace {
CallbackLog theLog;
vst::IntPtr hostVersion = vst::kVstVersion;
}  // namespace

CallbackLog& callbackLog() noexcept { return theLog; }
void setHostVersion(vst::IntPtr version) noexcept { hostVersion = version; }

vst::IntPtr hostCallback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32, vst::IntPtr, void*,
                         float) {
    ++theLog.calls;
    theLog.lastOpcode = opcode;
    theLog.lastEffect = effect;
    return opcode == vst::audioMasterVersion ? hostVersion : 0;
}

Library::Library(const std::string& path) : libraryPath(path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw LoadError(reason ? reason : ("cannot load " + path));
    }
    vstPluginMain = reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain"));
    legacyMain = reinterpret_cast<EntryProc>(dlsym(handle, "main"));
    if (!vstPluginMain) vstPluginMain = legacyMain;
    if (!vstPluginMain) {
        dlclose(handle);
        throw LoadError(path + " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
    }
}

Library::~Library() {
    if (handle) dlclose(handle);
}

Instance::Instance(const Library& library, vst::HostCallback callback) {
    record = library.entry()(callback);
    if (!record) throw LoadError(library.path() + ": the plug-in's entry returned no instance");
    if (record->magic != vst::kEffectMagic) {
        record = nullptr;
        throw LoadError(library.path() + ": the entry returned a record without the VST magic");
    }
}

Instance::~Instance() { close(); }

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
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void Instance::setParameter(vst::Int32 index, float value) const {
    record->setParameter(record, index, value);
}

float Instance::getParameter(vst::Int32 index) const { return record->getParameter(record, index); }

void Instance::setSampleRate(float rate) const { dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate); }
void Instance::setBlockSize(vst::Int32 frames) const { dispatch(vst::effSetBlockSize, 0, frames); }
void Instance::resume() const { dispatch(vst::effMainsChanged, 0, 1); }
void Instance::suspend() const { dispatch(vst::effMainsChanged, 0, 0); }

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
