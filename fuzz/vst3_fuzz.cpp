// libFuzzer target: the VST3 edition, its layer compiled in, one processor
// and one controller per input, driven through the interface: a process
// call with the block's parameter points and sample size read from the
// input's head, then the rest of the input as a state stream handed to
// setState and setComponentState, then the head's block once more.
//
// Every buffer handed to the plug-in is exactly as large as the host says,
// so AddressSanitizer reports any access past it; the checks below report
// what a sanitizer cannot see: a state taken comes back the same through
// getState, and a state refused leaves the one there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vst3.h"
#include "vst3_driver.h"

extern "C" vst3::IPluginFactory* VST3_CALL GetPluginFactory();

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), left(size) {}
    std::uint8_t byte() { return left ? (--left, *data++) : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::string rest() {
        std::string out(reinterpret_cast<const char*>(data), left);
        left = 0;
        return out;
    }

private:
    const std::uint8_t* data;
    std::size_t left;
};

template <typename Sample>
void processBlock(vst3::IAudioProcessor* processor, Reader& reader) {
    const vst3::int32 frames = reader.word() % 1025;
    const bool inPlace = reader.byte() & 1;
    const std::size_t count = static_cast<std::size_t>(frames);
    std::vector<Sample> inL(count), inR(count), outL(count), outR(count);
    for (std::size_t k = 0; k < count; ++k) {
        inL[k] = static_cast<Sample>(static_cast<std::int32_t>(k % 37) - 18) / Sample(16);
        inR[k] = -inL[k];
    }
    support::StereoBus<Sample> inputs(inL.data(), inR.data());
    support::StereoBus<Sample> outputs(inPlace ? inL.data() : outL.data(),
                                       inPlace ? inR.data() : outR.data());
    support::ParameterChanges changes;
    const int points = reader.byte() % 17;
    for (int p = 0; p < points; ++p) {
        const vst3::ParamID id = reader.byte() % 5;
        const auto offset = static_cast<vst3::int32>(static_cast<std::int16_t>(reader.word()));
        const std::uint8_t kind = reader.byte();
        const double value = kind < 240   ? reader.word() / 65535.0
                             : kind < 248 ? -1.0 * reader.word()
                                          : 1e300 * (kind - 250);
        changes.add(id, offset, value);
    }
    vst3::ProcessData data{};
    data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? vst3::kSample32 : vst3::kSample64;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputs.bus;
    data.outputs = &outputs.bus;
    data.inputParameterChanges = changes.changes();
    require(processor->table->process(processor, &data) == vst3::kResultOk);
}

void processAny(vst3::IAudioProcessor* processor, Reader& reader) {
    if (reader.byte() & 1)
        processBlock<double>(processor, reader);
    else
        processBlock<float>(processor, reader);
}

std::string stateOf(vst3::IComponent* component) {
    support::MemoryStream stream;
    require(component->table->getState(component, stream.stream()) == vst3::kResultOk);
    require(stream.bytes().size() == 12);
    return stream.bytes();
}

template <typename Object>
Object* made(vst3::IPluginFactory* factory, const char* classHex, const vst3::Id& iid) {
    const vst3::Id cid = support::idFromHex(classHex);
    void* object = nullptr;
    require(factory->table->createInstance(factory, reinterpret_cast<const char*>(cid.bytes),
                                           reinterpret_cast<const char*>(iid.bytes),
                                           &object) == vst3::kResultOk);
    return static_cast<Object*>(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vst3::IPluginFactory* factory = GetPluginFactory();
    auto* component =
        made<vst3::IComponent>(factory, support::kVst3ProcessorHex, vst3::kIComponentId);
    auto* controller =
        made<vst3::IEditController>(factory, support::kVst3ControllerHex, vst3::kIEditControllerId);
    void* object = nullptr;
    require(component->table->unknown.queryInterface(component, vst3::kIAudioProcessorId.bytes,
                                                     &object) == vst3::kResultOk);
    auto* processor = static_cast<vst3::IAudioProcessor*>(object);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample64, 1024, 48000.0};
    require(processor->table->setupProcessing(processor, &setup) == vst3::kResultOk);
    component->table->setActive(component, 1);

    Reader reader(data, size);
    processAny(processor, reader);
    const std::string before = stateOf(component);
    const std::uint8_t readLimit = reader.byte();
    support::MemoryStream stream(reader.rest(), readLimit ? readLimit : 1 << 30);
    const std::string streamBytes = stream.bytes();
    const vst3::tresult taken = component->table->setState(component, stream.stream());
    require(taken == vst3::kResultOk || taken == vst3::kResultFalse);
    const std::string after = stateOf(component);
    if (taken == vst3::kResultOk) {
        // The state held now is its own fixed point.
        support::MemoryStream again(after);
        require(component->table->setState(component, again.stream()) == vst3::kResultOk);
        require(stateOf(component) == after);
    } else {
        require(after == before);
    }
    support::MemoryStream forController(streamBytes);
    require(controller->table->setComponentState(controller, forController.stream()) == taken);
    // The head again, for a block after the new state.
    Reader again(data, size);
    processAny(processor, again);

    component->table->setActive(component, 0);
    processor->table->unknown.release(processor);
    component->table->unknown.release(component);
    controller->table->unknown.release(controller);
    return 0;
}
