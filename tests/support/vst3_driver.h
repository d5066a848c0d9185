// The VST3 edition driven as a host drives it, every call through an
// EntryCaller (entry_caller.h), so a suite written for it runs its calls
// directly or from a skewed stack; and the host's own objects the plug-in
// calls back: a byte stream and queues of parameter changes. The LV2
// edition's counterpart is lv2_driver.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry_caller.h"
#include "vst3.h"
#include "vst3_host.h"

namespace support {

// The class ids of the edition, as their 32 hex digits.
constexpr const char* kVst3ProcessorHex = "56535476656C6D76656C6D6172697300";
constexpr const char* kVst3ControllerHex = "56534576656C6D76656C6D6172697300";

// A host object's table pointer first, then the host's object behind it.
template <typename Interface, typename Owner>
struct HostFace {
    // Must stay first: the plug-in holds this member's address, and the static methods cast it
    // back to the whole HostFace to reach owner.
    Interface interface;
    Owner* owner;
};

// A host's byte stream. Reads hand out and writes take at most bytesPerCall
// per call, as a stream of a file or a socket may.
class MemoryStream {
public:
    // The limit holds however much is asked for, so a small one makes the plug-in loop over short
    // reads and writes.
    explicit MemoryStream(std::string contents = {}, vst3::int32 bytesPerCall = 1 << 30)
        : face{{&kTable}, this}, data(std::move(contents)), limit(bytesPerCall) {}
    // A copy's face would still name the original as owner, so the plug-in's calls would reach the
    // wrong stream.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    vst3::IBStream* stream() { return &face.interface; }
    const std::string& bytes() const { return data; }
    std::size_t position() const { return at; }

private:
    static MemoryStream& of(vst3::IBStream* self) {
        return *reinterpret_cast<HostFace<vst3::IBStream, MemoryStream>*>(self)->owner;
    }
    // Offers no other interface, and nulls the out pointer so that an old value there is not taken
    // for an object.
    static vst3::tresult VST3_CALL query(vst3::IBStream*, const unsigned char*, void** object) {
        if (object) *object = nullptr;
        return vst3::kNoInterface;
    }
    // Serves as both addRef and release: the count stays at 1, and the plug-in's releases never
    // end the stream's life.
    static vst3::uint32 VST3_CALL count(vst3::IBStream*) { return 1; }
    static vst3::tresult VST3_CALL read(vst3::IBStream* self, void* buffer, vst3::int32 bytes,
                                        vst3::int32* done) {
        MemoryStream& s = of(self);
        if (!buffer || bytes < 0) return vst3::kInvalidArgument;
        // Cannot wrap, because at never passes the end of data. The count is then cut to the
        // request and to limit: with 12 bytes, at 8, a request of 8 and a limit of 3, n goes 4, 4,
        // 3. At the end n is 0 and the result is still kResultOk, so the plug-in has to look at
        // done.
        std::size_t n = s.data.size() - s.at;
        if (n > static_cast<std::size_t>(bytes)) n = static_cast<std::size_t>(bytes);
        if (n > static_cast<std::size_t>(s.limit)) n = static_cast<std::size_t>(s.limit);
        std::memcpy(buffer, s.data.data() + s.at, n);
        s.at += n;
        if (done) *done = static_cast<vst3::int32>(n);
        return vst3::kResultOk;
    }
    static vst3::tresult VST3_CALL write(vst3::IBStream* self, void* buffer, vst3::int32 bytes,
                                         vst3::int32* done) {
        MemoryStream& s = of(self);
        if (!buffer || bytes < 0) return vst3::kInvalidArgument;
        const auto* from = static_cast<const char*>(buffer);
        const vst3::int32 taken = std::min(bytes, s.limit);
        // Overwrites what lies from the position on and appends the rest: with 10 bytes, at 8 and
        // 4 taken, the last 2 give way to 4 and the size becomes 12, where at then stands.
        s.data.replace(s.at, std::min<std::size_t>(taken, s.data.size() - s.at), from,
                       static_cast<std::size_t>(taken));
        s.at += static_cast<std::size_t>(taken);
        if (done) *done = taken;
        return vst3::kResultOk;
    }
    static vst3::tresult VST3_CALL seek(vst3::IBStream* self, vst3::int64 position,
                                        vst3::int32 mode, vst3::int64* result) {
        MemoryStream& s = of(self);
        // A mode other than the two named counts from the end, so position -4 in 12 bytes leads to
        // 8.
        const vst3::int64 base = mode == vst3::kSeekSet ? 0
                                 : mode == vst3::kSeekCurrent
                                     ? static_cast<vst3::int64>(s.at)
                                     : static_cast<vst3::int64>(s.data.size());
        const vst3::int64 to = base + position;
        // The end itself is allowed but nothing past it, which keeps at within data for read and
        // write. A refused seek leaves at unchanged.
        if (to < 0 || to > static_cast<vst3::int64>(s.data.size())) return vst3::kInvalidArgument;
        s.at = static_cast<std::size_t>(to);
        if (result) *result = to;
        return vst3::kResultOk;
    }
    static vst3::tresult VST3_CALL tell(vst3::IBStream* self, vst3::int64* position) {
        if (!position) return vst3::kInvalidArgument;
        *position = static_cast<vst3::int64>(of(self).at);
        return vst3::kResultOk;
    }
    static constexpr vst3::IBStreamTable kTable = {{query, count, count}, read, write, seek, tell};

