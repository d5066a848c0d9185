// Wall time of velmaris render, the whole command as a user runs it: a
// minute of stereo 24-bit audio through the deliverable at block sizes 1, 64
// and 512, to float and to 24-bit output, by the x86-64 velmaris and, when
// the tree knows the i386 tree, the 32-bit one. The counter "x_real_time"
// is audio seconds per second. One-frame blocks must stay within a few times
// 512-frame blocks (the files are buffered), and the 32-bit velmaris near
// the 64-bit one on integer output (the rounding is no library call).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr double kSeconds = 60.0;

struct Build {
    const char* name;
    const char* velmaris;
    const char* plugin;
};

const Build kBuilds[] = {
    {"64-bit", VELMARIS_CLI, VELMARIS_VST2},
#ifdef VELMARIS_PEER_CLI
    {"32-bit", VELMARIS_PEER_CLI, VELMARIS_PEER_VST2},
#endif
};

// The input, made once in a scratch folder: noise below half of full scale.
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/velmaris-render-bench-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch folder");
        folder = name;
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kSampleRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(input().c_str(), SFM_WRITE, &info);
        if (!file) throw std::runtime_error("cannot write " + input());
        std::vector<double> samples(2 * 4096);
        std::uint32_t state = 0x9E3779B9u;
        const auto frames = static_cast<std::int64_t>(kSeconds * kSampleRate);
        for (std::int64_t done = 0; done < frames; done += 4096) {
            for (double& sample : samples) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                sample = (static_cast<double>(state) / 4294967296.0 - 0.5) * 0.8;
            }
            sf_writef_double(file, samples.data(), 4096);
        }
        sf_close(file);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string input() const { return folder + "/in.wav"; }
    std::string output() const { return folder + "/out.wav"; }

private:
    std::string folder;
};

const Scratch& scratch() {
    static const Scratch made;
    return made;
}

int runToEnd(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void renderFile(benchmark::State& state, const Build& build, int block, const char* format) {
    const std::vector<std::string> arguments = {
        build.velmaris,     "render",      scratch().input(),
        scratch().output(), "--block",     std::to_string(block),
        "--format",         format,        "--plugin",
        build.plugin,       "--overwrite", "--quiet"};
    if (access(build.velmaris, X_OK) != 0 || access(build.plugin, R_OK) != 0) {
        state.SkipWithError("this build of velmaris is not there: ./run build makes both");
        return;
    }
    for (auto _ : state)
        if (runToEnd(arguments) != 0) state.SkipWithError("velmaris render failed");
    state.counters["x_real_time"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

const bool registered = [] {
    for (const Build& build : kBuilds)
        for (const char* format : {":float", ":pcm24"})
            for (const int block : {1, 64, 512})
                benchmark::RegisterBenchmark(
                    (std::string("Render/") + build.name + "/" + (format + 1) +
                     "/block:" + std::to_string(block))
                        .c_str(),
                    [=](benchmark::State& state) { renderFile(state, build, block, format); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(3);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
