// The CLAP edition beside the VST edition: nanoseconds per stereo frame of
// one process() and of one processReplacing() on the same input, each
// library loaded as its hosts load it. The summary gives the difference per
// call, which is the layer's cost: the same engine runs behind both. A
// third row times blocks that carry a value change at their middle, which
// the edition runs as two parts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

#include "bench_setup.h"
#include "clap_setup.h"
#include "vst2_edition.h"

namespace {

using namespace bench;

// An event list of zero or one value change.
struct Events {
    clap::EventParamValue change{};
    std::uint32_t count = 0;
    clap::InputEvents list{this,
                           [](const clap::InputEvents* events) {
                               return static_cast<const Events*>(events->ctx)->count;
                           },
                           [](const clap::InputEvents* events, std::uint32_t) {
                               return &static_cast<const Events*>(events->ctx)->change.header;
                           }};
};

void clapEdition(benchmark::State& state, bool withChange) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const clap::Plugin* plugin = startedClap(kSampleRate, frames);
    StereoBuffers<float> buffers;
    clap::AudioBuffer in{buffers.in, nullptr, 2, 0, 0};
    clap::AudioBuffer out{buffers.out, nullptr, 2, 0, 0};
    Events events;
    events.change.header = {sizeof events.change, frames / 2, clap::kCoreEventSpace,
                            clap::kEventParamValue, 0};
    events.change.param_id = 0;
    events.count = withChange ? 1 : 0;
    const clap::Process process{-1, frames, nullptr, &in, &out, 1, 1, &events.list, nullptr};
    // The benchmark's settings, as a host sends them: an empty block each.
    Events start;
    start.count = 1;
    const clap::Process setup{-1, 0, nullptr, &in, &out, 1, 1, &start.list, nullptr};
    for (clap::Id id = 0; id < 3; ++id) {
        start.change.header = {sizeof start.change, 0, clap::kCoreEventSpace,
                               clap::kEventParamValue, 0};
        start.change.param_id = id;
        start.change.value = id == 0 ? kFreq : id == 1 ? kReso : kOutput;
        plugin->process(plugin, &setup);
    }
    bool high = false;
    for (auto _ : state) {
        events.change.value = (high = !high) ? kFreq + 0.125 : kFreq;
        plugin->process(plugin, &process);
        benchmark::ClobberMemory();
    }
    plugin->destroy(plugin);
    perFrame(state, static_cast<int>(frames));
}

BENCHMARK(vst2Edition<float>)->Name("vst_single")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapEdition, plain, false)->Name("clap_process")->Apply(blockSizes);
BENCHMARK_CAPTURE(clapEdition, change, true)->Name("clap_process_change")->Apply(blockSizes);

// Both editions side by side.
class EditionsSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per stereo frame (fastest repetition, CPU time), within this run\n");
        std::printf("%6s %9s %9s %9s %9s %15s\n", "frames", "VST", "CLAP", "CLAP/VST", "+change",
                    "CLAP-VST/call");
        for (const auto& [frames, vst] : nsPerCall["vst_single"]) {
            const double clap = nsPerCall["clap_process"][frames];
            const double change = nsPerCall["clap_process_change"][frames];
            std::printf("%6d %9.2f %9.2f %8.3fx %9.2f %12.2f ns\n", frames, vst / frames,
                        clap / frames, clap / vst, change / frames, clap - vst);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<EditionsSummary>(argc, argv);
}
