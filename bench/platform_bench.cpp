// The VST 2.4 edition of this tree and the engine alone on each vector path
// this processor has, beside the floor (the two integrators alone), by a
// clock of its own: Debian has no Google Benchmark for Windows. The same
// program is built in the x86-64 Linux tree and in the Windows x86-64 one,
// whose copy ./run bench runs under Wine, so that the DLL and the Linux
// library compare on one machine, each against the floor of its own run.
// Moving input, 44.1 kHz; the fastest of many batches of each row. And the
// engine on each path with a "Freq" change every K frames of 512-frame
// blocks at 48 kHz, cut as the CLAP and VST3 editions cut them, and in
// one-frame blocks (against the floor at 512 frames).
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baseline_engine.h"
#include "bench_signal.h"
#include "filter_engine.h"
#include "vst2_host.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;
constexpr int kFramesPerBatch = 16384;

// The next call's input: `frames` on from the last.
template <typename Sample>
struct MovingInput {
    StereoBuffers<Sample> buffers;
    int offset = 0;
    Sample* in[2] = {nullptr, nullptr};
    Sample** next(int frames) {
        in[0] = buffers.inL.data() + offset;
        in[1] = buffers.inR.data() + offset;
        offset = (offset + frames) % (kMaxFrames - frames + 1);
        return in;
    }
};

struct Row {
    std::string name;
    int frames;
    std::function<void()> call;  // one block of `frames`
    double best = 1e300;         // ns per frame
};

void timeBatch(Row& row) {
    const int calls = kFramesPerBatch / row.frames;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) row.call();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const double perFrame = ns / (static_cast<double>(calls) * row.frames);
    if (perFrame < row.best) row.best = perFrame;
}

template <typename Sample>
std::function<void()> pluginCall(vst::AEffect* effect, int frames) {
    auto input = std::make_shared<MovingInput<Sample>>();
    return [effect, frames, input] {
        Sample** in = input->next(frames);
        if constexpr (sizeof(Sample) == sizeof(float))
            effect->processReplacing(effect, in, input->buffers.out, frames);
        else
            effect->processDoubleReplacing(effect, in, input->buffers.out, frames);
    };
}

// The engine as the plug-in drives it: a preparation and a block.
template <typename Sample>
std::function<void()> engineCall(dsp::VectorPath path, int frames) {
    auto engine =
        std::make_shared<dsp::FilterEngine>(dsp::NoiseSeeds{0x9e3779b9u, 0x7f4a7c15u}, path);
    auto input = std::make_shared<MovingInput<Sample>>();
    return [engine, frames, input] {
        Sample** in = input->next(frames);
        engine->prepare({kFreq, kReso, kOutput}, kSampleRate);
        engine->process(in[0], in[1], input->buffers.out[0], input->buffers.out[1], frames);
    };
}

// A 512-frame block at 48 kHz in parts of k frames, each with a new "Freq".
std::function<void()> engineAutomationCall(dsp::VectorPath path, int k) {
    auto engine =
        std::make_shared<dsp::FilterEngine>(dsp::NoiseSeeds{0x9e3779b9u, 0x7f4a7c15u}, path);
    auto input = std::make_shared<MovingInput<float>>();
    auto high = std::make_shared<bool>(false);
    return [engine, k, input, high] {
        float** in = input->next(512);
        float** out = input->buffers.out;
        for (int t = 0; t < 512; t += k) {
            *high = !*high;
            engine->prepare({*high ? kFreq + 0.125f : kFreq, kReso, kOutput}, 48000.0f);
            engine->process(in[0] + t, in[1] + t, out[0] + t, out[1] + t, k);
        }
    };
}

}  // namespace

int main() {
    const host::vst2::Library library(host::vst2::defaultPluginPath());
    std::vector<std::unique_ptr<host::vst2::Instance>> instances;
    std::vector<Row> rows;
    for (int frames : {32, 512}) {
        auto floor = std::make_shared<IntegratorFloor>();
        auto buffers = std::make_shared<StereoBuffers<double>>();
        rows.push_back({"floor", frames, [floor, buffers, frames] {
                            floor->process(buffers->in[0], buffers->in[1], 1.225 * 0.25, 0.25,
                                           frames);
                        }});
    }
    for (int frames : {32, 512}) {
        for (bool single : {true, false}) {
            host::vst2::Instance& instance =
                *instances.emplace_back(std::make_unique<host::vst2::Instance>(library));
            instance.setSampleRate(kSampleRate);
            instance.setBlockSize(frames);
            instance.setParameter(0, kFreq);
            instance.setParameter(1, kReso);
            instance.setParameter(2, kOutput);
            instance.resume();
            rows.push_back({std::string("VST 2.4, ") + (single ? "single" : "double"), frames,
                            single ? pluginCall<float>(instance.effect(), frames)
                                   : pluginCall<double>(instance.effect(), frames)});
        }
    }
    for (dsp::VectorPath path :
         {dsp::VectorPath::base, dsp::VectorPath::avx2, dsp::VectorPath::avx512}) {
        if (!dsp::vectorPathAvailable(path)) continue;
        for (int frames : {1, 32, 512})
            for (bool single : {true, false})
                rows.push_back(
                    {std::string("engine ") + dsp::vectorPathName(path) + ", " +
                         (single ? "single" : "double"),
                     frames,
                     single ? engineCall<float>(path, frames) : engineCall<double>(path, frames)});
    }
    for (dsp::VectorPath path :
         {dsp::VectorPath::base, dsp::VectorPath::avx2, dsp::VectorPath::avx512}) {
        if (!dsp::vectorPathAvailable(path)) continue;
        for (int k : {32, 8, 1})
            rows.push_back({std::string("engine ") + dsp::vectorPathName(path) + ", change/" +
                                std::to_string(k),
                            512, engineAutomationCall(path, k)});
    }
    // Round after round, every row in turn: a busy spell of the machine
    // slows all rows of it alike.
    for (int round = 0; round < kRounds; ++round)
        for (Row& row : rows) timeBatch(row);

#if defined(_WIN32)
    const char* platform = "Windows (the DLL)";
#else
    const char* platform = "Linux";
#endif
    std::printf(
        "%s, x86-64, the engine's %s path: ns per stereo frame (fastest of %d batches of\n"
        "%d frames), times the floor of this run\n",
        platform, dsp::vectorPathName(dsp::bestVectorPath()), kRounds, kFramesPerBatch);
    std::printf("%-27s %6s %9s %8s\n", "", "frames", "ns", "xfloor");
    for (const Row& row : rows) {
        // One-frame blocks against the floor at 512 frames, as the
        // automation benchmark has them.
        const int floorFrames = row.frames == 1 ? 512 : row.frames;
        double floorNs = 0.0;
        for (const Row& r : rows)
            if (r.name == "floor" && r.frames == floorFrames) floorNs = r.best;
        std::printf("%-27s %6d %9.2f %7.2fx\n", row.name.c_str(), row.frames, row.best,
                    row.best / floorNs);
    }
    return 0;
}
