// A recording CLAP edition for the real-host tests. A host loads this
// Velmaris.clap in the place of the real one; it loads the real library
// (VELMARIS_RECORD_TARGET), forwards every call unchanged and writes each as
// the VST 2 edition's calls that give the same bits, to the call log of the
// VST recorder (VELMARIS_RECORD_LOG, the path plus ".PID"). The real-host
// checker then replays the log through the VST 2 deliverable and the
// reference model:
//   create_plugin      the creation of an instance, with the values rand()
//                      gave meanwhile
//   activate           effSetSampleRate of the rate as the edition holds it
//   state load         effSetChunk of the 12 bytes the edition then holds
//   flush              setParameter of the values new to the log
//   process            for each part of the block between the points where
//                      a value changes: setParameter of the values new to
//                      the log, then processReplacing of the part
//   a reactivation,    a new instance from the same draws and rate, with the
//   reset              values last held: the CLAP edition starts afresh then
// Preloaded into the host process (LD_PRELOAD), it also stands in for the C
// library's rand() so that it sees the draws. This is test code: it takes a
// lock, allocates and writes files on the audio thread.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aeffect.h"
#include "call_log.h"
#include "call_log_writer.h"
#include "clap.h"
#include "logged_instance.h"
#include "recorder_setup.h"

namespace {

using calllog::drawsOfCreation;
using calllog::Record;
using calllog::recordOf;
using calllog::sameBits;

calllog::Writer& theLog() {
    static calllog::Writer log("velmaris CLAP recorder");
    return log;
}

const clap::PluginEntry* target() {
    static const clap::PluginEntry* const loaded = [] {
        const clap::PluginEntry* entry = nullptr;
        calllog::loadTarget(
            theLog(), "velmaris CLAP recorder",
            [&](const host::SharedLibrary& library, const std::string& path) {
                entry = static_cast<const clap::PluginEntry*>(library.symbol("clap_entry"));
                if (!entry || !entry->init || !entry->init(path.c_str())) entry = nullptr;
                return entry != nullptr;
            });
        return entry;
    }();
    return loaded;
}

const clap::PluginFactory* targetFactory() {
    const clap::PluginEntry* entry = target();
    return entry
               ? static_cast<const clap::PluginFactory*>(entry->get_factory(clap::kPluginFactoryId))
               : nullptr;
}

// A parameter value event for one of the three parameters, as the edition
// takes it; null for anything else.
const clap::EventParamValue* valueEvent(const clap::EventHeader* header) {
    if (!header || header->space_id != clap::kCoreEventSpace ||
        header->type != clap::kEventParamValue || header->size < sizeof(clap::EventParamValue))
        return nullptr;
    const auto* event = reinterpret_cast<const clap::EventParamValue*>(header);
    return event->param_id < 3 ? event : nullptr;
}

// The edition holds a host's double as the nearest float.
float heldOf(double value) {
    return static_cast<float>(value);
}

struct Point {
    std::uint32_t offset;
    std::int32_t index;
    float value;
};

std::vector<Point> pointsOf(const clap::InputEvents* events) {
    std::vector<Point> points;
    const std::uint32_t count = events && events->size && events->get ? events->size(events) : 0;
    for (std::uint32_t k = 0; k < count; ++k)
        if (const clap::EventParamValue* event = valueEvent(events->get(events, k)))
            points.push_back({event->header.time, static_cast<std::int32_t>(event->param_id),
                              heldOf(event->value)});
    return points;
}

// Captures what a state save writes.
struct Capture {
    std::string bytes;
    static std::int64_t write(const clap::OutputStream* stream, const void* buffer,
                              std::uint64_t size) {
        static_cast<Capture*>(stream->ctx)
            ->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
        return static_cast<std::int64_t>(size);
    }
};

struct Shell : calllog::LoggedInstance {
    Shell() : LoggedInstance(theLog()) {}

    clap::Plugin face;  // what the host holds
    const clap::Plugin* real = nullptr;
    bool active = false;
    bool deactivated = false;

    template <typename Extension>
    const Extension* realExtension(const char* extension) const {
        return static_cast<const Extension*>(real->get_extension(real, extension));
    }

    void logPart(const std::vector<float>* in, const std::vector<float>* out, std::uint32_t from,
                 std::uint32_t frames, bool inPlace) {
        Record record = recordOf(calllog::kProcess, id);
        record.frames = static_cast<std::int32_t>(frames);
        if (inPlace) record.flags |= calllog::kInPlace;
        const std::size_t bytes = static_cast<std::size_t>(frames) * sizeof(float);
        const auto at = [from](const std::vector<float>& samples) { return samples.data() + from; };
        theLog().write(
            record,
            {{at(in[0]), bytes}, {at(in[1]), bytes}, {at(out[0]), bytes}, {at(out[1]), bytes}});
    }

    void takeValues(const std::vector<Point>& points) {
        for (const Point& point : points) setValue(point.index, point.value);
    }

