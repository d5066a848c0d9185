// The two checks every edition's environment suite makes, whatever format
// drives the instance: loading the library and every call leave the host
// thread's settings as they were, and the x87 precision changes no output.
// `load` loads the library and gives it; `drive` runs every kind of call its
// hosts make on it; `outputs` runs them and gives every output as text (see
// frameText).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fp_environment.h"
#include "same_bits.h"

namespace support {

// One output frame as text: a mismatch shows the bits that differ.
inline std::string frameText(float left, float right) {
    char line[24];
    std::snprintf(line, sizeof line, "%08x %08x", static_cast<unsigned>(bitsOf(left)),
                  static_cast<unsigned>(bitsOf(right)));
    return line;
}

inline std::string frameText(double left, double right) {
    char line[40];
    std::snprintf(line, sizeof line, "%016llx %016llx",
                  static_cast<unsigned long long>(bitsOf(left)),
                  static_cast<unsigned long long>(bitsOf(right)));
    return line;
}

template <class Load, class Drive>
void expectLoadingAndEveryCallLeaveTheSettings(Load load, Drive drive) {
    const Environment standard = currentEnvironment();
    const std::vector<Environment> settings = hostSettings(standard);
    {
        // Code built for fast arithmetic would switch on flush-to-zero at load.
        install(standard);
        const auto library = load();
        EXPECT_EQ(currentEnvironment(), standard)
            << "loading changed " << describe(standard) << " to " << describe(currentEnvironment());
        for (const Environment& setting : settings) {
            install(setting);
            drive(*library);
            EXPECT_EQ(currentEnvironment(), setting) << "the plug-in changed " << describe(setting)
                                                     << " to " << describe(currentEnvironment());
        }
        install(settings[2]);
    }
    EXPECT_EQ(currentEnvironment(), settings[2]) << "unloading changed the settings";
    install(standard);
}

#if defined(__i386__) || defined(__x86_64__)
// A host built with Microsoft's compiler runs at 53 bits, one built with
// GCC at 64: the plug-in's arithmetic is SSE2 throughout, so neither shows.
template <class Load, class Outputs>
void expectTheX87PrecisionChangesNoOutput(Load load, Outputs outputs) {
    const Environment standard = currentEnvironment();
    const auto library = load();
    const std::vector<std::string> expected = outputs(*library);
    struct Precision {
        const char* name;
        std::uint16_t bits;  // the precision control field, bits 8 and 9
    };
    for (const Precision& precision : {Precision{"24 bits", 0x0000u}, Precision{"53 bits", 0x0200u},
                                       Precision{"64 bits", 0x0300u}}) {
        install({standard.mxcsr,
                 static_cast<std::uint16_t>((standard.x87 & ~0x0300u) | precision.bits)});
        const std::vector<std::string> got = outputs(*library);
        install(standard);
        ASSERT_EQ(got.size(), expected.size()) << precision.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "at precision " << precision.name << ", output " << i;
    }
}
#endif

}  // namespace support