    HostFace<vst3::IBStream, MemoryStream> face;
    std::string data;
    std::size_t at = 0;
    vst3::int32 limit;
};

// A process call's parameter changes: a queue per parameter id, its points
// in the order added.
class ParameterChanges {
public:
    ParameterChanges() : face{{&kTable}, this} {}
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;

    // Finds the id's queue or appends a new one, so an id has at most one queue and the queues
    // stand in order of first use. Points are kept as given, neither sorted by offset nor stripped
    // of duplicates, so the test decides their order.
    void add(vst3::ParamID id, vst3::int32 offset, double value) {
        Queue* queue = nullptr;
        for (auto& existing : queues)
            if (existing->id == id) queue = existing.get();
        if (!queue) {
            queues.push_back(std::make_unique<Queue>(id));
            queue = queues.back().get();
        }
        queue->points.push_back({offset, value});
    }
    // Frees the queues, so interface pointers the plug-in got from queueAt are invalid afterwards.
    void clear() { queues.clear(); }
    vst3::IParameterChanges* changes() { return &face.interface; }

private:
    struct Point {
        vst3::int32 offset;
        double value;
    };
    // One id's points behind an interface of their own. The face holds this object's address, so a
    // Queue must not move once built.
    struct Queue {
        explicit Queue(vst3::ParamID parameter) : face{{&kQueueTable}, this}, id(parameter) {}
        HostFace<vst3::IParamValueQueue, Queue> face;
        vst3::ParamID id;
        std::vector<Point> points;
    };
    static Queue& queueOf(vst3::IParamValueQueue* self) {
        return *reinterpret_cast<HostFace<vst3::IParamValueQueue, Queue>*>(self)->owner;
    }
    static ParameterChanges& of(vst3::IParameterChanges* self) {
        return *reinterpret_cast<HostFace<vst3::IParameterChanges, ParameterChanges>*>(self)->owner;
    }
    // A template because the two tables need entries with different self types, though the answer
    // is the same.
    template <typename Self>
    static vst3::tresult VST3_CALL query(Self*, const unsigned char*, void** object) {
        if (object) *object = nullptr;
        return vst3::kNoInterface;
    }
    template <typename Self>
    static vst3::uint32 VST3_CALL count(Self*) {
        return 1;
    }
    static vst3::ParamID VST3_CALL parameterId(vst3::IParamValueQueue* self) {
        return queueOf(self).id;
    }
    static vst3::int32 VST3_CALL pointCount(vst3::IParamValueQueue* self) {
        return static_cast<vst3::int32>(queueOf(self).points.size());
    }
    static vst3::tresult VST3_CALL point(vst3::IParamValueQueue* self, vst3::int32 index,
                                         vst3::int32* offset, double* value) {
        const Queue& queue = queueOf(self);
        // Nothing is written unless the index and both pointers pass, so a refused call leaves the
        // plug-in's variables as they were.
        if (index < 0 || static_cast<std::size_t>(index) >= queue.points.size() || !offset ||
            !value)
            return vst3::kInvalidArgument;
        *offset = queue.points[index].offset;
        *value = queue.points[index].value;
        return vst3::kResultOk;
    }
    // The plug-in may only read these changes: a new point is refused here, and addQueue gives
    // null.
    static vst3::tresult VST3_CALL addPoint(vst3::IParamValueQueue*, vst3::int32, double,
                                            vst3::int32*) {
        return vst3::kResultFalse;
    }
    static vst3::int32 VST3_CALL queueCount(vst3::IParameterChanges* self) {
        return static_cast<vst3::int32>(of(self).queues.size());
    }
    static vst3::IParamValueQueue* VST3_CALL queueAt(vst3::IParameterChanges* self,
                                                     vst3::int32 index) {
        ParameterChanges& changes = of(self);
        if (index < 0 || static_cast<std::size_t>(index) >= changes.queues.size()) return nullptr;
        return &changes.queues[index]->face.interface;
    }
    static vst3::IParamValueQueue* VST3_CALL addQueue(vst3::IParameterChanges*,
                                                      const vst3::ParamID*, vst3::int32*) {
        return nullptr;
    }
    static constexpr vst3::IParamValueQueueTable kQueueTable = {
        {query<vst3::IParamValueQueue>, count<vst3::IParamValueQueue>,
         count<vst3::IParamValueQueue>},
        parameterId,
        pointCount,
        point,
        addPoint};
    static constexpr vst3::IParameterChangesTable kTable = {
        {query<vst3::IParameterChanges>, count<vst3::IParameterChanges>,
         count<vst3::IParameterChanges>},
        queueCount,
        queueAt,
        addQueue};

