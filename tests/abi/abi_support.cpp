/*
 * Backs the ABI tests with one loaded library, checks on sentinel-filled text buffers, guarded
 * memory, bit-exact float conversions and a runner for probe programs. Expected chunks and
 * read-back parameters go through the same float-to-bits conversion, so comparisons are exact. A
 * failed mapping, script file or probe run throws std::runtime_error.
 */
#include "abi_support.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace abi_test {

const host::Library& library() {
    static const host::Library loaded(host::defaultPluginPath());
    return loaded;
}

bool TextBuffer::untouchedFrom(std::size_t offset) const {
    for (std::size_t i = offset; i < kSize; ++i)
        if (bytes[i] != kSentinel) return false;
    return true;
}

std::size_t TextBuffer::terminator() const {
    const void* end = std::memchr(bytes, '\0', kSize);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) : kSize;
}

std::string TextBuffer::text() const {
    const std::size_t end = terminator();
    // An empty text and a missing terminator both give an empty string; terminator() tells them
    // apart, 0 against kSize.
    return end < kSize ? std::string(bytes, end) : std::string();
}

GuardedBytes::GuardedBytes(const std::string& bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounding up and adding one leaves a data page even for no bytes: with 4096-byte pages, 0
    // bytes take 1 page and 12 bytes take 2, the guard page not counted.
    const std::size_t dataPages = (bytes.size() + page - 1) / page + 1;
    mappedSize = (dataPages + 1) * page;
    void* area =
        mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("cannot map guarded memory");
    mapping = static_cast<char*>(area);
    char* guard = mapping + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("cannot protect memory");
    // The data end exactly where the guard page begins, so start has no particular alignment.
    start = guard - bytes.size();
    std::memcpy(start, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() {
    if (mapping) munmap(mapping, mappedSize);
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    // Copying the bytes keeps the exact pattern, where a cast would convert the value: 0.5f gives
    // 0x3F000000.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string chunkOf(float freq, float reso, float output) {
    std::string bytes;
    for (float value : {freq, reso, output}) {
        const std::uint32_t bits = bitsOf(value);
        // Lowest byte first, whatever the machine's own byte order: 0.5f becomes 00 00 00 3F.
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((bits >> shift) & 0xFFu);
    }
    return bytes;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<std::uint32_t> parameterBits(const host::Instance& instance) {
    return {bitsOf(instance.getParameter(0)), bitsOf(instance.getParameter(1)),
            bitsOf(instance.getParameter(2))};
}

std::vector<std::string> runProbe(const std::string& probe, const std::string& script) {
    char scriptPath[] = "/tmp/velmaris_probe_script_XXXXXX";
    const int fd = mkstemp(scriptPath);
    if (fd < 0) throw std::runtime_error("cannot create a probe script file");
    {
        // The inner scope closes the stream, so the whole script is written out before the probe
        // reads it.
        std::ofstream out(scriptPath);
        out << script;
    }
    close(fd);
    // Each probe loads the deliverable it was built with, not this tree's.
    const std::string command = "VELMARIS_PLUGIN= '" + probe + "' < '" + scriptPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char block[4096];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
    }
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(scriptPath);
    // A pipe that could not be opened leaves status at -1, which is not a normal exit, so it
    // throws here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("probe failed: " + command);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string probePath() {
    const char* path = std::getenv("VELMARIS_PROBE");
    return path ? path : "";
}

std::string peerProbePath() {
    const char* path = std::getenv("VELMARIS_PEER_PROBE");
    return path ? path : "";
}

}  // namespace abi_test
