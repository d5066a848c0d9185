// The VST 2 edition as each other edition's benchmark times it beside its
// own: one processReplacing() or processDoubleReplacing() per iteration on
// the benchmarks' signal, the library loaded as its hosts load it.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_setup.h"
#include "vst2_host.h"

namespace bench {

template <typename Sample>
void vst2Edition(benchmark::State& state) {
    static const host::vst2::Library library(host::vst2::defaultPluginPath());
    const int frames = static_cast<int>(state.range(0));
    host::vst2::Instance instance(library);
    instance.setSampleRate(kSampleRate);
    instance.setBlockSize(frames);
    instance.setParameter(0, kFreq);
    instance.setParameter(1, kReso);
    instance.setParameter(2, kOutput);
    instance.resume();
    vst::AEffect* effect = instance.effect();
    StereoBuffers<Sample> buffers;
    for (auto _ : state) {
        if constexpr (sizeof(Sample) == sizeof(float))
            effect->processReplacing(effect, buffers.in, buffers.out, frames);
        else
            effect->processDoubleReplacing(effect, buffers.in, buffers.out, frames);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

}  // namespace bench
