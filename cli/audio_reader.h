// Audio files read through libsndfile, whole or cut short. "-" names
// standard input.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class AudioReader {
public:
    // Throws Failure(inputFile) with the reason.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const noexcept { return info.channels; }
    int sampleRate() const noexcept { return info.samplerate; }
    // As the header says; negative when it does not say (a stream).
    std::int64_t frames() const noexcept;
    int format() const noexcept { return info.format; }
    const std::string& path() const noexcept { return filePath; }
    // The header promises more audio than the file holds: how many bytes
    // it promises and how many there are; 0 when it is whole.
    std::int64_t promisedBytes() const noexcept { return promised; }
    std::int64_t presentBytes() const noexcept { return present; }

    // Reads up to `frames` interleaved frames as doubles, full scale 1.0;
    // returns how many it read (0 at the end). Throws Failure(inputFile).
    std::size_t read(double* interleaved, std::size_t frames);
    // Samples read so far that were NaN or infinite.
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite; }

private:
    std::string filePath;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    std::int64_t promised = 0;
    std::int64_t present = 0;
    std::int64_t nonFinite = 0;
    // Read ahead in large pieces, so the block size does not set the
    // number of system calls.
    std::vector<double> buffer;
    std::size_t bufferedFrames = 0;
    std::size_t bufferStart = 0;
};

}  // namespace cli
