// A recording VST3 edition for the real-host tests. A host loads its bundle
// in the place of Velmaris.vst3 (the same factory and class ids); it loads
// the real library (VELMARIS_RECORD_TARGET), forwards every call unchanged
// and writes each as the VST 2 edition's calls that give the same bits, to
// the call log of the VST recorder (VELMARIS_RECORD_LOG, the path plus
// ".PID"). The real-host checker then replays the log through the VST 2
// deliverable and the reference model:
//   createInstance     the creation of an instance, with the values rand()
//                      gave meanwhile
//   setupProcessing    effSetSampleRate of the held rate
//   setState           effSetChunk of the 12 bytes the edition then holds
//   process            for each part of the block between the points where
//                      a value changes: setParameter of the values new to
//                      the log, then processReplacing of the part
//   a reactivation     a new instance from the same draws and rate, with the
//                      values last held: the VST3 edition starts afresh then
// The edit controller is the real one: nothing it does reaches the sound.
// Preloaded into the host process (LD_PRELOAD), it also stands in for the C
// library's rand() so that it sees the draws. This is test code: it takes a
// lock, allocates and writes files on the audio thread.

#include <algorithm>
#include <atomic>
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
#include "shared_library.h"
#include "vst3.h"

namespace {

using calllog::drawsOfCreation;
using calllog::Record;
using calllog::recordOf;
using calllog::sameBits;
using vst3::tresult;
using vst3::uint32;

// Built at its first use, then shared: the load and the records of all shells go through this one
// writer.
calllog::Writer& theLog() {
    static calllog::Writer log("velmaris VST3 recorder");
    return log;
}

// Loads the real library at the first call and keeps the result, null included, so a load that
// failed is not tried again. The other functions here reach the real factory through this one.
vst3::IPluginFactory* target() {
    static vst3::IPluginFactory* const loaded = [] {
        vst3::GetPluginFactoryProc getFactory = nullptr;
        calllog::loadTarget(
            theLog(), "velmaris VST3 recorder",
            [&](const host::SharedLibrary& library, const std::string&) {
                // The real library gets its own handle here, since the host's call of ModuleEntry
                // below ends in this library and is not passed on. It has to come before
                // getFactory() is called.
                const auto moduleEntry = library.function<vst3::ModuleEntryProc>("ModuleEntry");
                getFactory = library.function<vst3::GetPluginFactoryProc>("GetPluginFactory");
                return moduleEntry && getFactory && moduleEntry(library.handle());
            });
        return getFactory ? getFactory() : nullptr;
    }();
    return loaded;
}

// The processor's class id, as the real factory lists it first.
bool isProcessorClass(const char* cid) {
    vst3::IPluginFactory* real = target();
    vst3::PClassInfo info{};
    // A class id is raw bytes that may hold zeros, so it is compared with memcmp over its full
    // size, not as a string.
    if (!real || real->table->getClassInfo(real, 0, &info) != vst3::kResultOk) return false;
    return std::memcmp(cid, info.cid, sizeof info.cid) == 0;
}

// A stream that keeps what is written to it.
struct CaptureStream {
    // Has to stay the first member: of() turns the address of the stream back into that of the
    // whole struct.
    vst3::IBStream stream{&kTable};
    std::string bytes;

