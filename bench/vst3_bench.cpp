// The VST3 edition beside the VST 2 edition: nanoseconds per stereo frame of
// one process() and of one processReplacing() or processDoubleReplacing()
// on the same input, each library loaded as its hosts load it, and a
// process() whose block carries a point for each parameter. The summary
// gives the difference per call, which is the layer's cost: the same engine
// runs behind both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_setup.h"
#include "vst2_edition.h"
#include "vst3_driver.h"

namespace {

using namespace bench;

// With points, each parameter moves at a quarter of the block, to a value
// and back the next call, so every call cuts its block.
template <typename Sample, bool withPoints>
void vst3Edition(benchmark::State& state) {
    static const host::vst3module::Module module(host::vst3module::defaultLibraryPath());
    const auto frames = static_cast<vst3::int32>(state.range(0));
    support::Vst3Driver driver(module, support::EntryCaller{});
    if (!driver.create()) {
        state.SkipWithError("the factory made no processor");
        return;
    }
    const vst3::int32 size = sizeof(Sample) == sizeof(float) ? vst3::kSample32 : vst3::kSample64;
    driver.start(kSampleRate, size, frames);
    const float values[3] = {kFreq, kReso, kOutput};
    support::ParameterChanges start;
    for (vst3::ParamID id = 0; id < 3; ++id) start.add(id, 0, values[id]);
    StereoBuffers<Sample> buffers;
    support::StereoBus<Sample> inputs(buffers.in[0], buffers.in[1]);
    support::StereoBus<Sample> outputs(buffers.out[0], buffers.out[1]);
    vst3::ProcessData data{};
    data.symbolicSampleSize = size;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputs.bus;
    data.outputs = &outputs.bus;
    data.inputParameterChanges = start.changes();
    driver.process(data);
    support::ParameterChanges moves[2];
    for (vst3::ParamID id = 0; id < 3; ++id) {
        moves[0].add(id, frames / 4, values[id] * 0.5f);
        moves[1].add(id, frames / 4, values[id]);
    }
    // The host's own process entry, as it calls it every cycle.
    vst3::IAudioProcessor* processor = driver.processor;
    int call = 0;
    for (auto _ : state) {
        data.inputParameterChanges = withPoints ? moves[call++ & 1].changes() : nullptr;
        processor->table->process(processor, &data);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

BENCHMARK(vst2Edition<float>)->Name("vst_single")->Apply(blockSizes);
BENCHMARK(vst3Edition<float, false>)->Name("vst3_32")->Apply(blockSizes);
BENCHMARK(vst3Edition<float, true>)->Name("vst3_32_points")->Apply(blockSizes);
BENCHMARK(vst2Edition<double>)->Name("vst_double")->Apply(blockSizes);
BENCHMARK(vst3Edition<double, false>)->Name("vst3_64")->Apply(blockSizes);

// Both editions side by side.
class EditionsSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per stereo frame (fastest repetition, CPU time), within this run\n");
        std::printf("%6s %9s %9s %8s %15s %9s %9s %8s\n", "frames", "VST", "VST3", "VST3/VST",
                    "VST3-VST/call", "VST 64", "VST3 64", "points");
        for (const auto& [frames, vst] : nsPerCall["vst_single"]) {
            const double vst3 = nsPerCall["vst3_32"][frames];
            std::printf("%6d %9.2f %9.2f %7.3fx %12.2f ns %9.2f %9.2f %8.2f\n", frames,
                        vst / frames, vst3 / frames, vst3 / vst, vst3 - vst,
                        nsPerCall["vst_double"][frames] / frames,
                        nsPerCall["vst3_64"][frames] / frames,
                        nsPerCall["vst3_32_points"][frames] / frames);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<EditionsSummary>(argc, argv);
}
