// A deliberately wrong CLAP edition for the real-host tests: the real
// library (VELMARIS_WRONG_TARGET) whose processing sees the "Output"
// parameter one single-precision step closer to 0 than the host set it, so
// its output gain is one step off. The host still reads back what it set.
// The tests must notice.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clap.h"
#include "shared_library.h"

namespace {

constexpr clap::Id kOutput = 2;

using ProcessProc = clap::ProcessStatus (*)(const clap::Plugin*, const clap::Process*);
// Set by factoryCreate before the host gets the plug-in, so it is there for the first process
// call.
ProcessProc realProcess = nullptr;

// The host's events with the Output values one step off, after an event
// that sets it so from the start of the block.
struct Shifted {
    // Owns the altered copies, while `order` points into it and at the host's own events. It must
    // not reallocate once `order` has pointers into it.
    std::vector<clap::EventParamValue> values;
    std::vector<const clap::EventHeader*> order;

    static std::uint32_t size(const clap::InputEvents* list) {
        return static_cast<std::uint32_t>(static_cast<Shifted*>(list->ctx)->order.size());
    }
    static const clap::EventHeader* get(const clap::InputEvents* list, std::uint32_t index) {
        const auto& order = static_cast<Shifted*>(list->ctx)->order;
        return index < order.size() ? order[index] : nullptr;
    }
};

// Takes effect at time 0 of the block. In CLAP, -1 for note, port, channel and key means that the
// value holds for all of them.
clap::EventParamValue outputEvent(double value) {
    clap::EventParamValue event{};
    event.header = {sizeof event, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    event.param_id = kOutput;
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    return event;
}

// The step is taken in float: one step of a double would mostly vanish when narrowed. 1.0 gives
// about 0.99999994, and 0 stays 0.
double oneStepOff(double value) {
    return std::nextafter(static_cast<float>(value), 0.0f);
}

// Runs the real process on a shifted event list, then sets the host's value again. If Output
// cannot be read, the call goes through unchanged.
clap::ProcessStatus process(const clap::Plugin* plugin, const clap::Process* call) {
    const auto* params =
        static_cast<const clap::PluginParams*>(plugin->get_extension(plugin, clap::kExtParams));
    double set = 1.0;
    if (!call || !params || !params->get_value(plugin, kOutput, &set))
        return realProcess(plugin, call);
    const clap::InputEvents* given = call->in_events;
    const std::uint32_t count = given && given->size ? given->size(given) : 0;
    Shifted shifted;
    // One place for the leading event and one for each of the host's, so push_back never moves the
    // values that `order` points at. With 3 events that is 4 places.
    shifted.values.reserve(count + 1);
    shifted.values.push_back(outputEvent(oneStepOff(set)));
    std::vector<const clap::EventHeader*> order{&shifted.values.back().header};
    for (std::uint32_t k = 0; k < count; ++k) {
        const clap::EventHeader* header = given->get(given, k);
        if (header && header->space_id == clap::kCoreEventSpace &&
            header->type == clap::kEventParamValue &&
            header->size >= sizeof(clap::EventParamValue)) {
            // A copy, because the host's event is const and has to keep its value; its time and
            // target stay as sent.
            clap::EventParamValue event;
            std::memcpy(&event, header, sizeof event);
            if (event.param_id == kOutput) {
                // Follows the host's latest value for the restore below: with 0.8 held and an
                // event of 0.5, the plug-in is left at 0.5.
                set = event.value;
                event.value = oneStepOff(event.value);
                shifted.values.push_back(event);
                order.push_back(&shifted.values.back().header);
                continue;
            }
        }
        order.push_back(header);
    }
    shifted.order = order;
    const clap::InputEvents list{&shifted, Shifted::size, Shifted::get};
    clap::Process changed = *call;
    changed.in_events = &list;
    const clap::ProcessStatus answer = realProcess(plugin, &changed);
    // What the host set, held again for its reads.
    clap::EventParamValue restore = outputEvent(set);
    Shifted back;
    back.order = {&restore.header};
    const clap::InputEvents backList{&back, Shifted::size, Shifted::get};
    // Needed for the next block too, which starts from get_value: without it, the value would slip
    // one step further with every block.
    params->flush(plugin, &backList, nullptr);
    return answer;
}

const clap::PluginEntry* realEntry() {
    static const clap::PluginEntry* const entry = []() -> const clap::PluginEntry* {
        const char* path = std::getenv("VELMARIS_WRONG_TARGET");
        // Loaded for good: the host holds the real plug-in's records.
        host::SharedLibrary library = path ? host::SharedLibrary(path) : host::SharedLibrary();
        library.keep();
        const auto* found = static_cast<const clap::PluginEntry*>(library.symbol("clap_entry"));
        if (!found)
            std::fprintf(stderr, "wrong velmaris: cannot load %s\n", path ? path : "(unset)");
        return found;
    }();
    return entry;
}

const clap::PluginFactory* realFactory() {
    const clap::PluginEntry* entry = realEntry();
    return entry
               ? static_cast<const clap::PluginFactory*>(entry->get_factory(clap::kPluginFactoryId))
               : nullptr;
}

// The factory calls use realFactory() untested, as entryGetFactory gives out kFactory only when it
// is not null.
std::uint32_t factoryCount(const clap::PluginFactory*) {
    return realFactory()->get_plugin_count(realFactory());
}

const clap::PluginDescriptor* factoryDescriptor(const clap::PluginFactory*, std::uint32_t index) {
    return realFactory()->get_plugin_descriptor(realFactory(), index);
}

// The real record, its process call in front of the real one.
const clap::Plugin* factoryCreate(const clap::PluginFactory*, const clap::Host* host,
                                  const char* id) {
    const clap::Plugin* plugin = realFactory()->create_plugin(realFactory(), host, id);
    if (!plugin) return nullptr;
    // Saved before the record is overwritten. Only this one pointer changes, so the host's other
    // calls go straight to the real plug-in.
    realProcess = plugin->process;
    const_cast<clap::Plugin*>(plugin)->process = process;
    return plugin;
}

const clap::PluginFactory kFactory{factoryCount, factoryDescriptor, factoryCreate};

// The real entry gets the path of its own library, not the one the host passed, which names this
// one.
bool entryInit(const char*) {
    const clap::PluginEntry* entry = realEntry();
    const char* path = std::getenv("VELMARIS_WRONG_TARGET");
    return entry && entry->init(path);
}

void entryDeinit() {
    if (const clap::PluginEntry* entry = realEntry()) entry->deinit();
}

const void* entryGetFactory(const char* id) {
    return id && std::strcmp(id, clap::kPluginFactoryId) == 0 && realFactory() ? &kFactory
                                                                               : nullptr;
}

}  // namespace

// Hosts look this symbol up by name as data. The extern "C" on the declaration also gives the
// const object external linkage, which it would otherwise lack.
extern "C" __attribute__((visibility("default")))
const clap::PluginEntry clap_entry{clap::kVersion, entryInit, entryDeinit, entryGetFactory};