    static CaptureStream& of(vst3::IBStream* self) {
        return *reinterpret_cast<CaptureStream*>(self);
    }
    static tresult query(vst3::IBStream*, const unsigned char*, void** object) {
        if (object) *object = nullptr;
        return vst3::kNoInterface;
    }
    // Serves as both addRef and release. The count is fixed because the stream lives on the stack
    // of setState and nobody frees it through a release.
    static uint32 count(vst3::IBStream*) { return 1; }
    static tresult read(vst3::IBStream*, void*, vst3::int32, vst3::int32* done) {
        if (done) *done = 0;
        return vst3::kResultFalse;
    }
    static tresult write(vst3::IBStream* self, void* buffer, vst3::int32 size, vst3::int32* done) {
        if (!buffer || size < 0) return vst3::kInvalidArgument;
        of(self).bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
        if (done) *done = size;
        return vst3::kResultOk;
    }
    static tresult seek(vst3::IBStream*, vst3::int64, vst3::int32, vst3::int64*) {
        return vst3::kNotImplemented;
    }
    // Writes only append and seek is refused, so the position is the number of bytes held.
    static tresult tell(vst3::IBStream* self, vst3::int64* position) {
        if (position) *position = static_cast<vst3::int64>(of(self).bytes.size());
        return vst3::kResultOk;
    }
    static constexpr vst3::IBStreamTable kTable = {{query, count, count}, read, write, seek, tell};
};

// One change of a parameter within a block. The value is already narrowed to float, the form in
// which Shell::process compares it with the held one.
struct Point {
    vst3::int32 offset;
    vst3::ParamID id;
    float value;
};

struct Shell;

// An interface as the host sees it, with the way back to its shell. `interface` comes first, so
// the pointer the host holds is also the address of the Face, which shellOf relies on.
template <typename Interface>
struct Face {
    Interface interface;
    Shell* shell;
};

// Stands in for one real processor instance. The host sees two interfaces with a table each, hence
// two faces, but they share one reference count. The shell owns one reference to each of the real
// interfaces and drops them when its own count reaches 0.
struct Shell : calllog::LoggedInstance {
    Face<vst3::IComponent> component;
    Face<vst3::IAudioProcessor> audio;
    // The first reference belongs to createInstance, which gives it back before it returns.
    std::atomic<uint32> references{1};
    vst3::IComponent* realComponent = nullptr;
    vst3::IAudioProcessor* realProcessor = nullptr;
    // Set once setupProcessing has succeeded; until then `rate` holds nothing the host asked for,
    // and announce is told so.
    bool rateGiven = false;
    // Set by setActive(0). It starts false so that the first activation adds no second creation to
    // the one createInstance has logged.
    bool deactivated = false;

    Shell();

    // Writes one processReplacing of the samples from `from` on. `in` and `out` each point to two
    // vectors, left and right, which must hold from + frames samples; with frames 0 they may be
    // empty, as from is then 0. From 64 with 192 frames, each of the four runs is 768 bytes.
    void logPart(const std::vector<float>* in, const std::vector<float>* out, std::int32_t from,
                 std::int32_t frames, bool inPlace) {
        Record record = recordOf(calllog::kProcess, id);
        record.frames = frames;
        if (inPlace) record.flags |= calllog::kInPlace;
        const std::size_t bytes = static_cast<std::size_t>(frames) * sizeof(float);
        const auto at = [from](const std::vector<float>& samples) { return samples.data() + from; };
        theLog().write(
            record,
            {{at(in[0]), bytes}, {at(in[1]), bytes}, {at(out[0]), bytes}, {at(out[1]), bytes}});
    }