    HostFace<vst3::IParameterChanges, ParameterChanges> face;
    // Held by pointer so that growth of the vector moves the pointers and not the Queues, whose
    // addresses the plug-in and their own faces hold.
    std::vector<std::unique_ptr<Queue>> queues;
};

// The 16 bytes of an id given as its 32 hex digits, in this system's order.
inline vst3::Id idFromHex(const char* hex) {
    // Eight digits fill a word, the first of them highest: the text 56535476 becomes 0x56535476.
    // Neither length nor characters are checked, so the caller must pass 32 hex digits.
    vst3::uint32 words[4] = {};
    for (int k = 0; k < 32; ++k) {
        const char c = hex[k];
        // Setting bit 0x20 turns upper case into lower, so C and c both give 12.
        const vst3::uint32 digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        words[k / 8] = words[k / 8] << 4 | digit;
    }
    return vst3::makeId(words[0], words[1], words[2], words[3]);
}

// One processor and one controller of a module, made and called as a host
// does. Every call goes through the caller.
class Vst3Driver {
public:
    // The caller is taken by value, so the counters for this driver's skewed calls are those in
    // its own caller member, not in the argument.
    Vst3Driver(const host::vst3module::Module& module, EntryCaller entryCaller)
        : caller(entryCaller), factory(callEntry(module.entryPoint())) {
        if (!factory) throw std::runtime_error("GetPluginFactory gave no factory");
    }
    ~Vst3Driver() { releaseAll(); }
    Vst3Driver(const Vst3Driver&) = delete;
    Vst3Driver& operator=(const Vst3Driver&) = delete;

    // Calls an interface method, directly or from the caller's skewed stack.
    template <typename Result, typename Self, typename... Parameters, typename... Arguments>
    Result call(Result(VST3_CALL* method)(Self*, Parameters...), Self* self,
                Arguments... arguments) const {
#if defined(__i386__)
        // skewedCall places the words itself, so the cast may drop VST3_CALL; caller.calleeRemoves
        // says which side is expected to remove them. The cast to Parameters gives an argument its
        // declared width: an int passed for a double must take two words, not one.
        if (caller.skewed)
            return caller(reinterpret_cast<Result (*)(Self*, Parameters...)>(method), self,
                          static_cast<Parameters>(arguments)...);
#endif
        return method(self, static_cast<Parameters>(arguments)...);
    }

    // The processor's interfaces and the controller's; false when the
    // factory refuses.
    bool create() {
        const vst3::Id processorId = idFromHex(kVst3ProcessorHex);
        const vst3::Id controllerId = idFromHex(kVst3ControllerHex);
        void* object = nullptr;
        // The interface is requested by id, so the void pointer can be cast straight to its type.
        // If a later step fails, what was already obtained stays in the members for releaseAll to
        // give back.
        if (call(factory->table->createInstance, factory,
                 reinterpret_cast<const char*>(processorId.bytes),
                 reinterpret_cast<const char*>(vst3::kIComponentId.bytes),
                 &object) != vst3::kResultOk)
            return false;
        component = static_cast<vst3::IComponent*>(object);
        // A second interface of the same component, with a reference of its own that releaseAll
        // gives back separately.
        if (call(component->table->unknown.queryInterface, component,
                 vst3::kIAudioProcessorId.bytes, &object) != vst3::kResultOk)
            return false;
        processor = static_cast<vst3::IAudioProcessor*>(object);
        if (call(factory->table->createInstance, factory,
                 reinterpret_cast<const char*>(controllerId.bytes),
                 reinterpret_cast<const char*>(vst3::kIEditControllerId.bytes),
                 &object) != vst3::kResultOk)
            return false;
        controller = static_cast<vst3::IEditController*>(object);
        return true;
    }

