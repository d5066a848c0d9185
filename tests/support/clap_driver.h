// The CLAP edition driven as a host drives it, every call through an
// EntryCaller (entry_caller.h), so a suite written for it runs its calls
// directly or from a skewed stack; with the host record, event lists and
// streams a CLAP host hands a plug-in. lv2_driver.h is the LV2 edition's
// counterpart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "clap.h"
#include "clap_host.h"
#include "entry_caller.h"

namespace support {

// The host record: the parameters extension (whose rescan calls it counts)
// and nothing else; every call of the plug-in into the host is counted.
class ClapHost {
public:
    // The function pointers of params are filled here, while those of record come from its member
    // initialiser. host_data must point to this object before the plug-in sees the record, since
    // the callbacks find their counters only through it.
    ClapHost() {
        record.host_data = this;
        params.rescan = [](const clap::Host* host, std::uint32_t flags) {
            ClapHost* self = of(host);
            ++self->calls;
            ++self->rescans;
            self->lastRescanFlags = flags;
        };
        params.clear = [](const clap::Host* host, clap::Id, std::uint32_t) { ++of(host)->calls; };
        params.request_flush = [](const clap::Host* host) { ++of(host)->calls; };
    }
    // A copy would carry a host_data that still points to the original, so its callbacks would
    // count there; copying is therefore ruled out.
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    const clap::Host* host() const noexcept { return &record; }

    int calls = 0;  // of every kind
    int rescans = 0;
    // Flags of the latest rescan only, overwritten by each one; 0 until the first.
    std::uint32_t lastRescanFlags = 0;

private:
    // host_data is a plain void pointer, so the callbacks can raise the counters although the
    // plug-in holds the record as const.
    static ClapHost* of(const clap::Host* host) { return static_cast<ClapHost*>(host->host_data); }

    clap::HostParams params{};
    clap::Host record{
        clap::kVersion,
        nullptr,
        "velmaris tests",
        "quillmoth",
        "",
        "1",
        [](const clap::Host* host, const char* id) -> const void* {
            // The query itself counts as a call, whatever id is asked for. A null id gets null
            // without reaching strcmp, and the returned params lives inside this object, so the
            // plug-in may use it only as long as the ClapHost exists.
            ClapHost* self = of(host);
            ++self->calls;
            return id && std::strcmp(id, clap::kExtParams) == 0 ? &self->params : nullptr;
        },
        [](const clap::Host* host) { ++of(host)->calls; },
        [](const clap::Host* host) { ++of(host)->calls; },
        [](const clap::Host* host) { ++of(host)->calls; },
    };
};

// A host's input event list: parameter values, and any other event as a
// header of its own type, space and size.
class ClapEvents {
public:
    // Both callbacks read events through ctx at the time of the call, so events added after the
    // list was handed out are seen as well.
    ClapEvents() {
        record.ctx = this;
        record.size = [](const clap::InputEvents* list) {
            return static_cast<std::uint32_t>(of(list)->events.size());
        };
        // An index at or past the end gives null. A returned header points into the vector's
        // storage, so adding events or clearing the list can invalidate it.
        record.get = [](const clap::InputEvents* list,
                        std::uint32_t index) -> const clap::EventHeader* {
            const ClapEvents* self = of(list);
            return index < self->events.size() ? &self->events[index].header : nullptr;
        };
    }
    // Delegating to the default constructor sets ctx to the new object; a memberwise copy would
    // leave the new list reading the events of the old one.
    ClapEvents(const ClapEvents& other) : ClapEvents() { events = other.events; }
    // Only the events move over. Copying record too would redirect this list's ctx to the other
    // object.
    ClapEvents& operator=(const ClapEvents& other) {
        events = other.events;
        return *this;
    }

    // Appends without sorting, so the caller adds events in ascending time, the order CLAP asks of
    // an input list. Another type or space keeps the same payload under a different header.
    // Returns the list so that calls can be chained.
    ClapEvents& value(std::uint32_t time, clap::Id id, double value,
                      std::uint16_t type = clap::kEventParamValue,
                      std::uint16_t space = clap::kCoreEventSpace) {
        clap::EventParamValue event{};
        event.header = {sizeof event, time, space, type, 0};
        event.param_id = id;
        // In CLAP, -1 in these four fields is the wildcard, so the value addresses the parameter
        // as a whole and no single note, port, channel or key.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        events.push_back(event);
        return *this;
    }
    // An event of another kind, with the given size in its header.
    ClapEvents& other(std::uint32_t time, std::uint16_t type, std::uint32_t size,
                      std::uint16_t space = clap::kCoreEventSpace) {
        // The storage is a full parameter event whatever size the header claims. Read by mistake
        // as a parameter value, it would set id 0 to 0.25, which a test can notice.
        clap::EventParamValue event{};
        event.header = {size, time, space, type, 0};
        event.value = 0.25;
        events.push_back(event);
        return *this;
    }

    // Empty again, keeping its memory for the next block's events.
    void clear() noexcept { events.clear(); }

