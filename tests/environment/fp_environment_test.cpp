// The floating-point environment belongs to the host's thread: loading the
// library and every call into it leave the SSE control register and the x87
// control word as the host set them, whatever that was. Its own program, so
// that the library's load is observed too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin.h"

namespace {

// The sticky exception flags (bits 0 to 5) record what arithmetic raised;
// everything above them is the host's setting.
constexpr unsigned kMxcsrFlags = 0x3F;

struct Environment {
    unsigned mxcsr;
    std::uint16_t x87;
    bool operator==(const Environment& other) const {
        return (mxcsr & ~kMxcsrFlags) == (other.mxcsr & ~kMxcsrFlags) && x87 == other.x87;
    }
};

// Read and written with volatile instructions that the compiler may not move
// across the calls into the plug-in.
Environment current() {
    Environment environment{0, 0};
    asm volatile("stmxcsr %0" : "=m"(environment.mxcsr) : : "memory");
    asm volatile("fnstcw %0" : "=m"(environment.x87) : : "memory");
    return environment;
}

void install(const Environment& environment) {
    asm volatile("ldmxcsr %0" : : "m"(environment.mxcsr) : "memory");
    asm volatile("fldcw %0" : : "m"(environment.x87) : "memory");
}

std::string describe(const Environment& environment) {
    char text[64];
    std::snprintf(text, sizeof text, "mxcsr %04x x87 %04x", environment.mxcsr & ~kMxcsrFlags,
                  environment.x87);
    return text;
}

// Every kind of call a host makes during an instance's life.
void driveAnInstance(const host::Library& library) {
    host::Instance instance(library);
    instance.dispatch(vst::effOpen);
    instance.setSampleRate(96000.0f);
    instance.setBlockSize(64);
    instance.resume();
    for (vst::Int32 index = 0; index < 3; ++index) {
        instance.setParameter(index, 0.3f);
        instance.getParameter(index);
        instance.text(vst::effGetParamDisplay, index);
    }
    instance.setChunk(instance.chunk());
    constexpr vst::Int32 kFrames = 128;
    std::vector<float> inL(kFrames, 0.5f), inR(kFrames, 1e-30f), outL(kFrames), outR(kFrames);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    instance.processReplacing(inputs, outputs, kFrames);
    std::vector<double> dinL(kFrames, 0.0), dinR(kFrames, -0.25), doutL(kFrames), doutR(kFrames);
    double* dinputs[2] = {dinL.data(), dinR.data()};
    double* doutputs[2] = {doutL.data(), doutR.data()};
    instance.processDoubleReplacing(dinputs, doutputs, kFrames);
    instance.effect()->process(instance.effect(), inputs, outputs, kFrames);
    instance.suspend();
    instance.close();
}

TEST(FloatingPointEnvironment, LoadingAndEveryCallLeaveTheHostsSettings) {
    const Environment standard = current();
    const Environment settings[] = {
        standard,
        {standard.mxcsr | 0x8040u, standard.x87},               // flush to zero, denormals are zero
        {(standard.mxcsr & ~0x6000u) | 0x6000u, standard.x87},  // round toward zero
        {(standard.mxcsr & ~0x6000u) | 0x2000u, static_cast<std::uint16_t>(standard.x87 | 0x0C00u)},
        {standard.mxcsr, static_cast<std::uint16_t>((standard.x87 & ~0x0300u) | 0x0200u)},
    };
    {
        // Code built for fast arithmetic would switch on flush-to-zero at load.
        install(standard);
        const host::Library library(host::defaultPluginPath());
        EXPECT_EQ(current(), standard)
            << "loading changed " << describe(standard) << " to " << describe(current());
        for (const Environment& setting : settings) {
            install(setting);
            driveAnInstance(library);
            EXPECT_EQ(current(), setting)
                << "the plug-in changed " << describe(setting) << " to " << describe(current());
        }
        install(settings[2]);
    }
    EXPECT_EQ(current(), settings[2]) << "unloading changed the settings";
    install(standard);
}

}  // namespace