    tresult process(vst3::ProcessData* data);
};

// The host's points, in offset order as the edition takes them.
std::vector<Point> pointsOf(vst3::IParameterChanges* changes) {
    std::vector<Point> points;
    if (!changes) return points;
    const vst3::int32 queues = changes->table->getParameterCount(changes);
    for (vst3::int32 q = 0; q < queues; ++q) {
        vst3::IParamValueQueue* queue = changes->table->getParameterData(changes, q);
        if (!queue) continue;
        const vst3::ParamID id = queue->table->getParameterId(queue);
        const vst3::int32 count = queue->table->getPointCount(queue);
        for (vst3::int32 p = 0; p < count; ++p) {
            vst3::int32 offset = 0;
            double value = 0.0;
            if (queue->table->getPoint(queue, p, &offset, &value) == vst3::kResultOk)
                points.push_back({offset, id, static_cast<float>(value)});
        }
    }
    // The queues come one parameter after another, so their points have to be merged by offset.
    // The sort is stable: of two points of one parameter at the same offset, the later one in its
    // queue still comes last and wins.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.offset < b.offset; });
    return points;
}

// Forwards the block whole and cuts only its log into parts. With 256 frames and a new value at
// offset 64, the log gets 64 frames, the setParameter, then 192 frames.
tresult Shell::process(vst3::ProcessData* data) {
    // Null data, samples other than 32-bit and negative counts have no form in the log, so these
    // calls are forwarded without a record.
    if (!data || data->symbolicSampleSize != vst3::kSample32 || data->numSamples < 0)
        return realProcessor->table->process(realProcessor, data);
    const std::vector<Point> points = pointsOf(data->inputParameterChanges);
    // Gives the first two channels of the first bus, or null if either is missing.
    const auto channels = [](vst3::AudioBusBuffers* buses, vst3::int32 count) -> float** {
        if (!buses || count < 1 || buses[0].numChannels < 2 || !buses[0].channelBuffers32)
            return nullptr;
        float** pair = buses[0].channelBuffers32;
        return pair[0] && pair[1] ? pair : nullptr;
    };
    float** in = channels(data->inputs, data->numInputs);
    float** out = channels(data->outputs, data->numOutputs);
    const bool complete = data->numSamples > 0 && in && out;
    // A block without samples or without both stereo pairs counts as 0 frames: its parameter
    // changes still reach the log, but no buffer is read.
    const std::int32_t frames = complete ? data->numSamples : 0;
    std::vector<float> inputs[2], outputs[2];
    // Copied before the real call, which overwrites the inputs when the host processes in place.
    for (int c = 0; c < 2 && complete; ++c) inputs[c].assign(in[c], in[c] + frames);
    const tresult answer = realProcessor->table->process(realProcessor, data);
    for (int c = 0; c < 2 && complete; ++c) outputs[c].assign(out[c], out[c] + frames);
    const bool inPlace = complete && in[0] == out[0] && in[1] == out[1];

    std::int32_t done = 0;
    bool called = false;
    for (const Point& point : points) {
        // The id is tested first because it indexes `held`. A point that repeats the held value
        // makes no cut, so the log has no setParameter that changes nothing.
        if (point.id >= 3 || sameBits(held[point.id], point.value)) continue;
        // Keeps the cut between the part already logged and the end of the block. With 256 frames,
        // an offset of 300 becomes 256: the whole block is logged first and the value set after
        // it. A negative offset becomes `done`.
        const std::int32_t at = std::min(std::max(point.offset, done), frames);
        // Several points at one offset fall through here after the first, so no empty part is
        // logged between them.
        if (at > done) {
            logPart(inputs, outputs, done, at - done, inPlace);
            done = at;
            called = true;
        }
        setValue(static_cast<std::int32_t>(point.id), point.value);
    }
    // Logs the rest of the block. `called` makes sure that each logged call leaves at least one
    // process record, if only of 0 frames, while a last point at the very end adds no empty one.
    if (done < frames || !called) logPart(inputs, outputs, done, frames - done, inPlace);
    return answer;
}

template <typename Interface>
Shell* shellOf(Interface* self) {
    return reinterpret_cast<Face<Interface>*>(self)->shell;
}

// Both faces answer alike, and a query for FUnknown gives the component's face from either, so a
// host that compares identities sees one object. Interfaces other than those listed are refused,
// so the host cannot get hold of a real one that bypasses the log.
template <typename Interface>
tresult shellQuery(Interface* self, const unsigned char* iid, void** object) {
    Shell* shell = shellOf(self);
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (vst3::sameId(iid, vst3::kFUnknownId) || vst3::sameId(iid, vst3::kIPluginBaseId) ||
        vst3::sameId(iid, vst3::kIComponentId))
        *object = &shell->component.interface;
    else if (vst3::sameId(iid, vst3::kIAudioProcessorId))
        *object = &shell->audio.interface;
    else
        return vst3::kNoInterface;
    shell->references.fetch_add(1);
    return vst3::kResultOk;
}

template <typename Interface>
uint32 shellAddRef(Interface* self) {
    return shellOf(self)->references.fetch_add(1) + 1;
}

// The last release, through whichever face, gives up both real interfaces and then frees the
// shell; `self` is dangling from then on.
template <typename Interface>
uint32 shellRelease(Interface* self) {
    Shell* shell = shellOf(self);
    // fetch_sub gives the count before the call, hence the 1 taken off again. Only the caller that
    // took it from 1 to 0 may clean up.
    const uint32 left = shell->references.fetch_sub(1) - 1;
    if (left == 0) {
        shell->realProcessor->table->unknown.release(shell->realProcessor);
        shell->realComponent->table->unknown.release(shell->realComponent);
        delete shell;
    }
    return left;
}

// Each call of the component's and the processor's, forwarded.
#define FORWARD_COMPONENT(method, ...) \
    shellOf(self)->realComponent->table->method(shellOf(self)->realComponent, __VA_ARGS__)
#define FORWARD_PROCESSOR(method, ...) \
    shellOf(self)->realProcessor->table->method(shellOf(self)->realProcessor, __VA_ARGS__)

tresult initialize(vst3::IComponent* self, vst3::FUnknown* context) {
    return FORWARD_COMPONENT(base.initialize, context);
}
// Written out, like the two getters of samples below, because the macros put a comma before their
// arguments and this call has none.
tresult terminate(vst3::IComponent* self) {
    return shellOf(self)->realComponent->table->base.terminate(shellOf(self)->realComponent);
}
tresult getControllerClassId(vst3::IComponent* self, unsigned char* cid) {
    return FORWARD_COMPONENT(getControllerClassId, cid);
}
tresult setIoMode(vst3::IComponent* self, vst3::int32 mode) {
    return FORWARD_COMPONENT(setIoMode, mode);
}
vst3::int32 getBusCount(vst3::IComponent* self, vst3::int32 type, vst3::int32 direction) {
    return FORWARD_COMPONENT(getBusCount, type, direction);
}
tresult getBusInfo(vst3::IComponent* self, vst3::int32 type, vst3::int32 direction,
                   vst3::int32 index, vst3::BusInfo* bus) {
    return FORWARD_COMPONENT(getBusInfo, type, direction, index, bus);
}
tresult getRoutingInfo(vst3::IComponent* self, void* in, void* out) {
    return FORWARD_COMPONENT(getRoutingInfo, in, out);
}
tresult activateBus(vst3::IComponent* self, vst3::int32 type, vst3::int32 direction,
                    vst3::int32 index, vst3::TBool state) {
    return FORWARD_COMPONENT(activateBus, type, direction, index, state);
}
// Logs a new instance only for an activation that follows a deactivation. On, off, on gives one at
// the second "on"; two "on" calls in a row give none.
tresult setActive(vst3::IComponent* self, vst3::TBool state) {
    Shell* shell = shellOf(self);
    if (state && shell->deactivated) shell->announce(shell->rateGiven);
    shell->deactivated = !state;
    return FORWARD_COMPONENT(setActive, state);
}
tresult setState(vst3::IComponent* self, vst3::IBStream* stream) {
    const tresult answer = FORWARD_COMPONENT(setState, stream);
    if (answer == vst3::kResultOk) {
        CaptureStream held;
        // The state is read back from the real component, not copied from the host's stream, so
        // the log holds what the edition made of it. A state it refuses leaves no record.
        if (FORWARD_COMPONENT(getState, &held.stream) == vst3::kResultOk)
            shellOf(self)->logChunk(held.bytes);
    }
    return answer;
}
tresult getState(vst3::IComponent* self, vst3::IBStream* stream) {
    return FORWARD_COMPONENT(getState, stream);
}

tresult setBusArrangements(vst3::IAudioProcessor* self, vst3::SpeakerArrangement* inputs,
                           vst3::int32 numIns, vst3::SpeakerArrangement* outputs,
                           vst3::int32 numOuts) {
    return FORWARD_PROCESSOR(setBusArrangements, inputs, numIns, outputs, numOuts);
}
tresult getBusArrangement(vst3::IAudioProcessor* self, vst3::int32 direction, vst3::int32 index,
                          vst3::SpeakerArrangement* arrangement) {
    return FORWARD_PROCESSOR(getBusArrangement, direction, index, arrangement);
}
tresult canProcessSampleSize(vst3::IAudioProcessor* self, vst3::int32 size) {
    return FORWARD_PROCESSOR(canProcessSampleSize, size);
}
uint32 getLatencySamples(vst3::IAudioProcessor* self) {
    return shellOf(self)->realProcessor->table->getLatencySamples(shellOf(self)->realProcessor);
}
// The rate is taken over only after the real processor has accepted it, narrowed to the float that
// the log carries. It stays in the shell for the announcement at a later reactivation.
tresult setupProcessing(vst3::IAudioProcessor* self, vst3::ProcessSetup* setup) {
    const tresult answer = FORWARD_PROCESSOR(setupProcessing, setup);
    Shell* shell = shellOf(self);
    if (answer == vst3::kResultOk && setup) {
        shell->rate = static_cast<float>(setup->sampleRate);
        shell->rateGiven = true;
        shell->logRate();
    }
    return answer;
}
tresult setProcessing(vst3::IAudioProcessor* self, vst3::TBool state) {
    return FORWARD_PROCESSOR(setProcessing, state);
}
tresult process(vst3::IAudioProcessor* self, vst3::ProcessData* data) {
    return shellOf(self)->process(data);
}
uint32 getTailSamples(vst3::IAudioProcessor* self) {
    return shellOf(self)->realProcessor->table->getTailSamples(shellOf(self)->realProcessor);
}

// Filled by position, so the order has to follow the interface's declaration. The first three are
// instantiated for each interface, as shellOf must know which face it was given.
constexpr vst3::IComponentTable kComponentTable = {
    {shellQuery<vst3::IComponent>, shellAddRef<vst3::IComponent>, shellRelease<vst3::IComponent>},
    {initialize, terminate},
    getControllerClassId,
    setIoMode,
    getBusCount,
    getBusInfo,
    getRoutingInfo,
    activateBus,
    setActive,
    setState,
    getState};

constexpr vst3::IAudioProcessorTable kAudioTable = {
    {shellQuery<vst3::IAudioProcessor>, shellAddRef<vst3::IAudioProcessor>,
     shellRelease<vst3::IAudioProcessor>},
    setBusArrangements,
    getBusArrangement,
    canProcessSampleSize,
    getLatencySamples,
    setupProcessing,
    setProcessing,
    process,
    getTailSamples};

// Defined down here because it needs both tables, whose functions in turn need the complete Shell.
// The real pointers stay null until createInstance fills them.
Shell::Shell()
    : LoggedInstance(theLog()), component{{&kComponentTable}, this}, audio{{&kAudioTable}, this} {}

// The factory: the real one's answers, with the processor in a shell.
tresult factoryQuery(vst3::IPluginFactory* self, const unsigned char* iid, void** object) {
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    // One object serves all the factory versions, since its table has their methods as well. It is
    // static, so no reference is counted.
    if (!vst3::sameId(iid, vst3::kFUnknownId) && !vst3::sameId(iid, vst3::kIPluginFactoryId) &&
        !vst3::sameId(iid, vst3::kIPluginFactory2Id) &&
        !vst3::sameId(iid, vst3::kIPluginFactory3Id))
        return vst3::kNoInterface;
    *object = self;
    return vst3::kResultOk;
}
uint32 factoryCount(vst3::IPluginFactory*) {
    return 1;
}
// target() needs no test for null in the forwarding calls: GetPluginFactory hands this factory out
// only when the real one is there.
tresult getFactoryInfo(vst3::IPluginFactory*, vst3::PFactoryInfo* info) {
    return target()->table->getFactoryInfo(target(), info);
}
vst3::int32 countClasses(vst3::IPluginFactory*) {
    return target()->table->countClasses(target());
}
tresult getClassInfo(vst3::IPluginFactory*, vst3::int32 index, vst3::PClassInfo* info) {
    return target()->table->getClassInfo(target(), index, info);
}
tresult getClassInfo2(vst3::IPluginFactory*, vst3::int32 index, vst3::PClassInfo2* info) {
    return target()->table->getClassInfo2(target(), index, info);
}
tresult getClassInfoUnicode(vst3::IPluginFactory*, vst3::int32 index, vst3::PClassInfoW* info) {
    return target()->table->getClassInfoUnicode(target(), index, info);
}
tresult setHostContext(vst3::IPluginFactory*, vst3::FUnknown* context) {
    return target()->table->setHostContext(target(), context);
}
tresult createInstance(vst3::IPluginFactory*, const char* cid, const char* iid, void** object) {
    vst3::IPluginFactory* real = target();
    if (!real || !cid || !iid || !object) return vst3::kInvalidArgument;
    if (!isProcessorClass(cid)) return real->table->createInstance(real, cid, iid, object);
    auto* shell = new Shell;
    // Set only around the real creation, so that the draws land in this shell and later calls of
    // rand() do not.
    drawsOfCreation = &shell->draws;
    void* made = nullptr;
    // The real factory is always asked for the component, whatever the host wants; the host's own
    // iid is answered by shellQuery at the end.
    const tresult created = real->table->createInstance(
        real, cid, reinterpret_cast<const char*>(vst3::kIComponentId.bytes), &made);
    drawsOfCreation = nullptr;
    if (created != vst3::kResultOk) {
        // Deleted directly: shellRelease would go through the real pointers, which are still null.
        delete shell;
        *object = nullptr;
        return created;
    }
    shell->realComponent = static_cast<vst3::IComponent*>(made);
    shell->realComponent->table->unknown.queryInterface(shell->realComponent,
                                                        vst3::kIAudioProcessorId.bytes, &made);
    shell->realProcessor = static_cast<vst3::IAudioProcessor*>(made);
    // Has to wait until the real creation is over, as only then are the draws complete.
    shell->announce(shell->rateGiven);
    const tresult answer = shellQuery(&shell->component.interface,
                                      reinterpret_cast<const unsigned char*>(iid), object);
    // Gives back the first reference. If the query succeeded the count goes from 2 to 1, which is
    // the host's; if it was refused it goes from 1 to 0 and everything made here is freed.
    shellRelease(&shell->component.interface);
    return answer;
}

constexpr vst3::IPluginFactoryTable kFactoryTable = {{factoryQuery, factoryCount, factoryCount},
                                                     getFactoryInfo,
                                                     countClasses,
                                                     getClassInfo,
                                                     createInstance,
                                                     getClassInfo2,
                                                     getClassInfoUnicode,
                                                     setHostContext};

vst3::IPluginFactory theFactory{&kFactoryTable};

}  // namespace

RECORDER_EXPORT int rand() {
    return calllog::watchedRand();
}

// Without a real factory the host gets null, so it sees a plug-in that does not load instead of a
// shell around nothing.
RECORDER_EXPORT vst3::IPluginFactory* GetPluginFactory() {
    return target() ? &theFactory : nullptr;
}

// Does no loading itself; the real library is opened by the first GetPluginFactory.
RECORDER_EXPORT bool ModuleEntry(void*) {
    return true;
}

// The real ModuleExit is not called, in keeping with a library that stays loaded for good.
RECORDER_EXPORT bool ModuleExit() {
    return true;
}