    const clap::InputEvents* list() const noexcept { return &record; }
    std::size_t size() const noexcept { return events.size(); }
    const clap::EventParamValue& operator[](std::size_t k) const { return events[k]; }

private:
    static const ClapEvents* of(const clap::InputEvents* list) {
        return static_cast<const ClapEvents*>(list->ctx);
    }
    std::vector<clap::EventParamValue> events;
    clap::InputEvents record{};
};

// Streams that move at most step bytes per call; reading fails (-1) after
// failAfter bytes when that is set.
class ClapOutputStream {
public:
    explicit ClapOutputStream(std::size_t step = SIZE_MAX, std::size_t failAfter = SIZE_MAX)
        : maxStep(step), failAt(failAfter) {
        record.ctx = this;
        record.write = [](const clap::OutputStream* stream, const void* buffer,
                          std::uint64_t size) -> std::int64_t {
            auto* self = static_cast<ClapOutputStream*>(stream->ctx);
            ++self->calls;
            // The limit is checked against the total over all calls before anything moves, which
            // also keeps the subtraction below from wrapping. With step 5 and failAfter 7, writing
            // 12 bytes moves 5, then 2, then returns -1.
            if (self->bytes.size() >= self->failAt) return -1;
            const std::size_t moved = static_cast<std::size_t>(
                std::min<std::uint64_t>({size, self->maxStep, self->failAt - self->bytes.size()}));
            self->bytes.append(static_cast<const char*>(buffer), moved);
            return static_cast<std::int64_t>(moved);
        };
    }
    const clap::OutputStream* stream() const noexcept { return &record; }
    std::string bytes;
    int calls = 0;

private:
    std::size_t maxStep, failAt;
    clap::OutputStream record{};
};

// The reading side: serves a fixed string from the front, remembering its position between calls,
// so one stream object gives its data once.
class ClapInputStream {
public:
    explicit ClapInputStream(std::string data, std::size_t step = SIZE_MAX,
                             std::size_t failAfter = SIZE_MAX)
        : bytes(std::move(data)), maxStep(step), failAt(failAfter) {
        record.ctx = this;
        record.read = [](const clap::InputStream* stream, void* buffer,
                         std::uint64_t size) -> std::int64_t {
            auto* self = static_cast<ClapInputStream*>(stream->ctx);
            ++self->calls;
            if (self->position >= self->failAt) return -1;
            // At the end of the data this comes to 0, which CLAP reads as end of stream: 12 bytes
            // with step 5 arrive as 5, 5, 2, then 0. When failAfter equals the data size, the
            // check above answers -1 there instead.
            const std::size_t moved = static_cast<std::size_t>(
                std::min<std::uint64_t>({size, self->maxStep, self->bytes.size() - self->position,
                                         self->failAt - self->position}));
            std::memcpy(buffer, self->bytes.data() + self->position, moved);
            self->position += moved;
            return static_cast<std::int64_t>(moved);
        };
    }
    const clap::InputStream* stream() const noexcept { return &record; }
    int calls = 0;

private:
    std::string bytes;
    std::size_t maxStep, failAt;
    std::size_t position = 0;
    clap::InputStream record{};
};

// One plug-in of the library's factory and every call a host makes on it.
class ClapDriver {
public:
    // Fetches the factory only; create() makes the plug-in. The library and a clapHost passed in
    // are kept by pointer and must outlive the driver, because the destructor may still call into
    // the plug-in, which may call the host.
    ClapDriver(const host::ClapLibrary& library, EntryCaller entryCaller = {},
               const ClapHost* clapHost = nullptr)
        : call(entryCaller), entry(library.entry()), hostRecord(clapHost ? clapHost : &ownHost) {
        factory = static_cast<const clap::PluginFactory*>(
            call(entry->get_factory, clap::kPluginFactoryId));
        if (!factory) throw std::runtime_error("no plug-in factory");
    }
    ~ClapDriver() {
        if (plugin) destroy();
    }
    ClapDriver(const ClapDriver&) = delete;
    ClapDriver& operator=(const ClapDriver&) = delete;

    const EntryCaller& caller() const noexcept { return call; }
    const clap::PluginFactory* pluginFactory() const noexcept { return factory; }
    const clap::Plugin* handle() const noexcept { return plugin; }
    // The driver's built-in host, whose counters move only if no other ClapHost was given to the
    // constructor.
    const ClapHost& host() const noexcept { return ownHost; }

