// A small VST 2.4 host: loads a plug-in library (shared_library.h) and reaches it
// only through its entry, its effect record and the record's dispatcher,
// as a DAW does. Shared by the tests and the command-line tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "aeffect.h"
#include "shared_library.h"

namespace host::vst2 {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library loaded, but its entry gave no instance: the plug-in declined.
struct RefusedError : LoadError {
    using LoadError::LoadError;
};

// [any thread] The least a host answers: its VST version (2400), and 0,
// "not supported", to everything else.
vst::IntPtr hostCallback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                         vst::IntPtr value, void* ptr, float opt);

// What a DAW-like host tells plug-ins that ask (third-party plug-ins ask for
// the sample rate, block size and the host's name). One setting per process;
// a plug-in may ask from any thread, so the values are atomic.
struct HostSettings {
    std::atomic<float> sampleRate{44100.0f};
    std::atomic<vst::Int32> blockSize{512};
};
HostSettings& hostSettings() noexcept;
// [any thread] hostCallback's version, and answers to the requests a DAW
// answers: sample rate, block size, vendor and product, language, and the
// notices (automation, display updates) taken without complaint.
vst::IntPtr dawCallback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                        vst::IntPtr value, void* ptr, float opt);

using EntryProc = vst::AEffect* (*)(vst::HostCallback);

// An open plug-in library; closing it unloads the code.
class Library {
public:
    // Throws LoadError with the reason: a missing file, a file that is no
    // shared library, one built for another architecture, the loader's
    // reason, or no VST entry.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    EntryProc entry() const noexcept { return vstPluginMain; }
    EntryProc mainEntry() const noexcept { return legacyMain; }
    const std::string& path() const noexcept { return libraryPath; }

private:
    std::string libraryPath;
    SharedLibrary library;
    EntryProc vstPluginMain = nullptr;
    EntryProc legacyMain = nullptr;
};

// One instance: the record from the entry, closed with effClose at the end.
class Instance {
public:
    // Throws RefusedError when the entry gives no record, LoadError when the
    // record lacks the VST magic.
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

}  // namespace host::vst2
