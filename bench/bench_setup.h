// What the benchmarks of both editions play (bench_signal.h) and how they
// count, so that their figures compare: the same block sizes, summarised by
// the fastest repetition.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_signal.h"

namespace bench {

inline void perFrame(benchmark::State& state, int frames) {
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The processor's name as the kernel reports it, with its family and model
// (a virtual machine may give only the maker's name), so that figures from
// different machines are told apart.
inline std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string name = "unknown processor", family, model;
    for (std::string line; std::getline(cpuinfo, line) && line != "";) {
        const std::size_t colon = line.find(':');
        // Some fields are empty: "power management:".
        const std::string value =
            colon == std::string::npos || colon + 2 > line.size() ? "" : line.substr(colon + 2);
        if (line.rfind("model name", 0) == 0) name = value;
        if (line.rfind("cpu family", 0) == 0) family = value;
        if (line.rfind("model\t", 0) == 0) model = value;
    }
    if (!family.empty()) name += " (family " + family + ", model " + model + ")";
    return name;
}

// The fastest repetition is the one least disturbed by other work on the
// machine; the summaries use it.
inline double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

inline void blockSizes(benchmark::internal::Benchmark* b) {
    for (int frames : {1, 32, 512, 4096}) b->Arg(frames);
    b->Unit(benchmark::kNanosecond);
    b->ComputeStatistics("min", fastest);
}

// Keeps the CPU time per call of the fastest repetition (or of the single
// run) of every benchmark, by name and block size, for the summary that
// Finalize prints once all have run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool wanted = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "min"
                                                                  : run.repetitions <= 1;
            if (!wanted || run.error_occurred) continue;
            const int frames = std::stoi(run.run_name.args);
            nsPerCall[run.run_name.function_name][frames] = run.GetAdjustedCPUTime();
        }
    }

protected:
    std::map<std::string, std::map<int, double>> nsPerCall;
};

// Runs the benchmarks the command line names, summarised by a Summary.
template <typename Summary>
int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
