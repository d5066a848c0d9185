// The LV2 edition beside the VST edition: nanoseconds per stereo frame of
// one run() and of one processReplacing() on the same input, each library
// loaded as its hosts load it. The summary gives the difference per call,
// which is the layer's cost: the same engine runs behind both.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_setup.h"
#include "lv2_host.h"
#include "vst2_edition.h"

namespace {

using namespace bench;

void lv2Edition(benchmark::State& state) {
    static const host::lv2::Bundle bundle(host::lv2::defaultBundlePath());
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    host::lv2::Instance instance(bundle, kSampleRate);
    StereoBuffers<float> buffers;
    float controls[3] = {kFreq, kReso, kOutput};
    instance.connect(0, buffers.in[0]);
    instance.connect(1, buffers.in[1]);
    instance.connect(2, buffers.out[0]);
    instance.connect(3, buffers.out[1]);
    for (std::uint32_t port = 0; port < 3; ++port) instance.connect(4 + port, &controls[port]);
    instance.activate();
    // The descriptor's own entry, as a host calls it every cycle.
    const LV2_Descriptor* plugin = instance.descriptor();
    LV2_Handle handle = instance.handle();
    for (auto _ : state) {
        plugin->run(handle, frames);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

BENCHMARK(vst2Edition<float>)->Name("vst_single")->Apply(blockSizes);
BENCHMARK(lv2Edition)->Name("lv2_run")->Apply(blockSizes);

// Both editions side by side.
class EditionsSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per stereo frame (fastest repetition, CPU time), within this run\n");
        std::printf("%6s %9s %9s %8s %14s\n", "frames", "VST", "LV2", "LV2/VST", "LV2-VST/call");
        for (const auto& [frames, vst] : nsPerCall["vst_single"]) {
            const double lv2 = nsPerCall["lv2_run"][frames];
            std::printf("%6d %9.2f %9.2f %7.3fx %12.2f ns\n", frames, vst / frames, lv2 / frames,
                        lv2 / vst, lv2 - vst);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<EditionsSummary>(argc, argv);
}
