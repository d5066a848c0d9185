// What the command-line tests share: running velmaris as a separate process,
// a scratch folder per test, and small audio files made and read with
// libsndfile directly (not through the code under test).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct Result {
    int status = -1;  // the exit status, or -1 when a signal ended it
    std::string out;
    std::string err;
};

// Runs `program` (by default VELMARIS_CLI) with the arguments and waits,
// in `folder` when one is given. `environment` changes the child's
// environment: "NAME=VALUE" sets, a bare "NAME" unsets. `input` is its
// standard input (empty: /dev/null).
Result run(const std::vector<std::string>& arguments, const std::string& program = {},
           const std::string& folder = {}, const std::vector<std::string>& environment = {},
           const std::string& input = {});
// Starts it without waiting; its output goes to /dev/null.
pid_t start(const std::vector<std::string>& arguments, const std::string& program = {});

std::string environment(const char* name);  // "" when unset

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::vector<std::string> names() const;  // what the folder holds, sorted

private:
    std::string folder;
};

struct Audio {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;               // libsndfile's format code
    std::vector<double> samples;  // interleaved
    std::size_t frames() const {
        return channels ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
};

// Values that every encoding holds exactly: multiples of 2^-15 in (-1, 1),
// from a fixed seed, never tiny (no input guard is involved).
Audio noise(int channels, int sampleRate, std::size_t frames, std::uint32_t seed);
void writeAudio(const std::string& path, const Audio& audio, int format);
Audio readAudio(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

}  // namespace clitest
