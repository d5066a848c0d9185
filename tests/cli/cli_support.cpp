/*
 * Starts a program as a child process and hands tests its exit status and captured output, with
 * helpers for scratch folders, audio and plain files. Both ways of starting settle the program and
 * its argument list before the fork, and the child then rewires its streams and replaces itself.
 * The waiting form routes output through temporary files, read back once the child has ended; the
 * other returns the process id at once. Audio passes through libsndfile as interleaved doubles.
 */
#include "cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clitest {

namespace {

// The pointers refer into the caller's strings, so program and arguments must outlive the result
// and stay unchanged until execv. The closing null is how execv finds the end of the list.
std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string programOrDefault(const std::string& program) {
    if (!program.empty()) return program;
    const std::string cli = environment("VELMARIS_CLI");
    if (cli.empty()) throw std::runtime_error("VELMARIS_CLI is not set");
    return cli;
}

}  // namespace

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Result run(const std::vector<std::string>& arguments, const std::string& given,
           const std::string& folder, const std::vector<std::string>& environment,
           const std::string& input) {
    // Comes first because it can throw, and at this point no temporary file exists that would be
    // left behind.
    const std::string program = programOrDefault(given);
    char outName[] = "/tmp/velmaris-test-out-XXXXXX";
    char errName[] = "/tmp/velmaris-test-err-XXXXXX";
    // Files rather than pipes take the output: a full pipe would block the child while the parent
    // sits in waitpid.
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    char inName[] = "/tmp/velmaris-test-in-XXXXXX";
    const int in = mkstemp(inName);
    writeFile(inName, input);
    const std::vector<char*> argv = argumentVector(program, arguments);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int source = input.empty() ? open("/dev/null", O_RDONLY) : open(inName, O_RDONLY);
        dup2(source, STDIN_FILENO);
        // Runs after the fork, so the test process keeps its own environment. The split is at the
        // first '=', so "A=b=c" sets A to "b=c".
        for (const std::string& change : environment) {
            const auto equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
        // The folder changes before execv, so a relative program path is resolved from there.
        // _exit skips the exit handlers and buffered output inherited from the test process.
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(out);
    close(err);
    close(in);
    unlink(inName);
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outName);
    result.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

// The caller gets a running child and has to wait for it. A failed execv shows up just as exit
// status 127.
pid_t start(const std::vector<std::string>& arguments, const std::string& given) {
    const std::string program = programOrDefault(given);
    const std::vector<char*> argv = argumentVector(program, arguments);
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

ScratchFolder::ScratchFolder() {
    char name[] = "/tmp/velmaris-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch folder");
    folder = name;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(folder, ignored);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare two listings directly.
    std::sort(found.begin(), found.end());
    return found;
}

Audio noise(int channels, int sampleRate, std::size_t frames, std::uint32_t seed) {
    Audio audio;
    audio.channels = channels;
    audio.sampleRate = sampleRate;
    // The added 1 keeps seed 0 from giving state 0, where the shifts below would stay forever.
    // Seed 0 starts at 1, steps to 270369, and yields 8242 / 32768, about 0.2515.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // 1..16383 in magnitude, either sign, over 2^15: below half of
        // full scale, so the filter's resonance has room.
        const int magnitude = static_cast<int>(state % 16383u) + 1;
        const int sign = (state >> 31) ? -1 : 1;
        audio.samples.push_back(sign * magnitude / 32768.0);
    }
    return audio;
}

void writeAudio(const std::string& path, const Audio& audio, int format) {
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = audio.sampleRate;
    info.format = format;
    // The container comes from the format argument, not from the path or audio.format, so a name
    // without an extension works.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_writef_double(file, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// Folders count too, and a symbolic link is followed to its target.
bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

}  // namespace clitest
