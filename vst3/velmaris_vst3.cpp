// The VST3 edition: the plug-in core behind a factory of two classes, the
// processor (IComponent, IAudioProcessor) and a separate edit controller
// (IEditController). Each process call is the VST 2 edition's
// processReplacing or processDoubleReplacing for the same parts of the
// block, so both give the same bits.
#include <atomic>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "host_entry.h"
#include "identity.h"
#include "plugin_core.h"
#include "state_stream.h"
#include "vst3.h"

namespace {

using vst3::int32;
using vst3::ParamID;
using vst3::ParamValue;
using vst3::tresult;
using vst3::uint32;

// The class ids hosts derive from the VST 2 identity to find the
// replacement of a VST 2 effect: three letters, the unique id, then the
// effect name's first 9 bytes in lower case, zero-padded.
constexpr vst3::Id derivedClassId(char a, char b, char c) {
    // The id is laid out as bytes 0 to 2 for the letters, 3 to 6 for the unique id and 7 to 15 for
    // the name. The bytes not listed here start at zero.
    unsigned char bytes[16] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                               static_cast<unsigned char>(c)};
    // The unique id goes in with its highest byte first: k = 0 shifts by 24 into byte 3, k = 3
    // shifts by 0 into byte 6.
    for (int k = 0; k < 4; ++k)
        bytes[3 + k] = static_cast<unsigned char>(core::kUniqueId >> (24 - 8 * k));
    // Once the terminator is met the name is not read again, so a name shorter than 9 characters
    // is not overrun. A 4-letter name fills bytes 7 to 10 and leaves 11 to 15 zero.
    bool ended = false;
    for (int k = 0; k < 9; ++k) {
        const char letter = ended ? '\0' : core::kEffectName[k];
        ended = ended || letter == '\0';
        // Only A to Z are lowered; digits, spaces and other characters go in unchanged.
        bytes[7 + k] = static_cast<unsigned char>(
            letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    }
    // Four bytes make one word, the first of them highest. Bytes 0 to 3 give words[0], so for the
    // processor it begins with 'V', 'S', 'T' and ends with the top byte of the unique id.
    uint32 words[4] = {};
    for (int k = 0; k < 16; ++k) words[k / 4] = words[k / 4] << 8 | bytes[k];
    return vst3::makeId(words[0], words[1], words[2], words[3]);
}

// The two ids differ in the third letter alone. Both change with kUniqueId or the first 9
// characters of kEffectName (apart from letter case), and projects that stored the old ids would
// then no longer find these classes.
constexpr vst3::Id kProcessorId = derivedClassId('V', 'S', 'T');
constexpr vst3::Id kControllerId = derivedClassId('V', 'S', 'E');

// Display texts are the VST 2 edition's, which hosts gave 8 characters.
constexpr std::size_t kDisplayChars = 8;
// A host's text is a String128: at most 128 units, its terminator among them.
constexpr std::size_t kMaxTextIn = 128;

// Cuts the text to Size - 1 units and always terminates it: into an array of 4, "Input" becomes
// "Inp". A null source gives an empty text.
template <std::size_t Size>
void copyUtf16(vst3::char16 (&dest)[Size], const char* source) noexcept {
    std::size_t k = 0;
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (; source && source[k] != '\0' && k + 1 < Size; ++k)
        dest[k] = static_cast<unsigned char>(source[k]);
    dest[k] = 0;
}

template <std::size_t Size>
void copyText(char (&dest)[Size], const char* source) noexcept {
    // The limit is one below the array's size, 63 for an array of 64, which keeps a place for the
    // terminator.
    entry::copyText(dest, source, Size - 1);
}

// The interface a host holds, and the object behind it: the table first, as
// the interface lays out, then the owner.
template <typename Interface, typename Owner>
struct Face {
    // This must stay the first member: the address the host holds is then also the address of the
    // Face, which ownerOf depends on.
    Interface interface;
    // A plain back pointer that owns nothing; the Face is itself a member of the object it points
    // to.
    Owner* owner;
};

// The cast is valid only for an interface that sits inside a Face of this Owner. theFactory is a
// bare interface without one, so the factory's entries must not use this.
template <typename Owner, typename Interface>
Owner* ownerOf(Interface* self) noexcept {
    return self ? reinterpret_cast<Face<Interface, Owner>*>(self)->owner : nullptr;
}

// A reference count as COM keeps it; the last release deletes the object.
template <typename Object>
struct Counted {
    // Starts at 1 for whoever made the object; createObject gives that reference up once it has
    // queried.
    std::atomic<uint32> references{1};

    // fetch_add returns the count before the change, hence the + 1. Relaxed order is enough,
    // because a caller can only add to an object it already holds a reference to.
    uint32 addRef() noexcept { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The acquire-release order makes what other threads did to the object before their own
    // release visible to the thread that deletes it.
    uint32 release(Object* object) noexcept {
        const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        // The counter is a member of the object being deleted, so after this line only the local
        // left may be used.
        if (left == 0) delete object;
        return left;
    }
};

// ---------------------------------------------------------------------------
// The processor.

class Processor {
public:
    // Defined further down, after the function tables whose addresses it stores.
    Processor() noexcept;

    tresult query(const unsigned char* iid, void** object) noexcept;
    uint32 addRef() noexcept { return count.addRef(); }
    uint32 release() noexcept { return count.release(this); }

    void setActive(bool active) noexcept {
        // The core is told of each call, including a repeated one; no active flag is kept at this
        // level.
        if (active)
            plugin.activate();
        else
            plugin.deactivate();
    }
    // False, and the rate kept, for one that is no rate.
    bool setSampleRate(double rate) noexcept { return plugin.setSampleRate(rate); }
    tresult setState(vst3::IBStream* stream) noexcept;
    tresult getState(vst3::IBStream* stream) noexcept;
    tresult process(vst3::ProcessData& data) noexcept;

private:
    // One body serves float and double blocks; process chooses the instance from the block's
    // sample size.
    template <typename Sample>
    tresult processAs(vst3::ProcessData& data) noexcept;

