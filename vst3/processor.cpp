/*
 * Answers a host's calls on three interfaces with one Processor object and the plug-in core inside
 * it. The constructor ties each interface to its constant function table; a table entry finds the
 * Processor again through ownerOf and runs one of the small functions here, which answers by
 * itself or calls a Processor method. Audio goes from process to processAs, which sends a block to
 * the engine whole or, when parameter queues came with it, through a BlockSplitter fed by
 * feedChanges. State passes as a fixed-size chunk between the host's stream and the core.
 */
#include "processor.h"

#include <cstdint>
#include <cstring>

#include "class_ids.h"
#include "host_buffers.h"
#include "state_stream.h"

namespace vst3layer {

namespace {

// One queue's points, read in the host's order.
class QueueCursor {
public:
    // The caller has checked from and its table, since getPointCount is called at once. Ending
    // with advance means that active() right after start tells whether the queue had a point that
    // reads.
    void start(vst3::IParamValueQueue* from, std::int32_t parameter) noexcept {
        queue = from;
        index = parameter;
        count = queue->table->getPointCount(queue);
        next = 0;
        advance();
    }
    bool active() const noexcept { return queue != nullptr; }
    // Moves to the next point that reads; a queue read to its end is done.
    void advance() noexcept {
        // next moves on whether or not the read succeeds, so a failing point is skipped and the
        // loop ends after at most count calls. A zero or negative count leaves the cursor
        // inactive.
        while (next < count)
            if (queue->table->getPoint(queue, next++, &offset, &value) == vst3::kResultOk) return;
        queue = nullptr;
    }

