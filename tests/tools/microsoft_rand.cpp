// rand() and srand() of Microsoft's C runtime for a Linux program. The
// program exports them, so the loader binds a loaded plug-in's calls to
// these instead of the C library's: a Linux deliverable then draws the noise
// seeds that a Windows one draws, and the two can be compared bit for bit.
#include "microsoft_rand.h"

namespace {
thread_local support::MicrosoftRand generator;
}

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED int rand() noexcept {
    return generator.next();
}
EXPORTED void srand(unsigned seed) noexcept {
    generator = support::MicrosoftRand(seed);
}
