// Speed of the project's sine and power beside the C library's, per call
// (and of batches of powers, per power and per batch):
//   build/x86_64/bench/velmaris_math_bench
// Arguments like a filter's band state (|x| up to 20) and like the
// preparation's (a float parameter to the power rate/44100 + 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "filter_engine.h"
#include "sine_and_power.h"

namespace {

constexpr int kCount = 256;

// The fixed seed gives the same values on each call with the same bound, so benchmarks sharing a
// bound work on identical input.
std::vector<double> arguments(double bound) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> uniform(-bound, bound);
    std::vector<double> values(kCount);
    for (double& v : values) v = uniform(rng);
    return values;
}

// The function under test is a template parameter, so its call can be inlined and the loop need
// not pay for an indirect call.
template <class Sine>
void sineLoop(benchmark::State& state, double bound, Sine sine) {
    const std::vector<double> in = arguments(bound);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) out[i] = sine(in[i]);
        // Letting the pointer escape and then clobbering memory forces the results to be stored;
        // otherwise the compiler could drop the whole loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One iteration makes kCount calls, so the reported rate is per call, not per pass over the
    // array.
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SineScalar(benchmark::State& state) {
    sineLoop(state, 20.0, [](double x) { return dsp::sine(x); });
}
void CLibrarySin(benchmark::State& state) {
    sineLoop(state, 20.0, [](double x) { return std::sin(x); });
}

// Takes the same arguments as SineScalar, so the two differ only in one call per array against one
// per value.
void SineBlock(benchmark::State& state) {
    const std::vector<double> in = arguments(20.0);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        dsp::sineBlock(in.data(), out.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SineBelowQuarterPi(benchmark::State& state) {
    const std::vector<double> in = arguments(0.78);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; i += 2)
            dsp::storeUnaligned(&out[i], dsp::sineBelowQuarterPi(dsp::loadUnaligned(&in[i])));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// One sine after another, each argument depending on the last result: the
// latency of a call.
void SineLatency(benchmark::State& state) {
    double x = 0.3;
    for (auto _ : state) {
        // x also carries over between iterations, so no call can start before the one ahead of it
        // has finished.
        for (int i = 0; i < kCount; ++i) x = dsp::sine(x + 1.0);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Bases lie between 0 and 1. Both are drawn before timing starts, from a fixed seed, so each power
// function gets the same pairs.
template <class Power>
void powerLoop(benchmark::State& state, Power power) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<double> base(kCount), exponent(kCount), out(kCount);
    for (int i = 0; i < kCount; ++i) {
        base[i] = unit(rng);
        // Rates from 8000 to 192000 Hz give exponents from about 1.18 to 5.35.
        exponent[i] = static_cast<double>(8000.0f + 184000.0f * unit(rng)) * (1.0 / 44100.0) + 1.0;
    }
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) out[i] = power(base[i], exponent[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void Power(benchmark::State& state) {
    powerLoop(state, [](double b, double e) { return dsp::power(b, e); });
}
void CLibraryPow(benchmark::State& state) {
    powerLoop(state, [](double b, double e) { return std::pow(b, e); });
}

// One power after another, each base waiting for the last result (which
// adds nothing to it): the latency of a call, which a value change every
// frame waits for.
template <class Power>
void powerLatencyLoop(benchmark::State& state, Power power) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<double> base(kCount), exponent(kCount);
    for (int i = 0; i < kCount; ++i) {
        base[i] = unit(rng);
        exponent[i] = static_cast<double>(8000.0f + 184000.0f * unit(rng)) * (1.0 / 44100.0) + 1.0;
    }
    double last = 0.5;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) last = power(base[i] + (last - last), exponent[i]);
        benchmark::DoNotOptimize(last);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void PowerLatency(benchmark::State& state) {
    powerLatencyLoop(state, [](double b, double e) { return dsp::power(b, e); });
}
void CLibraryPowLatency(benchmark::State& state) {
    powerLatencyLoop(state, [](double b, double e) { return std::pow(b, e); });
}

// The batches' arguments: the engine's bases and exponents, one exponent
// for each batch of kPowerBatch; 2 of these 2048 take the careful path
// (0.1 %; 0.3 % of the engine's calls over many).
struct BatchArguments {
    static constexpr int kBatches = 256;
    static constexpr int kCount = kBatches * dsp::kPowerBatch;
    std::vector<double> base = std::vector<double>(kCount);
    std::vector<double> exponent = std::vector<double>(kBatches);

    BatchArguments() {
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (double& b : base) b = unit(rng);
        for (double& e : exponent)
            e = static_cast<double>(8000.0f + 184000.0f * unit(rng)) * (1.0 / 44100.0) + 1.0;
    }
};

bool pathAvailable(benchmark::State& state, dsp::VectorPath path) {
    if (dsp::vectorPathAvailable(path)) return true;
    state.SkipWithError("the processor lacks this path");
    return false;
}

// Batches of kPowerBatch through dsp::powersOn on one path: powers per
// second, beside PowersOneByOne, power() on the same arguments.
void PowersOn(benchmark::State& state, dsp::VectorPath path) {
    if (!pathAvailable(state, path)) return;
    const BatchArguments a;
    std::vector<double> out(a.kCount);
    for (auto _ : state) {
        for (int k = 0; k < a.kBatches; ++k)
            dsp::powersOn(path, &a.base[k * dsp::kPowerBatch], a.exponent[k],
                          &out[k * dsp::kPowerBatch], dsp::kPowerBatch);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * a.kCount);
}

void PowersOneByOne(benchmark::State& state) {
    const BatchArguments a;
    std::vector<double> out(a.kCount);
    for (auto _ : state) {
        for (int i = 0; i < a.kCount; ++i)
            out[i] = dsp::power(a.base[i], a.exponent[i / dsp::kPowerBatch]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * a.kCount);
}

// One batch of state.range(0) powers after another, each base waiting for
// the last batch's results: the latency of a batch (the time per item is
// per batch), which parts waiting for their powers pay once per batch.
void PowersOnLatency(benchmark::State& state, dsp::VectorPath path) {
    if (!pathAvailable(state, path)) return;
    const BatchArguments a;
    const int count = static_cast<int>(state.range(0));
    double in[dsp::kPowerBatch], out[dsp::kPowerBatch] = {};
    for (auto _ : state) {
        for (int k = 0; k < a.kBatches; ++k) {
            double wait = 0.0;
            for (int i = 0; i < count; ++i) wait += out[i] - out[i];
            for (int i = 0; i < count; ++i) in[i] = a.base[k * dsp::kPowerBatch + i] + wait;
            dsp::powersOn(path, in, a.exponent[k], out, count);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * a.kBatches);
}

BENCHMARK(SineScalar);
BENCHMARK(SineBlock);
BENCHMARK(SineBelowQuarterPi);
BENCHMARK(SineLatency);
BENCHMARK(CLibrarySin);
BENCHMARK(Power);
BENCHMARK(CLibraryPow);
BENCHMARK(PowerLatency);
BENCHMARK(CLibraryPowLatency);
BENCHMARK(PowersOneByOne);
BENCHMARK_CAPTURE(PowersOn, base, dsp::VectorPath::base);
BENCHMARK_CAPTURE(PowersOn, avx2, dsp::VectorPath::avx2);
BENCHMARK_CAPTURE(PowersOn, avx512, dsp::VectorPath::avx512);
BENCHMARK_CAPTURE(PowersOnLatency, base, dsp::VectorPath::base)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK_CAPTURE(PowersOnLatency, avx2, dsp::VectorPath::avx2)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK_CAPTURE(PowersOnLatency, avx512, dsp::VectorPath::avx512)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