    // Each face is a separate address a host can hold. All three name the same owner, so they
    // share one reference count and one engine.
    Face<vst3::IComponent, Processor> component;
    Face<vst3::IAudioProcessor, Processor> audio;
    Face<vst3::IProcessContextRequirements, Processor> requirements;
    Counted<Processor> count;
    // Part of the object, so the last release takes the engine down together with the interfaces.
    core::PluginCore plugin{core::kVst3Rules};
};

// The stream's bytes from where it stands, up to vst3layer::kMaxStateStream; a read may
// return fewer bytes than asked.
bool readStream(vst3::IBStream* stream, std::unique_ptr<unsigned char[]>& bytes,
                std::size_t& size) noexcept {
    // Reads are asked for in steps of 4096 bytes, so a full 65536-byte buffer takes 16 of them
    // when each is answered in full.
    constexpr int32 kStep = 4096;
    size = 0;
    // The nothrow form matters in a noexcept function: an exception from new would end the
    // process, while a null pointer becomes kOutOfMemory in chunkOf.
    bytes.reset(new (std::nothrow) unsigned char[vst3layer::kMaxStateStream]);
    if (!bytes) return false;
    while (size < vst3layer::kMaxStateStream) {
        // The last step shrinks to the room left: with 65436 bytes read, only 100 more are asked
        // for.
        const int32 ask = static_cast<int32>(vst3layer::kMaxStateStream - size < std::size_t{kStep}
                                                 ? vst3layer::kMaxStateStream - size
                                                 : kStep);
        int32 got = 0;
        // A failing read ends the loop but keeps what came before it, and the function still
        // returns true. Whether those bytes are enough is for findStateChunk to decide.
        if (stream->table->read(stream, bytes.get() + size, ask, &got) != vst3::kResultOk) break;
        // Nothing read means the end of the stream; without this test a stream that keeps
        // answering kResultOk with 0 bytes would hold the loop forever.
        if (got <= 0) break;
        // The count the stream reports is capped at what was asked, so size cannot pass the end of
        // the buffer.
        size += static_cast<std::size_t>(got < ask ? got : ask);
    }
    return true;
}

// The chunk a host's stream holds, in one of the forms state_stream.h takes.
tresult chunkOf(vst3::IBStream* stream, unsigned char (&chunk)[core::kStateSize]) noexcept {
    // Both Processor::setState and Controller::setComponentState read through here, so the two
    // accept the same streams.
    if (!stream || !stream->table) return vst3::kInvalidArgument;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    // False here means only that the buffer could not be allocated. A stream that is empty or
    // fails at once comes through with size 0 and ends as kResultFalse below.
    if (!readStream(stream, bytes, size)) return vst3::kOutOfMemory;
    return vst3layer::findStateChunk(bytes.get(), size, chunk) ? vst3::kResultOk
                                                               : vst3::kResultFalse;
}

tresult Processor::setState(vst3::IBStream* stream) noexcept {
    unsigned char chunk[core::kStateSize];
    const tresult found = chunkOf(stream, chunk);
    // The core is touched only after a whole chunk was found, so a refused stream leaves its
    // parameters alone.
    if (found != vst3::kResultOk) return found;
    plugin.readState(chunk, core::kStateSize);
    return vst3::kResultOk;
}

tresult Processor::getState(vst3::IBStream* stream) noexcept {
    // Checked before the core is asked for its state, because the loop below calls through the
    // table.
    if (!stream || !stream->table) return vst3::kInvalidArgument;
    unsigned char chunk[core::kStateSize];
    plugin.writeState(chunk);
    // A write may take fewer bytes than given: loop, never past the chunk.
    int32 done = 0;
    while (done < static_cast<int32>(core::kStateSize)) {
        // A stream that takes 5 of the 12 bytes is offered the other 7, from chunk + 5, on the
        // next round.
        const int32 left = static_cast<int32>(core::kStateSize) - done;
        int32 written = 0;
        // A write that succeeds but takes nothing counts as a failure; otherwise done would never
        // grow and the loop would not end. The bytes already written stay in the stream.
        if (stream->table->write(stream, chunk + done, left, &written) != vst3::kResultOk ||
            written <= 0)
            return vst3::kResultFalse;
        // Capping at left keeps done at or below kStateSize even if the stream reports more than
        // it was given.
        done += written < left ? written : left;
    }
    return vst3::kResultOk;
}

// One queue's points, read in the host's order.
class QueueCursor {
public:
    // Needs a queue with a table, which feedChanges has checked. The first point is loaded here,
    // so active() straight afterwards says whether there is any point to deliver.
    void start(vst3::IParamValueQueue* from, std::int32_t parameter) noexcept {
        queue = from;
        index = parameter;
        // The number of points is asked once; advance trusts it for the rest of the block.
        count = queue->table->getPointCount(queue);
        next = 0;
        advance();
    }
    bool active() const noexcept { return queue != nullptr; }
    // Moves to the next point that reads; a queue read to its end is done.
    void advance() noexcept {
        // next is raised before the result is known, so a point that fails to read is passed over
        // and not tried again.
        while (next < count)
            if (queue->table->getPoint(queue, next++, &offset, &value) == vst3::kResultOk) return;
        queue = nullptr;
    }

