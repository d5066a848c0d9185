// Nanoseconds per stereo frame of both process entries of the deliverable,
// loaded as a host loads it, next to the per-sample baseline and the floor
// (the two integrators alone), all in one run. The summary at the end gives
// the ratios, which compare within one run on one core: absolute figures
// move with the machine's load, the ratios much less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "baseline_engine.h"
#include "bench_setup.h"
#include "filter_engine.h"
#include "vst2_host.h"

namespace {

using namespace bench;

// An overloaded scene (peaks near 5) with the cutoff near the partial at
// 220 Hz: many taps lie beyond pi/4, where the sine needs its reduction.
constexpr float kLoudFreq = 0.15f;
constexpr double kLoudLevel = 8.0;

const host::vst2::Library& plugin() {
    static const host::vst2::Library library(host::vst2::defaultPluginPath());
    return library;
}

// One-frame blocks of the same sample every call drive the right channel's
// band state subnormal, which costs this processor's arithmetic dearly; the
// moving input (the next frame of the test signal each call) is what a
// host plays.
template <typename Sample, bool kLoud = false, bool kMoving = false>
void pluginEntry(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    host::vst2::Instance instance(plugin());
    instance.setSampleRate(kSampleRate);
    instance.setBlockSize(frames);
    instance.setParameter(0, kLoud ? kLoudFreq : kFreq);
    instance.setParameter(1, kReso);
    instance.setParameter(2, kOutput);
    instance.resume();
    vst::AEffect* effect = instance.effect();
    StereoBuffers<Sample> buffers(kLoud ? kLoudLevel : 1.0);
    int offset = 0;
    for (auto _ : state) {
        Sample* in[2] = {buffers.in[0] + offset, buffers.in[1] + offset};
        if constexpr (sizeof(Sample) == sizeof(float))
            effect->processReplacing(effect, in, buffers.out, frames);
        else
            effect->processDoubleReplacing(effect, in, buffers.out, frames);
        if constexpr (kMoving) offset = (offset + frames) % (kMaxFrames - frames + 1);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

template <typename Sample, bool kLoud = false, bool kMoving = false>
void baseline(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    bench::BaselineEngine engine;
    engine.paramFreq = kLoud ? kLoudFreq : kFreq;
    engine.paramReso = kReso;
    engine.paramOutput = kOutput;
    engine.sampleRate = kSampleRate;
    engine.noiseL = 0x9e3779b9u;  // any states but 0, which xorshift keeps
    engine.noiseR = 0x7f4a7c15u;
    StereoBuffers<Sample> buffers(kLoud ? kLoudLevel : 1.0);
    int offset = 0;
    for (auto _ : state) {
        Sample* in[2] = {buffers.in[0] + offset, buffers.in[1] + offset};
        engine.process(in, buffers.out, frames);
        if constexpr (kMoving) offset = (offset + frames) % (kMaxFrames - frames + 1);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

void integratorFloor(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    bench::IntegratorFloor floor;
    StereoBuffers<double> buffers;
    const double freq = 1.225 * 0.25, reso = 0.25;  // the settings' targets at 44100 Hz
    for (auto _ : state) {
        floor.process(buffers.in[0], buffers.in[1], freq, reso, frames);
        benchmark::DoNotOptimize(floor);
    }
    perFrame(state, frames);
}

BENCHMARK(pluginEntry<float>)->Name("plugin_single")->Apply(blockSizes);
BENCHMARK(baseline<float>)->Name("baseline_single")->Apply(blockSizes);
BENCHMARK(pluginEntry<double>)->Name("plugin_double")->Apply(blockSizes);
BENCHMARK(baseline<double>)->Name("baseline_double")->Apply(blockSizes);
BENCHMARK(integratorFloor)->Name("floor")->Apply(blockSizes);

void loudBlock(benchmark::internal::Benchmark* b) {
    b->Arg(512);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

void oneFrame(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

BENCHMARK(pluginEntry<float, false, true>)->Name("plugin_single_moving")->Apply(oneFrame);
BENCHMARK(baseline<float, false, true>)->Name("baseline_single_moving")->Apply(oneFrame);
BENCHMARK(pluginEntry<double, false, true>)->Name("plugin_double_moving")->Apply(oneFrame);
BENCHMARK(baseline<double, false, true>)->Name("baseline_double_moving")->Apply(oneFrame);

BENCHMARK(pluginEntry<float, true>)->Name("plugin_single_loud")->Apply(loudBlock);
BENCHMARK(baseline<float, true>)->Name("baseline_single_loud")->Apply(loudBlock);
BENCHMARK(pluginEntry<double, true>)->Name("plugin_double_loud")->Apply(loudBlock);
BENCHMARK(baseline<double, true>)->Name("baseline_double_loud")->Apply(loudBlock);

// The entries against the baseline and the floor, as ratios.
class RatiosSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nns per stereo frame (fastest repetition, CPU time), ratios within this run,\n"
            "on %s, the engine's %s path\n",
            processorName().c_str(), dsp::vectorPathName(dsp::bestVectorPath()));
        std::printf("%-13s %6s %9s %9s %7s %9s %9s\n", "path", "frames", "plugin", "baseline",
                    "floor", "speedup", "xfloor");
        for (const char* path :
             {"single", "double", "single_moving", "double_moving", "single_loud", "double_loud"}) {
            for (const auto& [frames, call] : nsPerCall["plugin_" + std::string(path)]) {
                const double ours = call / frames;
                const double base = nsPerCall["baseline_" + std::string(path)][frames] / frames;
                const double floorNs = nsPerCall["floor"][frames] / frames;
                std::printf("%-13s %6d %9.2f %9.2f %7.2f %8.2fx %8.2fx\n", path, frames, ours, base,
                            floorNs, base / ours, ours / floorNs);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<RatiosSummary>(argc, argv);
}
