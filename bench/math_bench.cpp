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

std::vector<double> arguments(double bound) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> uniform(-bound, bound);
    std::vector<double> values(kCount);
    for (double& v : values) v = uniform(rng);
    return values;
}

template <class Sine>
void sineLoop(benchmark::State& state, double bound, Sine sine) {
    const std::vector<double> in = arguments(bound);
    std::vector<double> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) out[i] = sine(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SineScalar(benchmark::State& state) {
    sineLoop(state, 20.0, [](double x) { return dsp::sine(x); });
}
void CLibrarySin(benchmark::State& state) {
    sineLoop(state, 20.0, [](double x) { return std::sin(x); });
}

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
        for (int i = 0; i < kCount; ++i) x = dsp::sine(x + 1.0);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <class Power>
void powerLoop(benchmark::State& state, Power power) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<double> base(kCount), exponent(kCount), out(kCount);
    for (int i = 0; i < kCount; ++i) {
        base[i] = unit(rng);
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

// Batches of kPowerBatch through dsp::powersOn on one path, the exponent
// changing from batch to batch: powers per second, beside Power's calls.
void PowersOn(benchmark::State& state, dsp::VectorPath path) {
    if (!dsp::vectorPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kBatches = kCount / dsp::kPowerBatch;
    std::vector<double> base(kCount), exponent(kBatches), out(kCount);
    for (double& b : base) b = unit(rng);
    for (double& e : exponent)
        e = static_cast<double>(8000.0f + 184000.0f * unit(rng)) * (1.0 / 44100.0) + 1.0;
    for (auto _ : state) {
        for (int k = 0; k < kBatches; ++k)
            dsp::powersOn(path, &base[k * dsp::kPowerBatch], exponent[k],
                          &out[k * dsp::kPowerBatch], dsp::kPowerBatch);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// One batch of kPowerBatch after another, each base waiting for the last
// batch's result: the latency of a batch (time per item is per batch), which
// a value change every frame waits for once per kPowerBatch parts.
void PowersOnLatency(benchmark::State& state, dsp::VectorPath path) {
    if (!dsp::vectorPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kBatches = kCount / dsp::kPowerBatch;
    std::vector<double> base(kCount), exponent(kBatches);
    for (double& b : base) b = unit(rng);
    for (double& e : exponent)
        e = static_cast<double>(8000.0f + 184000.0f * unit(rng)) * (1.0 / 44100.0) + 1.0;
    double in[dsp::kPowerBatch], out[dsp::kPowerBatch] = {};
    for (auto _ : state) {
        for (int k = 0; k < kBatches; ++k) {
            const double wait = out[dsp::kPowerBatch - 1] - out[dsp::kPowerBatch - 1];
            for (int i = 0; i < dsp::kPowerBatch; ++i)
                in[i] = base[k * dsp::kPowerBatch + i] + wait;
            dsp::powersOn(path, in, exponent[k], out, dsp::kPowerBatch);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBatches);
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
BENCHMARK_CAPTURE(PowersOn, base, dsp::VectorPath::base);
BENCHMARK_CAPTURE(PowersOn, avx2, dsp::VectorPath::avx2);
BENCHMARK_CAPTURE(PowersOn, avx512, dsp::VectorPath::avx512);
BENCHMARK_CAPTURE(PowersOnLatency, base, dsp::VectorPath::base);
BENCHMARK_CAPTURE(PowersOnLatency, avx2, dsp::VectorPath::avx2);
BENCHMARK_CAPTURE(PowersOnLatency, avx512, dsp::VectorPath::avx512);

}  // namespace

BENCHMARK_MAIN();
