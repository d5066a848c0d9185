// The figure a user plans a session by: 100 instances, each with buffers of
// its own as a DAW's tracks have, processing 64-frame stereo blocks one
// after another as a DAW's audio thread does, against 100 times one
// instance alone (which keeps all it touches in the nearest cache). From the
// time per cycle: how many instances one core carries at 48 kHz in 64-frame
// blocks, which leave 1333 microseconds per block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "filter_engine.h"
#include "vst2_host.h"

namespace {

using namespace bench;

constexpr int kInstances = 100;
constexpr int kSessionFrames = 64;
constexpr double kSessionRate = 48000.0;

const host::vst2::Library& plugin() {
    static const host::vst2::Library library(host::vst2::defaultPluginPath());
    return library;
}

// One track: an instance and its own buffers, the input a different stretch
// of the test signal for each.
template <typename Sample>
struct Track {
    explicit Track(int index) : instance(plugin()), buffers() {
        instance.setSampleRate(static_cast<float>(kSessionRate));
        instance.setBlockSize(kSessionFrames);
        instance.setParameter(0, kFreq);
        instance.setParameter(1, kReso);
        instance.setParameter(2, kOutput);
        instance.resume();
        const int offset = (index * kSessionFrames) % (kMaxFrames - kSessionFrames);
        in[0] = buffers.inL.data() + offset;
        in[1] = buffers.inR.data() + offset;
    }

    void process() {
        vst::AEffect* effect = instance.effect();
        if constexpr (sizeof(Sample) == sizeof(float))
            effect->processReplacing(effect, in, buffers.out, kSessionFrames);
        else
            effect->processDoubleReplacing(effect, in, buffers.out, kSessionFrames);
    }

    host::vst2::Instance instance;
    StereoBuffers<Sample> buffers;
    Sample* in[2] = {};
};

template <typename Sample>
void tracks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Track<Sample>>> session;
    for (int k = 0; k < count; ++k) session.push_back(std::make_unique<Track<Sample>>(k));
    for (auto _ : state) {
        for (auto& track : session) track->process();
        benchmark::ClobberMemory();
    }
}

void sessionSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    b->Arg(kInstances);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

BENCHMARK(tracks<float>)->Name("session_single")->Apply(sessionSizes);
BENCHMARK(tracks<double>)->Name("session_double")->Apply(sessionSizes);

class SessionSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\n%d instances, %d-frame stereo blocks one after another, on %s, the engine's "
            "%s path\n",
            kInstances, kSessionFrames, processorName().c_str(),
            dsp::vectorPathName(dsp::bestVectorPath()));
        std::printf("%-7s %14s %16s %8s %26s\n", "path", "us per cycle", "100 x one alone", "ratio",
                    "instances per core, 48 kHz");
        const double period = 1e9 * kSessionFrames / kSessionRate;  // ns per block
        for (const char* path : {"single", "double"}) {
            const auto& calls = nsPerCall["session_" + std::string(path)];
            if (!calls.count(1) || !calls.count(kInstances)) continue;
            const double cycle = calls.at(kInstances);
            const double alone = kInstances * calls.at(1);
            std::printf("%-7s %14.1f %16.1f %7.2fx %26.0f\n", path, cycle / 1e3, alone / 1e3,
                        cycle / alone, period / (cycle / kInstances));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<SessionSummary>(argc, argv);
}
