// velmaris_probe: drives a plug-in from a line script on standard input and
// prints what it answers, so that runs of two builds (say, the 64-bit and
// the 32-bit deliverable) can be compared line by line.
//
// Commands, one per line (instances are numbered from 0 in creation order):
//   new                          create an instance; prints "instance N"
//   close I                      prints effClose's answer
//   rate I HZ | block I N | resume I | suspend I
//   param I INDEX VALUE          VALUE as a decimal or as 0x-prefixed float bits
//   getparam I INDEX             prints the value's bits
//   display I INDEX              prints the display text
//   text I OPCODE [INDEX]        any text request; prints its answer and text
//   cando I NAME                 prints canDo's answer
//   ask I OPCODE [INDEX [VALUE]] any request without a pointer; prints its answer
//   getchunk I [preset]          prints the chunk as hex
//   setchunk I HEX               prints setChunk's answer
//   process I single|double FRAMES KIND SEED
//       KIND is noise, loud, tiny, silence, special, dc or mixed (a finite
//       mixture of the others, values about the input guard's threshold and
//       subnormals); SEED picks the input. FRAMES may be 0 or negative.
//       Prints a hash of every output bit, then the first and last output
//       frame's bits.
//   inplace I single|double FRAMES KIND SEED   the same, output over input
//   crossed I single|double FRAMES KIND SEED   output over input, channels
//       swapped (left output over the right input)
//   x87 BITS                     sets the x87 unit's precision control to 24,
//       53 (as programs built with MSVC run) or 64 bits for what follows;
//       prints "x87 set"
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin.h"
#include "same_bits.h"
#include "vst2_host.h"