    // What hosts do before processing: initialize both, then set up and
    // switch on the processor.
    vst3::tresult start(double rate, vst3::int32 sampleSize = vst3::kSample32,
                        vst3::int32 maxFrames = 4096) {
        // Needs a create() that returned true. The first step to fail ends the sequence and its
        // result is returned. The order follows VST3: setupProcessing comes while the component is
        // inactive, and setProcessing only after activation.
        const vst3::tresult initialized = call(component->table->base.initialize, component,
                                               static_cast<vst3::FUnknown*>(nullptr));
        if (initialized != vst3::kResultOk) return initialized;
        const vst3::tresult controllerInitialized = call(
            controller->table->base.initialize, controller, static_cast<vst3::FUnknown*>(nullptr));
        if (controllerInitialized != vst3::kResultOk) return controllerInitialized;
        vst3::ProcessSetup setup{vst3::kRealtime, sampleSize, maxFrames, rate};
        const vst3::tresult setUp = call(processor->table->setupProcessing, processor, &setup);
        if (setUp != vst3::kResultOk) return setUp;
        const vst3::tresult activated = setActive(true);
        if (activated != vst3::kResultOk) return activated;
        return call(processor->table->setProcessing, processor, vst3::TBool{1});
    }
    vst3::tresult setActive(bool active) {
        return call(component->table->setActive, component, vst3::TBool{active});
    }
    vst3::tresult process(vst3::ProcessData& data) {
        return call(processor->table->process, processor, &data);
    }
    vst3::tresult setState(const std::string& bytes, vst3::int32 readLimit = 1 << 30) {
        // The stream lives only for this call, so the plug-in must read what it needs before
        // returning. With 12 bytes and a readLimit of 5 that takes at least three reads, of 5, 5
        // and 2.
        MemoryStream stream(bytes, readLimit);
        return call(component->table->setState, component, stream.stream());
    }
    std::string state(vst3::int32 writeLimit = 1 << 30) {
        MemoryStream stream({}, writeLimit);
        // The text tells a refusal from an empty string, which means the plug-in reported success
        // but wrote nothing.
        if (call(component->table->getState, component, stream.stream()) != vst3::kResultOk)
            return "(refused)";
        return stream.bytes();
    }
    vst3::tresult setComponentState(const std::string& bytes) {
        // This is how a VST3 controller is told the processor's state; setState reaches only the
        // component.
        MemoryStream stream(bytes);
        return call(controller->table->setComponentState, controller, stream.stream());
    }
    double normalized(vst3::ParamID id) {
        return call(controller->table->getParamNormalized, controller, id);
    }

    void releaseAll() {
        // Testing the pointers lets this run after a create() that stopped halfway, or was never
        // called.
        if (processor) call(processor->table->unknown.release, processor);
        if (component) {
            // Deactivation comes before terminate, and terminate before release, since the object
            // may be gone once its last reference is given up.
            call(component->table->setActive, component, vst3::TBool{0});
            call(component->table->base.terminate, component);
            call(component->table->unknown.release, component);
        }
        if (controller) {
            call(controller->table->base.terminate, controller);
            call(controller->table->unknown.release, controller);
        }
        // Cleared so that a second call, such as the destructor's after an explicit one, does
        // nothing.
        processor = nullptr;
        component = nullptr;
        controller = nullptr;
    }

    // Declared before factory because members are initialised in this order, and callEntry reads
    // caller to obtain the factory.
    EntryCaller caller;
    vst3::IPluginFactory* factory;
    vst3::IComponent* component = nullptr;
    vst3::IAudioProcessor* processor = nullptr;
    vst3::IEditController* controller = nullptr;

private:
    vst3::IPluginFactory* callEntry(vst3::GetPluginFactoryProc entry) const {
#if defined(__i386__)
        // The entry takes no arguments, so no words are pushed and the bytes removed must be 0
        // whether or not calleeRemoves is set.
        if (caller.skewed) return caller(reinterpret_cast<vst3::IPluginFactory* (*)()>(entry));
#endif
        return entry();
    }
};

// Audio buses of two channels over the host's buffers, for ProcessData.
template <typename Sample>
struct StereoBus {
    // bus points into this array, so the object must outlive the process call and must not be
    // copied: a copy's bus would still lead to the original's channels.
    Sample* channels[2];
    vst3::AudioBusBuffers bus;

    // The braces zero the bus fields not set here. The sample's size picks the 32-bit or the
    // 64-bit pointer, which has to agree with the sampleSize given to start().
    StereoBus(Sample* left, Sample* right) : channels{left, right}, bus{} {
        bus.numChannels = 2;
        if constexpr (sizeof(Sample) == sizeof(float))
            bus.channelBuffers32 = reinterpret_cast<float**>(channels);
        else
            bus.channelBuffers64 = reinterpret_cast<double**>(channels);
    }
};

}  // namespace support
