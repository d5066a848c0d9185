// libFuzzer target: one instance per input, driven through its effect record
// by the input read as a sequence of host calls: dispatcher requests with any
// opcode and arguments, parameter values, chunks of any size and content,
// text requests, capability names and audio blocks on both entries.
//
// Every buffer handed to the plug-in is exactly as large as the host says,
// so AddressSanitizer reports any access past it; the checks below report
// what a sanitizer cannot see.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audioeffect.h"
#include "fuzz_input.h"

namespace {

vst::IntPtr fuzzHost(vst::AEffect*, vst::Int32 opcode, vst::Int32, vst::IntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

using fuzz::Reader;
using fuzz::require;

struct TextRequest {
    vst::Int32 opcode;
    std::size_t limit;
};
constexpr TextRequest kTextRequests[] = {
    {vst::effGetParamLabel, vst::kVstMaxParamStrLen},
    {vst::effGetParamDisplay, vst::kVstMaxParamStrLen},
    {vst::effGetParamName, vst::kVstMaxParamStrLen},
    {vst::effGetProgramName, vst::kVstMaxProgNameLen},
    {vst::effGetEffectName, vst::kVstMaxEffectNameLen},
    {vst::effGetVendorString, vst::kVstMaxVendorStrLen},
    {vst::effGetProductString, vst::kVstMaxProductStrLen},
};

// A zero-terminated text of the input's bytes, in a buffer of exactly its size.
std::vector<char> textFrom(Reader& in) {
    const std::vector<std::uint8_t> raw = in.bytes(in.value<std::uint16_t>() % 3000);
    std::vector<char> text(raw.begin(), raw.end());
    text.push_back('\0');
    return text;
}

template <typename Sample, typename Entry>
void processBlock(vst::AEffect* effect, Reader& in, Entry entry) {
    const std::uint8_t shape = in.byte();
    const std::size_t frames = shape & 0x80 ? in.value<std::uint16_t>() % 4097 : shape % 65;
    std::vector<Sample> left(frames), right(frames), outLeft(frames), outRight(frames);
    for (std::size_t k = 0; k < frames && !in.empty(); ++k) {
        left[k] = static_cast<Sample>(in.value<std::int8_t>()) / Sample(64);
        right[k] = static_cast<Sample>(in.value<std::int8_t>()) / Sample(64);
    }
    Sample* inputs[2] = {left.data(), right.data()};
    Sample* outputs[2] = {outLeft.data(), outRight.data()};
    switch (shape % 4) {
        case 0: entry(effect, inputs, outputs, static_cast<vst::Int32>(frames)); break;
        case 1: entry(effect, inputs, inputs, static_cast<vst::Int32>(frames)); break;
        case 2: {
            Sample* crossed[2] = {right.data(), left.data()};
            entry(effect, inputs, crossed, static_cast<vst::Int32>(frames));
            break;
        }
        default: entry(effect, inputs, outputs, -static_cast<vst::Int32>(frames)); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    vst::AudioEffect* instance = createEffectInstance(fuzzHost);
    if (!instance) return 0;
    vst::AEffect* effect = instance->getAeffect();
    // The last chunk handed out stays valid and unchanged until the next one.
    const std::uint8_t* lastChunk = nullptr;
    std::uint8_t lastChunkCopy[12] = {};
    int calls = 0;
    while (!in.empty() && ++calls < 512) {
        if (lastChunk) require(std::memcmp(lastChunk, lastChunkCopy, sizeof lastChunkCopy) == 0);
        switch (in.byte() % 10) {
            case 0: {  // any request, no buffer
                const auto opcode = static_cast<vst::Int32>(in.byte());
                const auto index = in.value<vst::Int32>();
                const auto value = static_cast<vst::IntPtr>(in.value<std::int64_t>());
                const auto option = in.value<float>();
                if (opcode != vst::effClose)
                    effect->dispatcher(effect, opcode, index, value, nullptr, option);
                break;
            }
            case 1: {
                const auto index = static_cast<vst::Int32>(in.value<std::int8_t>());
                effect->setParameter(effect, index, in.value<float>());
                break;
            }
            case 2: {
                const auto index = static_cast<vst::Int32>(in.value<std::int8_t>());
                const float value = effect->getParameter(effect, index);
                if (index < 0 || index > 2) require(value == 0.0f);
                break;
            }
            case 3: {  // a chunk of any size, in a buffer of exactly that size
                const std::uint8_t shape = in.byte();
                std::vector<std::uint8_t> chunk =
                    in.bytes(shape & 0x80 ? in.value<std::uint16_t>() : shape % 24);
                std::uint8_t* bytes = chunk.empty() ? nullptr : chunk.data();
                require(effect->dispatcher(effect, vst::effSetChunk, shape & 1,
                                           static_cast<vst::IntPtr>(chunk.size()), bytes,
                                           0.0f) == 0);
                break;
            }
            case 4: {
                void* chunk = nullptr;
                const vst::IntPtr bytes =
                    effect->dispatcher(effect, vst::effGetChunk, in.byte() & 1, 0, &chunk, 0.0f);
                require(bytes == 12 && chunk);
                lastChunk = static_cast<const std::uint8_t*>(chunk);
                std::memcpy(lastChunkCopy, lastChunk, sizeof lastChunkCopy);
                break;
            }
            case 5:
                processBlock<float>(effect, in,
                                    [](vst::AEffect* e, float** i, float** o, vst::Int32 n) {
                                        e->processReplacing(e, i, o, n);
                                    });
                break;
            case 6:
                processBlock<double>(effect, in,
                                     [](vst::AEffect* e, double** i, double** o, vst::Int32 n) {
                                         e->processDoubleReplacing(e, i, o, n);
                                     });
                break;
            case 7: {  // a text request into a buffer of exactly its limit
                const TextRequest& request = kTextRequests[in.byte() % 7];
                std::vector<char> text(request.limit + 1, 'x');
                effect->dispatcher(effect, request.opcode, in.value<std::int8_t>(), 0, text.data(),
                                   0.0f);
                bool untouched = true;
                for (char c : text) untouched = untouched && c == 'x';
                require(untouched || std::memchr(text.data(), '\0', text.size()) != nullptr);
                break;
            }
            case 8: {
                std::vector<char> name = textFrom(in);
                const vst::IntPtr answer =
                    effect->dispatcher(effect, vst::effCanDo, 0, 0, name.data(), 0.0f);
                require(answer == 1 || answer == -1);
                break;
            }
            default: {
                std::vector<char> name = textFrom(in);
                effect->dispatcher(effect, vst::effSetProgramName, 0, 0, name.data(), 0.0f);
                break;
            }
        }
    }
    require(effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f) == 1);
    return 0;
}