namespace {

using support::hex;
using support::unhex;

std::uint64_t nextRandom(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Exact, build-independent input values: every one is formed from integers
// by exact scaling.
double inputSample(const std::string& kind, std::uint64_t& state, std::size_t index) {
    const std::uint64_t r = nextRandom(state);
    const double unit = static_cast<double>(static_cast<std::int64_t>(r >> 40) - (1 << 23)) *
                        std::ldexp(1.0, -23);  // [-1, 1), 24 bits
    if (kind == "noise") return unit;
    if (kind == "loud") return unit * 64.0;
    if (kind == "tiny") return std::ldexp(unit, -70 - static_cast<int>(r % 16));
    if (kind == "silence") return (r & 1) ? 0.0 : -0.0;
    if (kind == "dc") return 0.25;
    if (kind == "mixed") {
        switch (r % 12) {
            case 0: return (r & 16) ? 0.0 : -0.0;
            case 1: return (r & 16) ? 1.18e-23 : -1.18e-23;
            case 2: return std::nextafter(1.18e-23, 0.0);
            case 3: return static_cast<double>(std::nextafter(1.18e-23f, 1.0f));
            case 4: return std::numeric_limits<double>::denorm_min();
            case 5: return -static_cast<double>(std::numeric_limits<float>::denorm_min());
            case 6: return std::ldexp(unit, -60 - static_cast<int>((r >> 8) % 40));
            case 7: return std::ldexp(unit, static_cast<int>((r >> 8) % 20));
            default: return unit;
        }
    }
    if (kind == "special") {
        switch (index % 8) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return 1.18e-23;
            case 3: return -1.18e-23;
            case 4: return std::numeric_limits<float>::denorm_min();
            case 5: return std::numeric_limits<float>::max();
            // A negative NaN with a payload, which AArch64 passes on where
            // x86 would make its own.
            case 6: return -std::nan("0x5a5");
            default: return unit;
        }
    }
    return 0.0;
}

std::uint64_t fnv(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

template <typename Sample>
void process(const host::vst2::Instance& instance, long count, const std::string& kind,
             std::uint64_t seed, bool inPlace, bool crossed) {
    const std::size_t frames = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::vector<Sample> inL(frames + 1), inR(frames + 1), outL(frames + 1), outR(frames + 1);
    std::uint64_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = static_cast<Sample>(inputSample(kind, state, i));
        inR[i] = static_cast<Sample>(inputSample(kind, state, i + 3));
    }
    Sample* inputs[2] = {inL.data(), inR.data()};
    Sample* outputs[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
    if (crossed) {
        outputs[0] = inR.data();
        outputs[1] = inL.data();
    }
    if constexpr (sizeof(Sample) == sizeof(float))
        instance.processReplacing(inputs, outputs, static_cast<vst::Int32>(count));
    else
        instance.processDoubleReplacing(inputs, outputs, static_cast<vst::Int32>(count));
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < frames; ++i) {
        hash = fnv(hash, &outputs[0][i], sizeof(Sample));
        hash = fnv(hash, &outputs[1][i], sizeof(Sample));
    }
    std::printf("hash %016" PRIx64, hash);
    auto bits = [](Sample v) { return static_cast<std::uint64_t>(support::bitsOf(v)); };
    if (frames > 0)
        std::printf(" first %" PRIx64 " %" PRIx64 " last %" PRIx64 " %" PRIx64, bits(outputs[0][0]),
                    bits(outputs[1][0]), bits(outputs[0][frames - 1]),
                    bits(outputs[1][frames - 1]));
    std::printf("\n");
}

// Only the precision field (bits 8 and 9) of the control word changes.
bool setX87Precision(int bits) {
    const int field = bits == 24 ? 0 : bits == 53 ? 2 : bits == 64 ? 3 : -1;
    if (field < 0) return false;
#if defined(__i386__) || defined(__x86_64__)
    std::uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    control = static_cast<std::uint16_t>((control & ~0x0300u) | static_cast<unsigned>(field) << 8);
    asm volatile("fldcw %0" : : "m"(control));
    return true;
#else
    return false;  // no x87 unit
#endif
}

float parseValue(const std::string& text) {
    if (text.rfind("0x", 0) == 0) {
        return support::floatFromBits(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)));
    }
    return std::stof(text);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = host::vst2::defaultPluginPath();
    if (argc == 3 && std::string(argv[1]) == "--plugin") path = argv[2];
    try {
        host::vst2::Library library(path);
        std::vector<std::unique_ptr<host::vst2::Instance>> instances;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command;
            if (!(in >> command)) continue;
            if (command == "x87") {
                int bits = 0;
                in >> bits;
                std::printf(setX87Precision(bits) ? "x87 set\n" : "error x87 precision %d\n", bits);
                continue;
            }
            if (command == "new") {
                instances.push_back(std::make_unique<host::vst2::Instance>(library));
                std::printf("instance %zu\n", instances.size() - 1);
                continue;
            }
            std::size_t id = 0;
            in >> id;
            if (id >= instances.size() || !instances[id]) {
                std::printf("error no instance %zu\n", id);
                continue;
            }
            const host::vst2::Instance& instance = *instances[id];
            if (command == "close") {
                std::printf("closed %ld\n", static_cast<long>(instances[id]->close()));
                instances[id].reset();
            } else if (command == "rate") {
                std::string value;
                in >> value;
                instance.setSampleRate(parseValue(value));
            } else if (command == "block") {
                vst::Int32 frames = 0;
                in >> frames;
                instance.setBlockSize(frames);
            } else if (command == "resume") {
                instance.resume();
            } else if (command == "suspend") {
                instance.suspend();
            } else if (command == "param") {
                vst::Int32 index = 0;
                std::string value;
                in >> index >> value;
                instance.setParameter(index, parseValue(value));
            } else if (command == "getparam") {
                vst::Int32 index = 0;
                in >> index;
                std::printf("param %08" PRIx32 "\n", support::bitsOf(instance.getParameter(index)));
            } else if (command == "display") {
                vst::Int32 index = 0;
                in >> index;
                std::printf("display %s\n", instance.text(vst::effGetParamDisplay, index).c_str());
            } else if (command == "text") {
                vst::Int32 opcode = 0, index = 0;
                in >> opcode >> index;
                char buffer[256] = {};
                const vst::IntPtr answer = instance.dispatch(opcode, index, 0, buffer);
                buffer[sizeof buffer - 1] = '\0';
                std::printf("text %ld %s\n", static_cast<long>(answer), buffer);
            } else if (command == "cando") {
                std::string name;
                in >> name;
                std::printf("cando %ld\n",
                            static_cast<long>(instance.dispatch(vst::effCanDo, 0, 0, name.data())));
            } else if (command == "ask") {
                vst::Int32 opcode = 0, index = 0;
                long value = 0;
                in >> opcode >> index >> value;
                std::printf("answer %ld\n",
                            static_cast<long>(instance.dispatch(opcode, index, value)));
            } else if (command == "getchunk") {
                std::string preset;
                in >> preset;
                std::printf("chunk %s\n", hex(instance.chunk(preset == "preset")).c_str());
            } else if (command == "setchunk") {
                std::string bytes;
                in >> bytes;
                std::printf("setchunk %ld\n", static_cast<long>(instance.setChunk(unhex(bytes))));
            } else if (command == "process" || command == "inplace" || command == "crossed") {
                std::string precision, kind;
                long frames = 0;
                std::uint64_t seed = 0;
                in >> precision >> frames >> kind >> seed;
                const bool inPlace = command == "inplace";
                const bool crossed = command == "crossed";
                if (precision == "double")
                    process<double>(instance, frames, kind, seed, inPlace, crossed);
                else
                    process<float>(instance, frames, kind, seed, inPlace, crossed);
            } else {
                std::printf("error unknown command %s\n", command.c_str());
            }
        }
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmaris_probe: %s\n", error.what());
        return 1;
    }
    return 0;
}
