// A recording LV2 edition for the real-host tests. A host loads its bundle
// in the place of Velmaris.lv2 (the same URI and ports); it loads the real
// library (VELMARIS_RECORD_TARGET), forwards every call unchanged and writes
// each as the VST edition's calls that give the same bits, to the call log
// of the VST recorder (VELMARIS_RECORD_LOG, the path plus ".PID"). The
// real-host checker then replays the log through the VST deliverable and the
// reference model:
//   instantiate      the creation of an instance, with the values rand()
//                    gave meanwhile, then effSetSampleRate of the held rate
//   run(n)           setParameter of each control the run read, then
//                    processReplacing of n frames
//   a reactivation   a new instance from the same draws and rate, with the
//                    controls last read: the LV2 edition starts afresh then
// Preloaded into the host process (LD_PRELOAD), it also stands in for the C
// library's rand() so that it sees the draws. This is test code: it takes a
// lock, allocates and writes files on the audio thread.
#include <lv2/core/lv2.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aeffect.h"
#include "call_log.h"
#include "call_log_writer.h"
#include "logged_instance.h"
#include "recorder_setup.h"

namespace {

using calllog::drawsOfCreation;
using calllog::Record;
using calllog::recordOf;
using calllog::sameBits;

calllog::Writer& theLog() {
    static calllog::Writer log("velmaris LV2 recorder");
    return log;
}

struct Target {
    const LV2_Descriptor* plugin = nullptr;
    std::string bundlePath;  // with the trailing separator
};

const Target& target() {
    static const Target loaded = [] {
        Target t;
        calllog::loadTarget(theLog(), "velmaris LV2 recorder",
                            [&](const host::SharedLibrary& library, const std::string& file) {
                                const auto entry =
                                    library.function<LV2_Descriptor_Function>("lv2_descriptor");
                                t.plugin = entry ? entry(0) : nullptr;
                                t.bundlePath = file.substr(0, file.rfind('/') + 1);
                                return true;
                            });
        return t;
    }();
    return loaded;
}

// The held rate, as the LV2 edition holds it (a host gives ordinary rates).
float heldRate(double rate) {
    return static_cast<float>(rate);
}

enum Port : std::uint32_t { kInL, kInR, kOutL, kOutR, kFreq, kReso, kOutput, kPorts };

struct Shell : calllog::LoggedInstance {
    Shell() : LoggedInstance(theLog()) {}

    LV2_Handle inner = nullptr;
    void* ports[kPorts] = {};
    bool deactivated = false;
};

Shell* shellOf(LV2_Handle handle) {
    return static_cast<Shell*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    const Target& real = target();
    if (!real.plugin) return nullptr;
    auto* shell = new Shell;
    shell->rate = heldRate(rate);
    drawsOfCreation = &shell->draws;
    shell->inner = real.plugin->instantiate(real.plugin, rate, real.bundlePath.c_str(), features);
    drawsOfCreation = nullptr;
    if (!shell->inner) {
        delete shell;
        return nullptr;
    }
    shell->announce(true);
    return shell;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    Shell* shell = shellOf(handle);
    if (port < kPorts) shell->ports[port] = data;
    target().plugin->connect_port(shell->inner, port, data);
}

void activate(LV2_Handle handle) {
    Shell* shell = shellOf(handle);
    if (shell->deactivated) shell->announce(true);
    shell->deactivated = false;
    target().plugin->activate(shell->inner);
}

void run(LV2_Handle handle, std::uint32_t frames) {
    Shell* shell = shellOf(handle);
    for (std::uint32_t k = 0; k < 3; ++k)
        if (const auto* control = static_cast<const float*>(shell->ports[kFreq + k]))
            shell->setValue(static_cast<std::int32_t>(k), *control);
    const auto* inL = static_cast<const float*>(shell->ports[kInL]);
    const auto* inR = static_cast<const float*>(shell->ports[kInR]);
    const auto* outL = static_cast<const float*>(shell->ports[kOutL]);
    const auto* outR = static_cast<const float*>(shell->ports[kOutR]);
    // Without all four buffers the edition filters nothing: a call of 0 frames.
    const bool complete = inL && inR && outL && outR;
    const std::size_t n = complete ? frames : 0;
    std::vector<float> inLeft(inL, inL + n), inRight(inR, inR + n);
    target().plugin->run(shell->inner, frames);
    std::vector<float> outLeft(outL, outL + n), outRight(outR, outR + n);
    Record record = recordOf(calllog::kProcess, shell->id);
    record.frames = static_cast<std::int32_t>(n);
    if (complete && outL == inL && outR == inR) record.flags |= calllog::kInPlace;
    const std::size_t bytes = n * sizeof(float);
    theLog().write(record, {{inLeft.data(), bytes},
                            {inRight.data(), bytes},
                            {outLeft.data(), bytes},
                            {outRight.data(), bytes}});
}

void deactivate(LV2_Handle handle) {
    Shell* shell = shellOf(handle);
    shell->deactivated = true;
    target().plugin->deactivate(shell->inner);
}

void cleanup(LV2_Handle handle) {
    Shell* shell = shellOf(handle);
    target().plugin->cleanup(shell->inner);
    delete shell;
}

const void* extensionData(const char* uri) {
    return target().plugin ? target().plugin->extension_data(uri) : nullptr;
}

}  // namespace

RECORDER_EXPORT int rand() {
    return calllog::watchedRand();
}

RECORDER_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    static const LV2_Descriptor descriptor = {"urn:quillmoth:velmaris",
                                              instantiate,
                                              connectPort,
                                              activate,
                                              run,
                                              deactivate,
                                              cleanup,
                                              extensionData};
    return index == 0 ? &descriptor : nullptr;
}