    std::uint32_t pluginCount() { return call(factory->get_plugin_count, factory); }
    const clap::PluginDescriptor* descriptor(std::uint32_t index) {
        return call(factory->get_plugin_descriptor, factory, index);
    }
    // create_plugin, then init(); throws when either fails.
    void create(const char* id = "com.quillmoth.velmaris") {
        // The handle is stored before init() runs, so when init() or an extension lookup fails and
        // this throws, the destructor still destroys the plug-in. An earlier plug-in must be
        // destroyed first, as its handle is overwritten here.
        plugin = call(factory->create_plugin, factory, hostRecord->host(), id);
        if (!plugin) throw std::runtime_error(std::string("no plug-in for ") + id);
        if (!call(plugin->init, plugin)) throw std::runtime_error("init() refused");
        // CLAP allows get_extension only after init(). The port, parameter and state methods below
        // call through these pointers, so they need a successful create() first.
        ports = static_cast<const clap::PluginAudioPorts*>(extension(clap::kExtAudioPorts));
        params = static_cast<const clap::PluginParams*>(extension(clap::kExtParams));
        state = static_cast<const clap::PluginState*>(extension(clap::kExtState));
        if (!ports || !params || !state) throw std::runtime_error("an extension is missing");
    }
    // Needs a live plug-in, and neither stops processing nor deactivates, which the caller does
    // beforehand. Clearing the handle keeps the destructor from destroying it a second time; the
    // extension pointers are not cleared and must not be used until the next create().
    void destroy() {
        call(plugin->destroy, plugin);
        plugin = nullptr;
    }

    const void* extension(const char* id) { return call(plugin->get_extension, plugin, id); }
    // Later blocks must keep their frame count within these limits, 1 to 4096 by default.
    bool activate(double rate, std::uint32_t minFrames = 1, std::uint32_t maxFrames = 4096) {
        return call(plugin->activate, plugin, rate, minFrames, maxFrames);
    }
    void deactivate() { call(plugin->deactivate, plugin); }
    bool startProcessing() { return call(plugin->start_processing, plugin); }
    void stopProcessing() { call(plugin->stop_processing, plugin); }
    void reset() { call(plugin->reset, plugin); }
    clap::ProcessStatus process(const clap::Process& process) {
        return call(plugin->process, plugin, &process);
    }
    void onMainThread() { call(plugin->on_main_thread, plugin); }

    std::uint32_t portCount(bool isInput) { return call(ports->count, plugin, isInput); }
    bool portInfo(std::uint32_t index, bool isInput, clap::AudioPortInfo* info) {
        return call(ports->get, plugin, index, isInput, info);
    }

    std::uint32_t paramCount() { return call(params->count, plugin); }
    bool paramInfo(std::uint32_t index, clap::ParamInfo* info) {
        return call(params->get_info, plugin, index, info);
    }
    bool paramValue(clap::Id id, double* value) {
        return call(params->get_value, plugin, id, value);
    }
    double paramValue(clap::Id id) {
        // If get_value returns true without writing, the caller receives this -1.0.
        double value = -1.0;
        if (!paramValue(id, &value)) throw std::runtime_error("get_value refused");
        return value;
    }
    bool valueToText(clap::Id id, double value, char* text, std::uint32_t size) {
        return call(params->value_to_text, plugin, id, value, text, size);
    }
    bool textToValue(clap::Id id, const char* text, double* value) {
        return call(params->text_to_value, plugin, id, text, value);
    }
    // Delivers parameter events without an audio block; events the plug-in tries to send back are
    // refused by noOutput.
    void flush(const clap::InputEvents* in) {
        call(params->flush, plugin, in, static_cast<const clap::OutputEvents*>(&noOutput));
    }

    bool save(const clap::OutputStream* stream) { return call(state->save, plugin, stream); }
    bool load(const clap::InputStream* stream) { return call(state->load, plugin, stream); }

    // 32-bit or 64-bit stereo buffers, one port each way, with events.
    template <typename Sample>
    clap::ProcessStatus process(Sample* const* inputs, Sample* const* outputs, std::uint32_t frames,
                                const clap::InputEvents* events,
                                std::uint64_t* outputMask = nullptr) {
        clap::AudioBuffer in{};
        clap::AudioBuffer out{};
        // The sample size picks which pointer is set; the other stays null from the initialisation
        // above, and that is how the plug-in tells the two precisions apart. The branch must be
        // constexpr, since the cast in the other one would not compile for this Sample.
        if constexpr (sizeof(Sample) == 4) {
            in.data32 = const_cast<float**>(inputs);
            out.data32 = const_cast<float**>(outputs);
        } else {
            in.data64 = const_cast<double**>(inputs);
            out.data64 = const_cast<double**>(outputs);
        }
        in.channel_count = out.channel_count = 2;
        in.constant_mask = 0;
        // No input channel is declared constant, while the output mask starts with every bit set.
        // A plug-in that never writes the mask thus hands back all ones through outputMask,
        // distinct from one that clears it.
        out.constant_mask = ~std::uint64_t{0};
        // The -1 says that no steady time is available, and the null transport that the host is
        // free-running. The two 1s are the port counts for in and out.
        const clap::Process block{-1, frames, nullptr, &in, &out, 1, 1, events, &noOutput};
        const clap::ProcessStatus status = process(block);
        if (outputMask) *outputMask = out.constant_mask;
        return status;
    }

private:
    EntryCaller call;
    const clap::PluginEntry* entry;
    ClapHost ownHost;
    // Either &ownHost or the caller's record; not owned.
    const ClapHost* hostRecord;
    const clap::PluginFactory* factory = nullptr;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    // Its try_push answers false to every event, as a host with a full output queue would, so
    // nothing the plug-in sends is stored.
    clap::OutputEvents noOutput{
        nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return false; }};
};

}  // namespace support
