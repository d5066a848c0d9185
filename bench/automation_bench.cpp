// Automation as the CLAP and VST3 editions meet it: 512-frame blocks at
// 48 kHz whose "Freq" moves every K frames (a CLAP value event or a VST3
// point each, every one with a new value, so every one cuts the block and
// asks for a new power), one-frame blocks, and the plain model with the C
// library's maths taking the same changes; every row with a moving input
// (the next frames of the test signal each call, as a host plays) and
// against the floor (the two integrators alone) of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "baseline_engine.h"
#include "bench_setup.h"
#include "clap_setup.h"
#include "filter_engine.h"
#include "vst2_host.h"
#include "vst3_driver.h"

namespace {

using namespace bench;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
// Each change moves "Freq" between two values by turns.
constexpr float kFreqOther = kFreq + 0.125f;

// The rows: a change every K frames of a 512-frame block, or (K = 0) one-frame
// blocks without changes.
void everyK(benchmark::internal::Benchmark* b) {
    for (int k : {256, 64, 32, 8, 1}) b->Arg(k);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

void oneFrame(benchmark::internal::Benchmark* b) {
    b->Arg(0);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

int framesOf(int k) {
    return k == 0 ? 1 : kBlock;
}

// The next call's input: `frames` on from the last.
struct MovingInput {
    StereoBuffers<float> buffers;
    int offset = 0;
    float* left() { return buffers.inL.data() + offset; }
    float* right() { return buffers.inR.data() + offset; }
    void advance(int frames) { offset = (offset + frames) % (kMaxFrames - frames + 1); }
};

struct ClapEvents {
    std::vector<clap::EventParamValue> changes;
    clap::InputEvents list{
        this,
        [](const clap::InputEvents* events) {
            return static_cast<std::uint32_t>(
                static_cast<const ClapEvents*>(events->ctx)->changes.size());
        },
        [](const clap::InputEvents* events, std::uint32_t i) {
            return &static_cast<const ClapEvents*>(events->ctx)->changes[i].header;
        }};
    void add(clap::Id id, std::uint32_t time, double value) {
        clap::EventParamValue change{};
        change.header = {sizeof change, time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
        change.param_id = id;
        change.value = value;
        changes.push_back(change);
    }
};

void clapAutomation(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(framesOf(k));
    const clap::Plugin* plugin = startedClap(kRate, kBlock);
    MovingInput input;
    StereoBuffers<float>& b = input.buffers;
    float* in[2] = {nullptr, nullptr};
    clap::AudioBuffer inBus{in, nullptr, 2, 0, 0};
    clap::AudioBuffer outBus{b.out, nullptr, 2, 0, 0};
    ClapEvents start;
    start.add(0, 0, kFreq);
    start.add(1, 0, kReso);
    start.add(2, 0, kOutput);
    const clap::Process setup{-1, 0, nullptr, &inBus, &outBus, 1, 1, &start.list, nullptr};
    plugin->process(plugin, &setup);
    // Two event lists by turns, so that every event moves the value.
    ClapEvents moves[2];
    for (int m = 0; m < 2; ++m)
        for (int t = 0; k > 0 && t < kBlock; t += k)
            moves[m].add(0, static_cast<std::uint32_t>(t), (t / k + m) % 2 ? kFreqOther : kFreq);
    int call = 0;
    for (auto _ : state) {
        in[0] = input.left();
        in[1] = input.right();
        const clap::Process process{
            -1, frames, nullptr, &inBus, &outBus, 1, 1, &moves[call++ & 1].list, nullptr};
        plugin->process(plugin, &process);
        input.advance(static_cast<int>(frames));
        benchmark::ClobberMemory();
    }
    plugin->destroy(plugin);
    perFrame(state, static_cast<int>(frames));
}

void vst3Automation(benchmark::State& state) {
    static const host::vst3module::Module module(host::vst3module::defaultLibraryPath());
    const int k = static_cast<int>(state.range(0));
    const auto frames = static_cast<vst3::int32>(framesOf(k));
    support::Vst3Driver driver(module, support::EntryCaller{});
    if (!driver.create()) {
        state.SkipWithError("the factory made no processor");
        return;
    }
    driver.start(kRate, vst3::kSample32, kBlock);
    MovingInput input;
    StereoBuffers<float>& b = input.buffers;
    support::StereoBus<float> inputs(input.left(), input.right());
    support::StereoBus<float> outputs(b.out[0], b.out[1]);
    vst3::ProcessData data{};
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputs.bus;
    data.outputs = &outputs.bus;
    support::ParameterChanges start;
    const float values[3] = {kFreq, kReso, kOutput};
    for (vst3::ParamID id = 0; id < 3; ++id) start.add(id, 0, values[id]);
    data.inputParameterChanges = start.changes();
    driver.process(data);
    support::ParameterChanges moves[2];
    for (int m = 0; m < 2; ++m)
        for (int t = 0; k > 0 && t < kBlock; t += k)
            moves[m].add(0, t, (t / k + m) % 2 ? kFreqOther : kFreq);
    vst3::IAudioProcessor* processor = driver.processor;
    int call = 0;
    for (auto _ : state) {
        inputs.channels[0] = input.left();
        inputs.channels[1] = input.right();
        data.inputParameterChanges = k > 0 ? moves[call++ & 1].changes() : nullptr;
        processor->table->process(processor, &data);
        input.advance(frames);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

// The VST 2.4 edition has no changes inside a block: its one-frame row only.
void vst2OneFrame(benchmark::State& state) {
    static const host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    instance.setSampleRate(kRate);
    instance.setBlockSize(1);
    instance.setParameter(0, kFreq);
    instance.setParameter(1, kReso);
    instance.setParameter(2, kOutput);
    instance.resume();
    vst::AEffect* effect = instance.effect();
    MovingInput input;
    for (auto _ : state) {
        float* in[2] = {input.left(), input.right()};
        effect->processReplacing(effect, in, input.buffers.out, 1);
        input.advance(1);
        benchmark::ClobberMemory();
    }
    perFrame(state, 1);
}

// The plain model with the C library's sin and pow, cut where the editions
// cut: a part of K frames for each change.
void baselineAutomation(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const int part = k == 0 ? 1 : k;
    BaselineEngine engine;
    engine.paramFreq = kFreq;
    engine.paramReso = kReso;
    engine.paramOutput = kOutput;
    engine.sampleRate = kRate;
    engine.noiseL = 0x9e3779b9u;  // any states but 0, which xorshift keeps
    engine.noiseR = 0x7f4a7c15u;
    MovingInput input;
    bool high = false;
    const int frames = framesOf(k);
    for (auto _ : state) {
        for (int t = 0; t < frames; t += part) {
            if (k > 0) engine.paramFreq = (high = !high) ? kFreqOther : kFreq;
            float* in[2] = {input.left() + t, input.right() + t};
            float* out[2] = {input.buffers.out[0] + t, input.buffers.out[1] + t};
            engine.process(in, out, part);
        }
        input.advance(frames);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

void integratorFloor(benchmark::State& state) {
    bench::IntegratorFloor floor;
    StereoBuffers<double> buffers;
    const double freq = 1.225 * 0.25, reso = 0.25;
    for (auto _ : state) {
        floor.process(buffers.in[0], buffers.in[1], freq, reso, kBlock);
        benchmark::DoNotOptimize(floor);
    }
    perFrame(state, kBlock);
}

void floorBlock(benchmark::internal::Benchmark* b) {
    b->Arg(kBlock);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

BENCHMARK(integratorFloor)->Name("floor")->Apply(floorBlock);
BENCHMARK(clapAutomation)->Name("clap_every")->Apply(everyK);
BENCHMARK(vst3Automation)->Name("vst3_every")->Apply(everyK);
BENCHMARK(baselineAutomation)->Name("baseline_every")->Apply(everyK);
BENCHMARK(clapAutomation)->Name("clap_one_frame")->Apply(oneFrame);
BENCHMARK(vst3Automation)->Name("vst3_one_frame")->Apply(oneFrame);
BENCHMARK(vst2OneFrame)->Name("vst_one_frame")->Apply(oneFrame);
BENCHMARK(baselineAutomation)->Name("baseline_one_frame")->Apply(oneFrame);

class AutomationSummary : public SummaryReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floorNs = nsPerCall["floor"][kBlock] / kBlock;
        std::printf(
            "\nns per stereo frame (fastest repetition, CPU time) and times the floor (%.2f ns,\n"
            "512 frames) within this run, 48 kHz, moving input, on %s, the engine's %s path\n",
            floorNs, processorName().c_str(), dsp::vectorPathName(dsp::bestVectorPath()));
        std::printf("%-30s %9s %8s %9s %8s %9s %8s\n", "a \"Freq\" change every", "CLAP", "xfloor",
                    "VST3", "xfloor", "baseline", "xfloor");
        for (const auto& [k, clapCall] : nsPerCall["clap_every"]) {
            const double clap = clapCall / kBlock;
            const double vst3 = nsPerCall["vst3_every"][k] / kBlock;
            const double base = nsPerCall["baseline_every"][k] / kBlock;
            std::printf("%-30s %9.2f %7.2fx %9.2f %7.2fx %9.2f %7.2fx\n",
                        (std::to_string(k) + " frames (512-frame blocks)").c_str(), clap,
                        clap / floorNs, vst3, vst3 / floorNs, base, base / floorNs);
        }
        std::printf("%-30s", "one-frame blocks, no change");
        for (const char* row : {"clap_one_frame", "vst3_one_frame", "baseline_one_frame"}) {
            const double ns = nsPerCall[row][0];
            std::printf(" %9.2f %7.2fx", ns, ns / floorNs);
        }
        const double vst = nsPerCall["vst_one_frame"][0];
        std::printf("\n%-30s %9.2f %7.2fx\n", "one-frame blocks, VST 2.4", vst, vst / floorNs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<AutomationSummary>(argc, argv);
}
