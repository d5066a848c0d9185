/*
 * Gives suites a shared library, instances with repeatable seeds, and byte or bit forms of values,
 * and runs probe programs. A probe's script reaches its standard input through a temporary file,
 * its output returns over a pipe, and runProbe splits that into lines. A probe that cannot start
 * or exits with a nonzero status raises an exception, so its partial output is not returned.
 */
#include "plugin.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "same_bits.h"

namespace support {

const host::vst2::Library& library() {
    // Constructed on the first call; later calls return the same object.
    static const host::vst2::Library loaded(host::vst2::defaultPluginPath());
    return loaded;
}

std::unique_ptr<host::vst2::Instance> seededInstance(const host::vst2::Library& library,
                                                     unsigned seed) {
    // Must come directly before the construction, as a rand() in between would shift the seeds.
    std::srand(seed);
    return std::make_unique<host::vst2::Instance>(library);
}

std::string chunkOf(float freq, float reso, float output) {
    std::string bytes;
    for (float value : {freq, reso, output}) {
        const std::uint32_t bits = bitsOf(value);
        // Shifting gives the low byte first on any machine: 1.0f, bits 3f800000, becomes 00 00 80
        // 3f.
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((bits >> shift) & 0xFFu);
    }
    return bytes;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    // A lone last digit is dropped; std::stoi throws on a pair such as zz.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::uint32_t> parameterBits(const host::vst2::Instance& instance) {
    return {bitsOf(instance.getParameter(0)), bitsOf(instance.getParameter(1)),
            bitsOf(instance.getParameter(2))};
}

namespace {

#if defined(_WIN32)
// The Linux x86-64 tree runs the Windows probes (under Wine) beside its own.
std::string runProgram(const std::string& program, const std::string&,
                       const std::vector<std::string>&) {
    throw std::runtime_error("probes run from the Linux tree, not here: " + program);
}
#else
std::string runProgram(const std::string& program, const std::string& script,
                       const std::vector<std::string>& runner) {
    char scriptPath[] = "/tmp/velmaris_probe_script_XXXXXX";
    const int fd = mkstemp(scriptPath);
    if (fd < 0) throw std::runtime_error("cannot create a probe script file");
    {
        // The inner block closes the stream, so the script is flushed before the shell opens the
        // file.
        std::ofstream out(scriptPath);
        out << script;
    }
    close(fd);
    // Each probe loads the deliverable it was built with, not this tree's.
    std::string command = "VELMARIS_PLUGIN=";
    for (const std::string& word : runner) command += " '" + word + "'";
    command += " '" + program + "' < '" + std::string(scriptPath) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char block[4096];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
    }
    // When popen fails, -1 does not count as a normal exit, so the throw below follows once the
    // script file is removed.
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(scriptPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("probe failed: " + command);
    return output;
}
#endif

}  // namespace

std::vector<std::string> runProbe(const std::string& probe, const std::string& script,
                                  const std::vector<std::string>& runner) {
    std::vector<std::string> lines;
    std::istringstream in(runProgram(probe, script, runner));
    // A Windows probe ends its lines with CR LF.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string probePath() {
    const char* path = std::getenv("VELMARIS_PROBE");
    // A std::string must not be built from null, so an unset variable gives an empty path.
    return path ? path : "";
}

std::string peerProbePath() {
    const char* path = std::getenv("VELMARIS_PEER_PROBE");
    return path ? path : "";
}

}  // namespace support
