/*
 * Advances two coupled integrators per channel, frame by frame, keeping their state from call to
 * call.
 */
#include "baseline_engine.h"

namespace bench {

void IntegratorFloor::process(const double* inL, const double* inR, double f, double r,
                              std::int32_t frames) {
    for (std::int32_t k = 0; k < frames; ++k) {
        lowL = lowL + f * bandL;
        // Needs lowL already updated for this frame, so the order matters.
        bandL = bandL + f * ((r * inL[k] - lowL) - r * bandL);
        lowR = lowR + f * bandR;
        bandR = bandR + f * ((r * inR[k] - lowR) - r * bandR);
    }
}

}  // namespace bench