    // Doubles as the active flag: advance sets it to null when no readable point is left.
    vst3::IParamValueQueue* queue = nullptr;
    std::int32_t index = 0;
    int32 count = 0;
    int32 next = 0;
    // The point waiting to be delivered, valid only while queue is set.
    int32 offset = 0;
    ParamValue value = 0.0;
};

// The points of every parameter's queue to the core in offset order (points
// at one offset in the order of the queues, then of their points), however
// many there are. A host keeps one queue per parameter; a second queue for
// the same parameter is not read.
template <typename Sample>
void feedChanges(vst3::IParameterChanges* queues, core::BlockSplitter<Sample>& split) noexcept {
    // One cursor per parameter, found by index, while order remembers the sequence in which their
    // queues came. The fixed arrays avoid allocating on the audio thread.
    QueueCursor cursors[core::kParameterCount];
    std::int32_t order[core::kParameterCount];
    std::int32_t used = 0;
    // A host may send no change list at all; that counts as no queues, and the function then falls
    // through to an immediate return.
    const int32 queueCount = queues && queues->table ? queues->table->getParameterCount(queues) : 0;
    for (int32 q = 0; q < queueCount && used < core::kParameterCount; ++q) {
        vst3::IParamValueQueue* queue = queues->table->getParameterData(queues, q);
        if (!queue || !queue->table) continue;
        const ParamID id = queue->table->getParameterId(queue);
        // The host's id is used as an index into cursors, so this test has to come before the
        // narrowing cast.
        if (!entry::inRange(id, core::kParameterCount)) continue;
        const auto index = static_cast<std::int32_t>(id);
        // An active cursor already belongs to an earlier queue and must not be restarted. A queue
        // that held no readable point does not block a later one for the same parameter.
        if (cursors[index].active()) continue;
        cursors[index].start(queue, index);
        if (cursors[index].active()) order[used++] = index;
    }
    // Each round delivers the earliest waiting point of all cursors. With A at offsets 0 and 64
    // and B at 0 and 32, the core gets A 0, B 0, B 32, A 64. This compares only each cursor's
    // current point, so the result is sorted only when each queue is sorted itself.
    for (;;) {
        QueueCursor* first = nullptr;
        for (std::int32_t k = 0; k < used; ++k) {
            QueueCursor& cursor = cursors[order[k]];
            // Strictly less, so on equal offsets the queue that came first keeps its turn.
            if (cursor.active() && (!first || cursor.offset < first->offset)) first = &cursor;
        }
        if (!first) return;
        // The point is handed over before advance, which overwrites offset and value with the next
        // one.
        split.change(first->offset, first->index, first->value);
        first->advance();
    }
}

// The main bus's left and right channels, or null when a host gave less.
template <typename Sample>
Sample** stereoChannels(const vst3::AudioBusBuffers* buses, int32 busCount) noexcept {
    // Only the first bus is looked at, and a bus with more channels than needed is accepted: its
    // first two are used.
    if (!buses || busCount < 1 || buses[0].numChannels < core::kChannels) return nullptr;
    Sample** channels = nullptr;
    // The choice is made at compile time because the two members differ in pointer type, and only
    // one fits Sample**.
    if constexpr (sizeof(Sample) == sizeof(float))
        channels = buses[0].channelBuffers32;
    else
        channels = buses[0].channelBuffers64;
    // The array can be present while a channel in it is null, so both pointers are tested before
    // the engine gets them.
    return channels && channels[0] && channels[1] ? channels : nullptr;
}

template <typename Sample>
tresult Processor::processAs(vst3::ProcessData& data) noexcept {
    const int32 frames = data.numSamples;
    Sample** in = stereoChannels<Sample>(data.inputs, data.numInputs);
    Sample** out = stereoChannels<Sample>(data.outputs, data.numOutputs);
    // frames is zero or more here, since process refused negative counts. If any of the three
    // conditions fails, control drops to the path below that runs no audio.
    if (frames > 0 && in && out) {
        core::BlockSplitter<Sample> split(plugin, in[0], in[1], out[0], out[1], frames);
        // The points go in between building the splitter and finish, which must come last so that
        // the rest of the block follows the final change.
        feedChanges(data.inputParameterChanges, split);
        split.finish();
        // A set bit would tell the host that a channel is silent; the output now holds processed
        // audio, so the bits are cleared.
        data.outputs[0].silenceFlags = 0;
        return vst3::kResultOk;
    }
    // A hand-over of parameters, or nothing to filter into or from: the
    // values taken, and what outputs exist carry silence.
    core::BlockSplitter<Sample> split(plugin, nullptr, nullptr, nullptr, nullptr, 0);
    // Parameter changes are taken even when the block has no usable buffers, so the core does not
    // fall behind the host's automation.
    feedChanges(data.inputParameterChanges, split);
    split.finish();
    // A host sends zero frames to pass parameters without audio, so this is a success whatever the
    // buses look like.
    if (frames == 0) return vst3::kResultOk;
    if (data.outputs && data.numOutputs >= 1) {
        vst3::AudioBusBuffers& bus = data.outputs[0];
        Sample** channels = nullptr;
        if constexpr (sizeof(Sample) == sizeof(float))
            channels = bus.channelBuffers32;
        else
            channels = bus.channelBuffers64;
        // This reaches layouts that stereoChannels turned down. With a mono output, for instance,
        // its one channel is filled with zeros and the call then answers kInvalidArgument. Missing
        // channels are skipped.
        for (int32 c = 0; channels && c < bus.numChannels && c < core::kChannels; ++c)
            if (channels[c])
                for (int32 k = 0; k < frames; ++k) channels[c][k] = Sample{0};
    }
    return vst3::kInvalidArgument;
}

tresult Processor::process(vst3::ProcessData& data) noexcept {
    // processAs relies on these two checks: its frame count is never negative, and the size is one
    // of the two it has an instance for.
    if (data.numSamples < 0) return vst3::kInvalidArgument;
    if (data.symbolicSampleSize != vst3::kSample32 && data.symbolicSampleSize != vst3::kSample64)
        return vst3::kInvalidArgument;
    // The size is taken from each block and not from setupProcessing, which checks it but does not
    // keep it.
    return data.symbolicSampleSize == vst3::kSample32 ? processAs<float>(data)
                                                      : processAs<double>(data);
}

// The processor's entries. [host thread] unless marked.

template <typename Interface>
VELMARIS_HOST_ENTRY tresult VST3_CALL processorQuery(Interface* self, const unsigned char* iid,
                                                     void** object) {
    // The template gives each interface its own entry, because the way back to the owner starts
    // from that interface's own Face. All of them end in the same Processor::query.
    Processor* processor = ownerOf<Processor>(self);
    if (!processor) return vst3::kInvalidArgument;
    return processor->query(iid, object);
}

// [any thread]
template <typename Interface>
VELMARIS_HOST_ENTRY uint32 VST3_CALL processorAddRef(Interface* self) {
    Processor* processor = ownerOf<Processor>(self);
    return processor ? processor->addRef() : 0;
}

// [any thread]
template <typename Interface>
VELMARIS_HOST_ENTRY uint32 VST3_CALL processorRelease(Interface* self) {
    // The call may delete the Processor, so nothing here touches it or self afterwards.
    Processor* processor = ownerOf<Processor>(self);
    return processor ? processor->release() : 0;
}

// The host context is not kept, so no reference is taken and terminate has none to give back.
VELMARIS_HOST_ENTRY tresult VST3_CALL componentInitialize(vst3::IComponent* self, vst3::FUnknown*) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// Ends nothing by itself: the object lives until its last reference is released.
VELMARIS_HOST_ENTRY tresult VST3_CALL componentTerminate(vst3::IComponent* self) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getControllerClassId(vst3::IComponent* self,
                                                           unsigned char* classId) {
    if (!self || !classId) return vst3::kInvalidArgument;
    // The host passes this id to the factory to make the matching controller. It is raw bytes
    // without a terminator, and classId must have room for the whole id.
    std::memcpy(classId, kControllerId.bytes, sizeof kControllerId.bytes);
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL setIoMode(vst3::IComponent* self, int32) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// The bus entries share this test, so counting, describing, activating and arranging buses agree
// on which ones exist.
bool isMainAudioBus(int32 type, int32 direction, int32 index) noexcept {
    return type == vst3::kAudio && (direction == vst3::kInput || direction == vst3::kOutput) &&
           index == 0;
}

// One stereo main audio bus each way, no event buses.
VELMARIS_HOST_ENTRY int32 VST3_CALL getBusCount(vst3::IComponent* self, int32 type,
                                                int32 direction) {
    // Index 0 is filled in so that only the media type and direction decide the count.
    return self && isMainAudioBus(type, direction, 0) ? 1 : 0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getBusInfo(vst3::IComponent* self, int32 type,
                                                 int32 direction, int32 index, vst3::BusInfo* bus) {
    // A refused request leaves the host's BusInfo as it was.
    if (!self || !bus || !isMainAudioBus(type, direction, index)) return vst3::kInvalidArgument;
    bus->mediaType = vst3::kAudio;
    bus->direction = direction;
    bus->channelCount = core::kChannels;
    copyUtf16(bus->name, direction == vst3::kInput ? "Input" : "Output");
    bus->busType = vst3::kMain;
    bus->flags = vst3::kDefaultActive;
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getRoutingInfo(vst3::IComponent* self, void*, void*) {
    return self ? vst3::kNotImplemented : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL activateBus(vst3::IComponent* self, int32 type,
                                                  int32 direction, int32 index, vst3::TBool) {
    // Only the bus is checked; the on/off argument changes nothing, as processAs goes by the
    // buffers that come with each block.
    return self && isMainAudioBus(type, direction, index) ? vst3::kResultOk
                                                          : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL setActive(vst3::IComponent* self, vst3::TBool state) {
    Processor* processor = ownerOf<Processor>(self);
    if (!processor) return vst3::kInvalidArgument;
    // TBool is an integer type, so any value other than 0 counts as on.
    processor->setActive(state != 0);
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL componentSetState(vst3::IComponent* self,
                                                        vst3::IBStream* stream) {
    Processor* processor = ownerOf<Processor>(self);
    if (!processor) return vst3::kInvalidArgument;
    return entry::guarded(vst3::kInternalError, [&] { return processor->setState(stream); });
}

VELMARIS_HOST_ENTRY tresult VST3_CALL componentGetState(vst3::IComponent* self,
                                                        vst3::IBStream* stream) {
    Processor* processor = ownerOf<Processor>(self);
    if (!processor) return vst3::kInvalidArgument;
    return entry::guarded(vst3::kInternalError, [&] { return processor->getState(stream); });
}

// Stereo in, stereo out, and nothing else.
VELMARIS_HOST_ENTRY tresult VST3_CALL setBusArrangements(vst3::IAudioProcessor* self,
                                                         vst3::SpeakerArrangement* inputs,
                                                         int32 inputCount,
                                                         vst3::SpeakerArrangement* outputs,
                                                         int32 outputCount) {
    // An empty side may come with a null array. Once past this test a count of 1 means the array
    // is there, which makes the reads of element 0 below valid.
    if (!self || inputCount < 0 || outputCount < 0 || (inputCount > 0 && !inputs) ||
        (outputCount > 0 && !outputs))
        return vst3::kInvalidArgument;
    // An unsupported but well-formed layout gets kResultFalse and not an error; the host can then
    // ask getBusArrangement for the one in use.
    return inputCount == 1 && outputCount == 1 && inputs[0] == vst3::kStereo &&
                   outputs[0] == vst3::kStereo
               ? vst3::kResultOk
               : vst3::kResultFalse;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getBusArrangement(vst3::IAudioProcessor* self,
                                                        int32 direction, int32 index,
                                                        vst3::SpeakerArrangement* arrangement) {
    if (!self || !arrangement || !isMainAudioBus(vst3::kAudio, direction, index))
        return vst3::kInvalidArgument;
    *arrangement = vst3::kStereo;
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL canProcessSampleSize(vst3::IAudioProcessor* self,
                                                           int32 size) {
    if (!self) return vst3::kInvalidArgument;
    // The same two sizes that setupProcessing and process accept; a new size has to be added in
    // all three.
    return size == vst3::kSample32 || size == vst3::kSample64 ? vst3::kResultTrue
                                                              : vst3::kResultFalse;
}

VELMARIS_HOST_ENTRY uint32 VST3_CALL getLatencySamples(vst3::IAudioProcessor*) {
    return 0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL setupProcessing(vst3::IAudioProcessor* self,
                                                      vst3::ProcessSetup* setup) {
    Processor* processor = ownerOf<Processor>(self);
    if (!processor || !setup) return vst3::kInvalidArgument;
    // The size is checked before the rate is applied, so a refused setup does not change the
    // engine's rate.
    if (setup->symbolicSampleSize != vst3::kSample32 &&
        setup->symbolicSampleSize != vst3::kSample64)
        return vst3::kInvalidArgument;
    return processor->setSampleRate(setup->sampleRate) ? vst3::kResultOk : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL setProcessing(vst3::IAudioProcessor* self, vst3::TBool) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// [audio thread] outputs may be the input buffers, crossed or not.
VELMARIS_HOST_ENTRY tresult VST3_CALL process(vst3::IAudioProcessor* self,
                                              vst3::ProcessData* data) {
    // Both pointers are tested here because Processor::process takes the block by reference and
    // tests only its contents.
    Processor* processor = ownerOf<Processor>(self);
    if (!processor || !data) return vst3::kInvalidArgument;
    return processor->process(*data);
}

VELMARIS_HOST_ENTRY uint32 VST3_CALL getTailSamples(vst3::IAudioProcessor*) {
    return 0;
}

// No transport, tempo or time information needed.
VELMARIS_HOST_ENTRY uint32 VST3_CALL
getProcessContextRequirements(vst3::IProcessContextRequirements*) {
    return 0;
}

// Hosts call these by position. The groups follow the interface's inheritance: first the three
// FUnknown entries, then initialize and terminate, then the component's own, and that order must
// not change.
constexpr vst3::IComponentTable kComponentTable = {
    {processorQuery<vst3::IComponent>, processorAddRef<vst3::IComponent>,
     processorRelease<vst3::IComponent>},
    {componentInitialize, componentTerminate},
    getControllerClassId,
    setIoMode,
    getBusCount,
    getBusInfo,
    getRoutingInfo,
    activateBus,
    setActive,
    componentSetState,
    componentGetState,
};

constexpr vst3::IAudioProcessorTable kAudioProcessorTable = {
    {processorQuery<vst3::IAudioProcessor>, processorAddRef<vst3::IAudioProcessor>,
     processorRelease<vst3::IAudioProcessor>},
    setBusArrangements,
    getBusArrangement,
    canProcessSampleSize,
    getLatencySamples,
    setupProcessing,
    setProcessing,
    process,
    getTailSamples,
};

constexpr vst3::IProcessContextRequirementsTable kRequirementsTable = {
    {processorQuery<vst3::IProcessContextRequirements>,
     processorAddRef<vst3::IProcessContextRequirements>,
     processorRelease<vst3::IProcessContextRequirements>},
    getProcessContextRequirements,
};

// Each face gets its table and this as owner. The stored address ties the object to its place in
// memory, so it must not be copied or moved.
Processor::Processor() noexcept
    : component{{&kComponentTable}, this},
      audio{{&kAudioProcessorTable}, this},
      requirements{{&kRequirementsTable}, this} {}

tresult Processor::query(const unsigned char* iid, void** object) noexcept {
    // object is tested first so that it can be set to null before any other refusal; the host
    // never finds an old pointer there after a failure.
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!iid) return vst3::kInvalidArgument;
    // COM compares FUnknown pointers to tell objects apart, so that id has to give one fixed
    // address. It is the component's face, whichever of the three interfaces was asked.
    if (vst3::sameId(iid, vst3::kFUnknownId) || vst3::sameId(iid, vst3::kIPluginBaseId) ||
        vst3::sameId(iid, vst3::kIComponentId))
        *object = &component.interface;
    else if (vst3::sameId(iid, vst3::kIAudioProcessorId))
        *object = &audio.interface;
    else if (vst3::sameId(iid, vst3::kIProcessContextRequirementsId))
        *object = &requirements.interface;
    else
        return vst3::kNoInterface;
    // The caller owns the reference taken here and must release it; a failed query has returned
    // earlier and takes none.
    addRef();
    return vst3::kResultOk;
}

// ---------------------------------------------------------------------------
// The edit controller: the parameters as the host shows them. It holds
// values only, no engine, so making one draws no noise seeds.

class Controller {
public:
    Controller() noexcept;

    tresult query(const unsigned char* iid, void** object) noexcept;
    uint32 addRef() noexcept { return count.addRef(); }
    uint32 release() noexcept { return count.release(this); }

    // The host carries the processor's state here; the controller holds no pointer to the
    // processor. The values are copied only after a chunk was found, so a refused stream changes
    // none of them.
    tresult setComponentState(vst3::IBStream* stream) noexcept {
        unsigned char chunk[core::kStateSize];
        const tresult found = chunkOf(stream, chunk);
        if (found != vst3::kResultOk) return found;
        core::Values read{};
        core::readState(chunk, core::kStateSize, read);
        for (std::int32_t index = 0; index < core::kParameterCount; ++index)
            values[index] = read.value[index];
        return vst3::kResultOk;
    }
    // An unknown id answers 0.0, the same as a true zero, since the return value has no room for
    // an error.
    ParamValue value(ParamID id) const noexcept {
        return entry::inRange(id, core::kParameterCount) ? values[id] : 0.0;
    }
    // Held to 0..1, as the processor holds its points; a NaN changes
    // nothing.
    tresult setValue(ParamID id, ParamValue value) noexcept {
        // The id has to be checked first, because the next line already uses it as an index.
        if (!entry::inRange(id, core::kParameterCount)) return vst3::kInvalidArgument;
        // holdToRange works on the local copy of value, so what is stored below is the held one:
        // 1.3 goes in as 1.0.
        if (!core::holdToRange(core::kParameters[id], value)) return vst3::kInvalidArgument;
        values[id] = value;
        return vst3::kResultOk;
    }

private:
    Face<vst3::IEditController, Controller> controller;
    Counted<Controller> count;
    // Normalized values, indexed by parameter id. The constructor puts the start values here.
    ParamValue values[core::kParameterCount] = {};
};

VELMARIS_HOST_ENTRY tresult VST3_CALL controllerQuery(vst3::IEditController* self,
                                                      const unsigned char* iid, void** object) {
    // The controller has a single interface, so its entries need no template as the processor's
    // do.
    Controller* controller = ownerOf<Controller>(self);
    if (!controller) return vst3::kInvalidArgument;
    return controller->query(iid, object);
}

// [any thread]
VELMARIS_HOST_ENTRY uint32 VST3_CALL controllerAddRef(vst3::IEditController* self) {
    Controller* controller = ownerOf<Controller>(self);
    return controller ? controller->addRef() : 0;
}

// [any thread]
VELMARIS_HOST_ENTRY uint32 VST3_CALL controllerRelease(vst3::IEditController* self) {
    // If this was the last reference the controller is gone when the call returns, and only the
    // count is passed back.
    Controller* controller = ownerOf<Controller>(self);
    return controller ? controller->release() : 0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL controllerInitialize(vst3::IEditController* self,
                                                           vst3::FUnknown*) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL controllerTerminate(vst3::IEditController* self) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// The processor's state, as setState took it.
VELMARIS_HOST_ENTRY tresult VST3_CALL setComponentState(vst3::IEditController* self,
                                                        vst3::IBStream* stream) {
    Controller* controller = ownerOf<Controller>(self);
    if (!controller) return vst3::kInvalidArgument;
    return entry::guarded(vst3::kInternalError,
                          [&] { return controller->setComponentState(stream); });
}

// The controller keeps nothing of its own: its state is empty.
VELMARIS_HOST_ENTRY tresult VST3_CALL controllerSetState(vst3::IEditController* self,
                                                         vst3::IBStream*) {
    // Succeeds without reading the stream; the values arrive through setComponentState instead.
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL controllerGetState(vst3::IEditController* self,
                                                         vst3::IBStream*) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

VELMARIS_HOST_ENTRY int32 VST3_CALL getParameterCount(vst3::IEditController* self) {
    // The host counts from 0 up to this number in getParameterInfo; a null interface has no
    // parameters to offer.
    return self ? core::kParameterCount : 0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getParameterInfo(vst3::IEditController* self, int32 index,
                                                       vst3::ParameterInfo* info) {
    if (!self || !info || !entry::inRange(index, core::kParameterCount))
        return vst3::kInvalidArgument;
    // The host's index is a position in the list, while info->id is the parameter's own index.
    // Other code uses ids directly as positions in kParameters and values, so each parameter must
    // sit at its own index.
    const core::Parameter& parameter = core::kParameters[index];
    info->id = static_cast<ParamID>(parameter.index);
    copyUtf16(info->title, parameter.name);
    copyUtf16(info->shortTitle, parameter.name);
    copyUtf16(info->units, parameter.label);
    // Zero steps marks a continuous parameter, not a switch or a list.
    info->stepCount = 0;
    info->defaultNormalizedValue = parameter.start;
    // Unit 0 is the root unit: the parameters are not grouped.
    info->unitId = 0;
    info->flags = vst3::kCanAutomate;
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getParamStringByValue(vst3::IEditController* self, ParamID id,
                                                            ParamValue value,
                                                            vst3::char16* string) {
    if (!self || !string || !entry::inRange(id, core::kParameterCount))
        return vst3::kInvalidArgument;
    // Eight characters and a terminator, so the copy below writes at most 9 of the host's 128
    // units.
    char text[kDisplayChars + 1];
    // The id was only checked, not used: a given value reads the same for every parameter.
    core::displayText(core::heldFloat(value), text, kDisplayChars);
    std::size_t k = 0;
    for (; text[k] != '\0'; ++k) string[k] = static_cast<unsigned char>(text[k]);
    string[k] = 0;
    return vst3::kResultOk;
}

// A text of plain characters only; anything else is no number of ours.
VELMARIS_HOST_ENTRY tresult VST3_CALL getParamValueByString(vst3::IEditController* self, ParamID id,
                                                            const vst3::char16* string,
                                                            ParamValue* value) {
    if (!self || !string || !value || !entry::inRange(id, core::kParameterCount))
        return vst3::kInvalidArgument;
    // Holds up to 127 characters and the terminator.
    char text[kMaxTextIn];
    std::size_t k = 0;
    for (;; ++k) {
        // No unit past the host's 128 is read: a text that fills them all
        // has no terminator and is no text.
        if (k == kMaxTextIn) return vst3::kResultFalse;
        const vst3::char16 unit = string[k];
        if (unit == 0) break;
        // Units up to 0x7E fit a char unchanged, so the cast below loses nothing. "0.5" arrives as
        // 0x30, 0x2E, 0x35 and is copied one for one.
        if (unit > 0x7E) return vst3::kResultFalse;
        text[k] = static_cast<char>(unit);
    }
    // k is at most 127 here, because the loop returned at 128, so the terminator fits.
    text[k] = '\0';
    float parsed = 0.0f;
    // The result goes to a local first, so a text that does not parse leaves the host's value
    // untouched.
    if (!core::parseText(static_cast<std::int32_t>(id), text, parsed)) return vst3::kResultFalse;
    *value = parsed;
    return vst3::kResultOk;
}

// Each parameter's range is 0 to 1: its plain value is its normalized one.
VELMARIS_HOST_ENTRY ParamValue VST3_CALL normalizedParamToPlain(vst3::IEditController*, ParamID,
                                                                ParamValue value) {
    return value;
}

VELMARIS_HOST_ENTRY ParamValue VST3_CALL plainParamToNormalized(vst3::IEditController*, ParamID,
                                                                ParamValue value) {
    return value;
}

VELMARIS_HOST_ENTRY ParamValue VST3_CALL getParamNormalized(vst3::IEditController* self,
                                                            ParamID id) {
    Controller* controller = ownerOf<Controller>(self);
    // A null interface and an unknown id both read as 0.0.
    return controller ? controller->value(id) : 0.0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL setParamNormalized(vst3::IEditController* self, ParamID id,
                                                         ParamValue value) {
    Controller* controller = ownerOf<Controller>(self);
    // This changes the controller's copy only; the processor gets its values from the host's
    // parameter queues and from setState.
    return controller ? controller->setValue(id, value) : vst3::kInvalidArgument;
}

// Edits come from the host only: no editor sends any.
VELMARIS_HOST_ENTRY tresult VST3_CALL setComponentHandler(vst3::IEditController* self,
                                                          vst3::IComponentHandler*) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// No editor: hosts show their own controls.
VELMARIS_HOST_ENTRY void* VST3_CALL createView(vst3::IEditController*, const char*) {
    // Null is the answer for any view name, so no window or view object has to be kept alive.
    return nullptr;
}

// The order is the interface's own, and the host calls by position: two entries with the same
// signature, such as the two plain/normalized conversions, would compile in the wrong order
// without an error.
constexpr vst3::IEditControllerTable kControllerTable = {
    {controllerQuery, controllerAddRef, controllerRelease},
    {controllerInitialize, controllerTerminate},
    setComponentState,
    controllerSetState,
    controllerGetState,
    getParameterCount,
    getParameterInfo,
    getParamStringByValue,
    getParamValueByString,
    normalizedParamToPlain,
    plainParamToNormalized,
    getParamNormalized,
    setParamNormalized,
    setComponentHandler,
    createView,
};

// The parameters start at their defaults, so the host can read sensible values before any
// setComponentState. Each is stored under its own index and not under its position in the loop.
Controller::Controller() noexcept : controller{{&kControllerTable}, this} {
    for (const core::Parameter& parameter : core::kParameters)
        values[parameter.index] = parameter.start;
}

tresult Controller::query(const unsigned char* iid, void** object) noexcept {
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!iid) return vst3::kInvalidArgument;
    // There is only one face, so the three ids share one address and a single test covers them.
    if (!vst3::sameId(iid, vst3::kFUnknownId) && !vst3::sameId(iid, vst3::kIPluginBaseId) &&
        !vst3::sameId(iid, vst3::kIEditControllerId))
        return vst3::kNoInterface;
    *object = &controller.interface;
    addRef();
    return vst3::kResultOk;
}

// ---------------------------------------------------------------------------
// The factory: one for the library, never deleted, so its count is only
// for the host's bookkeeping.

constexpr int32 kClassCount = 2;

// Holds pointers only; what they point to has to last as long as the library, as the constants
// below do.
struct ClassEntry {
    const vst3::Id* id;
    const char* category;
    const char* subCategories;
};

// The position here is the index a host passes to the getClassInfo calls. A new class needs a new
// kClassCount and its own branch in createInstance, otherwise it would be listed but could not be
// made.
constexpr ClassEntry kClasses[kClassCount] = {
    {&kProcessorId, vst3::kAudioModuleClass, "Fx|Filter"},
    {&kControllerId, vst3::kComponentControllerClass, ""},
};

// What hosts read as the interface version the classes were written to.
constexpr const char* kInterfaceVersion = "VST 3.7.0";

// Fills the fields that the three class-info structures have in common. The caller has checked the
// index and cleared the structure.
template <typename Info>
void fillClassInfo(int32 index, Info& info) noexcept {
    const ClassEntry& entry = kClasses[index];
    std::memcpy(info.cid, entry.id->bytes, sizeof info.cid);
    // The host may make as many instances as it likes; instances share none of the state held in
    // Processor or Controller.
    info.cardinality = vst3::kManyInstances;
    copyText(info.category, entry.category);
}

template <typename Info>
void fillClassInfo2(int32 index, Info& info) noexcept {
    // Builds on the shared part and adds what PClassInfo lacks, so it is used for PClassInfo2 and
    // PClassInfoW only.
    fillClassInfo(index, info);
    info.classFlags = 0;
    copyText(info.subCategories, kClasses[index].subCategories);
}

// [any thread]
VELMARIS_HOST_ENTRY tresult VST3_CALL factoryQuery(vst3::IPluginFactory* self,
                                                   const unsigned char* iid, void** object);

// theFactory is static and is not deleted, so a constant answer is enough, and 1 never suggests to
// a host that it is gone.
VELMARIS_HOST_ENTRY uint32 VST3_CALL factoryAddRef(vst3::IPluginFactory*) {
    return 1;
}

VELMARIS_HOST_ENTRY uint32 VST3_CALL factoryRelease(vst3::IPluginFactory*) {
    return 1;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getFactoryInfo(vst3::IPluginFactory* self,
                                                     vst3::PFactoryInfo* info) {
    if (!self || !info) return vst3::kInvalidArgument;
    // Clearing first leaves the fields not set below, such as the contact texts, as empty strings.
    std::memset(info, 0, sizeof *info);
    copyText(info->vendor, core::kVendorName);
    // Tells the host that the class texts can also be had in UTF-16, which getClassInfoUnicode
    // provides.
    info->flags = vst3::kUnicodeFactory;
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY int32 VST3_CALL countClasses(vst3::IPluginFactory* self) {
    return self ? kClassCount : 0;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getClassInfo(vst3::IPluginFactory* self, int32 index,
                                                   vst3::PClassInfo* info) {
    // The index is checked here because the fill functions use it on kClasses without a test of
    // their own.
    if (!self || !info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fillClassInfo(index, *info);
    copyText(info->name, core::kEffectName);
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getClassInfo2(vst3::IPluginFactory* self, int32 index,
                                                    vst3::PClassInfo2* info) {
    if (!self || !info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fillClassInfo2(index, *info);
    copyText(info->name, core::kEffectName);
    copyText(info->vendor, core::kVendorName);
    copyText(info->version, core::kVersion);
    copyText(info->sdkVersion, kInterfaceVersion);
    return vst3::kResultOk;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL getClassInfoUnicode(vst3::IPluginFactory* self, int32 index,
                                                          vst3::PClassInfoW* info) {
    if (!self || !info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    // Id, category and subcategories are plain bytes in this structure too; only the four texts
    // below are in UTF-16.
    fillClassInfo2(index, *info);
    copyUtf16(info->name, core::kEffectName);
    copyUtf16(info->vendor, core::kVendorName);
    copyUtf16(info->version, core::kVersion);
    copyUtf16(info->sdkVersion, kInterfaceVersion);
    return vst3::kResultOk;
}

// An instance of a class, asked for by one of its interfaces.
template <typename Object>
tresult createObject(const char* iid, void** object) noexcept {
    // Made with a count of 1. A successful query raises it to 2 and the release below brings it
    // back to 1, the host's own. If the query fails, the release takes it to 0 and deletes the
    // object, so nothing leaks.
    Object* made = new (std::nothrow) Object();
    if (!made) return vst3::kOutOfMemory;
    // The factory's interface passes ids as char, while query takes unsigned char; the bytes are
    // the same.
    const tresult answer = made->query(reinterpret_cast<const unsigned char*>(iid), object);
    made->release();  // the host's reference, if it got one, keeps it
    return answer;
}

VELMARIS_HOST_ENTRY tresult VST3_CALL createInstance(vst3::IPluginFactory* self, const char* cid,
                                                     const char* iid, void** object) {
    // object comes first so that it can be cleared before the other checks; after a refusal the
    // host finds null there.
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!self || !cid || !iid) return vst3::kInvalidArgument;
    return entry::guarded(vst3::kInternalError, [&] {
        // The class id picks the type and iid picks which of its interfaces the host receives. An
        // interface the class lacks gives kNoInterface.
        if (vst3::sameId(cid, kProcessorId)) return createObject<Processor>(iid, object);
        if (vst3::sameId(cid, kControllerId)) return createObject<Controller>(iid, object);
        return vst3::kInvalidArgument;
    });
}

// Nothing of the host's is needed.
VELMARIS_HOST_ENTRY tresult VST3_CALL setHostContext(vst3::IPluginFactory* self, vst3::FUnknown*) {
    return self ? vst3::kResultOk : vst3::kInvalidArgument;
}

// factoryQuery is declared ahead of this table because the table needs its address, while its body
// needs theFactory, which in turn needs the table.
constexpr vst3::IPluginFactoryTable kFactoryTable = {
    {factoryQuery, factoryAddRef, factoryRelease},
    getFactoryInfo,
    countClasses,
    getClassInfo,
    createInstance,
    getClassInfo2,
    getClassInfoUnicode,
    setHostContext,
};

// The one factory, holding nothing but its table pointer. Its initial value is a constant, so it
// is ready before any code in the library runs.
vst3::IPluginFactory theFactory{&kFactoryTable};

VELMARIS_HOST_ENTRY tresult VST3_CALL factoryQuery(vst3::IPluginFactory* self,
                                                   const unsigned char* iid, void** object) {
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!self || !iid) return vst3::kInvalidArgument;
    // Each later factory interface extends the one before it, so one table, in the order of the
    // newest, serves all of these ids.
    if (!vst3::sameId(iid, vst3::kFUnknownId) && !vst3::sameId(iid, vst3::kIPluginFactoryId) &&
        !vst3::sameId(iid, vst3::kIPluginFactory2Id) &&
        !vst3::sameId(iid, vst3::kIPluginFactory3Id))
        return vst3::kNoInterface;
    *object = &theFactory;
    // No reference is counted, in keeping with factoryAddRef and factoryRelease.
    return vst3::kResultOk;
}

}  // namespace

// The module's entries: the factory, and the calls a host makes when it
// loads and unloads the library, which need nothing done.

#if defined(_WIN32)
// exports.def names the exports, undecorated on 32-bit Windows too.
#define VELMARIS_EXPORT extern "C"
#else
// Keeps the entry points visible to the host even when the library is built with hidden symbols by
// default.
#define VELMARIS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// [any thread]
VELMARIS_EXPORT VELMARIS_HOST_ENTRY vst3::IPluginFactory* VST3_CALL GetPluginFactory() {
    // Each call gives the same address, and the host need not balance calls with releases for the
    // factory to stay alive.
    return &theFactory;
}

#if defined(_WIN32)
// True tells the host that loading may go on; false would make it give the library up.
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool InitDll() {
    return true;
}
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ExitDll() {
    return true;
}
#else
// The library handle passed in is not kept, as nothing here loads resources through it.
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ModuleEntry(void*) {
    return true;
}
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ModuleExit() {
    return true;
}
#endif