    // Null marks a cursor that is finished or was not started; offset and value hold a point only
    // while this is set.
    vst3::IParamValueQueue* queue = nullptr;
    std::int32_t index = 0;
    int32 count = 0;
    int32 next = 0;
    int32 offset = 0;
    ParamValue value = 0.0;
};

// The points of every parameter's queue to the core in offset order (points
// at one offset in the order of the queues, then of their points), however
// many there are. A host keeps one queue per parameter; a second queue for
// the same parameter is not read.
int32 queueCountOf(vst3::IParameterChanges* queues) noexcept {
    return queues && queues->table ? queues->table->getParameterCount(queues) : 0;
}

// The first queueCount queues (queueCountOf).
template <typename Sample>
void feedChanges(vst3::IParameterChanges* queues, int32 queueCount,
                 core::BlockSplitter<Sample>& split) noexcept {
    // Cursors sit at their parameter's index, and order lists them as their queues arrived. Both
    // have a fixed size on the stack, so the merge itself allocates nothing on the audio thread.
    QueueCursor cursors[core::kParameterCount];
    std::int32_t order[core::kParameterCount];
    std::int32_t used = 0;
    for (int32 q = 0; q < queueCount && used < core::kParameterCount; ++q) {
        vst3::IParamValueQueue* queue = queues->table->getParameterData(queues, q);
        if (!queue || !queue->table) continue;
        const ParamID id = queue->table->getParameterId(queue);
        // The id comes from the host and becomes an array index below, so one outside the
        // parameter list is passed over.
        if (!entry::inRange(id, core::kParameterCount)) continue;
        const auto index = static_cast<std::int32_t>(id);
        // A queue without a readable point leaves its cursor inactive, so a later queue for that
        // parameter can still take it.
        if (cursors[index].active()) continue;
        cursors[index].start(queue, index);
        if (cursors[index].active()) order[used++] = index;
    }
    // A merge: each round takes the earliest waiting point and moves that cursor on. With queue A
    // at offsets 0 and 64 and queue B at 0 and 32, the calls run A 0, B 0, B 32, A 64. Offsets
    // come out ascending only if each queue lists its own that way.
    for (;;) {
        QueueCursor* first = nullptr;
        for (std::int32_t k = 0; k < used; ++k) {
            QueueCursor& cursor = cursors[order[k]];
            if (cursor.active() && (!first || cursor.offset < first->offset)) first = &cursor;
        }
        if (!first) return;
        split.change(first->offset, first->index, first->value);
        first->advance();
    }
}

// A bus's channels of one sample size.
template <typename Sample>
Sample** channelsOf(const vst3::AudioBusBuffers& bus) noexcept {
    // The two members have different pointer types, so the choice has to fall at compile time;
    // with a plain if, one of the returns would not compile.
    if constexpr (sizeof(Sample) == sizeof(float))
        return bus.channelBuffers32;
    else
        return bus.channelBuffers64;
}

// The main bus's channels, or null when they are no usable stereo set
// (core::isUsableStereo).
template <typename Sample>
Sample** stereoChannels(const vst3::AudioBusBuffers* buses, int32 busCount) noexcept {
    if (!buses || busCount < 1) return nullptr;
    Sample** channels = channelsOf<Sample>(buses[0]);
    return core::isUsableStereo(channels, buses[0].numChannels) ? channels : nullptr;
}

}  // namespace

tresult Processor::setState(vst3::IBStream* stream) noexcept {
    unsigned char chunk[core::kStateSize];
    const tresult found = readStateChunk(stream, chunk);
    // Nothing reaches the core until a whole chunk was found, so a refused stream leaves the
    // current state as it was.
    if (found != vst3::kResultOk) return found;
    plugin.readState(chunk, core::kStateSize);
    return vst3::kResultOk;
}

tresult Processor::getState(vst3::IBStream* stream) noexcept {
    if (!stream || !stream->table) return vst3::kInvalidArgument;
    unsigned char chunk[core::kStateSize];
    plugin.writeState(chunk);
    return writeStateChunk(stream, chunk);
}

template <typename Sample>
tresult Processor::processAs(vst3::ProcessData& data) noexcept {
    const int32 frames = data.numSamples;
    Sample** in = stereoChannels<Sample>(data.inputs, data.numInputs);
    Sample** out = stereoChannels<Sample>(data.outputs, data.numOutputs);
    // Asked once per block and used by both paths below; a missing list counts as 0 queues.
    const int32 queueCount = queueCountOf(data.inputParameterChanges);
    if (frames > 0 && in && out) {
        if (queueCount <= 0) {
            // Nothing to cut at: one engine call, as the splitter would
            // make it, without its bookkeeping.
            plugin.process(in, out, frames);
        } else {
            core::BlockSplitter<Sample> split(plugin, in[0], in[1], out[0], out[1], frames);
            feedChanges(data.inputParameterChanges, queueCount, split);
            split.finish();
        }
        // Set bits would tell the host that channels are silent; they are cleared because the
        // output now holds the engine's result.
        data.outputs[0].silenceFlags = 0;
        return vst3::kResultOk;
    }
    // A hand-over of parameters, or nothing to filter into or from: the
    // values taken, and what outputs exist carry silence.
    core::BlockSplitter<Sample> split(plugin, nullptr, nullptr, nullptr, nullptr, 0);
    feedChanges(data.inputParameterChanges, queueCount, split);
    split.finish();
    // Zero frames is how a host passes parameter changes without audio, and it succeeds even with
    // no buses. What remains after this is a block with frames but no usable stereo pair, which
    // ends in kInvalidArgument.
    if (frames == 0) return vst3::kResultOk;
    if (data.outputs && data.numOutputs >= 1)
        core::silence(channelsOf<Sample>(data.outputs[0]), data.outputs[0].numChannels, frames);
    return vst3::kInvalidArgument;
}

tresult Processor::process(vst3::ProcessData& data) noexcept {
    if (data.numSamples < 0) return vst3::kInvalidArgument;
    if (data.symbolicSampleSize != vst3::kSample32 && data.symbolicSampleSize != vst3::kSample64)
        return vst3::kInvalidArgument;
    // The sample size is read from each block; setupProcessing checks the announced one but does
    // not store it.
    return data.symbolicSampleSize == vst3::kSample32 ? processAs<float>(data)
                                                      : processAs<double>(data);
}

namespace {

// The processor's entries: each answers kInvalidArgument (or 0) for a null
// interface (entryOf). [host thread] unless marked.

tresult succeed(Processor&) noexcept {
    return vst3::kResultOk;
}
template <typename Argument>
tresult succeedWith(Processor&, Argument) noexcept {
    return vst3::kResultOk;
}
template <typename Answer>
Answer nothing(Processor&) noexcept {
    return 0;
}

tresult getControllerClassId(Processor&, unsigned char* classId) noexcept {
    if (!classId) return vst3::kInvalidArgument;
    // The bytes are copied raw with no terminator, so the host's buffer must have room for the
    // whole id.
    std::memcpy(classId, kControllerId.bytes, sizeof kControllerId.bytes);
    return vst3::kResultOk;
}

bool isMainAudioBus(int32 type, int32 direction, int32 index) noexcept {
    return type == vst3::kAudio && (direction == vst3::kInput || direction == vst3::kOutput) &&
           index == 0;
}

// One stereo main audio bus each way, no event buses.
int32 getBusCount(Processor&, int32 type, int32 direction) noexcept {
    return isMainAudioBus(type, direction, 0) ? 1 : 0;
}

tresult getBusInfo(Processor&, int32 type, int32 direction, int32 index,
                   vst3::BusInfo* bus) noexcept {
    if (!bus || !isMainAudioBus(type, direction, index)) return vst3::kInvalidArgument;
    bus->mediaType = vst3::kAudio;
    bus->direction = direction;
    bus->channelCount = core::kChannels;
    copyUtf16(bus->name, direction == vst3::kInput ? "Input" : "Output");
    bus->busType = vst3::kMain;
    bus->flags = vst3::kDefaultActive;
    return vst3::kResultOk;
}

tresult getRoutingInfo(Processor&, void*, void*) noexcept {
    return vst3::kNotImplemented;
}

// The on/off argument is ignored: processAs goes by the buffers each block brings.
tresult activateBus(Processor&, int32 type, int32 direction, int32 index, vst3::TBool) noexcept {
    return isMainAudioBus(type, direction, index) ? vst3::kResultOk : vst3::kInvalidArgument;
}

tresult setActive(Processor& processor, vst3::TBool state) noexcept {
    processor.setActive(state != 0);
    return vst3::kResultOk;
}

tresult setState(Processor& processor, vst3::IBStream* stream) noexcept {
    return processor.setState(stream);
}

tresult getState(Processor& processor, vst3::IBStream* stream) noexcept {
    return processor.getState(stream);
}

// Stereo in, stereo out, and nothing else.
tresult setBusArrangements(Processor&, vst3::SpeakerArrangement* inputs, int32 inputCount,
                           vst3::SpeakerArrangement* outputs, int32 outputCount) noexcept {
    // A null array is accepted with a count of 0, and that request then gets kResultFalse as an
    // unsupported layout. With a count of 1 the array is known to be there, which the reads of
    // inputs[0] and outputs[0] below rely on.
    if (inputCount < 0 || outputCount < 0 || (inputCount > 0 && !inputs) ||
        (outputCount > 0 && !outputs))
        return vst3::kInvalidArgument;
    return inputCount == 1 && outputCount == 1 && inputs[0] == vst3::kStereo &&
                   outputs[0] == vst3::kStereo
               ? vst3::kResultOk
               : vst3::kResultFalse;
}

tresult getBusArrangement(Processor&, int32 direction, int32 index,
                          vst3::SpeakerArrangement* arrangement) noexcept {
    if (!arrangement || !isMainAudioBus(vst3::kAudio, direction, index))
        return vst3::kInvalidArgument;
    *arrangement = vst3::kStereo;
    return vst3::kResultOk;
}

tresult canProcessSampleSize(Processor&, int32 size) noexcept {
    return size == vst3::kSample32 || size == vst3::kSample64 ? vst3::kResultTrue
                                                              : vst3::kResultFalse;
}

tresult setupProcessing(Processor& processor, vst3::ProcessSetup* setup) noexcept {
    if (!setup) return vst3::kInvalidArgument;
    if (setup->symbolicSampleSize != vst3::kSample32 &&
        setup->symbolicSampleSize != vst3::kSample64)
        return vst3::kInvalidArgument;
    return processor.setSampleRate(setup->sampleRate) ? vst3::kResultOk : vst3::kInvalidArgument;
}

// [audio thread] outputs may be the input buffers, crossed or not.
tresult process(Processor& processor, vst3::ProcessData* data) noexcept {
    return data ? processor.process(*data) : vst3::kInvalidArgument;
}

// Entries that return a count or flags are given 0 as Fallback in the tables, since an error code
// would be read as a number.
template <typename Interface, auto Body, auto Fallback = vst3::kInvalidArgument>
constexpr auto entryOfProcessor = entryOf<Processor, Interface, Body, Fallback>;

using vst3::IAudioProcessor;
using vst3::IComponent;
using vst3::IProcessContextRequirements;

// A host calls by position, so the order must stay the interface's own: an entry moved or left out
// would shift the ones after it.
constexpr vst3::IComponentTable kComponentTable = {
    unknownOf<Processor, IComponent>,
    {entryOfProcessor<IComponent, &succeedWith<vst3::FUnknown*>>,
     entryOfProcessor<IComponent, &succeed>},
    entryOfProcessor<IComponent, &getControllerClassId>,
    entryOfProcessor<IComponent, &succeedWith<int32>>,  // setIoMode
    entryOfProcessor<IComponent, &getBusCount, 0>,
    entryOfProcessor<IComponent, &getBusInfo>,
    entryOfProcessor<IComponent, &getRoutingInfo>,
    entryOfProcessor<IComponent, &activateBus>,
    entryOfProcessor<IComponent, &setActive>,
    entryOfProcessor<IComponent, &setState>,
    entryOfProcessor<IComponent, &getState>,
};

constexpr vst3::IAudioProcessorTable kAudioProcessorTable = {
    unknownOf<Processor, IAudioProcessor>,
    entryOfProcessor<IAudioProcessor, &setBusArrangements>,
    entryOfProcessor<IAudioProcessor, &getBusArrangement>,
    entryOfProcessor<IAudioProcessor, &canProcessSampleSize>,
    entryOfProcessor<IAudioProcessor, &nothing<uint32>, 0>,  // getLatencySamples
    entryOfProcessor<IAudioProcessor, &setupProcessing>,
    entryOfProcessor<IAudioProcessor, &succeedWith<vst3::TBool>>,  // setProcessing
    entryOfProcessor<IAudioProcessor, &process>,
    entryOfProcessor<IAudioProcessor, &nothing<uint32>, 0>,  // getTailSamples
};

// No transport, tempo or time information needed.
constexpr vst3::IProcessContextRequirementsTable kRequirementsTable = {
    unknownOf<Processor, IProcessContextRequirements>,
    entryOfProcessor<IProcessContextRequirements, &nothing<uint32>, 0>,
};

}  // namespace

// The faces store this, so a Processor has to stay at the address where it was made.
Processor::Processor() noexcept
    : component{{&kComponentTable}, this},
      audio{{&kAudioProcessorTable}, this},
      requirements{{&kRequirementsTable}, this} {}

tresult Processor::query(const unsigned char* iid, void** object) noexcept {
    return answerQuery(
        iid, object,
        [this](const unsigned char* id) -> void* {
            // COM tells objects apart by their FUnknown pointer, so this id must give the same
            // address whichever interface is asked. Query reaches the same Processor from each of
            // the three faces, and the answer is the component's face each time.
            if (vst3::sameId(id, vst3::kFUnknownId) || vst3::sameId(id, vst3::kIPluginBaseId) ||
                vst3::sameId(id, vst3::kIComponentId))
                return &component.interface;
            if (vst3::sameId(id, vst3::kIAudioProcessorId)) return &audio.interface;
            if (vst3::sameId(id, vst3::kIProcessContextRequirementsId))
                return &requirements.interface;
            return nullptr;
        },
        [this] { addRef(); });
}

}  // namespace vst3layer
