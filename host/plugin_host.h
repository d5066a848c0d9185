// A small VST 2.4 host: loads a plug-in library with dlopen and reaches it
// only through its entry, its effect record and the record's dispatcher,
// as a DAW does. Shared by the tests and the command-line tools.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "aeffect.h"

namespace host {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The host side of the callback: what the plug-in asked, and what we answer.
// One callback serves every instance, so the log is global to the process.
struct CallbackLog {
    long calls = 0;
    vst::Int32 lastOpcode = -1;
    const vst::AEffect* lastEffect = nullptr;
};
CallbackLog& callbackLog() noexcept;
// The answer to audioMasterVersion; 2400 unless a test changes it.
void setHostVersion(vst::IntPtr version) noexcept;
vst::IntPtr hostCallback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                         vst::IntPtr value, void* ptr, float opt);

using EntryProc = vst::AEffect* (*)(vst::HostCallback);

// An open plug-in library; closing it unloads the code.
class Library {
public:
    // Throws LoadError with the loader's reason.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    EntryProc entry() const noexcept { return vstPluginMain; }
    EntryProc mainEntry() const noexcept { return legacyMain; }
    const std::string& path() const noexcept { return libraryPath; }

private:
    std::string libraryPath;
    void* handle = nullptr;
    EntryProc vstPluginMain = nullptr;
    EntryProc legacyMain = nullptr;
};

// One instance: the record from the entry, closed with effClose at the end.
class Instance {
public:
    // Throws LoadError when the entry gives no record or a record without
    // the VST magic.
    explicit Instance(const Library& library, vst::HostCallback callback = hostCallback);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst::AEffect* effect() const noexcept { return record; }
    vst::IntPtr dispatch(vst::Int32 opcode, vst::Int32 index = 0, vst::IntPtr value = 0,
                         void* ptr = nullptr, float opt = 0.0f) const;
    // Closes now; the destructor then does nothing. Returns effClose's answer.
    vst::IntPtr close();

    std::string text(vst::Int32 opcode, vst::Int32 index = 0) const;  // text requests
    void setParameter(vst::Int32 index, float value) const;
    float getParameter(vst::Int32 index) const;
    void setSampleRate(float rate) const;
    void setBlockSize(vst::Int32 frames) const;
    void resume() const;
    void suspend() const;
    std::string chunk(bool isPreset = false) const;
    vst::IntPtr setChunk(const std::string& bytes, bool isPreset = false) const;

    void processReplacing(float** inputs, float** outputs, vst::Int32 frames) const;
    void processDoubleReplacing(double** inputs, double** outputs, vst::Int32 frames) const;

private:
    vst::AEffect* record = nullptr;
};

// Where the deliverable of this build lies; the VELMARIS_PLUGIN environment
// variable overrides it.
std::string defaultPluginPath();

}  // namespace host