    clap::ProcessStatus process(const clap::Process* call);
};

Shell* shellOf(const clap::Plugin* plugin) {
    return static_cast<Shell*>(plugin->plugin_data);
}

float* const* channelsOf(const clap::AudioBuffer* buffers, std::uint32_t count) {
    if (!buffers || count < 1 || buffers[0].channel_count < 2 || !buffers[0].data32) return nullptr;
    float* const* pair = buffers[0].data32;
    return pair[0] && pair[1] ? pair : nullptr;
}

clap::ProcessStatus Shell::process(const clap::Process* call) {
    if (!call) return real->process(real, call);
    const std::vector<Point> points = pointsOf(call->in_events);
    float* const* in = channelsOf(call->audio_inputs, call->audio_inputs_count);
    float* const* out = channelsOf(call->audio_outputs, call->audio_outputs_count);
    const std::uint32_t frames = call->frames_count;
    std::vector<float> inputs[2], outputs[2];
    for (int c = 0; c < 2 && in && out; ++c) inputs[c].assign(in[c], in[c] + frames);
    const clap::ProcessStatus answer = real->process(real, call);
    if (!in || !out || answer == clap::kProcessError) {
        // Nothing was filtered; the values still took effect, as a flush's.
        if (active) takeValues(points);
        return answer;
    }
    for (int c = 0; c < 2; ++c) outputs[c].assign(out[c], out[c] + frames);
    const bool inPlace = in[0] == out[0] && in[1] == out[1];

    std::uint32_t done = 0;
    bool called = false;
    for (const Point& point : points) {
        if (sameBits(held[point.index], point.value)) continue;
        const std::uint32_t at = std::min(std::max(point.offset, done), frames);
        if (at > done) {
            logPart(inputs, outputs, done, at - done, inPlace);
            done = at;
            called = true;
        }
        setValue(point.index, point.value);
    }
    if (done < frames || !called) logPart(inputs, outputs, done, frames - done, inPlace);
    return answer;
}

// --- the plug-in record: each call forwarded --------------------------------

bool pluginInit(const clap::Plugin* plugin) {
    const clap::Plugin* real = shellOf(plugin)->real;
    return real->init(real);
}

void pluginDestroy(const clap::Plugin* plugin) {
    Shell* shell = shellOf(plugin);
    shell->real->destroy(shell->real);
    delete shell;
}

bool pluginActivate(const clap::Plugin* plugin, double rate, std::uint32_t minFrames,
                    std::uint32_t maxFrames) {
    Shell* shell = shellOf(plugin);
    const bool answer = shell->real->activate(shell->real, rate, minFrames, maxFrames);
    if (!answer) return answer;
    if (shell->deactivated) shell->announce(false);
    shell->deactivated = false;
    shell->active = true;
    shell->rate = heldOf(rate);
    shell->logRate();
    return answer;
}

void pluginDeactivate(const clap::Plugin* plugin) {
    Shell* shell = shellOf(plugin);
    shell->real->deactivate(shell->real);
    if (shell->active) shell->deactivated = true;
    shell->active = false;
}

bool pluginStartProcessing(const clap::Plugin* plugin) {
    const clap::Plugin* real = shellOf(plugin)->real;
    return real->start_processing(real);
}

void pluginStopProcessing(const clap::Plugin* plugin) {
    const clap::Plugin* real = shellOf(plugin)->real;
    real->stop_processing(real);
}

void pluginReset(const clap::Plugin* plugin) {
    Shell* shell = shellOf(plugin);
    shell->real->reset(shell->real);
    if (shell->active) {
        shell->announce(false);
        shell->logRate();
    }
}

clap::ProcessStatus pluginProcess(const clap::Plugin* plugin, const clap::Process* call) {
    return shellOf(plugin)->process(call);
}

void pluginOnMainThread(const clap::Plugin* plugin) {
    const clap::Plugin* real = shellOf(plugin)->real;
    real->on_main_thread(real);
}

// --- the extensions: the real one's, called with the real record ------------------

std::uint32_t portsCount(const clap::Plugin* plugin, bool isInput) {
    const Shell* shell = shellOf(plugin);
    return shell->realExtension<clap::PluginAudioPorts>(clap::kExtAudioPorts)
        ->count(shell->real, isInput);
}
bool portsGet(const clap::Plugin* plugin, std::uint32_t index, bool isInput,
              clap::AudioPortInfo* info) {
    const Shell* shell = shellOf(plugin);
    return shell->realExtension<clap::PluginAudioPorts>(clap::kExtAudioPorts)
        ->get(shell->real, index, isInput, info);
}

const clap::PluginParams* realParams(const Shell* shell) {
    return shell->realExtension<clap::PluginParams>(clap::kExtParams);
}
std::uint32_t paramsCount(const clap::Plugin* plugin) {
    const Shell* shell = shellOf(plugin);
    return realParams(shell)->count(shell->real);
}
bool paramsGetInfo(const clap::Plugin* plugin, std::uint32_t index, clap::ParamInfo* info) {
    const Shell* shell = shellOf(plugin);
    return realParams(shell)->get_info(shell->real, index, info);
}
bool paramsGetValue(const clap::Plugin* plugin, clap::Id id, double* value) {
    const Shell* shell = shellOf(plugin);
    return realParams(shell)->get_value(shell->real, id, value);
}
bool paramsValueToText(const clap::Plugin* plugin, clap::Id id, double value, char* display,
                       std::uint32_t size) {
    const Shell* shell = shellOf(plugin);
    return realParams(shell)->value_to_text(shell->real, id, value, display, size);
}
bool paramsTextToValue(const clap::Plugin* plugin, clap::Id id, const char* display,
                       double* value) {
    const Shell* shell = shellOf(plugin);
    return realParams(shell)->text_to_value(shell->real, id, display, value);
}
void paramsFlush(const clap::Plugin* plugin, const clap::InputEvents* in,
                 const clap::OutputEvents* out) {
    Shell* shell = shellOf(plugin);
    realParams(shell)->flush(shell->real, in, out);
    shell->takeValues(pointsOf(in));
}

bool stateSave(const clap::Plugin* plugin, const clap::OutputStream* stream) {
    const Shell* shell = shellOf(plugin);
    return shell->realExtension<clap::PluginState>(clap::kExtState)->save(shell->real, stream);
}
bool stateLoad(const clap::Plugin* plugin, const clap::InputStream* stream) {
    Shell* shell = shellOf(plugin);
    const auto* state = shell->realExtension<clap::PluginState>(clap::kExtState);
    const bool answer = state->load(shell->real, stream);
    if (answer) {
        Capture held;
        const clap::OutputStream capture{&held, Capture::write};
        if (state->save(shell->real, &capture)) shell->logChunk(held.bytes);
    }
    return answer;
}

std::uint32_t latencyGet(const clap::Plugin* plugin) {
    const Shell* shell = shellOf(plugin);
    return shell->realExtension<clap::PluginLatency>(clap::kExtLatency)->get(shell->real);
}

const clap::PluginAudioPorts kPorts{portsCount, portsGet};
const clap::PluginParams kParams{paramsCount,       paramsGetInfo,     paramsGetValue,
                                 paramsValueToText, paramsTextToValue, paramsFlush};
const clap::PluginState kState{stateSave, stateLoad};
const clap::PluginLatency kLatency{latencyGet};

// Ours for each extension the real one offers.
const void* pluginGetExtension(const clap::Plugin* plugin, const char* id) {
    const Shell* shell = shellOf(plugin);
    if (!id || !shell->real->get_extension(shell->real, id)) return nullptr;
    if (std::strcmp(id, clap::kExtAudioPorts) == 0) return &kPorts;
    if (std::strcmp(id, clap::kExtParams) == 0) return &kParams;
    if (std::strcmp(id, clap::kExtState) == 0) return &kState;
    if (std::strcmp(id, clap::kExtLatency) == 0) return &kLatency;
    std::fprintf(stderr, "velmaris CLAP recorder: extension %s left out\n", id);
    return nullptr;
}

// --- the factory and the entry ---------------------------------------------------

std::uint32_t factoryCount(const clap::PluginFactory*) {
    const clap::PluginFactory* real = targetFactory();
    return real ? real->get_plugin_count(real) : 0;
}

const clap::PluginDescriptor* factoryDescriptor(const clap::PluginFactory*, std::uint32_t index) {
    const clap::PluginFactory* real = targetFactory();
    return real ? real->get_plugin_descriptor(real, index) : nullptr;
}

const clap::Plugin* factoryCreate(const clap::PluginFactory*, const clap::Host* host,
                                  const char* pluginId) {
    const clap::PluginFactory* real = targetFactory();
    if (!real) return nullptr;
    auto* shell = new Shell;
    drawsOfCreation = &shell->draws;
    shell->real = real->create_plugin(real, host, pluginId);
    drawsOfCreation = nullptr;
    if (!shell->real) {
        delete shell;
        return nullptr;
    }
    shell->face = {shell->real->desc,
                   shell,
                   pluginInit,
                   pluginDestroy,
                   pluginActivate,
                   pluginDeactivate,
                   pluginStartProcessing,
                   pluginStopProcessing,
                   pluginReset,
                   pluginProcess,
                   pluginGetExtension,
                   pluginOnMainThread};
    shell->announce(false);
    return &shell->face;
}

const clap::PluginFactory kFactory{factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char*) {
    return target() != nullptr;
}

void entryDeinit() {}

const void* entryGetFactory(const char* id) {
    return id && std::strcmp(id, clap::kPluginFactoryId) == 0 && targetFactory() ? &kFactory
                                                                                 : nullptr;
}

}  // namespace

RECORDER_EXPORT int rand() {
    return calllog::watchedRand();
}

RECORDER_EXPORT const clap::PluginEntry clap_entry{clap::kVersion, entryInit, entryDeinit,
                                                   entryGetFactory};
